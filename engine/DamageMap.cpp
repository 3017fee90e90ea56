/*
 * Records which bytes of a source were read, failed or still wait, and converts that record to and
 * from mapfile text as ddrescue writes it. DamageList gathers failed ranges, and the MapFileText
 * that takes a MapInput lays them over blocks from an earlier map. ParseMapFile goes the other
 * way, appending blocks in order to the BlockMap of a MapFile, which the other MapFileText writes
 * out again. BlockMap stores just the start and status of each block, so an end is the next start
 * or size_. Its index sets for '?', '*' and '/' must change together with starts_, which add,
 * remove and append see to.
 */
#include "DamageMap.h"

#include <algorithm>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <utility>
#include <string_view>

namespace velmora {

// Keeps ranges_ sorted, with a gap between neighbours. With [10, 20) stored, add(20, 5) extends it
// to [10, 25), and a following add(5, 5) goes through the sort and leaves [5, 25).
void DamageList::add(int64_t pos, int64_t size) {
    if (size <= 0) return;
    // The engine reports in source order, so the common case is an append or an extension of the
    // last range; anything else is placed and merged with its neighbours.
    if (ranges_.empty() || pos > ranges_.back().end()) {
        ranges_.push_back({pos, size});
        return;
    }
    if (pos >= ranges_.back().pos) {
        // The larger end wins, so a range that lies inside the last one does not shorten it.
        const int64_t end = std::max(ranges_.back().end(), pos + size);
        ranges_.back().size = end - ranges_.back().pos;
        return;
    }
    ranges_.push_back({pos, size});
    std::sort(ranges_.begin(), ranges_.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.pos < b.pos; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : ranges_) {
        // After the sort only the last merged range can meet r; <= also joins ranges that merely
        // touch.
        if (!merged.empty() && r.pos <= merged.back().end()) {
            merged.back().size = std::max(merged.back().end(), r.end()) - merged.back().pos;
        } else {
            merged.push_back(r);
        }
    }
    ranges_ = std::move(merged);
}

// The ranges never overlap, so no byte is counted twice.
int64_t DamageList::total() const {
    int64_t sum = 0;
    for (const ByteRange& r : ranges_) sum += r.size;
    return sum;
}

namespace {

// Writes nothing for an empty block, so callers may pass a run that was never filled. Numbers are
// padded to eight hexadecimal digits but may grow to sixteen, which makes a line of 42 characters
// at most.
void AppendBlock(std::string& out, int64_t pos, int64_t size, char status) {
    if (size <= 0) return;
    char line[64];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", pos, size, status);
    out += line;
}

// Keeps a comment on its one line whatever bytes a path holds.
std::string OneLine(const std::string& text) {
    // A line break inside a comment would start a line without "#", which ParseMapFile would take
    // for data.
    std::string out = text;
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// Returns the comments, the current position line and the column headings.
std::string MapHead(const std::vector<std::string>& comments, int64_t pos, char status, int pass) {
    std::string out;
    for (const std::string& c : comments) out += "# " + OneLine(c) + "\n";
    out += "# current_pos  current_status  current_pass\n";
    char line[80];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", pos, status, pass);
    out += line;
    out += "#      pos        size  status\n";
    return out;
}

}  // namespace

// Builds the map from three stretches: earlier blocks up to rangeStart, this run's result up to
// handledEnd, and '?' for the rest. With a source of 1000 bytes, range start 200, handled end 600,
// an earlier '+' block [0, 100) and damage [300, 350), the lines are '+' to 100, '?' to 200, '+'
// to 300, '-' to 350, '+' to 600 and '?' to 1000.
std::string MapFileText(const MapInput& in) {
    std::string out = MapHead(in.comments, in.handledEnd, in.finished ? '+' : '?', 1);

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
        // A run is written only once a different one follows; the first time, run is still empty
        // and AppendBlock drops it.
        AppendBlock(out, run.pos, run.size, run.status);
        run = {pos, size, status};
    };

