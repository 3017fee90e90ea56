// Replacing a file whole: the new text or the old, never a file that stood in the way. The kills at
// each step are in tests/cli/ReplaceKillTest.cpp, with the fault harness.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
    ASSERT_FALSE(ReplaceFileWhole(path, "first\n").failed());
    EXPECT_EQ(ReadFileBytes(path), "first\n");
    ASSERT_TRUE(WriteFileBytes(dir.file("other"), "kept"));
    ASSERT_FALSE(ReplaceFileWhole(path, std::string(1 << 20, 'm')).failed());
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
    ASSERT_FALSE(ReplaceFileWhole(path, "map").failed());
    EXPECT_EQ(ReadFileBytes(path), "map");
    EXPECT_EQ(ReadFileBytes(source), "source bytes");
    EXPECT_EQ(ReadFileBytes(inTheWay), "source bytes");

    // With every name it would try taken, it gives up and removes none of them.
    const std::string stem = dir.file(".y.map.tmp" + std::to_string(::getpid()) + "-");
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(::link(source.c_str(), (stem + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(ReplaceFileWhole(dir.file("y.map"), "map").error, EEXIST);
    EXPECT_FALSE(std::filesystem::exists(dir.file("y.map")));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ReadFileBytes(stem + std::to_string(i)), "source bytes") << i;
}

TEST(ReplaceFileWhole, AFailureSaysWhereAndLeavesTheOldState) {
    TempDir dir;
    ReplaceResult r = ReplaceFileWhole(dir.file("no/x.map"), "map");
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(r.step, ReplaceStep::Create);
    // A folder where the file should be: it is not replaced, and nothing is left beside it.
    std::filesystem::create_directory(dir.file("x.map"));
    r = ReplaceFileWhole(dir.file("x.map"), "map");
    EXPECT_EQ(r.error, EISDIR);
    EXPECT_EQ(r.step, ReplaceStep::Rename);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("x.map")));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"x.map"}));
}

// A write that fails part way (a full disk; here a file size limit) leaves the old file whole,
// and no part of the new one behind.
TEST(ReplaceFileWhole, AFailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.file("x.map"), old(100'000, 'o');
    ASSERT_TRUE(WriteFileBytes(path, old));
    struct rlimit was;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ReplaceResult r = ReplaceFileWhole(path, std::string(50'000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(r.error, EFBIG);
    EXPECT_EQ(r.step, ReplaceStep::Write);
    EXPECT_TRUE(ReadFileBytes(path) == old);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"x.map"}));
}

// Through a symbolic link the file it points to is replaced, keeping its permissions; a link
// that leads nowhere is replaced itself.
TEST(ReplaceFileWhole, FollowsALinkAndKeepsThePermissions) {
    TempDir dir;
    const std::string real = dir.file("real"), link = dir.file("link");
    ASSERT_TRUE(WriteFileBytes(real, "old"));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(ReplacedFile(link), real);
    ASSERT_FALSE(ReplaceFileWhole(link, "new").failed());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(real), "new");
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    ASSERT_FALSE(ReplaceFileWhole(dangling, "made").failed());
    EXPECT_FALSE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(ReadFileBytes(dangling), "made");
}

}  // namespace
}  // namespace velmora
