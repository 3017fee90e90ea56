/*
 * Checks how a file is cut into lines and how lines are written back, mostly on real files in a
 * temporary folder that each such test makes for itself. Two tables of byte strings with their
 * expected lines drive the reading tests, one for ReadLines and one for ReadTextLines with its
 * choice of line ends. The writing tests compare raw bytes, so a mistake shared by reader and
 * writer cannot cancel out. Failures go through ExpectFileError, which checks the wording as well
 * as the exception. The last test swaps the disk for FakeFileSystem, where a chosen step of a
 * replace can be made to fail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Fakes.h"
#include "LineFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

using Lines = std::vector<std::string>;

struct ReadCase {
    const char* name;
    std::string bytes;
    Lines lines;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLinesCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLinesCases, SplitsAsWritten) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), GetParam().bytes));
    EXPECT_EQ(ReadLines(dir.file("f")), GetParam().lines);
}

using namespace std::string_literals;

// A CR ends a line and takes at most one LF with it: in "A\r\n\nB" the first LF goes with the CR
// and the second opens the next line, giving "A" and "\nB". Ctrl-Z (0x1A) ends the text, and a
// line already begun before it is kept. Literals are split after \x1A because a following A or C
// would be read as another hex digit. The s suffix keeps bytes after a NUL, which a plain literal
// would lose on conversion to std::string.
INSTANTIATE_TEST_SUITE_P(
    LineFile, ReadLinesCases,
    ::testing::Values(
        ReadCase{"empty", "", {}}, ReadCase{"crlf", "A\r\nB\r\n", {"A", "B"}},
        ReadCase{"last_line_without_crlf", "A\r\nB", {"A", "B"}},
        ReadCase{"cr_alone_ends_a_line", "A\rB\r", {"A", "B"}},
        ReadCase{"lone_lf_stays", "A\nB\r\nC\n", {"A\nB", "C\n"}},
        ReadCase{"only_one_lf_consumed", "A\r\n\nB", {"A", "\nB"}},
        ReadCase{"empty_lines_kept", "A\r\n\r\n\r\nB\r\n", {"A", "", "", "B"}},
        ReadCase{"ctrl_z_in_the_middle",
                 "A\r\nB\x1A"
                 "C\r\nD\r\n",
                 {"A", "B"}},
        ReadCase{"ctrl_z_first",
                 "\x1A"
                 "A\r\n",
                 {}},
        ReadCase{"ctrl_z_after_cr", "A\r\x1A\nB", {"A"}},
        ReadCase{"bytes_as_they_stand", "源\xB0\xA1\0x\r\n"s, {"源\xB0\xA1\0x"s}},
        ReadCase{"long_line", std::string(300000, 'q') + "\r\nz", {std::string(300000, 'q'), "z"}}),
    [](const auto& c) { return std::string(c.param.name); });

struct TextCase {
    const char* name;
    // Cr cuts as ReadLines does, CrOrLf cuts at either byte with CR LF counted once, and CrElseLf
    // cuts at LF only when the text has no CR.
    LineEnds ends;
    std::string bytes;
    Lines lines;
    // True when reading stopped at a NUL. The line cut short there is still kept if it has any
    // bytes: "A\nB\0C\nD" gives "A" and "B", while a NUL as first byte gives no line.
    bool sawNul;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadTextLinesCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadTextLinesCases, SplitsAsAsked) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), GetParam().bytes));
    const TextLines text = ReadTextLines(dir.file("f"), GetParam().ends);
    EXPECT_EQ(text.lines, GetParam().lines);
    EXPECT_EQ(text.sawNul, GetParam().sawNul);
    // The head is the file's first two bytes untouched, even when they are a NUL or a line end
    // that never reaches the lines.
    EXPECT_EQ(text.head, GetParam().bytes.substr(0, 2));
}

// In the mixed case, "D\n\r\nE" holds two line ends, LF and then CR LF, so an empty line stands
// between "D" and "E". The mark \xFF\xFE is split from "A" because A would extend the hex escape.
INSTANTIATE_TEST_SUITE_P(
    LineFile, ReadTextLinesCases,
    ::testing::Values(
        TextCase{"cr_lf_as_written", LineEnds::CrOrLf, "A\r\nB\r\n", {"A", "B"}, false},
        TextCase{"lf_ends_a_line", LineEnds::CrOrLf, "A\nB\n\nC", {"A", "B", "", "C"}, false},
        TextCase{"every_kind_mixed",
                 LineEnds::CrOrLf,
                 "A\nB\r\nC\rD\n\r\nE",
                 {"A", "B", "C", "D", "", "E"},
                 false},
        TextCase{"cr_lf_once_then_lf", LineEnds::CrOrLf, "A\r\n\nB", {"A", "", "B"}, false},
        TextCase{"no_cr_cut_at_lf", LineEnds::CrElseLf, "A\nB\n\nC\n", {"A", "B", "", "C"}, false},
        TextCase{"no_cr_last_line_without_lf", LineEnds::CrElseLf, "A\nB", {"A", "B"}, false},
        TextCase{"a_cr_anywhere_keeps_lone_lfs",
                 LineEnds::CrElseLf,
                 "A\nB\r\nC\n",
                 {"A\nB", "C\n"},
                 false},
        TextCase{"no_cr_up_to_ctrl_z", LineEnds::CrElseLf, "A\nB\x1A\nC\n", {"A", "B"}, false},
        TextCase{"cr_only_as_read_lines", LineEnds::Cr, "A\nB\r\nC\n", {"A\nB", "C\n"}, false},
        TextCase{"nul_stops_with_the_line_cut", LineEnds::CrOrLf, "A\nB\0C\nD"s, {"A", "B"}, true},
        TextCase{"nul_first", LineEnds::CrElseLf, "\0A\nB"s, {}, true},
        TextCase{"utf16_mark_is_the_head",
                 LineEnds::CrOrLf,
                 "\xFF\xFE"
                 "A\0"s,
                 {"\xFF\xFE"
                  "A"},
                 true}),
    [](const auto& c) { return std::string(c.param.name); });

// However the reader cuts the file into chunks, a CR at the end of one and its LF at the start of
// the next must make one line end. Runs of CR LF at both parities put a CR before every even and
// every odd offset.
TEST(LineFile, CrLfAcrossAnyReadBoundaryIsOneLineEnd) {
    TempDir dir;
    std::string crlfs;
    for (int i = 0; i < 200000; ++i) crlfs += "\r\n";
    ASSERT_TRUE(WriteFileBytes(dir.file("even"), crlfs));
    ASSERT_TRUE(WriteFileBytes(dir.file("odd"), "a" + crlfs));

    // A pair split by a read boundary and counted twice would add an empty line, so the exact
    // count of 200000 is what catches it.
    EXPECT_EQ(ReadLines(dir.file("even")), Lines(200000, ""));
    Lines odd(200000, "");
    // The leading "a" shifts each CR to an odd offset and belongs to the first line, so the number
    // of lines stays the same.
    odd[0] = "a";
    EXPECT_EQ(ReadLines(dir.file("odd")), odd);
}

TEST(LineFile, WritesEachLineWithCrLf) {
    TempDir dir;
    WriteLines(dir.file("f"), {"Source=/数据/A.bin", "", "RangeTo="});
    // The last line gets its CR LF too, and an empty string becomes a bare CR LF.
    EXPECT_EQ(ReadFileBytes(dir.file("f")), "Source=/数据/A.bin\r\n\r\nRangeTo=\r\n");

    // No lines at all must still create the file, with zero bytes rather than a lone line end.
    WriteLines(dir.file("empty"), {});
    EXPECT_TRUE(std::filesystem::exists(dir.file("empty")));
    EXPECT_EQ(ReadFileBytes(dir.file("empty")), "");
}

TEST(LineFile, WritingReplacesTheWholeFileAndLeavesNothingElse) {
    TempDir dir;
    // The first write leaves 50 lines of 102 bytes, 5100 in all; the second needs 7, so any old
    // tail left behind would show.
    WriteLines(dir.file("f"), Lines(50, std::string(100, 'x')));
    WriteLines(dir.file("f"), {"short"});
    EXPECT_EQ(ReadFileBytes(dir.file("f")), "short\r\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(LineFile, ReplacingKeepsPermissionsAndLinks) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("real"), "old\r\n"));
    // chmod is not subject to the umask, so the mode is exactly 0640, which differs from the 0600
    // or 0644 a newly made file commonly gets.
    ASSERT_EQ(::chmod(dir.file("real").c_str(), 0640), 0);
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);

    // Written through the link: renaming a new file onto the link's own name would turn the link
    // into a plain file and leave the real one with its old text.
    WriteLines(dir.file("link"), {"new"});

    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
    EXPECT_EQ(ReadFileBytes(dir.file("real")), "new\r\n");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("real").c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may appear.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(LineFile, ADeviceOrPipeIsWrittenToNotReplaced) {
    TempDir dir;
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The reading end must be open before WriteLines, since opening a FIFO for writing normally
    // blocks until there is a reader. O_NONBLOCK lets this open return at once with no writer yet.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    WriteLines(pipe, {"RangeFrom=1"});

    char buffer[64] = {};
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    // The 13 bytes fit the pipe and the buffer, so one read gets them all. A failed read returns
    // -1, which is turned into 0 here instead of a huge length.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "RangeFrom=1\r\n");
    EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
}

// The error report shows the message as it stands: it must name the file and say why.
void ExpectFileError(const std::function<void()>& action, const std::string& path,
                     const std::string& reason) {
    // Any exception other than FileError passes through and fails the calling test.
    try {
        action();
        ADD_FAILURE() << "no FileError for " << path;
    } catch (const FileError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
}

TEST(LineFile, AFolderWhereTheFileShouldBeIsAnErrorAndStaysAsItWas) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("f"));
    // A file inside the folder shows that its contents survive the refused write, not just the
    // folder itself.
    ASSERT_TRUE(WriteFileBytes(dir.file("f/inside"), "keep"));

    ExpectFileError([&] { WriteLines(dir.file("f"), {"x"}); }, dir.file("f"), "Is a directory");
    ExpectFileError([&] { ReadLines(dir.file("f")); }, dir.file("f"), "Is a directory");

    EXPECT_EQ(ReadFileBytes(dir.file("f/inside")), "keep");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The one entry allowed is the folder "f".
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

TEST(LineFile, MissingFileOrFolderIsAnError) {
    TempDir dir;
    ExpectFileError([&] { ReadLines(dir.file("none")); }, dir.file("none"),
                    "No such file or directory");
    // The parent folder is missing here, and WriteLines must report that rather than create it.
    ExpectFileError([&] { WriteLines(dir.file("no/f"), {"x"}); }, dir.file("no/f"),
                    "No such file or directory");
}

TEST(LineFile, AReadFailureIsAnError) {
    // Reading this process's memory from offset 0 fails with an I/O error on Linux.
    Lines partial{"stale"};
    // The list starts with a stale line, so finding it empty after the exception proves that
    // ReadLines cleared it before failing.
    ExpectFileError([&] { ReadLines("/proc/self/mem", &partial); }, "/proc/self/mem",
                    "Input/output error");
    EXPECT_TRUE(partial.empty());
}

// Through the file system's replace: a file in a folder that takes no new file is written in place
// (a writable setting.ini beside an installed program is still saved); any other failed step
// leaves the file as it was and is told with the step's words.
TEST(LineFile, WritesInPlaceOnlyWhereNoNewFileCanBeMade) {
    FakeFileSystem files;
    files.addFolder("/etc/");
    files.addFile("/etc/setting.ini", "old\r\n");
    // EACCES at the Create step stands for a folder that takes no new file; the write must still
    // succeed, by going into the existing file.
    files.failReplace("/etc/setting.ini", ReplaceStep::Create, EACCES);
    WriteLines("/etc/setting.ini", {"new"}, files);
    EXPECT_EQ(files.contents("/etc/setting.ini"), "new\r\n");

    // Not a file to write in place: nothing stands there yet.
    files.failReplace("/etc/other.ini", ReplaceStep::Create, EACCES);
    ExpectFileError([&] { WriteLines("/etc/other.ini", {"x"}, files); }, "/etc/other.ini",
                    "Cannot create file /etc/other.ini: Permission denied");
    EXPECT_FALSE(files.fileExists("/etc/other.ini"));

    // Past the Create step there is no fallback to writing in place: with ENOSPC that could
    // destroy the old text, so the contents must still be "new" after each failure.
    for (const ReplaceStep step : {ReplaceStep::Write, ReplaceStep::Rename}) {
        files.failReplace("/etc/setting.ini", step, ENOSPC);
        ExpectFileError([&] { WriteLines("/etc/setting.ini", {"newer"}, files); },
                        "/etc/setting.ini",
                        "Cannot write file /etc/setting.ini: No space left on device");
        EXPECT_EQ(files.contents("/etc/setting.ini"), "new\r\n");
    }
    EXPECT_EQ(ReadLines("/etc/setting.ini", nullptr, files), Lines{"new"});
}

}  // namespace
}  // namespace velmora::test
