#include "RowPlan.h"

#include <algorithm>

#include "Paths.h"

namespace velmora {

RowRules PlainRules(const RunOptions& options) {
    RowRules rules;
    rules.range = options.range;
    rules.rangeFirst = options.rangeFirst;
    rules.rangeLast = options.rangeLast;
    rules.append = options.append;
    rules.blockSize = options.blockSize;
    return rules;
}

std::string TargetFile(const std::string& source, const std::string& target) {
    if (!target.empty() && target.back() == '/') return target + FileNamePart(source);
    return target;
}

RowPlan PlanRow(const std::string& source, const std::string& target, int64_t sourceSize,
                int64_t unit, const RowRules& rules) {
    // Both ends are 1-based and the end is inclusive; a start outside the file copies from the
    // first byte, an end that is empty, before the start or beyond the file copies to the last.
    int64_t begin = 0, end = sourceSize;
    if (rules.range) {
        const int64_t first = rules.rangeFirst;
        if (first >= 1 && first <= sourceSize) begin = first - 1;
        const int64_t last = rules.rangeLast;
        if (last <= sourceSize && last >= begin + 1) end = last;
    }
    RowPlan plan;
    plan.range = {source, TargetFile(source, target), sourceSize, begin, end - begin, rules.append};
    RescueOptions& o = plan.rescue;
    o.rangeBegin = begin;
    o.rangeEnd = end;
    // A sector smaller than the unit of the source's direct reads would read that unit again for
    // every piece of it.
    o.sectorSize = std::max(rules.sectorSize, unit);
    o.blockSize = std::max(rules.blockSize, o.sectorSize);
    o.retryPasses = rules.retryPasses;
    o.scrape = rules.scrape;
    o.minReadRate = rules.minReadRate;
    o.fill = rules.fill;
    o.targetPath = plan.range.target;
    return plan;
}

}  // namespace velmora
