/*
 * Pins the exact bytes that saving the form's options writes, and the options that loading a file
 * gives. Loading works on top of the options passed in, so a test picks its starting values,
 * defaults or everything changed, to tell a line that sets an option from one that leaves it
 * alone. Saved files are compared byte for byte, loaded options field by field. Hand-written files
 * run through a table, where each row carries its text and a function that turns the defaults into
 * the expected options. Files that are not plain text or cannot be read must throw and leave the
 * options as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "FormValues.h"
#include "SettingsFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// Lines with a value are written even when the value is empty, as RetryTimes= shows. A switch that
// is off has no line, but the choice between filling and discarding has one either way: FillBad
// here, DiscardBad when it is off.
const char* const DefaultFile =
    "RangeFrom=1\r\nRangeTo=\r\nPauseSize=1\r\nRetryTimes=\r\nFillBad\r\nFillBadAscii=00\r\n"
    "BufferSize=8\r\nJiggleSize=6\r\n";

// Every option away from its form default, in values that upper-casing leaves alone.
FormValues EveryOptionChanged() {
    // A new option needs a line here, in a value other than its default, and one in
    // ExpectSameOptions; otherwise the round trip does not cover it.
    FormValues o;
    o.range = true;
    // One more than 2^32, so a position cut to 32 bits would come back as 1.
    o.startPos = "4294967297";
    o.endPos = "5000000000";
    o.partPause = true;
    o.pauseSize = "16";
    o.append = true;
    o.pauseOnBad = true;
    o.retry = true;
    o.retryTimes = "3";
    o.fillBad = false;
    o.fillByte = "$FF";
    // 12 is the highest buffer position that loading lets through, and 0 below is the lowest
    // jiggle position, so both ends of the sliders survive a round trip.
    o.bufferSizePosition = 12;
    o.jiggle = true;
    o.jiggleSizePosition = 0;
    o.rescue = true;
    return o;
}

// Uses EXPECT rather than ASSERT, so one run reports every field that differs.
void ExpectSameOptions(const FormValues& a, const FormValues& b) {
    EXPECT_EQ(a.range, b.range);
    EXPECT_EQ(a.startPos, b.startPos);
    EXPECT_EQ(a.endPos, b.endPos);
    EXPECT_EQ(a.partPause, b.partPause);
    EXPECT_EQ(a.pauseSize, b.pauseSize);
    EXPECT_EQ(a.append, b.append);
    EXPECT_EQ(a.pauseOnBad, b.pauseOnBad);
    EXPECT_EQ(a.retry, b.retry);
    EXPECT_EQ(a.retryTimes, b.retryTimes);
    EXPECT_EQ(a.fillBad, b.fillBad);
    EXPECT_EQ(a.fillByte, b.fillByte);
    EXPECT_EQ(a.bufferSizePosition, b.bufferSizePosition);
    EXPECT_EQ(a.jiggle, b.jiggle);
    EXPECT_EQ(a.jiggleSizePosition, b.jiggleSizePosition);
    EXPECT_EQ(a.rescue, b.rescue);
}

class SettingsFile : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, which must therefore be declared first. The fixture only names the file;
    // until a test writes it, nothing is there.
    std::string path = dir.file("setting.ini");

    // Returns the options after loading a file holding bytes over `before`.
    FormValues LoadFrom(const std::string& bytes, FormValues before = {}) {
        // ASSERT_TRUE would not compile here, because it returns without a value and this function
        // returns one.
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        FormValues options;
        options = before;
        LoadSettings(path, options);
        return options;
    }
};

TEST_F(SettingsFile, FormDefaultsGiveTheEightLineFile) {
    FormValues options;
    SaveSettings(path, options);
    EXPECT_EQ(ReadFileBytes(path), DefaultFile);
}

TEST_F(SettingsFile, EveryOptionWritesItsLineInOrderAndComesBack) {
    FormValues options;
    options = EveryOptionChanged();
    SaveSettings(path, options);
    EXPECT_EQ(
        ReadFileBytes(path),
        "Ranged\r\nRangeFrom=4294967297\r\nRangeTo=5000000000\r\nPartPause\r\nPauseSize=16\r\n"
        "Appendent\r\nPauseOnBad\r\nRetryOnBad\r\nRetryTimes=3\r\nDiscardBad\r\n"
        "FillBadAscii=$FF\r\nBufferSize=12\r\nJiggleOnBad\r\nJiggleSize=0\r\nRescueMode\r\n");

    // Starts from the defaults, which differ from the saved set in every option, so a line that is
    // not read back shows up.
    FormValues fresh;
    LoadSettings(path, fresh);
    ExpectSameOptions(fresh, EveryOptionChanged());
}

TEST_F(SettingsFile, FillOrDiscardReloadsAsSaved) {
    for (const bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "fill saved" : "discard saved");
        FormValues saved;
        saved.fillBad = fill;
        SaveSettings(path, saved);
        FormValues loaded;
        // Starts from the opposite of what was saved, so the file has to set the choice in both
        // directions. Starting from the default, fill, would pass for true even if FillBad were
        // ignored.
        loaded.fillBad = !fill;
        LoadSettings(path, loaded);
        EXPECT_EQ(loaded.fillBad, fill);
    }
}

TEST_F(SettingsFile, FlagsOnlyEverTurnOptionsOn) {
    FormValues allOn = EveryOptionChanged();
    allOn.fillBad = true;
    // The default file has none of the seven switch lines checked below, and a missing line does
    // not turn its switch off. To get exactly what a file says, load it over fresh defaults.
    const FormValues loaded = LoadFrom(DefaultFile, allOn);
    EXPECT_TRUE(loaded.range && loaded.partPause && loaded.append && loaded.pauseOnBad &&
                loaded.retry && loaded.jiggle && loaded.rescue);
    EXPECT_EQ(loaded.startPos, "1");  // values are set, flags are not cleared
}

TEST_F(SettingsFile, NoFileOrAnEmptyFileChangesNothing) {
    FormValues options;
    // Starts with everything changed, so a load that put the defaults back would be noticed.
    options = EveryOptionChanged();
    // No file has been written at path yet, and loading must not throw for that.
    LoadSettings(path, options);
    ExpectSameOptions(options, EveryOptionChanged());

    ExpectSameOptions(LoadFrom("", EveryOptionChanged()), EveryOptionChanged());
}

struct HandWritten {
    const char* name;
    std::string bytes;
    // Runs on fresh defaults, so a row names only the options its text changes.
    std::function<void(FormValues&)> expect;  // turns the form defaults into the expected options
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HandWritten& c, std::ostream* os) {
    *os << c.name;
}

class SettingsHandWritten : public ::testing::TestWithParam<HandWritten> {};

TEST_P(SettingsHandWritten, Applies) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("setting.ini"), GetParam().bytes));
    FormValues options;
    LoadSettings(dir.file("setting.ini"), options);
    // Both sides start from the defaults, so an option changed by mistake fails the row as surely
    // as one that was missed.
    FormValues expected;
    GetParam().expect(expected);
    ExpectSameOptions(options, expected);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, SettingsHandWritten,
    ::testing::Values(
        HandWritten{
            "keys_in_any_case",
            "ranged\r\nrangeFrom=7\r\npartpause\r\nretryonbad\r\nDiscardbad\r\nbufferSize=3\r\n"
            "jiggleonbad\r\njigglesize=2\r\n",
            [](FormValues& o) {
                o.range = o.partPause = o.retry = o.jiggle = true;
                o.startPos = "7";
                o.fillBad = false;
                o.bufferSizePosition = 3;
                o.jiggleSizePosition = 2;
            }},
        HandWritten{"rescue_mode_in_any_case", "BufferSize=3\r\nrescuemode\r\n",
                    [](FormValues& o) {
                        o.bufferSizePosition = 3;
                        o.rescue = true;
                    }},
        HandWritten{"values_come_back_in_capitals", "RetryTimes=abc\r\nFillBadAscii=0xff\r\n",
                    [](FormValues& o) {
                        // Not only the keys but the values too are turned to capitals: abc comes
                        // back as ABC, and the x of 0xff as X.
                        o.retryTimes = "ABC";
                        o.fillByte = "0XFF";
                    }},
        HandWritten{"value_cut_at_20", "RetryTimes=123456789012345678901234\r\nRangeTo=\r\n",
                    [](FormValues& o) { o.retryTimes = "12345678901234567890"; }},
        HandWritten{"blank_before_key_shifts_the_value", " RANGEFROM=5\r\n",
                    [](FormValues& o) { o.startPos = "=5"; }},
        HandWritten{"buffer_99_and_jiggle_15_clamped", "BufferSize=99\r\nJiggleSize=15\r\n",
                    [](FormValues& o) {
                        // Positions past the end of a slider are pulled back to it: 99 becomes 12
                        // and 15 becomes 10.
                        o.bufferSizePosition = 12;
                        o.jiggleSizePosition = 10;
                    }},
        HandWritten{"buffer_0_clamped", "BufferSize=0\r\nJiggleSize=-3\r\n",
                    [](FormValues& o) {
                        // The lower ends differ: the buffer slider starts at 1, the jiggle slider
                        // at 0, so 0 becomes 1 and -3 becomes 0.
                        o.bufferSizePosition = 1;
                        o.jiggleSizePosition = 0;
                    }},
        HandWritten{"slider_through_loose_parse", "BufferSize=$a\r\nJiggleSize=4x\r\n",
                    [](FormValues& o) {
                        // A dollar sign marks hexadecimal, so $a is 10, and 4x gives the number
                        // before the stray letter, 4.
                        o.bufferSizePosition = 10;
                        o.jiggleSizePosition = 4;
                    }},
        HandWritten{"fill_byte_line_is_not_the_fill_choice", "DiscardBad\r\nFillBadAscii=77\r\n",
                    [](FormValues& o) {
                        // FillBadAscii begins with the key FillBad. It comes after DiscardBad
                        // here, so taking it for the fill choice would turn fillBad back on.
                        o.fillBad = false;
                        o.fillByte = "77";
                    }},
        HandWritten{"every_key_of_a_line_counts", "PartPause Appendent RetryOnBad\r\n",
                    [](FormValues& o) { o.partPause = o.append = o.retry = true; }},
        HandWritten{"ctrl_z_ends_the_file", "PauseSize=4\r\nRan\x1AGED\r\nAppendent\r\n",
                    [](FormValues& o) { o.pauseSize = "4"; }},
        HandWritten{"last_line_without_crlf", "PauseSize=4\r\nAppendent",
                    [](FormValues& o) {
                        // The end of the file ends a line as well, so the last switch counts
                        // without a line end.
                        o.pauseSize = "4";
                        o.append = true;
                    }},
        HandWritten{"other_lines_ignored", "\r\n[Velmora]\r\n; comment\r\nRangeTo=9\r\n",
                    [](FormValues& o) { o.endPos = "9"; }},
        // Written by hand on Linux: every line of its own, each value from its own line.
        HandWritten{"lf_line_ends",
                    "RetryOnBad\nRetryTimes=3\nFillBad\nFillBadAscii=65\nBufferSize=5\n"
                    "RangeTo=",
                    [](FormValues& o) {
                        // FillBad and the empty RangeTo= also stand in the text, but they equal
                        // the defaults and need no line here.
                        o.retry = true;
                        o.retryTimes = "3";
                        o.fillByte = "65";
                        o.bufferSizePosition = 5;
                    }},
        HandWritten{"lf_cr_lf_and_cr_mixed",
                    "PauseSize=4\nRetryTimes=7\r\nDiscardBad\rJiggleSize=2\n\nAppendent",
                    [](FormValues& o) {
                        // A lone CR ends a line too: DiscardBad and JiggleSize=2 are two lines,
                        // and the doubled LF only adds an empty one.
                        o.pauseSize = "4";
                        o.retryTimes = "7";
                        o.fillBad = false;
                        o.jiggleSizePosition = 2;
                        o.append = true;
                    }},
        // CR LF is one line end; an LF after it ends an empty line instead of shifting the
        // value of the next.
        HandWritten{"cr_lf_then_lf", "RetryTimes=5\r\n\nPauseSize=6\r\n",
                    [](FormValues& o) {
                        o.retryTimes = "5";
                        o.pauseSize = "6";
                    }},
        HandWritten{"utf8_byte_order_mark_passed_over", "\xEF\xBB\xBFRangeFrom=12\nRanged\n",
                    [](FormValues& o) {
                        // The three bytes of the mark must not count as part of the line: in an
                        // earlier row a single blank before the key already shifts the value,
                        // giving =5 for 5.
                        o.startPos = "12";
                        o.range = true;
                    }}),
    [](const auto& c) { return std::string(c.param.name); });

// Returns the text in UTF-16, with the byte order mark when asked; the text is ASCII.
std::string Utf16(const std::string& ascii, bool bigEndian, bool mark) {
    std::string out;
    // Neither mark holds a NUL, so assigning it as a C string keeps both bytes.
    if (mark) out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        // Each character becomes two bytes: R, 0x52, gives 52 00 in little-endian and 00 52 in
        // big-endian order. The NUL is added as a char, since an empty C string would add nothing.
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

// A settings file saved by an editor in UTF-16 would apply nothing of what it says, or worse,
// values read from between its NUL bytes: it is refused, saying so, with no option changed.
TEST_F(SettingsFile, AFileThatIsNotPlainTextIsRefusedAndChangesNothing) {
    using Encoding = SettingsNotText::Encoding;
    // Each of these lines would change a default, so applying even one of them shows in the
    // comparison after the load.
    const std::string text = "Ranged\r\nRangeFrom=7\r\nRetryTimes=3\r\nDiscardBad\r\n";
    const struct {
        const char* name;
        std::string bytes;
        Encoding encoding;
        bool mark;
        // The middle part of the message, the only part that differs between the cases apart from
        // the path.
        const char* said;
    } cases[] = {
        {"UTF-16 LE with a mark", Utf16(text, false, true), Encoding::Utf16LittleEndian, true,
         "it is UTF-16 (little-endian, with a byte order mark)"},
        {"UTF-16 BE with a mark", Utf16(text, true, true), Encoding::Utf16BigEndian, true,
         "it is UTF-16 (big-endian, with a byte order mark)"},
        {"UTF-16 LE without a mark", Utf16(text, false, false), Encoding::Utf16LittleEndian, false,
         "it is UTF-16 (little-endian, without a byte order mark)"},
        {"UTF-16 BE without a mark", Utf16(text, true, false), Encoding::Utf16BigEndian, false,
         "it is UTF-16 (big-endian, without a byte order mark)"},
        // A mark says UTF-16 even where no character is ASCII, so no NUL comes.
        {"UTF-16 LE of Chinese only", "\xFF\xFE\x2D\x4E\x87\x65", Encoding::Utf16LittleEndian, true,
         "it is UTF-16 (little-endian, with a byte order mark)"},
        {"a NUL after plain lines", text + std::string(1, '\0') + "PartPause\r\n",
         Encoding::Unknown, false, "it holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        FormValues options;
        // Caught by hand instead of with EXPECT_THROW, because the exception's encoding, mark,
        // path and text are checked as well.
        try {
            LoadSettings(path, options);
            // Records a failure without leaving the loop, so the other cases still run.
            ADD_FAILURE() << "not refused";
        } catch (const SettingsNotText& e) {
            EXPECT_EQ(e.encoding(), c.encoding);
            EXPECT_EQ(e.byteOrderMark(), c.mark);
            EXPECT_EQ(e.path(), path);
            EXPECT_EQ(std::string(e.what()),
                      "settings file " + path + " is not plain text: " + c.said +
                          "; save it as UTF-8 or ASCII text, with CR LF or LF line ends");
        }
        // In the last case four good lines come before the NUL, and even those must not have been
        // applied.
        ExpectSameOptions(options, FormValues{});
    }
    // The reading stops at the first NUL: an endless one is refused at once.
    FormValues options;
    // This device never ends, so a load that read the whole file before checking it would not
    // return.
    EXPECT_THROW(LoadSettings("/dev/zero", options), SettingsNotText);
}

TEST_F(SettingsFile, SavingTwiceLeavesOnlyTheSecondSet) {
    FormValues options;
    options = EveryOptionChanged();
    // The first save writes fifteen lines and the second only eight, so writing over the old text
    // without cutting it would leave a tail.
    SaveSettings(path, options);
    FormValues defaults;
    SaveSettings(path, defaults);
    EXPECT_EQ(ReadFileBytes(path), DefaultFile);
}

TEST_F(SettingsFile, AFolderWhereTheFileShouldBeCannotBeSaved) {
    std::filesystem::create_directory(path);
    FormValues options;
    EXPECT_THROW(SaveSettings(path, options), FileError);
    // The failed save must neither remove the folder nor put a file in its place.
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // Loading treats the folder as no file: the defaults stay, as at a first start.
    options = EveryOptionChanged();
    LoadSettings(path, options);
    ExpectSameOptions(options, EveryOptionChanged());
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsAnErrorAndChangesNothing) {
    FormValues options;
    // This file can be opened, but reading at its start fails because no memory is mapped at
    // address 0. Unlike a missing file or a folder, that is reported as an error.
    EXPECT_THROW(LoadSettings("/proc/self/mem", options), FileError);
    ExpectSameOptions(options, FormValues{});
}

}  // namespace
}  // namespace velmora::test
