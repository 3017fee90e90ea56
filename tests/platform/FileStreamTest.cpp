#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "FileStream.h"
#include "Paths.h"
#include "TempDir.h"

namespace velmora {
namespace {

using test::PatternBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(FileStream, ReadsWritesAndSizes) {
    TempDir dir;
    const std::string bytes = PatternBytes(10000);
    ASSERT_TRUE(WriteFileBytes(dir.file("a"), bytes));
    {
        FileStream in(dir.file("a"), OpenMode::Read);
        EXPECT_EQ(in.size(), 10000);
        std::string buf(4096, '\0');
        in.seek(8000);
        EXPECT_EQ(in.read(buf.data(), 4096), 2000);  // short at the end
        EXPECT_EQ(buf.substr(0, 2000), bytes.substr(8000));
        EXPECT_EQ(in.read(buf.data(), 4096), 0);  // at the end
        FileStream out(dir.file("b"), OpenMode::Create);
        EXPECT_EQ(out.write(bytes.data(), 100), 100);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("b")), bytes.substr(0, 100));
    {
        FileStream app(dir.file("b"), OpenMode::ReadWrite);
        app.seek(app.size());
        EXPECT_EQ(app.write("xyz", 3), 3);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("b")), bytes.substr(0, 100) + "xyz");
}

TEST(FileStream, OpenErrorsNameThePath) {
    TempDir dir;
    try {
        FileStream s(dir.file("missing"), OpenMode::Read);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + dir.file("missing") + ": No such file or directory");
    }
    try {
        FileStream s(dir.file("no/such/folder"), OpenMode::Create);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.file("no/such/folder") +
                                             ": No such file or directory");
    }
    EXPECT_THROW(FileStream("", OpenMode::Read), FileError);
}

// The target that is the source itself, by any name, must fail and leave the source whole.
TEST(FileStream, ATargetThatIsItsOwnSourceFailsAndKeepsEveryByte) {
    TempDir dir;
    const std::string bytes = PatternBytes(5000);
    ASSERT_TRUE(WriteFileBytes(dir.file("src"), bytes));
    ASSERT_EQ(::link(dir.file("src").c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("src").c_str(), dir.file("soft").c_str()), 0);
    for (const bool tree : {false, true}) {
        FileStream source(dir.file("src"), OpenMode::Read, tree);
        for (const char* name : {"src", "hard", "soft"}) {
            EXPECT_THROW(FileStream(dir.file(name), OpenMode::Create, tree), FileError) << name;
            EXPECT_THROW(FileStream(dir.file(name), OpenMode::ReadWrite), FileError) << name;
            EXPECT_THROW(FileStream(dir.file(name), OpenMode::Read), FileError) << name;
        }
    }
    EXPECT_EQ(ReadFileBytes(dir.file("src")), bytes);
}

// A tree's file is opened with fewer calls, and still: a source that became a link or a FIFO
// since it was listed is refused without waiting, a target left by an earlier copy is emptied,
// and a target held by another writer is refused.
TEST(FileStream, ATreeFileKeepsItsGuards) {
    TempDir dir;
    const std::string bytes = PatternBytes(9000);
    ASSERT_TRUE(WriteFileBytes(dir.file("src"), bytes));
    ASSERT_EQ(::symlink(dir.file("src").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    try {
        FileStream s(dir.file("link"), OpenMode::Read, true);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.error(), ELOOP);
    }
    try {
        FileStream s(dir.file("fifo"), OpenMode::Read, true);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + dir.file("fifo") + ": not a file or block device");
    }
    ASSERT_TRUE(WriteFileBytes(dir.file("old"), std::string(20000, 'x')));  // longer
    for (const char* name : {"new", "old"}) {
        FileStream in(dir.file("src"), OpenMode::Read, true);
        EXPECT_EQ(in.sizeAtOpen(), 9000);
        FileStream out(dir.file(name), OpenMode::Create, true);
        EXPECT_THROW(FileStream(dir.file(name), OpenMode::Create, true), FileError) << name;
        EXPECT_THROW(FileStream(dir.file(name), OpenMode::ReadWrite), FileError) << name;
        std::string buf(9000, '\0');
        ASSERT_EQ(in.read(buf.data(), 9000), 9000);
        ASSERT_EQ(out.write(buf.data(), 9000), 9000);
        out.close(false);
        EXPECT_EQ(ReadFileBytes(dir.file(name)), bytes) << name;
    }
}

