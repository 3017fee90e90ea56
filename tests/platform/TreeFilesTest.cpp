#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "TempDir.h"
#include "TreeFiles.h"

namespace velmora {
namespace {

using test::PatternBytes;
using test::TempDir;
using test::WriteFileBytes;

// The listing gives each regular file the place that asking by its path gives, and nothing for
// what is no file with data: an empty file, a folder, a FIFO, a link (never followed).
TEST(TreeFiles, AListingWithOffsetsGivesEachFileItsPlace) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("data"), PatternBytes(20000)));
    ASSERT_TRUE(WriteFileBytes(dir.file("empty"), ""));
    ::sync();  // the data gets its place on the disk; waiting for allocation, it has none yet
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("data").c_str(), dir.file("link").c_str()), 0);
    for (const bool offsets : {false, true}) {
        std::vector<FolderEntry> entries;
        ASSERT_EQ(ListFolder(dir.path(), entries, offsets), 0);
        std::map<std::string, int64_t> got;
        for (const FolderEntry& e : entries) got[e.name] = e.offset;
        ASSERT_EQ(got.size(), 5u);
        const int64_t data = PhysicalOffset(dir.file("data"));
        ASSERT_GE(data, 0) << "this file system does not tell where a file lies";
        EXPECT_EQ(got["data"], offsets ? data : -1);
        for (const char* name : {"empty", "sub", "fifo", "link"}) EXPECT_EQ(got[name], -1) << name;
    }
}

}  // namespace
}  // namespace velmora
