/*
 * Checks the speed figure and how a copy's running time is added up slice by slice, with a fake
 * clock moved by hand so that the expected figures are exact.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "Throughput.h"

namespace velmora::test {
namespace {

TEST(Throughput, SpeedSampleFigures) {
    struct Case {
        int64_t bytes, ms;
        const char* text;
    };
    // Figures are KiB per second: 1048576 bytes in 500 ms is 1024 / 0.5 = 2048. Nothing in no time
    // is 0, while 64 KiB in no time gives a huge but finite figure.
    const Case cases[] = {
        {1048576, 500, "2048.00"},        {0, 0, "0.00"},
        {65536, 0, "640000000000000.00"}, {1000, 3, "325.52"},
        {-65536, 4294967296LL, "0.00"},  // a negative figure that rounds to zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeedText(Throughput::Speed(c.bytes, c.ms)), c.text) << c.bytes << "/" << c.ms;
}

TEST(Throughput, TimerTickClosesSamplesAndOpensASlice) {
    CopyRun run;
    FakeClock clock;
    RecordingProgressView view;
    Throughput t(run, clock, view);
    t.openSlice();
    // With the mark at the position, the 4096 bytes already there do not count towards the speed.
    run.CurrentPos = run.SpeedMarkPos = 4096;
    clock.now += 500;
    run.CurrentPos += 1048576;
    t.timerTick();
    EXPECT_EQ(view.speed, "2048.00");
    EXPECT_EQ(run.ElapsedMs, 500);
    EXPECT_EQ(run.SpeedMarkPos, run.CurrentPos);
    EXPECT_EQ(run.SliceStartTick, clock.now);
    clock.now += 250;
    t.timerTick();
    EXPECT_EQ(view.speed, "0.00");
    EXPECT_EQ(run.ElapsedMs, 750);
}

// A slice that spans what used to be the 32-bit counter's wrap still counts its true length.
TEST(Throughput, NoWrapAroundAfterFortyNineDays) {
    CopyRun run;
    FakeClock clock;
    // This is 6 ms short of 2^32, so adding 20 crosses it.
    clock.now = 4294967290LL;
    RecordingProgressView view;
    Throughput t(run, clock, view);
    t.openSlice();
    clock.now += 20;
    t.closeSlice();
    EXPECT_EQ(run.ElapsedMs, 20);
}

}  // namespace
}  // namespace velmora::test
