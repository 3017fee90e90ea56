#include "Rescue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora {
namespace {

char MapStatusOf(RescuePhase phase) {
    switch (phase) {
        case RescuePhase::Copy:
        case RescuePhase::CopyBackward: return '?';
        case RescuePhase::Trim: return '*';
        case RescuePhase::Scrape: return '/';
        case RescuePhase::Retry: return '-';
        case RescuePhase::Fill: return 'F';
        case RescuePhase::Done: break;
    }
    return '+';
}

int64_t AlignDown(int64_t pos, int64_t unit) {
    return pos - pos % unit;
}

}  // namespace

const char* PhaseName(RescuePhase phase) {
    switch (phase) {
        case RescuePhase::Copy: return "copy";
        case RescuePhase::CopyBackward: return "copy back";
        case RescuePhase::Trim: return "trim";
        case RescuePhase::Scrape: return "scrape";
        case RescuePhase::Retry: return "retry";
        case RescuePhase::Fill: return "fill";
        case RescuePhase::Done: break;
    }
    return "done";
}

Rescue::Rescue(File& source, File& target, MapFile& map, Clock& clock, RescueHost& host,
               RescueOptions options)
    : source_(source), target_(target), map_(map), clock_(clock), host_(host), o_(std::move(options)) {
    o_.blockSize = std::max<int64_t>(o_.blockSize, 1);
    o_.sectorSize = std::clamp<int64_t>(o_.sectorSize, 1, o_.blockSize);
    o_.rangeBegin = std::clamp<int64_t>(o_.rangeBegin, 0, map_.map.size());
    o_.rangeEnd = std::clamp<int64_t>(o_.rangeEnd, o_.rangeBegin, map_.map.size());
    buffer_.resize(static_cast<size_t>(o_.blockSize));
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
    const int64_t b = o_.rangeBegin, e = o_.rangeEnd;
    if (o_.retryEarlierBad)
        for (const ByteRange& r : map_.map.areas('-', b, e)) map_.map.mark(r.pos, r.size, '/');
    inRange_ = e - b;
    rescued_ = map_.map.count('+', b, e);
    bad_ = map_.map.count('-', b, e);
    lastSaveMs_ = sampleStartMs_ = clock_.nowMs();

    // Each pass ends with the map saved, so that a run killed later never repeats it; a stop
    // saves it at once.
    auto step = [&](RescuePhase phase, auto pass) {
        enterPhase(phase);
        const bool ran = pass();
        save(!ran);
        return ran;
    };
    if (!step(RescuePhase::Copy, [&] { return copyForward(); })) return false;
    if (!step(RescuePhase::CopyBackward, [&] { return copyBackward(); })) return false;
    if (!step(RescuePhase::Trim, [&] { return trim(); })) return false;
    if (!step(RescuePhase::Scrape, [&] { return scrape('/'); })) return false;
    for (pass_ = 1; pass_ <= o_.retryPasses; ++pass_)
        if (!step(RescuePhase::Retry, [&] { return scrape('-'); })) return false;
    pass_ = std::max(1, o_.retryPasses);
    enterPhase(RescuePhase::Fill);
    fill();
    enterPhase(RescuePhase::Done);
    unsaved_ = true;  // the last map says the run is finished, whatever changed
    save(true);
    return true;
}

bool Rescue::copyForward() {
    // Next to a failure, reads shrink to clusters of at most 64 KiB, so that the readable bytes
    // around a bad area are not held back with it. A failing read, or one that stopped short,
    // makes the next read jump a cluster ahead, twice as far after each failure in a row, so
    // that a bad area costs a few reads now. What is jumped over stays "?" for the backward
    // pass, which takes the readable bytes past the end of each bad area first.
    const int64_t cluster = this->cluster();
    // The longest jump is 1 % of the range, as in GNU ddrescue, but never too short to grow.
    const int64_t longestSkip = std::max(16 * cluster, AlignDown(inRange_ / 100, cluster));
    int64_t skip = 0, failures = 0;
    for (const ByteRange& area : map_.map.areas('?', o_.rangeBegin, o_.rangeEnd)) {
        int64_t pos = area.pos;
        while (pos < area.end()) {
            const int64_t unit = failures > 0 || skip > 0 ? cluster : o_.blockSize;
            const int64_t size = std::min(unit - pos % unit, area.end() - pos);
            // Only the cluster where the read stopped is known to fail.
            const int64_t got = readPiece(pos, size, '?', '*', cluster);
            if (got < 0) return false;
            if (got == size) {
                pos += size;
                failures = 0;
                skip = AlignDown(skip / 2, cluster);
                continue;
            }
            ++failures;
            skip = failures == 1 ? cluster : std::min(longestSkip, skip * 2);
            const int64_t failedEnd = std::min(pos + size, AlignDown(pos + got, cluster) + cluster);
            pos = std::min(area.end(), failedEnd + skip);
        }
    }
    return true;
}

