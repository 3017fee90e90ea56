#include "MapFile.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "AtomicFile.h"
#include "Paths.h"
#include "RowPlan.h"

namespace velmora {

namespace {

// The map states as the format writes them, in the order of MapState.
constexpr std::string_view StateChars = "?*/-+";

char CharOf(MapState state) {
    return StateChars[static_cast<size_t>(state)];
}

MapState StateOf(char c) {
    return static_cast<MapState>(StateChars.find(c));
}

// Bytes kept free before a map's blocks for its comment lines, so that joining them copies
// nothing.
constexpr size_t HeadRoom = 4096;

void AppendBlock(std::string& out, int64_t pos, int64_t size, char status) {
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

// Returns the current position line and the column headings.
std::string PositionLines(int64_t pos, char status, int pass) {
    std::string out = "# current_pos  current_status  current_pass\n";
    char line[80];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", pos, status,
                  pass);
    out += line;
    out += "#      pos        size  status\n";
    return out;
}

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
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base) break;
        if (v > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(d)) /
                    static_cast<unsigned>(base))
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

constexpr std::string_view SourcePrefix = "Source: ", IdentityPrefix = "Source identity: ",
                           SizePrefix = "Source size: ", TargetPrefix = "Target: ",
                           SamplePrefix = "Sample: ";

// Reads "POS LENGTH HASH" as MapHeadText writes it; false when the text is not that.
bool ParseSample(std::string_view s, MapSample& out) {
    int64_t pos = 0, length = 0;
    if (!ParseNumber(s, pos)) return false;
    SkipBlanks(s);
    if (!ParseNumber(s, length)) return false;
    SkipBlanks(s);
    if (!s.starts_with("0x")) return false;
    s.remove_prefix(2);
    uint64_t hash = 0;
    int digits = 0;
    for (; !s.empty() && digits < 17; s.remove_prefix(1), ++digits) {
        const char c = s.front();
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
        if (d < 0) return false;
        hash = hash << 4 | static_cast<uint64_t>(d);
    }
    if (digits == 0 || digits > 16 || length <= 0 || pos > INT64_MAX - length) return false;
    out = {{pos, length}, hash};
    return true;
}

// Takes a comment line into the origin when it is one of the origin's and reads as this program
// writes it; returns false for any other line, which stays a comment.
bool TakeOriginLine(std::string_view line, MapOrigin& origin) {
    if (line.starts_with(IdentityPrefix)) {
        origin.identity = line.substr(IdentityPrefix.size());
    } else if (line.starts_with(SourcePrefix)) {
        origin.source = line.substr(SourcePrefix.size());
    } else if (line.starts_with(SizePrefix)) {
        std::string_view n = line.substr(SizePrefix.size());
        int64_t size = 0;
        if (!ParseNumber(n, size)) return false;
        origin.sourceSize = size;
    } else if (line.starts_with(TargetPrefix)) {
        origin.target = line.substr(TargetPrefix.size());
    } else if (line.starts_with(SamplePrefix)) {
        MapSample sample;
        if (!ParseSample(line.substr(SamplePrefix.size()), sample)) return false;
        origin.samples.push_back(sample);
    } else {
        return false;
    }
    return true;
}

std::string SampleText(const MapSample& sample) {
    char line[96];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%" PRIX64 "  0x%016" PRIX64,
                  sample.bytes.pos, sample.bytes.size, sample.hash);
    return line;
}

[[noreturn]] void Broken(size_t line, MapFlaw::Reason reason,
                         MapFlaw::Field field = MapFlaw::NoField) {
    throw MapError({.reason = reason, .line = line, .field = field});
}

// Reads a number field followed by blanks; `field` names it in the error.
int64_t NumberField(std::string_view& s, size_t line, MapFlaw::Field field) {
    SkipBlanks(s);
    int64_t v = 0;
    const bool digits = !s.empty() && s.front() >= '0' && s.front() <= '9';
    if (!ParseNumber(s, v))
        Broken(line, digits ? MapFlaw::NumberTooLarge : MapFlaw::NotANumber, field);
    if (!s.empty() && s.front() != ' ' && s.front() != '\t')
        Broken(line, MapFlaw::NotANumber, field);
    return v;
}

