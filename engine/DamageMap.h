#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// A byte range of a source: 0-based position and length.
struct ByteRange {
    int64_t pos = 0;
    int64_t size = 0;
    int64_t end() const { return pos + size; }
    bool operator==(const ByteRange&) const = default;
};

// The unreadable ranges of one source, kept sorted and merged as they arrive.
class DamageList {
public:
    void add(int64_t pos, int64_t size);
    void clear() { ranges_.clear(); }
    const std::vector<ByteRange>& ranges() const { return ranges_; }
    // Returns the number of unreadable bytes.
    int64_t total() const;

private:
    std::vector<ByteRange> ranges_;
};

// One "pos size status" line of a mapfile.
struct MapBlock {
    int64_t pos = 0, size = 0;
    char status = '?';
    bool operator==(const MapBlock&) const = default;
};

// What a map file says about one source.
struct MapInput {
    int64_t sourceSize = 0;
    int64_t rangeStart = 0;  // first byte this run was to copy
    int64_t handledEnd = 0;  // first byte not yet handled (the end of the range when finished)
    bool finished = true;    // false when the run stopped inside the range
    const DamageList* damage = nullptr;
    // What an earlier run found below rangeStart, when this run appends to its target.
    std::vector<MapBlock> earlier;
    std::vector<std::string> comments;  // header lines, written after "# "
};

// Returns the blocks of a mapfile that this program wrote for `source`; empty when the text is
// not such a mapfile or is broken.
std::vector<MapBlock> ReadMapBlocks(const std::string& text, const std::string& source);

// Returns the mapfile text in GNU ddrescue's format: comment lines, the current position and
// status line, then "pos size status" lines in hexadecimal covering the whole source: "+" read,
// "-" unreadable, "?" not tried (below the range start, what the earlier run found).
std::string MapFileText(const MapInput& in);

// A map that cannot be trusted: a line that does not parse, a number that does not fit, blocks
// that overlap or come out of order. The message says which line and why, on one line.
class MapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The status of every byte of a source, as contiguous blocks from 0 to size(). Neighbouring
// blocks of the same status are always merged. A failing disc may leave hundreds of thousands of
// blocks, so marking a range, the status at a position and the next or previous area of a status
// still to be worked on ("?", "*", "/") take time that grows with the logarithm of their number
// (plus the blocks a mark replaces), and memory grows with the blocks, not with the bytes. The
// areas of the two final statuses are found by walking the blocks: once nothing else is left,
// they alternate.
class BlockMap {
public:
    explicit BlockMap(int64_t size = 0, char status = '?');
    int64_t size() const { return size_; }
    // Returns the number of blocks.
    size_t blockCount() const { return starts_.size(); }
    // Returns the blocks in order.
    std::vector<MapBlock> blocks() const;
    // Calls f(const MapBlock&) for each block, in order.
    template <typename F>
    void forEachBlock(F&& f) const {
        for (auto it = starts_.begin(); it != starts_.end(); ++it) f(MapBlock{it->first, endOf(it) - it->first, it->second});
    }
    // Gives [pos, pos + size) the status; the part outside the map is ignored.
    void mark(int64_t pos, int64_t size, char status);
    // Makes the map size bytes longer, the new bytes with the status.
    void append(int64_t size, char status);
    // Returns the status of the byte at pos ('\0' outside the map).
    char statusAt(int64_t pos) const;
    // Returns the first part of [from, to) that has the status, or an empty range at `to`.
    ByteRange next(char status, int64_t from, int64_t to) const;
    // Returns the last part of [from, to) that has the status, or an empty range at `from`.
    ByteRange previous(char status, int64_t from, int64_t to) const;
    // Returns the number of bytes of [from, to) that have the status.
    int64_t count(char status, int64_t from, int64_t to) const;
    // Returns the parts of [from, to) that have the status, in order.
    std::vector<ByteRange> areas(char status, int64_t from, int64_t to) const;

private:
    using Starts = std::map<int64_t, char>;
    // Returns the end of the block at it.
    int64_t endOf(Starts::const_iterator it) const;
    // Returns the block that holds pos, which is inside the map.
    Starts::const_iterator blockAt(int64_t pos) const;
    // Makes pos the start of a block, splitting the one that holds it.
    void split(int64_t pos);
    void add(int64_t pos, char status);
    Starts::iterator remove(Starts::iterator it);
    // Returns the index of the blocks of status, or nullptr when it has none.
    std::set<int64_t>* indexOf(char status);
    const std::set<int64_t>* indexOf(char status) const;

    int64_t size_ = 0;
    Starts starts_;  // the start of every block and its status
    // The starts of the blocks of each status still to be worked on.
    std::set<int64_t> untried_, untrimmed_, unscraped_;
};

// A whole mapfile: the current position, status and pass, and the blocks.
struct MapFile {
    int64_t currentPos = 0;
    char currentStatus = '?';
    int currentPass = 1;
    BlockMap map;
    std::vector<std::string> comments;  // the text after "# " of each comment line, in order
};

// Returns the mapfile read from text, in GNU ddrescue's format; a gap between blocks is not
// tried ("?"). Throws MapError when the text is broken: a malformed line, a position or size
// that does not fit in 63 bits, overlapping or out-of-order blocks.
MapFile ParseMapFile(const std::string& text);

// Returns the text of map, with its comments first.
std::string MapFileText(const MapFile& map);

}  // namespace velmora
