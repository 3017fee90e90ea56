#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "BlockMap.h"

namespace velmora {
namespace {

constexpr std::string_view Letters = "?*/-+";  // one per state, in the order of MapState

MapState StateOf(char c) {
    return static_cast<MapState>(Letters.find(c));
}

// The simplest map there is: one letter per byte.
struct Bytes {
    std::string text;

    std::vector<MapBlock> blocks() const {
        std::vector<MapBlock> out;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find_first_not_of(text[at], at), text.size());
            out.push_back(
                {static_cast<int64_t>(at), static_cast<int64_t>(end - at), StateOf(text[at])});
            at = end;
        }
        return out;
    }
    // The run of c that begins at or after from, cut at to.
    ByteRange next(char c, int64_t from, int64_t to) const {
        const size_t first = text.find(c, static_cast<size_t>(from));
        if (first == std::string::npos || static_cast<int64_t>(first) >= to) return {to, 0};
        const size_t end = std::min(text.find_first_not_of(c, first), text.size());
        return ByteRange::Between(static_cast<int64_t>(first),
                                  std::min<int64_t>(static_cast<int64_t>(end), to));
    }
    ByteRange previous(char c, int64_t from, int64_t to) const {
        const size_t last = text.find_last_of(c, static_cast<size_t>(to - 1));
        if (last == std::string::npos || static_cast<int64_t>(last) < from) return {from, 0};
        const size_t before = text.find_last_not_of(c, last);
        const int64_t begin = before == std::string::npos ? 0 : static_cast<int64_t>(before) + 1;
        return ByteRange::Between(std::max(begin, from), static_cast<int64_t>(last) + 1);
    }
};

// A map and its reference, changed alike.
struct Pair {
    BlockMap map;
    Bytes bytes;
};

// Marks and appends at random against the map of one letter per byte, on maps of thousands of
// blocks so that chunks fill, split, empty, join and lend blocks to each other, and with copies
// taken along the way that are then changed apart from their originals. After every step the
// status at a position and the next and previous area, the bytes and the areas of a status over
// a random span agree with the reference; every so often all the blocks do, in order.
TEST(BlockMap, AgreesWithTheReferenceThroughSplitsJoinsAndCopies) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        const auto below = [&](int64_t n) { return static_cast<int64_t>(random() % n); };
        const int64_t size = 2000 + below(30000);
        const char first = Letters[below(5)];
        std::vector<Pair> maps;
        maps.push_back({BlockMap(size, StateOf(first)), {std::string(size, first)}});
        // Phases favour some statuses, so that those left still to be worked on are now many,
        // now a few far apart (found through the indexes across many chunks).
        std::string favoured = std::string(Letters);
        for (int step = 0; step < 3000; ++step) {
            if (step % 250 == 0) {
                favoured.clear();
                for (const char c : Letters)
                    if (below(2) == 0) favoured += c;
                if (favoured.empty()) favoured = Letters.substr(below(5), 1);
            }
            Pair& p = maps[below(static_cast<int64_t>(maps.size()))];
            const int64_t length = static_cast<int64_t>(p.bytes.text.size());
            const char c = below(8) == 0 ? Letters[below(5)] : favoured[below(favoured.size())];
            const int kind = static_cast<int>(below(100));
            if (kind < 2 && maps.size() < 4) {
                maps.push_back(p);  // a copy, changed apart from here on
                continue;
            }
            if (kind < 5) {
                const int64_t more = 1 + below(300);
                p.map.append(more, StateOf(c));
                p.bytes.text.append(more, c);
                continue;
            }
            // Mostly short marks that cut blocks up; now and then a long one over many chunks,
            // some reaching past either end.
            const int64_t span = kind < 10 ? 1 + below(length) : 1 + below(12);
            const int64_t pos = below(length + 20) - 10;
            p.map.mark(pos, span, StateOf(c));
            const int64_t b = std::clamp<int64_t>(pos, 0, length),
                          e = std::clamp<int64_t>(pos + span, 0, length);
            std::fill(p.bytes.text.begin() + b, p.bytes.text.begin() + e, c);

            const int64_t from = below(length), to = from + 1 + below(length - from);
            const char asked = Letters[below(5)];
            ASSERT_EQ(p.map.stateAt(from), StateOf(p.bytes.text[from])) << "step " << step;
            ASSERT_EQ(p.map.next(StateOf(asked), from, to), p.bytes.next(asked, from, to))
                << asked << " step " << step << " from " << from << " to " << to;
            ASSERT_EQ(p.map.previous(StateOf(asked), from, to), p.bytes.previous(asked, from, to))
                << asked << " step " << step << " from " << from << " to " << to;
            if (step % 10 == 0) {
                std::vector<ByteRange> areas;
                int64_t bytes = 0;
                for (ByteRange r = p.bytes.next(asked, from, to); r.size > 0;
                     r = p.bytes.next(asked, r.end(), to)) {
                    areas.push_back(r);
                    bytes += r.size;
                }
                ASSERT_EQ(p.map.areas(StateOf(asked), from, to), areas) << "step " << step;
                ASSERT_EQ(p.map.count(StateOf(asked), from, to), bytes) << "step " << step;
            }
            if (step % 50 == 0 || step == 2999) {
                for (const Pair& each : maps) {
                    const std::vector<MapBlock> blocks = each.bytes.blocks();
                    ASSERT_EQ(each.map.blocks(), blocks) << "step " << step;
                    ASSERT_EQ(each.map.blockCount(), blocks.size());
                    ASSERT_EQ(each.map.size(), static_cast<int64_t>(each.bytes.text.size()));
                }
            }
        }
    }
}

// A map read in order, as a mapfile is loaded, and then cut up everywhere: the blocks come out
// as they went in, and a mark over all of them leaves one.
TEST(BlockMap, GrowsAtItsEndAndEmptiesWhole) {
    BlockMap map;
    std::vector<MapBlock> in;
    for (int64_t i = 0; i < 20 * BlockMap::ChunkBlocks; ++i) {
        const MapState state = i % 2 ? MapState::BadSector : MapState::Finished;
        map.append(1 + i % 7, state);
        in.push_back({map.size() - (1 + i % 7), 1 + i % 7, state});
    }
    EXPECT_EQ(map.blocks(), in);
    EXPECT_EQ(map.next(MapState::NotTried, 0, map.size()), (ByteRange{map.size(), 0}));
    const BlockMap before = map;
    map.mark(3, map.size(), MapState::NotScraped);
    EXPECT_EQ(map.blocks(), (std::vector<MapBlock>{{0, 1, MapState::Finished},
                                                   {1, 2, MapState::BadSector},
                                                   {3, map.size() - 3, MapState::NotScraped}}));
    EXPECT_EQ(map.previous(MapState::NotScraped, 0, 2), (ByteRange{0, 0}));
    EXPECT_EQ(before.blocks(), in);  // the copy kept its own blocks
}

}  // namespace
}  // namespace velmora
