#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "BlockMap.h"
#include "ByteRange.h"
#include "MapFlaw.h"

namespace velmora {

// A few rescued bytes of a map's target and the hash they had when the map was saved.
struct MapSample {
    ByteRange bytes;
    uint64_t hash = 0;
};

// What a map says of the source and target it was made for, in comment lines that GNU ddrescue
// passes over. A map of GNU ddrescue's, or of an older version, says nothing of it: every field
// stays empty, and an empty field is not written.
struct MapOrigin {
    std::string source;                // "Source: PATH"
    std::string identity;              // "Source identity: …", what the system said of the source
    int64_t sourceSize = -1;           // "Source size: N"
    std::string target;                // "Target: PATH"
    std::vector<MapSample> samples{};  // "Sample: POS LENGTH HASH", hexadecimal
};

// A whole mapfile in GNU ddrescue's format: where the run that wrote it stood, and the blocks.
struct MapFile {
    int64_t currentPos = 0;
    MapState currentStatus = MapState::NotTried;  // the state its pass was working on
    bool filling = false;                         // it was filling the bytes not read
    int currentPass = 1;
    BlockMap map;
    // The text after "# " of each comment line, in order, but for those of the origin: they are
    // written after the others.
    std::vector<std::string> comments;
    MapOrigin origin;
};

// A map that cannot be trusted: a line that does not parse, a number that does not fit, blocks
// that overlap or come out of order. Its flaw says which line and why.
class MapError : public std::exception {
public:
    explicit MapError(MapFlaw flaw) : flaw_(flaw) {}
    const MapFlaw& flaw() const { return flaw_; }
    const char* what() const noexcept override { return "MapError"; }

private:
    MapFlaw flaw_;
};

// Returns the mapfile read from text; a gap between blocks is not tried. Throws MapError when
// the text is broken: a malformed line, a position or size that does not fit in 63 bits,
// overlapping or out-of-order blocks.
MapFile ParseMapFile(const std::string& text);

// Returns the text of map: comment lines, those of its origin, the current position and status
// line, then "pos size status" lines in hexadecimal covering the whole source, neighbours of one
// state as one line. It is MapHeadText followed by MapBlocksText.
std::string MapFileText(const MapFile& map);

// Returns the comment lines that head a map's text: the comments, then the origin's.
std::string MapHeadText(const std::vector<std::string>& comments, const MapOrigin& origin);

// Returns the rest of a map's text: the current position and status line, and the blocks.
std::string MapBlocksText(const MapFile& map);

// Returns the map read from text when it parses and names source as this program writes it
// (an earlier run's map of the same source); nothing otherwise.
std::optional<MapFile> MapOfSource(const std::string& text, const std::string& source);

// Returns true when the map names source as its origin, as this program writes it.
bool MapIsAbout(const MapFile& map, const std::string& source);

// Returns up to `count` pieces of at most `sector` bytes, sector-aligned where the area allows,
// spread evenly over the bytes the map holds as read.
std::vector<ByteRange> SampleAreas(const BlockMap& map, int count, int64_t sector);

// Replaces the map file at path with text, so that a kill or a power cut at any moment leaves
// the old map or the new one, whole. Returns an empty text, or why it failed ("No space left on
// device"); with `renaming`, whether it failed to replace the file that stands at path.
std::string SaveMapText(const std::string& path, const std::string& text, bool* renaming = nullptr);

// One row of a run: its source and its target as given (a folder target ends with "/").
struct RunRow {
    std::string source, target;
};

// Returns true when a map saved at mapPath would replace a source or target of the run, by file
// identity: a link or another spelling of the same file counts.
bool MapHitsRunFile(const std::string& mapPath, const std::vector<RunRow>& rows);

}  // namespace velmora
