#pragma once
#include <cstdint>
#include <vector>

namespace velmora {

// What becomes of a block that could not be read.
enum class BadBytes {
    Fill,  // written as the fill byte
    Drop,  // left out of the target
};

// The options of a run, as numbers. Each front end builds it: the windows from their controls,
// the terminal from its settings file and command line.
struct RunOptions {
    bool range = false;      // copy only a part of each source
    int64_t rangeFirst = 1;  // 1-based first byte; outside the source: its first byte
    int64_t rangeLast = 0;   // 1-based last byte, inclusive; before the first or past the end
                             // (0 when none was given): the source's last byte
    bool append = false;     // the target is appended to
    int64_t blockSize = 256 * 1024;  // bytes read at once
    bool retry = false;              // a failed block is read again
    int retryCount = 0;              // reads of a failed block in all, when retry is on
    BadBytes badBytes = BadBytes::Fill;
    uint8_t fillByte = 0;
    bool subBlocks = false;     // a failed block is read again in sub-blocks before it is filled
    int64_t subBlockSize = 64;  // bytes
    bool pauseOnBad = false;    // a failed read pauses for the operator
    bool segmentPause = false;  // pause after every so many blocks
    int64_t segmentBlocks = 1;  // the blocks of a segment; 0: pause only when asked to
    bool rescue = false;        // good areas first, then the bad ones, with a map as the journal

    // A rescue's own. The windows take them from the sub-block slider and the retry boxes; the
    // terminal only from its command line, since its settings file's sub-block and retry values
    // are those of a plain copy: a rescue there reads 512-byte sectors and makes no retry passes
    // unless told otherwise.
    int64_t sectorSize = 512;  // its finest read, before a source's unit raises it
    bool sectorAsked = false;  // the operator chose the sector size: a raise of it is told
    int retryPasses = 0;       // passes over the bad sectors after the scrape
    // A rescue's read that has not returned for this long is told to the operator.
    int64_t hangNoticeMs = 30'000;
    bool reopenOnError = false;  // a rescue opens its source anew after each failing read
    bool scrape = true;        // false: the "/" areas are left for a later run
    int64_t minReadRate = -1;  // bytes/s; slower copy reads skip ahead (0: off, -1: measured)
    // Where a file system is found, only its structures and its files' contents are rescued:
    // its free space keeps "?" in the map.
    bool usedOnly = false;

    bool operator==(const RunOptions&) const = default;
};

// An option that a rescue does not combine with: its map holds every byte at its source position.
enum class RescueConflict {
    DropBad,     // a dropped block would shift the bytes after it
    Append,      // appended bytes stand past their source position
    PauseOnBad,  // the rescue meets thousands of bad sectors, each would pause
};

// Returns the options chosen that a rescue refuses, in this order: dropping bad blocks,
// appending, pausing on bad areas. None when the rescue is off.
inline std::vector<RescueConflict> RescueConflicts(const RunOptions& o) {
    std::vector<RescueConflict> found;
    if (!o.rescue) return found;
    if (o.badBytes == BadBytes::Drop) found.push_back(RescueConflict::DropBad);
    if (o.append) found.push_back(RescueConflict::Append);
    if (o.pauseOnBad) found.push_back(RescueConflict::PauseOnBad);
    return found;
}

// The kinds of automatic pause that the operator can keep or drop when one of them pauses.
enum class AutoPause { Segment, BadArea };

// The options as the front end holds them while a run goes on. The engine asks at the moments a
// run reads them (a row's start for its range and block size, every block for the segment
// pause, every failed read for what becomes of it), so an option the operator changes meanwhile
// counts from there on.
class LiveOptions {
public:
    virtual ~LiveOptions() = default;
    virtual RunOptions now() = 0;
    // The operator answered a pause of this kind with whether such pauses go on.
    virtual void keepPausing(AutoPause kind, bool on) = 0;
};

// LiveOptions over a value, for front ends without controls.
class PlainLiveOptions : public LiveOptions {
public:
    RunOptions values;

    PlainLiveOptions() = default;
    explicit PlainLiveOptions(const RunOptions& o) : values(o) {}
    RunOptions now() override { return values; }
    void keepPausing(AutoPause kind, bool on) override {
        (kind == AutoPause::Segment ? values.segmentPause : values.pauseOnBad) = on;
    }
};

}  // namespace velmora