char StatusField(std::string_view& s, size_t line, std::string_view allowed) {
    SkipBlanks(s);
    if (s.empty() || allowed.find(s.front()) == std::string_view::npos ||
        (s.size() > 1 && s[1] != ' ' && s[1] != '\t'))
        Broken(line, MapFlaw::UnknownStatus);
    const char c = s.front();
    s.remove_prefix(1);
    return c;
}

}  // namespace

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
            if (line.starts_with(" ")) line.remove_prefix(1);
            // The two column headings are the format's own, written anew with every map.
            const auto heading = line.find_first_not_of(' ');
            if (heading != std::string_view::npos &&
                (line.substr(heading).starts_with("current_pos") ||
                 line.substr(heading).starts_with("pos        size")))
                continue;
            if (!TakeOriginLine(line, out.origin)) out.comments.emplace_back(line);
            continue;
        }
        SkipBlanks(line);
        if (line.empty()) continue;
        if (!statusSeen) {
            statusSeen = true;
            out.currentPos = NumberField(line, lineNo, MapFlaw::CurrentPosition);
            // F and G: ddrescue's fill and generate modes, which read nothing.
            const char status = StatusField(line, lineNo, "?*/-FG+");
            out.filling = status == 'F' || status == 'G';
            out.currentStatus = out.filling ? MapState::Finished : StateOf(status);
            SkipBlanks(line);
            if (!line.empty()) {
                const int64_t pass = NumberField(line, lineNo, MapFlaw::Pass);
                if (pass < 1 || pass > 1000) Broken(lineNo, MapFlaw::PassOutOfRange);
                out.currentPass = static_cast<int>(pass);
            }
            SkipBlanks(line);
            if (!line.empty()) Broken(lineNo, MapFlaw::TextAfterStatus);
            continue;
        }
        const int64_t pos = NumberField(line, lineNo, MapFlaw::Position);
        const int64_t size = NumberField(line, lineNo, MapFlaw::Size);
        const MapState status = StateOf(StatusField(line, lineNo, StateChars));
        SkipBlanks(line);
        if (!line.empty()) Broken(lineNo, MapFlaw::TextAfterStatus);
        if (size > INT64_MAX - pos) Broken(lineNo, MapFlaw::BlockBeyondLargest);
        if (pos < end) Broken(lineNo, MapFlaw::BlockOutOfOrder);
        if (size == 0) continue;
        // Blocks come in order, so each one is added at the end at once.
        out.map.append(pos - end, MapState::NotTried);
        out.map.append(size, status);
        end = pos + size;
    }
    if (!statusSeen) throw MapError({.reason = MapFlaw::NoPositionLine});
    return out;
}

std::string MapHeadText(const std::vector<std::string>& comments, const MapOrigin& origin) {
    std::string out;
    const auto line = [&](std::string_view prefix, const std::string& text) {
        out += "# ";
        out += prefix;
        out += OneLine(text);
        out += '\n';
    };
    for (const std::string& c : comments) line("", c);
    if (!origin.source.empty()) line(SourcePrefix, origin.source);
    if (!origin.identity.empty()) line(IdentityPrefix, origin.identity);
    if (origin.sourceSize >= 0) line(SizePrefix, std::to_string(origin.sourceSize));
    if (!origin.target.empty()) line(TargetPrefix, origin.target);
    for (const MapSample& sample : origin.samples) line(SamplePrefix, SampleText(sample));
    return out;
}

std::string MapBlocksText(const MapFile& map) {
    std::string out = PositionLines(map.currentPos, map.filling ? 'F' : CharOf(map.currentStatus),
                                    map.currentPass);
    // Room for every line at once, as long as the widest number makes it (with a million blocks
    // the text is tens of MiB), and for the head the journal puts in front of it.
    int digits = 8;
    while (digits < 16 && map.map.size() >> (4 * digits) != 0) ++digits;
    const size_t line = 2 * (2 + static_cast<size_t>(digits)) + 6;
    out.reserve(out.size() + map.map.blockCount() * line + HeadRoom);
    map.map.forEachBlock(
        [&](const MapBlock& b) { AppendBlock(out, b.pos, b.size, CharOf(b.status)); });
    return out;
}

std::string MapFileText(const MapFile& map) {
    return MapHeadText(map.comments, map.origin) + MapBlocksText(map);
}

bool MapIsAbout(const MapFile& map, const std::string& source) {
    return !map.origin.source.empty() && map.origin.source == source;
}

std::vector<ByteRange> SampleAreas(const BlockMap& map, int count, int64_t sector) {
    int64_t total = 0;
    map.forEachBlock([&](const MapBlock& b) {
        if (b.status == MapState::Finished) total += b.size;
    });
    std::vector<ByteRange> out;
    if (total == 0 || count <= 0 || sector <= 0) return out;
    // The k-th sample lies at the middle of the k-th of `count` equal shares of the read bytes.
    int k = 0;
    int64_t before = 0;  // read bytes in the blocks passed
    map.forEachBlock([&](const MapBlock& b) {
        if (b.status != MapState::Finished) return;
        while (k < count) {
            const int64_t at = static_cast<int64_t>((static_cast<double>(k) + 0.5) *
                                                    static_cast<double>(total) / count);
            if (at >= before + b.size) break;
            int64_t pos = b.pos + std::max<int64_t>(at - before, 0);
            pos -= pos % sector;
            pos = std::max(pos, b.pos);
            const ByteRange piece = ByteRange{pos, sector}.intersect({b.pos, b.size});
            if (!piece.empty() && (out.empty() || !(out.back() == piece))) out.push_back(piece);
            ++k;
        }
        before += b.size;
    });
    return out;
}

std::optional<MapFile> MapOfSource(const std::string& text, const std::string& source) {
    try {
        MapFile map = ParseMapFile(text);
        if (MapIsAbout(map, source)) return map;
    } catch (const MapError&) {
    }
    return std::nullopt;
}

std::string SaveMapText(const std::string& path, const std::string& text, bool* renaming) {
    const ReplaceResult result = ReplaceFileWhole(path, text);
    if (renaming) *renaming = result.step == ReplaceStep::Rename;
    return result.failed() ? std::strerror(result.error) : std::string();
}

bool MapHitsRunFile(const std::string& mapPath, const std::vector<RunRow>& rows) {
    const std::string map = FileIdentity(mapPath);
    for (const RunRow& row : rows) {
        const std::string target = TargetFile(row.source, row.target);
        if (FileIdentity(row.source) == map || (!target.empty() && FileIdentity(target) == map))
            return true;
    }
    return false;
}

}  // namespace velmora
