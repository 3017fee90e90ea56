/*
 * Checks how one list row, a source and a target as typed, turns into the two sets of settings
 * that PlanRow returns: range for the plain copy and rescue for the rescue. The form's boxes pass
 * through RunOptionsOf and PlainRules into a RowRules, which the test adjusts before planning.
 * Both halves must name the same target and cover the same bytes.
 */
#include <gtest/gtest.h>

#include "FormValues.h"
#include "RowPlan.h"

namespace velmora::test {
namespace {

TEST(RowPlanTest, AFolderTargetIsCompletedWithTheSourcesName) {
    struct Case {
        const char *source, *target, *file;
    };
    const Case cases[] = {
        {"/in/a.bin", "/out/", "/out/a.bin"},
        {"/in/a.bin", "/out/b.bin", "/out/b.bin"},
        {"/in/a.bin", "", ""},  // no target: the runner says so, nothing is made up
        {"/dev/sdb", "/out/", "/out/sdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(TargetFile(c.source, c.target), c.file);
        RowRules rules;
        // Append is switched on so that the last check shows it being carried into the plan, also
        // for the row whose target is empty.
        rules.append = true;
        const RowPlan plan = PlanRow(c.source, c.target, 100, 1, rules);
        EXPECT_EQ(plan.range.source, c.source);
        EXPECT_EQ(plan.range.target, c.file);
        EXPECT_EQ(plan.rescue.targetPath, c.file);
        EXPECT_TRUE(plan.range.append);
    }
}

// The plain copy and the rescue read the same range boxes the same way; a rescue never reads
// in pieces smaller than the source's unit, nor in blocks smaller than its pieces.
TEST(RowPlanTest, RescueGetsTheRangeAndSizesThatFitTheSource) {
    struct Case {
        const char* name;
        bool range;
        const char *start, *end;
        int64_t unit, block, sector;
        int64_t begin, length, rescueBlock, rescueSector;
    };
    // Typed positions are 1-based and inclusive, planned ones 0-based: 100 to 200 gives begin 99
    // and length 101. A start past the 5000 bytes falls back to 0 while the end still counts, so
    // 5001 to 10 gives 10 bytes.
    const Case cases[] = {
        {"whole source, cached reads", false, "100", "200", 1, 262144, 512, 0, 5000, 262144, 512},
        {"range", true, "100", "200", 1, 262144, 512, 99, 101, 262144, 512},
        {"range to the end", true, "4001", "", 1, 2048, 64, 4000, 1000, 2048, 64},
        {"start beyond the source", true, "5001", "10", 1, 2048, 64, 0, 10, 2048, 64},
        {"sector raised to the unit", false, "", "", 4096, 262144, 512, 0, 5000, 262144, 4096},
        {"block raised to the sector", false, "", "", 4096, 2048, 64, 0, 5000, 4096, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormValues form;
        form.range = c.range;
        form.startPos = c.start;
        form.endPos = c.end;
        RowRules rules = PlainRules(RunOptionsOf(form));
        // Set after PlainRules, so that the case's sizes replace those from the form. With a unit
        // of 4096, a sector of 64 is raised to 4096, and the block of 2048 must then follow it up
        // to 4096.
        rules.blockSize = c.block;
        rules.sectorSize = c.sector;
        rules.retryPasses = 2;
        rules.fill = 0xAB;
        const RowPlan plan = PlanRow("/in/a.bin", "/out/", 5000, c.unit, rules);
        EXPECT_EQ(plan.range.sourceSize, 5000);
        EXPECT_EQ(plan.range.start, c.begin);
        EXPECT_EQ(plan.range.length, c.length);
        EXPECT_EQ(plan.rescue.rangeBegin, c.begin);
        EXPECT_EQ(plan.rescue.rangeEnd, c.begin + c.length);
        EXPECT_EQ(plan.rescue.blockSize, c.rescueBlock);
        EXPECT_EQ(plan.rescue.sectorSize, c.rescueSector);
        EXPECT_EQ(plan.rescue.retryPasses, 2);
        EXPECT_EQ(plan.rescue.fill, 0xAB);
    }
}

}  // namespace
}  // namespace velmora::test