TEST(Paths, SplitAfterTheLastSlashAndTellFilesFromFolders) {
    EXPECT_EQ(FileNamePart("/a/b.dat"), "b.dat");
    EXPECT_EQ(FolderPart("/a/b.dat"), "/a/");
    EXPECT_EQ(FileNamePart("b.dat"), "b.dat");
    EXPECT_EQ(FolderPart("b.dat"), "");
    EXPECT_EQ(FolderPart("/x"), "/");
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), "x"));
    EXPECT_TRUE(FileExists(dir.file("f")));
    EXPECT_FALSE(FileExists(dir.path()));
    EXPECT_TRUE(FolderExists(dir.path()));
    EXPECT_FALSE(FolderExists(dir.file("f")));
    EXPECT_FALSE(FolderExists(""));
    EXPECT_FALSE(FileExists(dir.file("none")));
}

// Only what has bytes at positions is opened for reading; a FIFO without a writer must not hold
// the open for ever.
TEST(FileStream, ReadingOpensOnlyFilesAndBlockDevicesAndNeverWaits) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("fifo"), std::string("/dev/zero")}) {
        try {
            FileStream s(path, OpenMode::Read);
            FAIL() << path;
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file " + path + ": not a file or block device");
        }
    }
    EXPECT_FALSE(SourceFileExists(dir.file("fifo")));
    EXPECT_FALSE(SourceFileExists("/dev/zero"));
    EXPECT_FALSE(SourceFileExists(dir.path()));
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), "x"));
    EXPECT_TRUE(SourceFileExists(dir.file("f")));
}

