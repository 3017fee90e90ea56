#pragma once
#include <cstdint>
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
// not such a mapfile.
std::vector<MapBlock> ReadMapBlocks(const std::string& text, const std::string& source);

// Returns the mapfile text in GNU ddrescue's format: comment lines, the current position and
// status line, then "pos size status" lines in hexadecimal covering the whole source: "+" read,
// "-" unreadable, "?" not tried (below the range start, what the earlier run found).
std::string MapFileText(const MapInput& in);

}  // namespace velmora
