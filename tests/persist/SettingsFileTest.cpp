/*
 * Checks the text SaveSettings writes for a set of options and what LoadSettings makes of a file,
 * whether saved or written by hand. Options pass through PlainOptionControls: a test fills its
 * values, saves or loads, then compares the bytes or the fields. Loading works on top of the
 * values already there, so the starting values matter in each test. The last tests cover paths
 * that cannot be written or read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "PlainOptions.h"
#include "SettingsFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// Value lines are written even when the value is blank, while a flag that is off has no line. The
// fill choice has a word for either state, which is why FillBad stands here among the defaults.
const char* const DefaultFile =
    "RangeFrom=1\r\nRangeTo=\r\nPauseSize=1\r\nRetryTimes=\r\nFillBad\r\nFillBadAscii=00\r\n"
    "BufferSize=8\r\nJiggleSize=6\r\n";

// Every option away from its form default, in values that upper-casing leaves alone.
Options EveryOptionChanged() {
    Options o;
    o.range = true;
    // Both positions are above 32 bits, and are kept as text.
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
    // 12 and, below, 0 are the outermost slider positions that loading accepts for these two
    // options, so the limits themselves must survive the round trip.
    o.bufferSizePosition = 12;
    o.jiggle = true;
    o.jiggleSizePosition = 0;
    o.rescue = true;
    return o;
}

// Compared field by field so that a failure names the option. A new option has to be added here
// and in EveryOptionChanged, or the round-trip test will not notice that it gets lost.
void ExpectSameOptions(const Options& a, const Options& b) {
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
    // Needs dir, so it must be declared after it. Each test gets a new fixture and folder, so no
    // settings file exists until the test makes one.
    std::string path = dir.file("setting.ini");

    // Returns the options after loading a file holding bytes over `before`.
    Options LoadFrom(const std::string& bytes, Options before = {}) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        PlainOptionControls options;
        options.values = before;
        LoadSettings(path, options);
        return options.values;
    }
};

TEST_F(SettingsFile, FormDefaultsGiveTheEightLineFile) {
    PlainOptionControls options;
    SaveSettings(path, options);
    EXPECT_EQ(ReadFileBytes(path), DefaultFile);
}

TEST_F(SettingsFile, EveryOptionWritesItsLineInOrderAndComesBack) {
    PlainOptionControls options;
    options.values = EveryOptionChanged();
    SaveSettings(path, options);
    EXPECT_EQ(
        ReadFileBytes(path),
        "Ranged\r\nRangeFrom=4294967297\r\nRangeTo=5000000000\r\nPartPause\r\nPauseSize=16\r\n"
        "Appendent\r\nPauseOnBad\r\nRetryOnBad\r\nRetryTimes=3\r\nDiscardBad\r\n"
        "FillBadAscii=$FF\r\nBufferSize=12\r\nJiggleOnBad\r\nJiggleSize=0\r\nRescueMode\r\n");

    // Starts from the form defaults, which differ from the saved set in every field, so each match
    // must have come from the file.
    PlainOptionControls fresh;
    LoadSettings(path, fresh);
    ExpectSameOptions(fresh.values, EveryOptionChanged());
}

TEST_F(SettingsFile, FillOrDiscardReloadsAsSaved) {
    for (const bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "fill saved" : "discard saved");
        PlainOptionControls saved;
        saved.values.fillBad = fill;
        SaveSettings(path, saved);
        PlainOptionControls loaded;
        // Starts from the opposite choice, so a load that left the option alone would fail in both
        // rounds.
        loaded.values.fillBad = !fill;
        LoadSettings(path, loaded);
        EXPECT_EQ(loaded.values.fillBad, fill);
    }
}

TEST_F(SettingsFile, FlagsOnlyEverTurnOptionsOn) {
    Options allOn = EveryOptionChanged();
    allOn.fillBad = true;
    // DefaultFile holds none of the seven flag lines checked below, and a missing line must leave
    // its flag on.
    const Options loaded = LoadFrom(DefaultFile, allOn);
    EXPECT_TRUE(loaded.range && loaded.partPause && loaded.append && loaded.pauseOnBad &&
                loaded.retry && loaded.jiggle && loaded.rescue);
    EXPECT_EQ(loaded.startPos, "1");  // values are set, flags are not cleared
}

TEST_F(SettingsFile, NoFileOrAnEmptyFileChangesNothing) {
    PlainOptionControls options;
    options.values = EveryOptionChanged();
    // Nothing has been written to path yet, so this is the case without a file.
    LoadSettings(path, options);
    ExpectSameOptions(options.values, EveryOptionChanged());

    ExpectSameOptions(LoadFrom("", EveryOptionChanged()), EveryOptionChanged());
}

struct HandWritten {
    const char* name;
    std::string bytes;
    std::function<void(Options&)> expect;  // turns the form defaults into the expected options
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HandWritten& c, std::ostream* os) {
    *os << c.name;
}

class SettingsHandWritten : public ::testing::TestWithParam<HandWritten> {};

TEST_P(SettingsHandWritten, Applies) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("setting.ini"), GetParam().bytes));
    PlainOptionControls options;
    LoadSettings(dir.file("setting.ini"), options);
    // Starts from the same defaults as the loaded controls, so each option that a case does not
    // mention is checked for staying unchanged.
    Options expected;
    GetParam().expect(expected);
    ExpectSameOptions(options.values, expected);
}

// A key counts anywhere in its line, but its value is cut from a fixed column. RANGEFROM= is 10
// characters long, so with a blank in front the value starts at the equals sign and comes out as
// "=5". At most 20 characters are kept. Ctrl-Z ends the text, so the Appendent after it has no
// effect. Case names become part of the test names: they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, SettingsHandWritten,
    ::testing::Values(
        HandWritten{
            "keys_in_any_case",
            "ranged\r\nrangeFrom=7\r\npartpause\r\nretryonbad\r\nDiscardbad\r\nbufferSize=3\r\n"
            "jiggleonbad\r\njigglesize=2\r\n",
            [](Options& o) {
                o.range = o.partPause = o.retry = o.jiggle = true;
                o.startPos = "7";
                o.fillBad = false;
                o.bufferSizePosition = 3;
                o.jiggleSizePosition = 2;
            }},
        HandWritten{"rescue_mode_in_any_case", "BufferSize=3\r\nrescuemode\r\n",
                    [](Options& o) {
                        o.bufferSizePosition = 3;
                        o.rescue = true;
                    }},
        HandWritten{"values_come_back_in_capitals", "RetryTimes=abc\r\nFillBadAscii=0xff\r\n",
                    [](Options& o) {
                        // Loading does not check that the value is a number; it stores the text,
                        // in capitals.
                        o.retryTimes = "ABC";
                        o.fillByte = "0XFF";
                    }},
        HandWritten{"value_cut_at_20", "RetryTimes=123456789012345678901234\r\nRangeTo=\r\n",
                    [](Options& o) { o.retryTimes = "12345678901234567890"; }},
        HandWritten{"blank_before_key_shifts_the_value", " RANGEFROM=5\r\n",
                    [](Options& o) { o.startPos = "=5"; }},
        HandWritten{"buffer_99_and_jiggle_15_clamped", "BufferSize=99\r\nJiggleSize=15\r\n",
                    [](Options& o) {
                        // Positions above the slider's range go to its upper end: 99 becomes 12
                        // and 15 becomes 10.
                        o.bufferSizePosition = 12;
                        o.jiggleSizePosition = 10;
                    }},
        HandWritten{"buffer_0_clamped", "BufferSize=0\r\nJiggleSize=-3\r\n",
                    [](Options& o) {
                        // The lower ends differ: the buffer slider starts at 1, the jiggle slider
                        // at 0.
                        o.bufferSizePosition = 1;
                        o.jiggleSizePosition = 0;
                    }},
        HandWritten{"slider_through_loose_parse", "BufferSize=$a\r\nJiggleSize=4x\r\n",
                    [](Options& o) {
                        // A leading $ marks hexadecimal, so $a is 10. Parsing stops at the first
                        // character that does not fit, so 4x is 4.
                        o.bufferSizePosition = 10;
                        o.jiggleSizePosition = 4;
                    }},
        HandWritten{"fill_byte_line_is_not_the_fill_choice", "DiscardBad\r\nFillBadAscii=77\r\n",
                    [](Options& o) {
                        // FillBadAscii begins with the word FillBad, so a plain search for that
                        // key would switch filling back on after DiscardBad.
                        o.fillBad = false;
                        o.fillByte = "77";
                    }},
        HandWritten{"every_key_of_a_line_counts", "PartPause Appendent RetryOnBad\r\n",
                    [](Options& o) { o.partPause = o.append = o.retry = true; }},
        HandWritten{"ctrl_z_ends_the_file", "PauseSize=4\r\nRan\x1AGED\r\nAppendent\r\n",
                    [](Options& o) { o.pauseSize = "4"; }},
        HandWritten{"last_line_without_crlf", "PauseSize=4\r\nAppendent",
                    [](Options& o) {
                        o.pauseSize = "4";
                        o.append = true;
                    }},
        HandWritten{"other_lines_ignored", "\r\n[Velmora]\r\n; comment\r\nRangeTo=9\r\n",
                    [](Options& o) { o.endPos = "9"; }}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(SettingsFile, SavingTwiceLeavesOnlyTheSecondSet) {
    PlainOptionControls options;
    // The longer set is saved first, so that bytes left over from it would show behind the shorter
    // second one.
    options.values = EveryOptionChanged();
    SaveSettings(path, options);
    PlainOptionControls defaults;
    SaveSettings(path, defaults);
    EXPECT_EQ(ReadFileBytes(path), DefaultFile);
}

TEST_F(SettingsFile, AFolderWhereTheFileShouldBeCannotBeSaved) {
    std::filesystem::create_directory(path);
    PlainOptionControls options;
    // The save must fail with an error, and the folder must still be there afterwards.
    EXPECT_THROW(SaveSettings(path, options), FileError);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // Loading treats the folder as no file: the defaults stay, as at a first start.
    options.values = EveryOptionChanged();
    LoadSettings(path, options);
    ExpectSameOptions(options.values, EveryOptionChanged());
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsAnErrorAndChangesNothing) {
    PlainOptionControls options;
    // On Linux this file opens, but reading it from the start fails because nothing is mapped at
    // address 0. That gives a read error, as opposed to a file that is not there.
    EXPECT_THROW(LoadSettings("/proc/self/mem", options), FileError);
    ExpectSameOptions(options.values, Options{});
}

}  // namespace
}  // namespace velmora::test
