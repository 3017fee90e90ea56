#include <gtest/gtest.h>

#include <filesystem>

#include "FormValues.h"
#include "ProgressFile.h"
#include "TaskRows.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

class ProgressFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("A.BIN.scd");
    FakeTaskList tasks;
    TaskRows rows{tasks};
    FormValues options;

    // A failed ASSERT in here leaves only this helper, not the test that called it. Exceptions
    // from LoadProgress pass through to the test.
    void Load(const std::string& bytes) {
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        LoadProgress(path, rows, options);
    }
};

TEST_F(ProgressFile, SavesFourLinesWithA64BitPosition) {
    CopyRun run;
    run.CurrentSource = "/媒体/Disk Image.iso";
    run.CurrentTarget = "/backup/Disk Image.iso";
    // Zero-based 4294967300, just above 2^32: it is saved as 4294967301, the one-based number of
    // the next byte to copy, and would be cut short in 32 bits.
    run.CurrentPos = (int64_t{1} << 32) + 4;
    SaveProgress(path, run, "");
    EXPECT_EQ(
        ReadFileBytes(path),
        "Source=/媒体/Disk Image.iso\r\nTarget=/backup/Disk Image.iso\r\nRangeFrom=4294967301\r\n"
        "RangeTo=\r\n");

    run.CurrentPos = 0;
    SaveProgress(path, run, "5000000000");
    EXPECT_EQ(ReadFileBytes(path),
              "Source=/媒体/Disk Image.iso\r\nTarget=/backup/Disk Image.iso\r\nRangeFrom=1\r\n"
              "RangeTo=5000000000\r\n");
}

TEST_F(ProgressFile, LoadsARowAndSetsUpTheResume) {
    options.startPos = "1";
    options.endPos = "99";
    Load(
        "source=/Data/源/Mixed Case.BIN\r\nTARGET=/Out/Mixed Case.BIN\r\nRangeFrom=4294967301\r\n"
        "RangeTo=\r\n");

    ASSERT_EQ(tasks.rows.size(), 1u);
    EXPECT_EQ(tasks.rows[0].caption, "/Data/源/Mixed Case.BIN");  // letter case kept
    EXPECT_EQ(tasks.rows[0].target, "/Out/Mixed Case.BIN");
    EXPECT_EQ(tasks.rows[0].status, "");
    EXPECT_EQ(options.startPos, "4294967301");
    EXPECT_EQ(options.endPos, "");
    EXPECT_TRUE(options.range);
    EXPECT_TRUE(options.append);
}

// Written by hand on Linux, a file's lines end in LF alone; no path we save holds one, so a
// file without any CR is read line by line at its LFs.
TEST_F(ProgressFile, AFileWithLfLineEndsLoadsAsWithCrLf) {
    options.endPos = "99";
    Load("Source=/Data/源/A.BIN\nTarget=/out/A.BIN\n\nRangeFrom=12289\nRangeTo=\n");
    ASSERT_EQ(tasks.rows.size(), 1u);
    EXPECT_EQ(tasks.rows[0].caption, "/Data/源/A.BIN");
    EXPECT_EQ(tasks.rows[0].target, "/out/A.BIN");
    EXPECT_EQ(options.startPos, "12289");
    EXPECT_EQ(options.endPos, "");
    EXPECT_TRUE(options.range && options.append);
}

// In a file with CR LF line ends a lone LF stays in its line, and a value read from such a line
// would name another file or start: edited with two kinds of line end, the file is refused.
TEST_F(ProgressFile, AFileWithCrLfAndLoneLfLineEndsIsRefusedWithNothingApplied) {
    for (const char* bytes : {"Source=/a\nTarget=/t\r\nRangeFrom=5\r\n",
                              "Source=/a\r\nTarget=/t\r\nRangeFrom=5\nRangeTo=9\r\n",
                              "Source=/a\r\n\nRangeFrom=5\r\n"}) {
        SCOPED_TRACE(bytes);
        options.startPos = "7";
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        try {
            LoadProgress(path, rows, options);
            ADD_FAILURE() << "not refused";
        } catch (const NotAProgressFile&) {
            ADD_FAILURE() << "refused as no progress file";
        } catch (const ProgressRefused& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot resume from " + path +
                          ": its lines end in CR LF and in LF alone; save it with one kind of "
                          "line end throughout");
        }
        EXPECT_TRUE(tasks.rows.empty());
        EXPECT_EQ(options.startPos, "7");
        EXPECT_FALSE(options.append);
    }
    // An LF in a line of no key changes no value: such a file loads as it always has.
    Load("Source=/a\r\nRangeFrom=5\r\n\n\n");
    ASSERT_EQ(tasks.rows.size(), 1u);
    EXPECT_EQ(options.startPos, "5");
}

