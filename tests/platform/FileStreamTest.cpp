#include "FileStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
        EXPECT_EQ(in.read(buf.data(), 4096), 0);     // at the end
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
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file " + dir.file("no/such/folder") + ": No such file or directory");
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
    FileStream source(dir.file("src"), OpenMode::Read);
    for (const char* name : {"src", "hard", "soft"}) {
        EXPECT_THROW(FileStream(dir.file(name), OpenMode::Create), FileError) << name;
        EXPECT_THROW(FileStream(dir.file(name), OpenMode::ReadWrite), FileError) << name;
        EXPECT_THROW(FileStream(dir.file(name), OpenMode::Read), FileError) << name;
    }
    EXPECT_EQ(ReadFileBytes(dir.file("src")), bytes);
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
