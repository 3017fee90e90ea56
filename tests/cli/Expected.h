#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What a copy of a source with unreadable ranges must produce, worked out from the source bytes
// and the ranges alone: a read delivers the bytes before the first unreadable byte it meets.
namespace velmora::test {

struct Unreadable {
    int64_t pos, len;
    char kind;  // 'e' fails with an error, 's' reads short
};

enum class Mode { Fill, SubBlocks, Discard };

struct Expectation {
    std::string target;
    std::vector<std::pair<int64_t, int64_t>> damage;  // merged [begin, end), 0-based
};

// Returns the fault harness's range text for the ranges.
inline std::string RangeText(const std::vector<Unreadable>& bad) {
    std::string text;
    for (const Unreadable& u : bad) {
        if (!text.empty()) text += ",";
        text += std::to_string(u.pos) + "+" + std::to_string(u.len) + ":" + u.kind;
    }
    return text;
}

// Returns the first unreadable byte in [from, to), or to.
inline int64_t FirstBad(const std::vector<Unreadable>& bad, int64_t from, int64_t to) {
    int64_t first = to;
    for (const Unreadable& u : bad)
        if (u.pos < to && u.pos + u.len > from) first = std::min(first, std::max(u.pos, from));
    return first;
}

inline void AddDamage(Expectation& e, int64_t begin, int64_t end) {
    if (begin >= end) return;
    if (!e.damage.empty() && e.damage.back().second >= begin)
        e.damage.back().second = std::max(e.damage.back().second, end);
    else
        e.damage.emplace_back(begin, end);
}

// The copy of source bytes [start, end) in blocks of `block` bytes.
inline Expectation Expect(const std::string& source, const std::vector<Unreadable>& bad, Mode mode,
                          int64_t block, int64_t subBlock = 1, char fill = 0, int64_t start = 0,
                          int64_t end = -1) {
    if (end < 0) end = static_cast<int64_t>(source.size());
    Expectation e;
    auto copy = [&](int64_t b, int64_t n) { e.target.append(source, b, n); };
    for (int64_t b = start; b < end; b += block) {
        const int64_t blockEnd = std::min(b + block, end);
        const int64_t firstBad = FirstBad(bad, b, blockEnd);
        if (firstBad == blockEnd) {
            copy(b, blockEnd - b);
            continue;
        }
        if (mode == Mode::Discard) {
            AddDamage(e, b, blockEnd);
            continue;
        }
        copy(b, firstBad - b);  // what the block's read delivered is kept
        if (mode == Mode::Fill) {
            e.target.append(blockEnd - firstBad, fill);
            AddDamage(e, firstBad, blockEnd);
            continue;
        }
        // Each sub-block that the block's read did not deliver whole is read once on its own.
        for (int64_t s = b; s < blockEnd; s += subBlock) {
            const int64_t subEnd = std::min(s + subBlock, blockEnd);
            if (subEnd <= firstBad) continue;
            const int64_t from = std::max(s, firstBad);
            const int64_t good = FirstBad(bad, from, subEnd);
            copy(from, good - from);
            e.target.append(subEnd - good, fill);
            AddDamage(e, good, subEnd);
        }
    }
    return e;
}

// The damage report lines the program prints under a row.
inline std::string DamageLines(const Expectation& e) {
    if (e.damage.empty()) return "";
    std::string text;
    int64_t total = 0;
    for (const auto& [b, end] : e.damage) {
        text += "\tunreadable " + std::to_string(b + 1) + "-" + std::to_string(end) + "\n";
        total += end - b;
    }
    return text + "\tunreadable total " + std::to_string(total) + " bytes\n";
}

// The data lines of a ddrescue mapfile over a source of `size` bytes, this run having handled
// [start, handled): '+' read, '-' unreadable, '?' not tried.
inline std::string MapBlocks(const Expectation& e, int64_t size, int64_t start, int64_t handled) {
    std::vector<std::pair<std::pair<int64_t, int64_t>, char>> blocks;
    auto add = [&](int64_t b, int64_t end, char status) {
        if (b >= end) return;
        if (!blocks.empty() && blocks.back().second == status && blocks.back().first.second == b)
            blocks.back().first.second = end;
        else
            blocks.push_back({{b, end}, status});
    };
    add(0, start, '?');
    int64_t at = start;
    for (const auto& [b, end] : e.damage) {
        add(at, b, '+');
        add(b, end, '-');
        at = end;
    }
    add(at, handled, '+');
    add(handled, size, '?');
    std::string text;
    for (const auto& [range, status] : blocks) {
        char line[80];
        std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  %c\n",
                      static_cast<unsigned long long>(range.first),
                      static_cast<unsigned long long>(range.second - range.first), status);
        text += line;
    }
    return text;
}

}  // namespace velmora::test
