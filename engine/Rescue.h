#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "AlignedBytes.h"
#include "EngineInterfaces.h"
#include "MapFile.h"
#include "ReadWatch.h"
#include "RescuePlanner.h"
#include "RescueStatus.h"

// A map-driven rescue: the good areas of a source are copied first, the bad ones are worked on
// afterwards, and the map of what is done is the journal that lets a killed run go on.
namespace velmora {

struct RescueOptions {
    int64_t blockSize = 256 * 1024;        // reads of the copy passes
    int64_t sectorSize = 512;              // reads of trim, scrape and retries
    int retryPasses = 0;                   // passes over the bad sectors after scraping
    unsigned char fill = 0;                // written over every byte of the range not read
    int64_t rangeBegin = 0, rangeEnd = 0;  // the part of the source to work on, [begin, end)
    int64_t journalIntervalMs = 10'000;    // the longest time between two saves of the map
    // The bad sectors an earlier run found are tried once more: another copy of the source may
    // hold them.
    bool retryEarlierBad = false;
    // Only the copy passes, forward and backward, with the map saved after them: a tree's files
    // give their good areas first, every file's bad areas are worked on afterwards. run() then
    // returns true once those passes ran.
    bool copyPassesOnly = false;
    std::string targetPath;      // named in the error of a failed write
    ReadWatch* watch = nullptr;  // told of every read of the source, for a thread that watches
    // False leaves the "/" areas as they are after the trim, in the map and filled in the target,
    // for a later run to scrape: on a dead head's bands every sector of them only fails.
    bool scrape = true;
    // In the copy passes a read slower than this (bytes a second) counts as a failure for the
    // skipping, its bytes kept, so that the fast areas come first; the slow ones are read after
    // the backward pass. 0: off; -1: a tenth of the rate the good reads have shown so far.
    int64_t minReadRate = -1;
    // Asked, once the first planAfter bytes of the range are rescued, which areas to rescue whole
    // before the rest; nullptr, or a planner that finds none there, rescues the range in order.
    // Must outlive the run.
    RescuePlanner* planner = nullptr;
    int64_t planAfter = 4 * 1024 * 1024;
    // The most bytes of structures rescued before the planner is asked again.
    int64_t planRound = 16 * 1024 * 1024;
    // Where the planner found areas, only those are rescued and filled: the rest of the range
    // keeps its state.
    bool usedOnly = false;
};

// The outside world of a rescue.
class RescueHost {
public:
    virtual ~RescueHost() = default;
    // Told after every read, and at each change of phase.
    virtual void progress(const RescueStatus& status) = 0;
    // Asked after every read; true ends the rescue with the map saved.
    virtual bool stopRequested() = 0;
    // Asked after every read, before stopRequested; true has the map saved, then pause called.
    virtual bool pauseRequested() { return false; }
    // Waits for the operator's answer to a pause; stopRequested then says whether it ends the
    // rescue.
    virtual void pause() {}
    // Told once, before the scrape or in its place.
    virtual void scrapeAhead(const ScrapeOutlook& /*outlook*/) {}
    // Makes every byte written to the target so far durable, then replaces the map with one of
    // these blocks (MapBlocksText: the position line and the blocks, the head is the host's).
    // `last` is the final save of the run: it must be done before returning. Throws FileError.
    virtual void saveMap(std::string blocks, bool last) = 0;
    // A planned rescue has worked on every area the planner gave for tier: `bytes` of the source,
    // `unreadable` of them not rescued.
    virtual void tierDone(PlanTier /*tier*/, int64_t /*bytes*/, int64_t /*unreadable*/) {}
    // The planner found no areas once the start of the range was rescued: it goes on in order.
    virtual void unplanned() {}
    // A rescue of the planned areas only has left `bytes` of the range unread.
    virtual void leftUntried(int64_t /*bytes*/) {}
};

class Rescue {
public:
    // `map` covers the whole source and is updated as the rescue goes.
    Rescue(File& source, File& target, MapFile& map, Clock& clock, RescueHost& host,
           RescueOptions options);

    // Runs the passes. Returns true when they all ran (the range is then done: every byte read
    // or filled), false when a stop was asked for or the source's size changed. Throws FileError
    // when the target or the map cannot be written.
    bool run();

    // True when run ended because the source no longer has the size of the map: a read of it
    // failed or stopped short, or the passes ended, with its size another. The bytes that read
    // did not deliver kept their state, nothing was filled, and the map was saved.
    bool sourceChanged() const { return sourceChanged_; }