TEST_F(ProgressFile, SaveThenLoadGivesTheSameRow) {
    CopyRun run;
    run.CurrentSource = "/mnt/cdrom/视频/Film.MKV";
    run.CurrentTarget = "/home/op/film.mkv";
    run.CurrentPos = 12287;
    SaveProgress(path, run, "30000");
    LoadProgress(path, rows, options);
    ASSERT_EQ(tasks.rows.size(), 1u);
    EXPECT_EQ(tasks.rows[0].caption, run.CurrentSource);
    EXPECT_EQ(tasks.rows[0].target, run.CurrentTarget);
    EXPECT_EQ(options.startPos, "12288");
    EXPECT_EQ(options.endPos, "30000");
}

TEST_F(ProgressFile, PathsAreCutAt250CharactersNeverInsideOne) {
    const std::string ascii = "/" + std::string(299, 'p');
    std::string chinese = "/";
    for (int i = 0; i < 299; ++i) chinese += "盘";
    // There is no RangeFrom= line here, and the file is still accepted; a line with an empty value
    // is refused further down.
    Load("Source=" + ascii + "\r\nTarget=" + chinese + "\r\n");

    ASSERT_EQ(tasks.rows.size(), 1u);
    EXPECT_EQ(tasks.rows[0].caption, ascii.substr(0, 250));
    // Counted in characters, not bytes: 1 + 249 * 3 makes 748 bytes for 250 characters.
    EXPECT_EQ(tasks.rows[0].target, chinese.substr(0, 1 + 249 * 3));  // "/" and 249 characters
}

TEST_F(ProgressFile, NumbersAreCutAt20) {
    Load("Source=/a\r\nRangeFrom=0000012345678901234567\r\nRangeTo=98765432109876543210999\r\n");
    EXPECT_EQ(options.startPos, "00000123456789012345");
    EXPECT_EQ(options.endPos, "98765432109876543210");
}

TEST_F(ProgressFile, EachSourceAddsARowAndTargetsGoToTheLastOne) {
    tasks.add("/already/there", "/t/");
    Load("Target=/orphan\r\nSource=/a\r\nSource=/b\r\nTarget=/tb\r\nTarget=/tb2\r\n");

    ASSERT_EQ(tasks.rows.size(), 3u);
    EXPECT_EQ(tasks.rows[0].caption, "/already/there");
    EXPECT_EQ(tasks.rows[0].target, "/t/");  // the Target= before any Source= went nowhere
    EXPECT_EQ(tasks.rows[1].caption, "/a");
    EXPECT_EQ(tasks.rows[1].target, "");
    EXPECT_EQ(tasks.rows[2].caption, "/b");
    // A later Target= replaces the earlier one for the same row.
    EXPECT_EQ(tasks.rows[2].target, "/tb2");
}

TEST_F(ProgressFile, LoadingTwiceAddsTwoRows) {
    Load("Source=/a\r\nTarget=/t\r\n");
    // The second load reads the file that Load has just written and adds to the list without
    // looking for an equal row.
    LoadProgress(path, rows, options);
    ASSERT_EQ(tasks.rows.size(), 2u);
    EXPECT_EQ(tasks.rows[1].caption, "/a");
    EXPECT_EQ(tasks.rows[1].target, "/t");
}

// Some other file chosen by mistake would tick range and append for every row listed, with no
// row to resume: it is refused and changes nothing.
TEST_F(ProgressFile, AFileThatIsNoProgressFileChangesNothing) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"no Source= line", "Target=/t\r\nrangefrom=77\r\nRangeTo=88"},
        {"a NUL first", "\0\0\0\0Source=/a\r\n"s},
        {"a NUL before the Source= line", "RangeFrom=5\r\nRangeTo=\0\r\nSource=/a\r\n"s},
        {"a NUL inside the Source= line", "Source=/a\0b\r\nRangeFrom=5\r\n"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options.startPos = "5";
        options.endPos = "9";
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        EXPECT_THROW(LoadProgress(path, rows, options), NotAProgressFile);
        EXPECT_TRUE(tasks.rows.empty());
        EXPECT_EQ(options.startPos, "5");
        EXPECT_EQ(options.endPos, "9");
        EXPECT_FALSE(options.range);
        EXPECT_FALSE(options.append);
    }
    // The reading stops at the first NUL: an endless one is refused at once.
    EXPECT_THROW(LoadProgress("/dev/zero", rows, options), NotAProgressFile);
    // What follows the Ctrl-Z that ends the text is not read.
    Load("Source=/a\r\n\x1A\0\0binary"s);
    ASSERT_EQ(tasks.rows.size(), 1u);
    EXPECT_TRUE(options.append);
}