bool Rescue::copyBackward() {
    // A skipped area followed by read bytes usually ends in readable bytes past the end of the
    // bad area that made the forward pass jump. Those tails are taken first, from every area, in
    // clusters backwards up to the first failure. The rest of each area is read afterwards in
    // blocks counted from its end: inside a bad area every read fails, so that costs as few
    // reads as its length allows.
    const int64_t cluster = this->cluster();
    std::vector<ByteRange> rests;
    const auto areas = map_.map.areas('?', o_.rangeBegin, o_.rangeEnd);
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
        int64_t end = it->end();
        const bool readAfter = end == o_.rangeEnd || map_.map.count('+', end, end + 1) > 0;
        while (readAfter && end > it->pos) {
            const int64_t pos = std::max(it->pos, AlignDown(end - 1, cluster));
            const int64_t size = end - pos;
            const int64_t got = readPiece(pos, size, '?', '*');
            if (got < 0) return false;
            end = pos;
            if (got < size) break;
        }
        if (end > it->pos) rests.push_back({it->pos, end - it->pos});
    }
    for (const ByteRange& rest : rests) {
        for (int64_t end = rest.end(); end > rest.pos;) {
            const int64_t pos = std::max(rest.pos, end - o_.blockSize);
            if (readPiece(pos, end - pos, '?', '*') < 0) return false;
            end = pos;
        }
    }
    return true;
}

bool Rescue::trim() {
    const int64_t unit = o_.sectorSize;
    const auto areas = map_.map.areas('*', o_.rangeBegin, o_.rangeEnd);
    // The trailing edges first: there a bad area usually gives way to readable bytes, which are
    // worth more than the first failing sector at the leading edge.
    std::vector<int64_t> trails;
    for (const ByteRange& area : areas) {
        int64_t trail = area.end();
        while (trail > area.pos) {
            const int64_t pos = std::max(area.pos, AlignDown(trail - 1, unit));
            const int64_t size = trail - pos;
            const int64_t got = readPiece(pos, size, '*', '-');
            if (got < 0) return false;
            trail = pos;
            if (got < size) break;
        }
        trails.push_back(trail);
    }
    // Then inward from the leading edges; what lies between is left for scraping.
    for (size_t i = 0; i < areas.size(); ++i) {
        int64_t lead = areas[i].pos;
        while (lead < trails[i]) {
            const int64_t size = std::min(unit - lead % unit, trails[i] - lead);
            const int64_t got = readPiece(lead, size, '*', '-');
            if (got < 0) return false;
            lead += size;
            if (got < size) break;
        }
        if (lead < trails[i]) map_.map.mark(lead, trails[i] - lead, '/');
    }
    return true;
}

bool Rescue::scrape(char from) {
    const int64_t unit = o_.sectorSize;
    for (const ByteRange& area : map_.map.areas(from, o_.rangeBegin, o_.rangeEnd)) {
        for (int64_t pos = area.pos; pos < area.end();) {
            const int64_t size = std::min(unit - pos % unit, area.end() - pos);
            if (readPiece(pos, size, from, '-') < 0) return false;
            pos += size;
        }
    }
    return true;
}

void Rescue::fill() {
    std::fill(buffer_.begin(), buffer_.end(), static_cast<char>(o_.fill));
    for (const MapBlock& b : map_.map.blocks()) {
        if (b.status == '+') continue;
        const int64_t from = std::max(b.pos, o_.rangeBegin),
                      to = std::min(b.pos + b.size, o_.rangeEnd);
        for (int64_t pos = from; pos < to;) {
            const int64_t size = std::min(o_.blockSize, to - pos);
            writeTarget(pos, buffer_.data(), size);
            pos += size;
        }
    }
}

int64_t Rescue::cluster() const {
    return std::max(o_.sectorSize, std::min<int64_t>(o_.blockSize, 64 * 1024));
}

int64_t Rescue::readPiece(int64_t pos, int64_t size, char oldStatus, char failStatus,
                          int64_t failUnit) {
    source_.seek(pos);
    int64_t got = source_.read(buffer_.data(), size);
    if (got < 0) {
        ++failedReads_;
        got = 0;
    }
    got = std::min(got, size);
    position_ = pos;
    // Bytes that a short read delivered came off the medium without error: they are kept.
    if (got > 0) {
        writeTarget(pos, buffer_.data(), got);
        map_.map.mark(pos, got, '+');
        rescued_ += got;
        if (oldStatus == '-') bad_ -= got;
    }
    if (got < size) {
        const int64_t failEnd =
            failUnit > 0 ? std::min(pos + size, AlignDown(pos + got, failUnit) + failUnit) : pos + size;
        map_.map.mark(pos + got, failEnd - (pos + got), failStatus);
        if (failStatus == '-' && oldStatus != '-') bad_ += failEnd - (pos + got);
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
    return host_.stopRequested() ? -1 : got;
}

void Rescue::writeTarget(int64_t pos, const char* data, int64_t size) {
    target_.seek(pos);
    if (target_.write(data, size) != size)
        throw FileError("Cannot write file " + o_.targetPath + ": " + std::strerror(errno));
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
    map_.currentPass = phase_ == RescuePhase::Retry ? pass_ : phase_ == RescuePhase::CopyBackward ? 2 : 1;
    host_.saveMap(MapFileText(map_), last);
}

void Rescue::report() {
    host_.progress(status());
}

}  // namespace velmora
