// Replacing a file whole: the new text or the old, never a file that stood in the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "AtomicFile.h"
#include "TempDir.h"

namespace velmora {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFileWhole, ReplacesOrCreatesAndLeavesNothingElse) {
    TempDir dir;
    const std::string path = dir.file("x.map");
    ASSERT_EQ(ReplaceFileWhole(path, "first\n"), 0);
    EXPECT_EQ(ReadFileBytes(path), "first\n");
    ASSERT_TRUE(WriteFileBytes(dir.file("other"), "kept"));
    ASSERT_EQ(ReplaceFileWhole(path, std::string(1 << 20, 'm')), 0);
    EXPECT_EQ(ReadFileBytes(path), std::string(1 << 20, 'm'));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"other", "x.map"}));
}

// A file under the name the new file would take (here a link to a source) is never opened,
// emptied or renamed: the new file takes another name.
TEST(ReplaceFileWhole, NeverWritesAFileThatStandsInTheWay) {
    TempDir dir;
    const std::string path = dir.file("x.map"), source = dir.file("source");
    ASSERT_TRUE(WriteFileBytes(source, "source bytes"));
    const std::string inTheWay = dir.file(".x.map.tmp" + std::to_string(::getpid()) + "-0");
    ASSERT_EQ(::link(source.c_str(), inTheWay.c_str()), 0);
    ASSERT_EQ(ReplaceFileWhole(path, "map"), 0);
    EXPECT_EQ(ReadFileBytes(path), "map");
    EXPECT_EQ(ReadFileBytes(source), "source bytes");
    EXPECT_EQ(ReadFileBytes(inTheWay), "source bytes");

    // With every name it would try taken, it gives up and removes none of them.
    const std::string stem = dir.file(".y.map.tmp" + std::to_string(::getpid()) + "-");
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(::link(source.c_str(), (stem + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(ReplaceFileWhole(dir.file("y.map"), "map"), EEXIST);
    EXPECT_FALSE(std::filesystem::exists(dir.file("y.map")));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ReadFileBytes(stem + std::to_string(i)), "source bytes") << i;
}

TEST(ReplaceFileWhole, AFailureSaysWhereAndLeavesTheOldState) {
    TempDir dir;
    bool renaming = true;
    EXPECT_EQ(ReplaceFileWhole(dir.file("no/x.map"), "map", &renaming), ENOENT);
    EXPECT_FALSE(renaming);
    // A folder where the file should be: the new file is made and written, and the rename fails.
    std::filesystem::create_directory(dir.file("x.map"));
    EXPECT_EQ(ReplaceFileWhole(dir.file("x.map"), "map", &renaming), EISDIR);
    EXPECT_TRUE(renaming);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("x.map")));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"x.map"}));
}

}  // namespace
}  // namespace velmora
