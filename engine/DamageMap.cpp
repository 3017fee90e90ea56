#include "DamageMap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace velmora {

void DamageList::add(int64_t pos, int64_t size) {
    if (size <= 0) return;
    // The engine reports in source order, so the common case is an append or an extension of the
    // last range; anything else is placed and merged with its neighbours.
    if (ranges_.empty() || pos > ranges_.back().end()) {
        ranges_.push_back({pos, size});
        return;
    }
    if (pos >= ranges_.back().pos) {
        const int64_t end = std::max(ranges_.back().end(), pos + size);
        ranges_.back().size = end - ranges_.back().pos;
        return;
    }
    ranges_.push_back({pos, size});
    std::sort(ranges_.begin(), ranges_.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.pos < b.pos; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : ranges_) {
        if (!merged.empty() && r.pos <= merged.back().end()) {
            merged.back().size = std::max(merged.back().end(), r.end()) - merged.back().pos;
        } else {
            merged.push_back(r);
        }
    }
    ranges_ = std::move(merged);
}

int64_t DamageList::total() const {
    int64_t sum = 0;
    for (const ByteRange& r : ranges_) sum += r.size;
    return sum;
}

namespace {

void AppendBlock(std::string& out, int64_t pos, int64_t size, char status) {
    if (size <= 0) return;
    char line[64];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", pos, size, status);
    out += line;
}

// Keeps a comment on its one line whatever bytes a path holds.
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

}  // namespace

std::string MapFileText(const MapInput& in) {
    std::string out;
    for (const std::string& c : in.comments) out += "# " + OneLine(c) + "\n";
    out += "# current_pos  current_status  current_pass\n";
    char line[64];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               1\n", in.handledEnd,
                  in.finished ? '+' : '?');
    out += line;
    out += "#      pos        size  status\n";

    // Consecutive blocks of the same status are one line, as ddrescue writes them.
    struct Pending {
        int64_t pos = 0, size = 0;
        char status = 0;
    } run;
    auto emit = [&](int64_t pos, int64_t size, char status) {
        if (size <= 0) return;
        if (run.size > 0 && run.status == status && run.pos + run.size == pos) {
            run.size += size;
            return;
        }
        AppendBlock(out, run.pos, run.size, run.status);
        run = {pos, size, status};
    };

    const int64_t start = std::clamp<int64_t>(in.rangeStart, 0, in.sourceSize);
    const int64_t handled = std::clamp<int64_t>(in.handledEnd, start, in.sourceSize);
    int64_t at = 0;
    for (const MapBlock& b : in.earlier) {
        const int64_t from = std::clamp(b.pos, at, start),
                      to = std::clamp(b.pos + b.size, at, start);
        emit(at, from - at, '?');
        emit(from, to - from, b.status);
        at = std::max(at, to);
    }
    emit(at, start - at, '?');
    at = start;
    if (in.damage) {
        for (const ByteRange& r : in.damage->ranges()) {
            const int64_t b = std::clamp(r.pos, at, handled), e = std::clamp(r.end(), at, handled);
            emit(at, b - at, '+');
            emit(b, e - b, '-');
            at = std::max(at, e);
        }
    }
    emit(at, handled - at, '+');
    emit(handled, in.sourceSize - handled, '?');
    AppendBlock(out, run.pos, run.size, run.status);
    return out;
}

std::vector<MapBlock> ReadMapBlocks(const std::string& text, const std::string& source) {
    std::vector<MapBlock> blocks;
    bool sourceSeen = false, statusSeen = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("#")) {
            sourceSeen = sourceSeen || line == "# Source: " + source;
            continue;
        }
        if (!statusSeen) {
            statusSeen = true;  // the current position and status: not needed here
            continue;
        }
        long long pos = 0, size = 0;
        char status = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lli %lli %c%n", &pos, &size, &status, &used) != 3 ||
            line.find_first_not_of(" \t", static_cast<size_t>(used)) != std::string::npos ||
            pos < 0 || size <= 0 ||
            std::string_view("?*/-+").find(status) == std::string_view::npos ||
            (!blocks.empty() && pos < blocks.back().pos + blocks.back().size))
            return {};
        blocks.push_back({pos, size, status});
    }
    if (!sourceSeen) return {};
    return blocks;
}

}  // namespace velmora