// Read directly, a source delivers exactly the bytes asked for, wherever a piece starts and ends
// and whatever the buffer's alignment. /tmp is ext4 here, which reports its alignment; tmpfs
// reports none, so there it is found by trying.
TEST(FileStream, DirectReadsDeliverAnyPieceExactly) {
    TempDir tmp;
    const std::string bytes = PatternBytes(70'123);
    for (const std::string& path : {tmp.file("src"), std::string("/dev/shm/velmora-direct-test")}) {
        SCOPED_TRACE(path);
        if (!WriteFileBytes(path, bytes)) continue;  // no /dev/shm
        {
            FileStream in(path, OpenMode::ReadDirect);
            EXPECT_TRUE(in.readsDirectly());
            const int64_t unit = in.alignment();
            EXPECT_TRUE(unit >= 1 && unit <= 4096 && (unit & (unit - 1)) == 0) << unit;
            // With units of 512 to 4096 bytes the last whole one ends at 69'632: a read past it
            // reads the tail apart.
            const struct {
                int64_t pos, count, delivered;
            } cases[] = {{0, 4096, 4096},    {1000, 3000, 3000},  {511, 2, 2},
                         {4096, 1, 1},       {69'000, 632, 632},  {69'000, 5000, 1123},
                         {69'632, 491, 491}, {69'700, 1000, 423}, {70'123, 10, 0},
                         {80'000, 512, 0}};
            for (const auto& c : cases) {
                for (const int64_t offset : {0, 1}) {  // into an aligned and an unaligned buffer
                    SCOPED_TRACE(testing::Message() << c.pos << "+" << c.count << " at " << offset);
                    AlignedBytes buffer(static_cast<size_t>(c.count + 1));
                    in.seek(c.pos);
                    EXPECT_EQ(in.read(buffer.data() + offset, c.count), c.delivered);
                    EXPECT_EQ(std::string(buffer.data() + offset, static_cast<size_t>(c.delivered)),
                              bytes.substr(static_cast<size_t>(std::min<int64_t>(c.pos, 70'123)),
                                           static_cast<size_t>(c.delivered)));
                    EXPECT_EQ(in.position(), c.pos + c.delivered);
                }
            }
        }
        // A plain copy reads a healthy file through the cache: a warm cache is the fast way.
        FileStream plain(path, OpenMode::Read);
        std::string head(100, '\0');
        EXPECT_EQ(plain.read(head.data(), 100), 100);
        EXPECT_FALSE(plain.readsDirectly());
        EXPECT_EQ(head, bytes.substr(0, 100));
        if (path.starts_with("/dev/shm/")) ::unlink(path.c_str());
    }
}

// Runs `body` in a child process and returns what it printed on its stdout.
std::string InChild(const std::function<void()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "(no pipe)";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        body();
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

// A disk the user may not read says what reading a disk needs.
TEST(FileStream, ADiskTheUserMayNotReadNamesItsGroup) {
    const struct group* disk = ::getgrnam("disk");
    if (::geteuid() != 0 || !disk)
        GTEST_SKIP() << "needs root (to make a device node) and a group disk";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string node = dir.file("disk");
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0660, ::makedev(7, 250)), 0);
    ASSERT_EQ(::chown(node.c_str(), 0, disk->gr_gid), 0);
    const std::string message = InChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return;
        try {
            FileStream s(node, OpenMode::Read);
        } catch (const FileError& e) {
            std::fputs(e.what(), stdout);
        }
    });
    EXPECT_EQ(message, "Cannot open file " + node +
                           ": Permission denied (reading a disk needs root or membership of its "
                           "group disk)");
}

// A read-only loop device on a small file, detached again when it goes.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backing) {
        FILE* p = ::popen(("losetup -f --show -r " + backing + " 2>/dev/null").c_str(), "r");
        if (!p) return;
        char line[128] = {};
        if (std::fgets(line, sizeof line, p)) path_ = line;
        ::pclose(p);
        while (!path_.empty() && path_.back() == '\n') path_.pop_back();
    }
    ~LoopDevice() {
        if (!path_.empty()) std::system(("losetup -d " + path_).c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Device probing holds a disk that has just appeared for a moment: the open waits for it, up to
// 10 s, and then says why it gave up.
TEST(FileStream, ADeviceHeldByAnotherProgramIsWaitedFor) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("img"), PatternBytes(1 << 20)));
    LoopDevice loop(dir.file("img"));
    if (loop.path().empty()) GTEST_SKIP() << "no loop device here (needs root)";
    const int holder = ::open(loop.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ::flock(holder, LOCK_UN);
    });
    {
        FileStream device(loop.path(), OpenMode::Read);
        EXPECT_EQ(device.size(), 1 << 20);
        EXPECT_TRUE(device.readsDirectly());
        EXPECT_EQ(device.alignment(), 512);
    }
    release.join();
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    try {
        FileStream device(loop.path(), OpenMode::Read);
        ADD_FAILURE() << "opened while held";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + loop.path() + ": in use by another program");
    }
    ::close(holder);
}

// Two spellings give one key exactly when they name one file, whether it exists yet or not.
TEST(Paths, FileIdentityFollowsLinksAndSpellings) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), "x"));
    ASSERT_TRUE(WriteFileBytes(dir.file("g"), "x"));
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
    ASSERT_EQ(::link(dir.file("f").c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("d").c_str(), dir.file("dlink").c_str()), 0);
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {dir.file("f"), dir.file("hard"), true},
        {dir.file("f"), dir.path() + "/./f", true},
        {dir.file("f"), dir.path() + "//f", true},
        {dir.file("f"), dir.file("g"), false},
        {dir.file("d/new"), dir.file("dlink/new"), true},  // not there yet
        {dir.file("d/new"), dir.file("d/other"), false},
        {dir.file("none/x"), dir.path() + "/./none//x", true},  // no folder either
        {dir.file("none/x"), dir.file("none/y"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileIdentity(c.a) == FileIdentity(c.b), c.same) << c.a << " " << c.b;
    }
}

}  // namespace
}  // namespace velmora