    const int64_t start = std::clamp<int64_t>(in.rangeStart, 0, in.sourceSize);
    const int64_t handled = std::clamp<int64_t>(in.handledEnd, start, in.sourceSize);
    int64_t at = 0;
    for (const MapBlock& b : in.earlier) {
        // Blocks come from an old map: their end is taken without overflow.
        const int64_t bEnd = b.size > INT64_MAX - b.pos ? INT64_MAX : b.pos + b.size;
        // Clamping to [at, start] cuts off what an earlier block repeats and what reaches into
        // this run's range, so at never moves back and no byte is written twice.
        const int64_t from = std::clamp(b.pos, at, start), to = std::clamp(bEnd, at, start);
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
    // The last run has no successor to push it out, so it is written here.
    AppendBlock(out, run.pos, run.size, run.status);
    return out;
}

// Gives blocks only when a comment names exactly this source, so that the map of another source is
// not taken over. A text that does not parse gives the same empty result.
std::vector<MapBlock> ReadMapBlocks(const std::string& text, const std::string& source) {
    try {
        MapFile map = ParseMapFile(text);
        bool sourceSeen = false;
        for (const std::string& c : map.comments) sourceSeen = sourceSeen || c == "Source: " + source;
        if (!sourceSeen) return {};
        return map.map.blocks();
    } catch (const MapError&) {
        return {};
    }
}

// A map of no bytes has no blocks at all; any other has one starting at 0, which blockAt relies
// on.
BlockMap::BlockMap(int64_t size, char status) : size_(std::max<int64_t>(size, 0)) {
    if (size_ > 0) add(0, status);
}

std::vector<MapBlock> BlockMap::blocks() const {
    std::vector<MapBlock> out;
    out.reserve(starts_.size());
    forEachBlock([&](const MapBlock& b) { out.push_back(b); });
    return out;
}

int64_t BlockMap::endOf(Starts::const_iterator it) const {
    ++it;
    return it == starts_.end() ? size_ : it->first;
}

// Needs 0 <= pos < size_, or there may be no block before the upper bound. With starts 0, 10 and
// 40, position 10 finds 40 and steps back to the block at 10.
BlockMap::Starts::const_iterator BlockMap::blockAt(int64_t pos) const {
    return std::prev(starts_.upper_bound(pos));
}

std::set<int64_t>* BlockMap::indexOf(char status) {
    return const_cast<std::set<int64_t>*>(std::as_const(*this).indexOf(status));
}

// Statuses without an index give null, and callers then walk the blocks instead.
const std::set<int64_t>* BlockMap::indexOf(char status) const {
    switch (status) {
        case '?': return &untried_;
        case '*': return &untrimmed_;
        case '/': return &unscraped_;
        default: return nullptr;
    }
}

void BlockMap::add(int64_t pos, char status) {
    starts_.emplace_hint(starts_.lower_bound(pos), pos, status);
    if (auto* index = indexOf(status)) index->insert(pos);
}

BlockMap::Starts::iterator BlockMap::remove(Starts::iterator it) {
    // The index entry goes first, because erasing from starts_ invalidates the iterator that holds
    // its key.
    if (auto* index = indexOf(it->second)) index->erase(it->first);
    return starts_.erase(it);
}

// Leaves two neighbours of equal status for the moment; mark, its caller, restores the merged
// form.
void BlockMap::split(int64_t pos) {
    if (pos <= 0 || pos >= size_) return;
    const auto it = blockAt(pos);
    if (it->first != pos) add(pos, it->second);
}

// On 100 bytes of '?', mark(10, 20, '+') gives starts 0, 10 and 30. A following mark(30, 10, '+')
// splits at 40, removes the start at 30 and adds none, since the block at 10 now reaches to 40.
void BlockMap::mark(int64_t pos, int64_t size, char status) {
    const int64_t end = std::min(size_, size > 0 && pos <= INT64_MAX - size ? pos + size : pos);
    pos = std::max<int64_t>(pos, 0);
    if (pos >= end) return;
    split(pos);
    split(end);
    // The blocks of [pos, end) give way to one, which then merges with its neighbours.
    auto it = starts_.find(pos);
    while (it != starts_.end() && it->first < end) it = remove(it);
    // Dropping the following start lets the block before it run on over those bytes.
    if (it != starts_.end() && it->second == status) remove(it);
    const bool joinsPrevious = pos > 0 && blockAt(pos - 1)->second == status;
    if (!joinsPrevious) add(pos, status);
}

// Inserting with a hint at the end spares the search, which keeps building a large map cheap. The
// caller must make sure that size_ + size does not overflow, as ParseMapFile does.
void BlockMap::append(int64_t size, char status) {
    if (size <= 0) return;
    if (starts_.empty() || std::prev(starts_.end())->second != status) {
        starts_.emplace_hint(starts_.end(), size_, status);
        if (auto* index = indexOf(status)) index->emplace_hint(index->end(), size_);
    }
    size_ += size;
}

char BlockMap::statusAt(int64_t pos) const {
    return pos >= 0 && pos < size_ ? blockAt(pos)->second : '\0';
}

// Returns at most one block, cut to the range. With '?' at [0, 10) and [30, 100) and '+' between,
// next('?', 15, 50) gives [30, 50).
ByteRange BlockMap::next(char status, int64_t from, int64_t to) const {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, size_);
    if (from >= to) return {std::max(to, int64_t{0}), 0};
    auto at = blockAt(from);
    if (at->second == status) return {from, std::min(endOf(at), to) - from};
    if (const auto* index = indexOf(status)) {
        // The block holding from has another status, so a match can only start after from.
        const auto s = index->upper_bound(from);
        if (s == index->end() || *s >= to) return {to, 0};
        at = starts_.find(*s);
    } else {
        while (++at != starts_.end() && at->first < to && at->second != status) {
        }
        if (at == starts_.end() || at->first >= to) return {to, 0};
    }
    return {at->first, std::min(endOf(at), to) - at->first};
}

ByteRange BlockMap::previous(char status, int64_t from, int64_t to) const {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, size_);
    if (from >= to) return {std::min(from, size_), 0};
    auto at = blockAt(to - 1);
    if (at->second != status) {
        if (const auto* index = indexOf(status)) {
            // The last block of the status that starts before the one holding to - 1.
            auto s = index->lower_bound(at->first);
            if (s == index->begin()) return {from, 0};
            at = starts_.find(*std::prev(s));
        } else {
            do {
                if (at == starts_.begin() || at->first <= from) return {from, 0};
                --at;
            } while (at->second != status);
        }
    }
    // The index may yield a block that ends before from. With '?' at [0, 10), previous('?', 20,
    // 50) then has b = 20 and e = 10, and the result is empty.
    const int64_t b = std::max(at->first, from), e = std::min(endOf(at), to);
    return e > b ? ByteRange{b, e - b} : ByteRange{from, 0};
}