TEST_F(ProgressFile, AFileThatCannotBeReadTicksNothing) {
    EXPECT_THROW(LoadProgress(dir.file("missing.scd"), rows, options), FileError);
    EXPECT_THROW(LoadProgress("/proc/self/mem", rows, options), FileError);
    EXPECT_TRUE(tasks.rows.empty());
    EXPECT_FALSE(options.range);
    EXPECT_FALSE(options.append);
}

TEST_F(ProgressFile, AFolderWhereTheFileShouldBeCannotBeSaved) {
    std::filesystem::create_directory(path);
    CopyRun run;
    run.CurrentSource = "/a";
    EXPECT_THROW(SaveProgress(path, run, ""), FileError);
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A value that the reader would cut or take apart resumes another file: nothing is written.
TEST_F(ProgressFile, ValuesThatWouldNotReadBackAreRefused) {
    const std::string longPath = "/" + std::string(250, 'p');
    // A key counts wherever it stands in a value and in any letter case, because loading accepts
    // keys such as source= and TARGET= too.
    const struct {
        const char* name;
        std::string source, target, endPos;
    } cases[] = {
        {"CR in the source", "/a\rb", "/t", ""},
        {"LF in the target", "/a", "/t\nx", ""},
        {"Ctrl-Z in the source", "/a\x1A", "/t", ""},
        {"source key in the target", "/a", "/out/Source=/b", ""},
        {"target key in the source", "/a/target=", "/t", ""},
        {"range keys any case", "/RangeFrom=1", "/t", ""},
        {"range end key", "/a", "/t", "rAnGeTo=5"},
        {"path of 251 characters", longPath, "/t", ""},
        {"range end of 21 characters", "/a", "/t", std::string(21, '9')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyRun run;
        run.CurrentSource = c.source;
        run.CurrentTarget = c.target;
        // ProgressProblem names the trouble without writing anything, and SaveProgress must refuse
        // the same values.
        EXPECT_NE(ProgressProblem(c.source, c.target, c.endPos), "");
        EXPECT_THROW(SaveProgress(path, run, c.endPos), ProgressRefused);
        // The refusal comes before the file is created, so no half-written progress file is left
        // to load.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The longest path that fits, in characters, is saved and reads back whole.
    CopyRun run;
    std::string chinese = "/";
    for (int i = 0; i < 249; ++i) chinese += "盘";
    run.CurrentSource = longPath.substr(0, 250);
    run.CurrentTarget = chinese;
    SaveProgress(path, run, "");
    LoadProgress(path, rows, options);
    ASSERT_EQ(tasks.rows.size(), 1u);
    EXPECT_EQ(tasks.rows[0].caption, run.CurrentSource);
    EXPECT_EQ(tasks.rows[0].target, chinese);
}

// A start that is not a whole number of at least 1 would append the wrong bytes on resume.
TEST_F(ProgressFile, AResumeStartThatIsNoPositionIsRefusedWithNothingApplied) {
    for (const char* from :
         {"abc", "0", "000", "-1", "+5", "5x", " 5", "", "9223372036854775808"}) {
        SCOPED_TRACE(from);
        options.startPos = "7";
        ASSERT_TRUE(WriteFileBytes(
            path, std::string("Source=/a\r\nTarget=/t\r\nRangeFrom=") + from + "\r\nRangeTo=\r\n"));
        EXPECT_THROW(LoadProgress(path, rows, options), ProgressRefused);
        EXPECT_TRUE(tasks.rows.empty());
        EXPECT_EQ(options.startPos, "7");
        EXPECT_FALSE(options.append);
    }
    Load("Source=/a\r\nRangeFrom=9223372036854775807\r\n");
    EXPECT_EQ(options.startPos, "9223372036854775807");
}

}  // namespace
}  // namespace velmora::test