    // Returns the status as of now.
    RescueStatus status() const;

private:
    // Runs the passes over the domain up to the retries. Returns false when a stop was asked for;
    // true, with replan_ set, when the start of the range was rescued by the forward copy and the
    // planner has areas to go first.
    bool passes();
    // Fills what was not read and ends the run.
    bool finish();
    // Runs the rest of the range as the planner orders it: the start, each tier, then the rest.
    bool runPlanned();
    // True when the rescue goes on in order: the start of the range is rescued and the planner
    // finds nothing in it.
    bool goOnInOrder();
    bool copyForward();
    bool copyBackward();
    // Reads forward, in blocks and without skipping, what the copy passes left untried because
    // its reads were slow.
    bool copySlow();
    // True for a read of a copy pass that took longer than the minimum rate allows; a read that
    // is not slow counts towards the rate measured.
    bool isSlow(int64_t bytes, int64_t tookMs);
    ScrapeOutlook scrapeOutlook() const;
    bool trim();
    // Reads sectors of the "/" areas at ever finer spacing, and all around each one that reads.
    bool probe();
    // Reads every `from` area sector by sector; a failing sector becomes "-". Sectors inside
    // `skip` are left alone.
    bool scrape(MapState from, const std::vector<ByteRange>& skip = {});
    void fill();

    // Reads [pos, pos + size) and writes what it delivered. Returns the bytes delivered (0 on a
    // failure); the delivered part is marked "+", the rest `failStatus` (with `failUnit`, a read
    // that fails whole marks only up to the end of its first unit, and one that stops short only
    // the sector where it stopped; a failing read of one sector at most always makes "-").
    // Returns -1 when a stop was asked for after the read.
    int64_t readPiece(int64_t pos, int64_t size, MapState oldStatus, MapState failStatus,
                      int64_t failUnit = 0);
    // Reads the `status` bytes backward from end, sector by sector, down to floor or the first
    // failing sector. Returns where it stopped, or -1 when a stop was asked for.
    int64_t readBack(int64_t end, int64_t floor, MapState status);
    // Reads the `status` bytes forward from pos, sector by sector, up to limit or the first
    // failing sector. Returns where it stopped, or -1 when a stop was asked for.
    int64_t readForward(int64_t pos, int64_t limit, MapState status);
    // Reads the `status` bytes forward from pos up to limit or the first failing sector, in
    // clusters and, where a cluster does not read whole, in sectors. Returns where it stopped
    // (the start of the failing sector, or limit), or -1 when a stop was asked for.
    int64_t readOn(int64_t pos, int64_t limit, MapState status);
    // Returns the size of the reads next to a failure.
    int64_t cluster() const;
    // True, and noted, when the source's size is no longer the one the map covers.
    bool sizeChanged();
    void writeTarget(int64_t pos, const char* data, int64_t size);
    void enterPhase(RescuePhase phase);
    void save(bool last);
    void report();

    // The domain: the areas the passes work on, sorted and disjoint, none empty.
    // Returns the first part of the domain at or after `from` that has the status, or an empty
    // range at the domain's end.
    ByteRange nextIn(MapState state, int64_t from) const;
    // Returns the last part of the domain before `to` that has the status, or an empty range at
    // the domain's start.
    ByteRange previousIn(MapState state, int64_t to) const;
    // Returns the parts of the domain that have the status, in order.
    std::vector<ByteRange> areasIn(MapState state) const;
    int64_t countIn(MapState state) const;
    // Returns the area of the domain that holds pos (empty when none does).
    ByteRange domainAt(int64_t pos) const;
    int64_t domainBegin() const;
    int64_t domainEnd() const;
    int64_t domainBytes() const;

    File& source_;
    File& target_;
    MapFile& map_;
    Clock& clock_;
    RescueHost& host_;
    RescueOptions o_;
    AlignedBytes buffer_;
    std::vector<ByteRange> domain_;
    ByteRange head_{};     // the start of the range, rescued before the planner is asked
    int64_t watch_ = -1;   // the forward copy asks the planner once it reaches this position
    bool replan_ = false;  // the forward copy gave way to the planner
    bool firstKnown_ = false;
    bool savePerPass_ = true;       // the map is saved after each pass, not only after all of them
    std::vector<ByteRange> first_;  // the planner's first answer for the structures

    RescuePhase phase_ = RescuePhase::Copy;
    int pass_ = 1;
    int64_t position_ = 0, failedReads_ = 0;
    int64_t rescued_ = 0, bad_ = 0, inRange_ = 0;
    int64_t lastSaveMs_ = 0;
    bool unsaved_ = false;  // the map changed since it was last saved
    bool sourceChanged_ = false;
    // The last read delivered all it was asked for, but slower than the copy passes accept.
    bool slowRead_ = false;
    bool readingSlow_ = false;            // in the pass over the slow areas: no read is slow there
    int64_t goodBytes_ = 0, goodMs_ = 0;  // of the copy passes' full reads, for the rate
    int64_t failedMs_ = 0, timedFails_ = 0;  // the time of the failing reads so far
    std::vector<ByteRange> slowSkipped_;     // what the copy passes skipped after slow reads
    // The forward pass's jumps over repeating areas that landed on readable bytes, and those
    // that landed on another failure.
    std::vector<ByteRange> repeatJumps_, missedJumps_;
    // Speed: bytes delivered since the sample started.
    int64_t sampleStartMs_ = 0, sampleBytes_ = 0, speed_ = 0;
};

}  // namespace velmora