int64_t BlockMap::count(char status, int64_t from, int64_t to) const {
    int64_t sum = 0;
    // Each search resumes where the last range ended, so the loop advances until next returns an
    // empty range.
    for (ByteRange r = next(status, from, to); r.size > 0; r = next(status, r.end(), to)) sum += r.size;
    return sum;
}

std::vector<ByteRange> BlockMap::areas(char status, int64_t from, int64_t to) const {
    std::vector<ByteRange> out;
    for (ByteRange r = next(status, from, to); r.size > 0; r = next(status, r.end(), to)) out.push_back(r);
    return out;
}

namespace {

// Reads a number as ddrescue writes it: "0x" hexadecimal, a leading 0 octal, else decimal.
// Returns false when there is no number or it does not fit in 63 bits.
bool ParseNumber(std::string_view& s, int64_t& value) {
    int base = 10;
    size_t i = 0;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (s.size() >= 2 && s[0] == '0' && s[1] >= '0' && s[1] <= '7') {
        base = 8;
        i = 1;
    }
    const size_t digitsStart = i;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        // A digit too large for the base ends the number; in "018" the 8 is left over, and
        // NumberField rejects it.
        if (d >= base) break;
        // Tests before multiplying, so that v never exceeds INT64_MAX. A failure leaves s and
        // value unchanged.
        if (v > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(d)) / static_cast<unsigned>(base))
            return false;
        v = v * static_cast<unsigned>(base) + static_cast<uint64_t>(d);
    }
    if (i == digitsStart) return false;
    value = static_cast<int64_t>(v);
    s.remove_prefix(i);
    return true;
}

void SkipBlanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

[[noreturn]] void Broken(size_t line, const std::string& why) {
    throw MapError("line " + std::to_string(line) + ": " + why);
}

