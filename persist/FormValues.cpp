/*
 * Converts the form's texts and slider positions to run options without refusing any input; range,
 * retry and fill numbers are carried over even when their box is unticked.
 */
#include "FormValues.h"

#include "ParseIntLoose.h"
#include "SizeTable.h"

namespace velmora {

RunOptions RunOptionsOf(const FormValues& form) {
    RunOptions o;
    o.range = form.range;
    o.rangeFirst = ParseInt64Loose(form.startPos);
    o.rangeLast = ParseInt64Loose(form.endPos);
    o.append = form.append;
    // The table's size counts KiB here: position 8 gives 256, so 262,144 bytes.
    o.blockSize = int64_t{SizeTable(form.bufferSizePosition)} * 1024;
    o.retry = form.retry;
    o.retryCount = ParseIntLoose(form.retryTimes);
    o.badBytes = form.fillBad ? BadBytes::Fill : BadBytes::Drop;
    // The cast keeps the low eight bits: a parsed 256 becomes 0.
    o.fillByte = static_cast<uint8_t>(ParseIntLoose(form.fillByte));
    o.subBlocks = form.jiggle;
    o.subBlockSize = SizeTable(form.jiggleSizePosition);
    o.pauseOnBad = form.pauseOnBad;
    o.segmentPause = form.partPause;
    o.segmentBlocks = ParseIntLoose(form.pauseSize);
    o.rescue = form.rescue;
    o.scrape = !form.noScrape;
    // Must follow the sub-block size's assignment; applies even with jiggle unticked.
    o.sectorSize = o.subBlockSize;
    o.sectorAsked = true;
    // An unticked retry box means no pass over the bad sectors, whatever the count box holds.
    o.retryPasses = form.retry ? std::max(0, o.retryCount) : 0;
    return o;
}

}  // namespace velmora
