#include "Rescue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "RescueError.h"

namespace velmora {
namespace {

// Returns the state that the phase works on.
MapState MapStatusOf(RescuePhase phase) {
    switch (phase) {
        case RescuePhase::Copy:
        case RescuePhase::CopyBackward:
            return MapState::NotTried;
        case RescuePhase::Trim:
            return MapState::NotTrimmed;
        case RescuePhase::Scrape:
            return MapState::NotScraped;
        case RescuePhase::Retry:
            return MapState::BadSector;
        case RescuePhase::Fill:
        case RescuePhase::Done:
            break;
    }
    return MapState::Finished;
}

int64_t AlignDown(int64_t pos, int64_t unit) {
    return pos - pos % unit;
}

// A read this short is never called slow when the limit comes from the rate measured: a page of
// the cache, a seek, a busy machine take that long on a good medium.
constexpr int64_t SlowReadFloorMs = 40;

// Returns the spacing and size of the areas that come back with a period, as the bands of tracks
// of a dead head do, and how many of `areas` they are; all zero when there is no such pattern.
// Only areas of 64 KiB and more count: a band of tracks is far larger than a weak patch.
ScrapeOutlook RepeatingAreas(const std::vector<ByteRange>& areas) {
    std::vector<ByteRange> big;
    for (const ByteRange& a : areas)
        if (a.size >= 64 * 1024) big.push_back(a);
    ScrapeOutlook found;
    if (big.size() < 4) return found;
    std::vector<int64_t> spacings, sizes;
    for (size_t i = 1; i < big.size(); ++i) spacings.push_back(big[i].pos - big[i - 1].pos);
    for (const ByteRange& a : big) sizes.push_back(a.size);
    auto median = [](std::vector<int64_t> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const int64_t period = median(spacings), size = median(sizes);
    // Bands of one head vary a little in length from zone to zone; another head's faults do not
    // keep time with them.
    int64_t banded = 0;
    for (size_t i = 0; i < big.size(); ++i) {
        const bool sized = std::abs(big[i].size - size) * 4 <= size;
        const bool timed = (i > 0 && std::abs(spacings[i - 1] - period) * 8 <= period) ||
                           (i + 1 < big.size() && std::abs(spacings[i] - period) * 8 <= period);
        banded += sized && timed;
    }
    if (banded * 4 < static_cast<int64_t>(big.size()) * 3) return found;
    found.period = period;
    found.bandSize = size;
    found.banded = banded;
    return found;
}

// Returns the first `bytes` of areas (at least one byte of the first).
std::vector<ByteRange> LeadingBytes(std::vector<ByteRange> areas, int64_t bytes) {
    int64_t left = std::max<int64_t>(bytes, 1);
    size_t kept = 0;
    while (kept < areas.size() && left > 0) {
        areas[kept].size = std::min(areas[kept].size, left);
        left -= areas[kept].size;
        ++kept;
    }
    areas.resize(kept);
    return areas;
}

}  // namespace

Rescue::Rescue(File& source, File& target, MapFile& map, Clock& clock, RescueHost& host,
               RescueOptions options)
    : source_(source),
      target_(target),
      map_(map),
      clock_(clock),
      host_(host),
      o_(std::move(options)) {
    o_.blockSize = std::max<int64_t>(o_.blockSize, 1);
    o_.sectorSize = std::clamp<int64_t>(o_.sectorSize, 1, o_.blockSize);
    const ByteRange whole{0, map_.map.size()};
    o_.rangeBegin = whole.clamp(o_.rangeBegin);
    o_.rangeEnd = ByteRange::Between(o_.rangeBegin, whole.end()).clamp(o_.rangeEnd);
    buffer_.resize(static_cast<size_t>(o_.blockSize));
    if (o_.rangeEnd > o_.rangeBegin)
        domain_.push_back(ByteRange::Between(o_.rangeBegin, o_.rangeEnd));
}

RescueStatus Rescue::status() const {
    RescueStatus s;
    s.phase = phase_;
    s.pass = pass_;
    s.rescued = rescued_;
    s.bad = bad_;
    s.toTry = inRange_ - rescued_ - bad_;
    s.position = position_;
    s.failedReads = failedReads_;
    s.bytesPerSecond = speed_;
    return s;
}

bool Rescue::run() {
    if (o_.retryEarlierBad)
        for (const ByteRange& r : areasIn(MapState::BadSector))
            map_.map.mark(r.pos, r.size, MapState::NotScraped);
    inRange_ = domainBytes();
    rescued_ = countIn(MapState::Finished);
    bad_ = countIn(MapState::BadSector);
    lastSaveMs_ = sampleStartMs_ = clock_.nowMs();

    if (o_.planner && o_.planAfter > 0 && o_.rangeEnd - o_.rangeBegin > o_.planAfter) {
        head_ = {o_.rangeBegin, o_.planAfter};
        // A run that goes on from a map whose forward copy is past the start asks at once.
        if (map_.map.next(MapState::NotTried, head_.pos, head_.end()).size > 0)
            watch_ = head_.end();
        else if (!goOnInOrder())
            return runPlanned();
    }
    if (!passes()) return false;
    if (replan_) return runPlanned();
    return finish();
}

bool Rescue::passes() {
    // Each pass ends with the map saved, so that a run killed later never repeats it; a stop
    // saves it at once.
    auto step = [&](RescuePhase phase, auto pass) {
        enterPhase(phase);
        const bool ran = pass();
        if (!ran || savePerPass_) save(!ran);
        return ran;
    };
    auto retries = [&](const std::vector<ByteRange>& skip) {
        for (pass_ = 1; pass_ <= o_.retryPasses; ++pass_)
            if (!step(RescuePhase::Retry, [&] { return scrape(MapState::BadSector, skip); }))
                return false;
        return true;
    };
    if (!step(RescuePhase::Copy, [&] { return copyForward(); })) return false;
    if (replan_) return true;
    if (!step(RescuePhase::CopyBackward, [&] { return copyBackward(); })) return false;
    if (!step(RescuePhase::Copy, [&] { return copySlow(); })) return false;
    if (o_.copyPassesOnly) return true;
    if (!step(RescuePhase::Trim, [&] { return trim() && probe(); })) return false;
    // A sector that reads on a later try is worth more than the failing reads of scraping what
    // is left, so the bad sectors found so far have their retries first; after the scrape only
    // the sectors it found are retried.
    std::vector<ByteRange> retried;
    if (o_.retryPasses > 0 && nextIn(MapState::NotScraped, domainBegin()).size > 0) {
        if (!retries({})) return false;
        retried = areasIn(MapState::BadSector);
    }
    ScrapeOutlook outlook = scrapeOutlook();
    outlook.skipped = !o_.scrape;
    if (outlook.areas > 0) host_.scrapeAhead(outlook);
    // Without the scrape the "/" areas stay as they are, and the retries go only over the bad
    // sectors found: a later run scrapes them from the map.
    if (o_.scrape) {
        if (!step(RescuePhase::Scrape, [&] { return scrape(MapState::NotScraped); })) return false;
        if (!retries(retried)) return false;
    }
    return true;
}

bool Rescue::finish() {
    if (o_.copyPassesOnly) return true;
    // A source that grew while it was read has bytes the map does not cover; one that shrank
    // has none where the fill would go. Either way the copy is not the source's.
    if (sizeChanged()) {
        save(true);
        return false;
    }
    pass_ = std::max(1, o_.retryPasses);
    enterPhase(RescuePhase::Fill);
    fill();
    enterPhase(RescuePhase::Done);
    unsaved_ = true;  // the last map says the run is finished, whatever changed
    save(true);
    return true;
}

bool Rescue::goOnInOrder() {
    if (map_.map.count(MapState::Finished, head_.pos, head_.end()) != head_.size) return false;
    first_ = NormalAreas(o_.planner->areas(PlanTier::Structures), o_.rangeBegin, o_.rangeEnd);
    firstKnown_ = true;
    if (!first_.empty()) return false;
    host_.unplanned();
    return true;
}

bool Rescue::runPlanned() {
    // Each area is worked on whole, every pass over it, before the next tier's; an area that was
    // worked on once is never given to the passes again, so that the run ends whatever the
    // planner says. A planner whose areas keep growing is asked a bounded number of times: the
    // last round takes what it gives whole, and the tier ends there.
    constexpr int MostRounds = 256;
    const std::vector<ByteRange> range = domain_;
    std::vector<ByteRange> worked;
    // The areas of a round are small: the map is saved once they have had every pass, not after
    // each (each save waits for the target's disk), and still at least every journal interval.
    savePerPass_ = false;
    auto rescueAreas = [&](std::vector<ByteRange> areas) {
        domain_ = std::move(areas);
        replan_ = false;
        watch_ = -1;
        const bool ran = passes();
        if (ran) save(false);
        worked = AreasUnion(worked, domain_);
        return ran;
    };
    if (!rescueAreas({head_})) return false;
    bool planned = false;
    for (const PlanTier tier : {PlanTier::Structures, PlanTier::Contents}) {
        std::vector<ByteRange> tierAreas;
        for (int round = 0; round < MostRounds; ++round) {
            std::vector<ByteRange> found;
            if (tier == PlanTier::Structures && round == 0 && firstKnown_)
                found = std::move(first_);
            else
                found = o_.planner->areas(tier);
            std::vector<ByteRange> fresh =
                AreasMinus(NormalAreas(std::move(found), o_.rangeBegin, o_.rangeEnd), worked);
            if (fresh.empty()) break;
            // A file system's tables are found as they are read: until a group's bitmap is
            // rescued, all of the group may count as its tables. So they are taken a few
            // megabytes at a time, from the start, and the planner is asked again after each.
            if (tier == PlanTier::Structures && round + 1 < MostRounds)
                fresh = LeadingBytes(std::move(fresh), o_.planRound);
            tierAreas = AreasUnion(tierAreas, fresh);
            if (!rescueAreas(std::move(fresh))) return false;
        }
        if (tierAreas.empty()) continue;
        planned = true;
        int64_t bytes = 0, unreadable = 0;
        for (const ByteRange& a : tierAreas) {
            bytes += a.size;
            unreadable += a.size - map_.map.count(MapState::Finished, a.pos, a.end());
        }
        host_.tierDone(tier, bytes, unreadable);
    }
    if (!planned) host_.unplanned();
    std::vector<ByteRange> rest = AreasMinus(range, worked);
    if (planned && o_.usedOnly) {
        int64_t left = 0;
        for (const ByteRange& r : rest)
            left += r.size - map_.map.count(MapState::Finished, r.pos, r.end());
        host_.leftUntried(left);
        domain_ = std::move(worked);
        // The image keeps the source's size, so that its file systems are whole where they
        // are read; what was left out takes no room.
        if (!target_.extendTo(o_.rangeEnd)) {
            const int error = errno;
            throw RescueError(
                WriteFailure(o_.targetPath, error).what(),
                {.code = RescueFault::CannotWrite, .path = o_.targetPath, .error = error});
        }
    } else {
        if (!rescueAreas(std::move(rest))) return false;
        domain_ = range;
    }
    return finish();
}

bool Rescue::copyForward() {
    // Next to a failure, reads shrink to clusters of at most 64 KiB, so that the readable bytes
    // around a bad area are not held back with it. A failing read makes the next read jump a
    // cluster ahead, twice as far after each failure in a row, so that a bad area costs a few
    // reads now. What is jumped over stays "?" for the backward pass, which takes the readable
    // bytes past the end of each bad area first.
    const int64_t cluster = this->cluster(), sector = o_.sectorSize;
    // The longest jump is 1 % of the range, as in GNU ddrescue, but never too short to grow.
    const int64_t longestSkip = std::max(16 * cluster, AlignDown(domainBytes() / 100, cluster));
    int64_t skip = 0, failures = 0;
    // Bad areas that come back alike, as the bands of a dead head do, are jumped over at once:
    // the jump after the first failure is as long as the last two runs of failures were, when
    // they were long, of about one length, and began a period apart, as this one does from the
    // last. The jump's landing is noted for the backward pass.
    int64_t runStart = 0, lastRun = 0, runBefore = 0, jumpFrom = -1;
    int64_t lastStart = -1, startBefore = -1;
    auto repeating = [&] {
        const int64_t period = lastStart - startBefore;
        return startBefore >= 0 && std::min(lastRun, runBefore) >= 4 * cluster &&
               std::abs(lastRun - runBefore) * 4 <= std::max(lastRun, runBefore) &&
               std::abs(runStart - lastStart - period) * 8 <= period;
    };
    for (ByteRange area = nextIn(MapState::NotTried, domainBegin()); area.size > 0;
         area = nextIn(MapState::NotTried, area.end())) {
        int64_t pos = area.pos;
        while (pos < area.end()) {
            if (watch_ >= 0 && pos >= watch_) {
                watch_ = -1;
                if (!goOnInOrder()) {
                    replan_ = true;
                    return true;
                }
            }
            const int64_t unit = failures > 0 || skip > 0 ? cluster : o_.blockSize;
            const int64_t size = std::min(unit - pos % unit, area.end() - pos);
            const int64_t got =
                readPiece(pos, size, MapState::NotTried, MapState::NotTrimmed, cluster);
            if (got < 0) return false;
            if (got == size && !slowRead_) {
                // A jump that landed says the pattern holds, not how long the area was.
                if (failures > 0 && jumpFrom < 0)
                    runBefore = std::exchange(lastRun, pos - runStart);
                if (failures > 0 && jumpFrom >= 0)
                    repeatJumps_.push_back({jumpFrom, pos - jumpFrom});
                jumpFrom = -1;
                pos += size;
                failures = 0;
                skip = AlignDown(skip / 2, cluster);
                continue;
            }
            // A read that stopped short most likely stopped at a bad sector: only that sector is
            // left for the trim, so that an isolated one holds back nothing else. A slow read
            // kept its bytes; what it makes the pass jump over is read after the backward pass.
            const int64_t failedEnd =
                got == size ? pos + size
                : got > 0   ? std::min(pos + size, AlignDown(pos + got, sector) + sector)
                            : std::min(pos + size, AlignDown(pos, cluster) + cluster);
            if (++failures == 1) runStart = pos + got;
            if (failures == 1 && got < size && repeating()) {
                // Measured from where the failure began, as the runs were, and an eighth beyond:
                // bands differ a little in length, and landing short costs two failing reads
                // where landing long costs only reads back that succeed.
                const int64_t run = std::min(lastRun, runBefore);
                const int64_t landing = runStart + run + run / 8;
                skip = std::max<int64_t>(0, AlignDown(landing, cluster) - failedEnd);
                jumpFrom = failedEnd;
            } else {
                // A jump that met another failure goes on from a cluster; what it passed is read
                // back from its landing, as the bytes before an area that reads are.
                if (jumpFrom >= 0) missedJumps_.push_back({jumpFrom, pos - jumpFrom});
                skip = failures == 1 || jumpFrom >= 0 ? cluster : std::min(longestSkip, skip * 2);
                jumpFrom = -1;
            }
            if (failures == 1) startBefore = std::exchange(lastStart, runStart);
            pos = std::min(area.end(), failedEnd + skip);
            if (got == size && pos > failedEnd)
                slowSkipped_.push_back({failedEnd, pos - failedEnd});
        }
    }
    return true;
}

bool Rescue::copyBackward() {
    // A skipped area followed by read bytes usually ends in readable bytes past the end of the
    // bad area that made the forward pass jump. Those tails are taken, from every area, in
    // clusters backwards up to the bad area, whose edges the trim then finds. The insides left
    // over, where every read would only fail, go to the trim as they are.
    const int64_t cluster = this->cluster();
    // A tree's copy passes leave every failing read for after all its files' good areas.
    const bool sectorsNow = !o_.copyPassesOnly;
    for (ByteRange area = previousIn(MapState::NotTried, domainEnd()); area.size > 0;
         area = previousIn(MapState::NotTried, area.pos)) {
        int64_t end = area.end();
        const auto endsAt = [&](const ByteRange& j) { return j.end() == end; };
        const bool readAfter = end == domainAt(area.pos).end() ||
                               map_.map.stateAt(end) == MapState::Finished ||
                               std::any_of(missedJumps_.begin(), missedJumps_.end(), endsAt);
        bool metBadArea = false;
        // Past a jump over a repeating area the landing is close to its end: the sectors back
        // to it are read one by one, so that its end costs one failing read, not two.
        if (readAfter && sectorsNow &&
            std::any_of(repeatJumps_.begin(), repeatJumps_.end(), endsAt)) {
            if (readBack(end, area.pos, MapState::NotTried) < 0) return false;
            continue;
        }
        // Right after a failed sector the bad area most likely goes on: a disk of 4 KiB sectors
        // loses all 4 KiB at once. The last 4 KiB back to it are read sector by sector, so that
        // the first of them to fail marks a bad sector instead of failing a whole cluster.
        const bool afterFailure = sectorsNow && area.pos > domainAt(area.pos).pos &&
                                  map_.map.stateAt(area.pos - 1) == MapState::NotTrimmed;
        const int64_t edge =
            afterFailure ? std::min(area.size, std::max<int64_t>(4096, o_.sectorSize)) : 0;
        while (readAfter && !metBadArea && end > area.pos + edge) {
            const int64_t pos = std::max(area.pos + edge, AlignDown(end - 1, cluster));
            // A read that stops short leaves the sector where it stopped for the trim and goes on
            // past it; one that fails whole has met the bad area.
            for (int64_t at = pos; at < end;) {
                const int64_t got =
                    readPiece(at, end - at, MapState::NotTried, MapState::NotTrimmed, cluster);
                if (got < 0) return false;
                if (got == end - at) {
                    // Slow bytes further back are left for the slow areas' pass.
                    if (slowRead_ && pos > area.pos) {
                        metBadArea = true;
                        slowSkipped_.push_back({area.pos, pos - area.pos});
                    }
                    break;
                }
                if (got == 0) {
                    metBadArea = at == pos;
                    break;
                }
                at = std::min(end, AlignDown(at + got, o_.sectorSize) + o_.sectorSize);
            }
            end = pos;
        }
        if (readAfter && !metBadArea && edge > 0 && readBack(end, area.pos, MapState::NotTried) < 0)
            return false;
    }
    return true;
}

bool Rescue::copySlow() {
    // The areas skipped after slow reads hold bytes that read, only late: they are read in
    // blocks now that the fast areas are done, a failing read jumping a cluster as in the
    // forward pass. Whatever is left untried goes to the trim.
    std::sort(slowSkipped_.begin(), slowSkipped_.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.pos < b.pos; });
    const int64_t cluster = this->cluster();
    readingSlow_ = true;
    for (const ByteRange& slow : slowSkipped_) {
        for (ByteRange area = nextIn(MapState::NotTried, slow.pos);
             area.size > 0 && area.pos < slow.end();
             area = nextIn(MapState::NotTried, area.end())) {
            const int64_t end = std::min(area.end(), slow.end());
            for (int64_t pos = area.pos; pos < end;) {
                const int64_t size = std::min(o_.blockSize - pos % o_.blockSize, end - pos);
                const int64_t got =
                    readPiece(pos, size, MapState::NotTried, MapState::NotTrimmed, cluster);
                if (got < 0) return false;
                pos = got == size ? pos + size : AlignDown(pos + got, cluster) + 2 * cluster;
            }
        }
    }
    readingSlow_ = false;
    slowSkipped_.clear();
    for (const ByteRange& rest : areasIn(MapState::NotTried))
        map_.map.mark(rest.pos, rest.size, MapState::NotTrimmed);
    return true;
}

ScrapeOutlook Rescue::scrapeOutlook() const {
    const std::vector<ByteRange> left = areasIn(MapState::NotScraped);
    ScrapeOutlook o = RepeatingAreas(left);
    o.areas = static_cast<int64_t>(left.size());
    for (const ByteRange& a : left) {
        o.bytes += a.size;
        o.sectors += (a.end() - 1) / o_.sectorSize - a.pos / o_.sectorSize + 1;
    }
    if (timedFails_ > 0) o.failedReadMs = failedMs_ / timedFails_;
    o.estimateMs = o.sectors * o.failedReadMs;
    return o;
}

bool Rescue::trim() {
    // Each edge of a failed area that borders read bytes is read inward, sector by sector, up to
    // the first failing sector: there the bad area gives way to readable bytes. The trailing edges
    // first: past a bad area the readable bytes are worth more than the first failing sector at
    // its leading edge. An edge next to a bad sector is left alone: it would only fail. What
    // lies between is left for probing.
    const int64_t b = domainBegin(), e = domainEnd();
    for (ByteRange area = nextIn(MapState::NotTrimmed, b); area.size > 0;
         area = nextIn(MapState::NotTrimmed, area.end())) {
        if (area.end() < e && map_.map.stateAt(area.end()) == MapState::Finished &&
            readBack(area.end(), area.pos, MapState::NotTrimmed) < 0)
            return false;
    }
    for (ByteRange area = nextIn(MapState::NotTrimmed, b); area.size > 0;
         area = nextIn(MapState::NotTrimmed, area.end())) {
        if (area.pos > b && map_.map.stateAt(area.pos - 1) == MapState::Finished &&
            readForward(area.pos, area.end(), MapState::NotTrimmed) < 0)
            return false;
    }
    // An area at an end of the range may still hold readable bytes before that end (one the
    // forward pass jumped past near the end); often the bad area reaches it and the read only
    // fails, so these edges come after every other.
    const ByteRange first = nextIn(MapState::NotTrimmed, b),
                    last = previousIn(MapState::NotTrimmed, e);
    if (last.size > 0 && last.end() == e && readBack(e, last.pos, MapState::NotTrimmed) < 0)
        return false;
    if (first.size > 0 && first.pos == b && map_.map.stateAt(b) == MapState::NotTrimmed &&
        readForward(b, first.end(), MapState::NotTrimmed) < 0)
        return false;
    for (const ByteRange& rest : areasIn(MapState::NotTrimmed))
        map_.map.mark(rest.pos, rest.size, MapState::NotScraped);
    return true;
}

bool Rescue::probe() {
    // Between the trimmed edges there may be readable stretches: the good bytes between two
    // close bad areas, or inside one that failed whole. They are looked for before any area is
    // scraped, by reading single sectors at a spacing that halves from level to level, so that
    // large stretches are found first; a failing sector is one that scraping would read anyway.
    // Around a sector that reads, everything readable is read at once.
    const int64_t b = domainBegin(), sector = o_.sectorSize;
    int64_t finest = sector;
    while (finest < 4096) finest *= 2;
    int64_t longest = 0;
    for (ByteRange area = nextIn(MapState::NotScraped, b); area.size > 0;
         area = nextIn(MapState::NotScraped, area.end()))
        longest = std::max(longest, area.size);
    int64_t coarsest = finest;
    while (coarsest < longest) coarsest *= 2;
    // A dead head's bands read nowhere: probing them would only fail, band after band.
    const ScrapeOutlook bands = RepeatingAreas(areasIn(MapState::NotScraped));
    auto isBand = [&](const ByteRange& a) {
        return bands.period > 0 && std::abs(a.size - bands.bandSize) * 4 <= bands.bandSize;
    };
    for (int64_t step = coarsest; step >= finest; step /= 2) {
        for (ByteRange area = nextIn(MapState::NotScraped, b); area.size > 0;
             area = nextIn(MapState::NotScraped, area.end())) {
            if (isBand(area)) continue;
            // The sectors at multiples of step that no coarser level tried.
            for (int64_t pos = AlignDown(area.pos, step) + step; pos < area.end(); pos += step) {
                if (map_.map.stateAt(pos) != MapState::NotScraped) continue;
                const int64_t one = std::min(sector, area.end() - pos);
                const int64_t got = readPiece(pos, one, MapState::NotScraped, MapState::BadSector);
                if (got < 0) return false;
                if (got < one) continue;
                // The stretch around it reaches as far as the untried bytes next to it.
                const ByteRange before = previousIn(MapState::NotScraped, pos);
                if (before.end() == pos && readBack(pos, before.pos, MapState::NotScraped) < 0)
                    return false;
                const ByteRange after = nextIn(MapState::NotScraped, pos + one);
                if (after.size == 0 || after.pos != pos + one) continue;
                const int64_t stop = readOn(after.pos, after.end(), MapState::NotScraped);
                if (stop < 0) return false;
                pos = AlignDown(stop, step);
            }
        }
    }
    return true;
}

int64_t Rescue::readBack(int64_t end, int64_t floor, MapState status) {
    const int64_t sector = o_.sectorSize;
    while (end > floor) {
        const int64_t pos = std::max(floor, AlignDown(end - 1, sector));
        const int64_t got = readPiece(pos, end - pos, status, MapState::BadSector);
        if (got < 0) return -1;
        if (got < end - pos) return pos;
        end = pos;
    }
    return end;
}

int64_t Rescue::readOn(int64_t pos, int64_t limit, MapState status) {
    const int64_t cluster = this->cluster(), sector = o_.sectorSize;
    // The first 4 KiB sector by sector: in a weak zone the next bad sector is often a few
    // sectors on, and a larger read that starts on it fails whole and is read again by sectors.
    const int64_t byOne = std::min(limit, pos + std::max<int64_t>(4096, sector));
    while (pos < limit) {
        const int64_t size = pos < byOne ? std::min(AlignDown(pos, sector) + sector, limit) - pos
                                         : std::min(cluster - pos % cluster, limit - pos);
        // A piece of one sector is read as a sector: its failure marks it bad.
        const int64_t got =
            readPiece(pos, size, status, size <= sector ? MapState::BadSector : status);
        if (got < 0) return -1;
        if (got == size) {
            pos += size;
            continue;
        }
        if (size <= sector) return pos + got;
        // Somewhere in the cluster is a bad sector: the sectors are read up to it.
        const int64_t pieceEnd = pos + size;
        pos = readForward(pos + got, pieceEnd, status);
        if (pos != pieceEnd) return pos;
    }
    return limit;
}

int64_t Rescue::readForward(int64_t pos, int64_t limit, MapState status) {
    const int64_t sector = o_.sectorSize;
    while (pos < limit) {
        const int64_t one = std::min(AlignDown(pos, sector) + sector, limit) - pos;
        const int64_t got = readPiece(pos, one, status, MapState::BadSector);
        if (got < 0) return -1;
        if (got < one) return pos + got;
        pos += one;
    }
    return limit;
}

bool Rescue::scrape(MapState from, const std::vector<ByteRange>& skip) {
    const int64_t unit = o_.sectorSize;
    auto skipped = [&](int64_t pos) {
        const auto it = std::upper_bound(skip.begin(), skip.end(), pos,
                                         [](int64_t p, const ByteRange& r) { return p < r.end(); });
        return it != skip.end() && it->contains(pos);
    };
    for (ByteRange area = nextIn(from, domainBegin()); area.size > 0;
         area = nextIn(from, area.end())) {
        for (int64_t pos = area.pos; pos < area.end();) {
            const int64_t size = std::min(unit - pos % unit, area.end() - pos);
            if (!skipped(pos) && readPiece(pos, size, from, MapState::BadSector) < 0) return false;
            pos += size;
        }
    }
    return true;
}

void Rescue::fill() {
    std::fill(buffer_.begin(), buffer_.end(), static_cast<char>(o_.fill));
    auto d = domain_.begin();
    map_.map.forEachBlock([&](const MapBlock& b) {
        if (b.status == MapState::Finished) return;
        while (d != domain_.end() && d->end() <= b.pos) ++d;
        for (auto in = d; in != domain_.end() && in->pos < b.end(); ++in) {
            const ByteRange r = in->intersect({b.pos, b.size});
            for (int64_t pos = r.pos, to = r.end(); pos < to;) {
                const int64_t size = std::min(o_.blockSize, to - pos);
                writeTarget(pos, buffer_.data(), size);
                pos += size;
            }
        }
    });
}

bool Rescue::sizeChanged() {
    if (SizeNow(source_) != map_.map.size()) sourceChanged_ = true;
    return sourceChanged_;
}

bool Rescue::isSlow(int64_t bytes, int64_t tookMs) {
    if (readingSlow_ || o_.minReadRate == 0 ||
        (phase_ != RescuePhase::Copy && phase_ != RescuePhase::CopyBackward))
        return false;
    bool slow = false;
    if (o_.minReadRate > 0) {
        slow = tookMs > 0 && bytes * 1000 < tookMs * o_.minReadRate;
    } else if (goodBytes_ >= 16 * cluster() && tookMs >= SlowReadFloorMs) {
        // Slower than a tenth of the rate seen so far (its bytes over its milliseconds).
        slow = bytes * goodMs_ * 10 < tookMs * goodBytes_;
    }
    if (!slow) {
        goodBytes_ += bytes;
        goodMs_ += tookMs;
    }
    return slow;
}

int64_t Rescue::cluster() const {
    return std::max(o_.sectorSize, std::min<int64_t>(o_.blockSize, 64 * 1024));
}

int64_t Rescue::readPiece(int64_t pos, int64_t size, MapState oldStatus, MapState failStatus,
                          int64_t failUnit) {
    const int64_t startMs = clock_.nowMs();
    source_.seek(pos);
    // A run given up while this read hung has its map saved as stopped: nothing after it counts.
    if (o_.watch && !o_.watch->begin(pos, clock_.nowMs())) return -1;
    int64_t got = source_.read(buffer_.data(), size);
    if (o_.watch && !o_.watch->end()) return -1;
    const int64_t tookMs = clock_.nowMs() - startMs;
    // A read that delivered nothing is timed as a failing one, error or not.
    if (got <= 0) {
        failedMs_ += tookMs;
        ++timedFails_;
    }
    if (got < 0) {
        ++failedReads_;
        got = 0;
    }
    got = std::min(got, size);
    slowRead_ = got == size && isSlow(size, tookMs);
    position_ = pos;
    // Past the end of a source that has shrunk, or gone, nothing is unreadable: there is nothing.
    // What this read did not deliver keeps its state, and the rescue ends here.
    const bool changed = got < size && sizeChanged();
    // Bytes that a short read delivered came off the medium without error: they are kept.
    if (got > 0) {
        writeTarget(pos, buffer_.data(), got);
        map_.map.mark(pos, got, MapState::Finished);
        rescued_ += got;
        if (oldStatus == MapState::BadSector) bad_ -= got;
    }
    if (size <= o_.sectorSize) failStatus = MapState::BadSector;
    if (changed) {
        unsaved_ = true;
        report();
        return -1;
    }
    if (got < size) {
        int64_t failEnd = pos + size;
        if (failUnit > 0 && got > 0)
            failEnd = std::min(failEnd, AlignDown(pos + got, o_.sectorSize) + o_.sectorSize);
        else if (failUnit > 0)
            failEnd = std::min(failEnd, AlignDown(pos, failUnit) + failUnit);
        map_.map.mark(pos + got, failEnd - (pos + got), failStatus);
        if (failStatus == MapState::BadSector && oldStatus != MapState::BadSector)
            bad_ += failEnd - (pos + got);
    }
    unsaved_ = true;

    const int64_t now = clock_.nowMs();
    // The speed of the last half second, so that it follows the medium as the passes change.
    sampleBytes_ += got;
    if (now - sampleStartMs_ >= 500) {
        speed_ = sampleBytes_ * 1000 / (now - sampleStartMs_);
        sampleStartMs_ = now;
        sampleBytes_ = 0;
    }
    if (now - lastSaveMs_ >= o_.journalIntervalMs) save(false);
    report();
    if (host_.pauseRequested()) {
        // The operator may quit from the pause: what was read is on the target's disk and in the
        // map before anyone is asked.
        unsaved_ = true;
        save(true);
        host_.pause();
    }
    return host_.stopRequested() ? -1 : got;
}

void Rescue::writeTarget(int64_t pos, const char* data, int64_t size) {
    target_.seek(pos);
    if (target_.write(data, size) != size) {
        const int error = errno;
        throw RescueError(
            WriteFailure(o_.targetPath, error).what(),
            {.code = RescueFault::CannotWrite, .path = o_.targetPath, .error = error});
    }
}

void Rescue::enterPhase(RescuePhase phase) {
    phase_ = phase;
    report();
}

void Rescue::save(bool last) {
    lastSaveMs_ = clock_.nowMs();
    if (!unsaved_ && !last) return;
    unsaved_ = false;
    map_.currentPos = position_;
    map_.currentStatus = MapStatusOf(phase_);
    map_.filling = phase_ == RescuePhase::Fill;
    map_.currentPass = phase_ == RescuePhase::Retry          ? pass_
                       : phase_ == RescuePhase::CopyBackward ? 2
                                                             : 1;
    host_.saveMap(MapBlocksText(map_), last);
}

void Rescue::report() {
    host_.progress(status());
}

ByteRange Rescue::nextIn(MapState state, int64_t from) const {
    auto d = std::upper_bound(domain_.begin(), domain_.end(), from,
                              [](int64_t p, const ByteRange& r) { return p < r.end(); });
    for (; d != domain_.end(); ++d) {
        const ByteRange found = map_.map.next(state, std::max(from, d->pos), d->end());
        if (found.size > 0) return found;
    }
    return {domainEnd(), 0};
}

ByteRange Rescue::previousIn(MapState state, int64_t to) const {
    // The areas that start before `to`, from the last one back.
    auto d = std::lower_bound(domain_.begin(), domain_.end(), to,
                              [](const ByteRange& r, int64_t p) { return r.pos < p; });
    while (d != domain_.begin()) {
        --d;
        const ByteRange found = map_.map.previous(state, d->pos, std::min(to, d->end()));
        if (found.size > 0) return found;
    }
    return {domainBegin(), 0};
}

std::vector<ByteRange> Rescue::areasIn(MapState state) const {
    std::vector<ByteRange> all;
    for (const ByteRange& d : domain_) {
        std::vector<ByteRange> in = map_.map.areas(state, d.pos, d.end());
        all.insert(all.end(), in.begin(), in.end());
    }
    return all;
}

int64_t Rescue::countIn(MapState state) const {
    int64_t n = 0;
    for (const ByteRange& d : domain_) n += map_.map.count(state, d.pos, d.end());
    return n;
}

ByteRange Rescue::domainAt(int64_t pos) const {
    auto d = std::upper_bound(domain_.begin(), domain_.end(), pos,
                              [](int64_t p, const ByteRange& r) { return p < r.end(); });
    return d != domain_.end() && d->contains(pos) ? *d : ByteRange{pos, 0};
}

int64_t Rescue::domainBegin() const {
    return domain_.empty() ? o_.rangeBegin : domain_.front().pos;
}

int64_t Rescue::domainBytes() const {
    int64_t n = 0;
    for (const ByteRange& d : domain_) n += d.size;
    return n;
}

int64_t Rescue::domainEnd() const {
    return domain_.empty() ? o_.rangeEnd : domain_.back().end();
}

}  // namespace velmora