// Reads a number field followed by blanks; `what` names it in the error.
int64_t NumberField(std::string_view& s, size_t line, const char* what) {
    SkipBlanks(s);
    int64_t v = 0;
    const bool digits = !s.empty() && s.front() >= '0' && s.front() <= '9';
    if (!ParseNumber(s, v)) Broken(line, std::string(what) + (digits ? " does not fit" : " is not a number"));
    if (!s.empty() && s.front() != ' ' && s.front() != '\t') Broken(line, std::string(what) + " is not a number");
    return v;
}

char StatusField(std::string_view& s, size_t line, std::string_view allowed) {
    SkipBlanks(s);
    if (s.empty() || allowed.find(s.front()) == std::string_view::npos ||
        (s.size() > 1 && s[1] != ' ' && s[1] != '\t'))
        Broken(line, "unknown status");
    const char c = s.front();
    s.remove_prefix(1);
    return c;
}

}  // namespace

// The first line that is neither blank nor a comment is the current position; those after it are
// blocks. Blocks at 0x10 and 0x30, each of size 0x10, give '?' to 16, their own status to 32, '?'
// to 48 and their own status to 64. Bad input throws MapError.
MapFile ParseMapFile(const std::string& text) {
    MapFile out;
    bool statusSeen = false;
    size_t lineNo = 0, at = 0;
    int64_t end = 0;  // of the blocks so far
    while (at < text.size()) {
        size_t next = text.find('\n', at);
        if (next == std::string::npos) next = text.size();
        std::string_view line(text.data() + at, next - at);
        at = next + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("#")) {
            line.remove_prefix(1);
            // Only the one space that MapHead puts after "#" is removed, so comments survive
            // reading and writing unchanged.
            if (line.starts_with(" ")) line.remove_prefix(1);
            // The two column headings are the format's own, written anew with every map.
            const auto heading = line.find_first_not_of(' ');
            if (heading != std::string_view::npos &&
                (line.substr(heading).starts_with("current_pos") ||
                 line.substr(heading).starts_with("pos        size")))
                continue;
            out.comments.emplace_back(line);
            continue;
        }
        SkipBlanks(line);
        if (line.empty()) continue;
        if (!statusSeen) {
            statusSeen = true;
            out.currentPos = NumberField(line, lineNo, "current position");
            out.currentStatus = StatusField(line, lineNo, "?*/-FG+");
            SkipBlanks(line);
            if (!line.empty()) {
                const int64_t pass = NumberField(line, lineNo, "pass");
                if (pass < 1 || pass > 1000) Broken(lineNo, "pass out of range");
                out.currentPass = static_cast<int>(pass);
            }
            SkipBlanks(line);
            if (!line.empty()) Broken(lineNo, "unexpected text after the status");
            continue;
        }
        const int64_t pos = NumberField(line, lineNo, "position");
        const int64_t size = NumberField(line, lineNo, "size");
        const char status = StatusField(line, lineNo, "?*/-+");
        SkipBlanks(line);
        if (!line.empty()) Broken(lineNo, "unexpected text after the status");
        // Checked before pos + size is computed; it also keeps the sizes appended to the map
        // within range.
        if (size > INT64_MAX - pos) Broken(lineNo, "block ends beyond the largest size");
        if (pos < end) Broken(lineNo, "block overlaps or comes before the one above");
        // An empty block adds nothing, not even the gap before it.
        if (size == 0) continue;
        // Blocks come in order, so each one is added at the end at once.
        out.map.append(pos - end, '?');
        out.map.append(size, status);
        end = pos + size;
    }
    if (!statusSeen) throw MapError("no current position line");
    return out;
}

std::string MapFileText(const MapFile& map) {
    // The blocks of a BlockMap are already merged, so each becomes one line without the joining
    // that the other overload does.
    std::string out = MapHead(map.comments, map.currentPos, map.currentStatus, map.currentPass);
    // Room for every line at once: with a million blocks the text is tens of MiB.
    out.reserve(out.size() + map.map.blockCount() * 32);
    map.map.forEachBlock([&](const MapBlock& b) { AppendBlock(out, b.pos, b.size, b.status); });
    return out;
}

}  // namespace velmora
