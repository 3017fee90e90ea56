#include "Conflicts.h"

#include <set>
#include <utility>

namespace velmora {
namespace {

// Returns how the device that `file` writes stands to `source`, when writing it changes what
// reading the source is about.
std::optional<DiskClash> ClashOf(const WrittenFile& file, const RowFiles& source) {
    const DeviceReach& written = file.devices;
    const DeviceReach& read = source.sourceDevices;
    if (read.fileSystem) {
        // A file source is changed only by writing the device its file system is on, or one that
        // device is part of; a file target beside it is told apart by identity.
        if (written.fileSystem || written.devices.count(read.base) == 0) return std::nullopt;
        DiskClash clash;
        clash.target = file.path;
        clash.device = file.path;
        clash.source = source.sourcePath;
        clash.relation = DiskRelation::HoldsSourceFile;
        clash.sourceDevice = read.pathOf(read.base);
        return clash;
    }
    // Where they meet nearest to both: the device that the text names when they only share it.
    std::string met;
    int nearest = 0;
    for (const auto& [key, device] : written.devices)
        if (const auto other = read.devices.find(key); other != read.devices.end()) {
            const int hops = device.hops + other->second.hops;
            if (met.empty() || hops < nearest) {
                met = key;
                nearest = hops;
            }
        }
    if (met.empty()) return std::nullopt;
    DiskClash clash;
    clash.target = file.path;
    clash.device = file.devices.fileSystem ? written.pathOf(written.base) : file.path;
    clash.fileSystem = written.fileSystem;
    clash.source = source.sourcePath;
    if (written.base == read.base) {
        clash.relation = DiskRelation::SameDevice;
    } else if (const auto below = read.devices.find(written.base); below != read.devices.end()) {
        clash.relation = below->second.link == DeviceLink::Partition ? DiskRelation::PartitionOf
                                                                     : DiskRelation::BuiltOn;
    } else if (written.devices.count(read.base)) {
        clash.relation = DiskRelation::Holds;
    } else {
        clash.relation = DiskRelation::Shares;
        clash.shared = written.pathOf(met);
    }
    return clash;
}

// Returns the folder path is in, textually: "." for a bare name, "/" for a name under it; empty
// at "/" and at ".", where the text gives none.
std::string TextParent(const std::string& path) {
    if (path == "/" || path == "." || path.empty()) return {};
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return WithoutTrailingSlash(path.substr(0, slash));
}

// The identity of path, or for a path that does not exist, that of its nearest existing folder
// and the rest of the path below it.
std::string KeyOf(FileSystem& files, const std::string& path) {
    std::string rest, at = path;
    while (!at.empty() && !files.exists(at)) {
        const auto slash = at.rfind('/');
        rest = (slash == std::string::npos ? at : at.substr(slash + 1)) +
               (rest.empty() ? "" : "/" + rest);
        at = TextParent(at);
    }
    if (at.empty()) return "path:" + path;
    return files.identity(at) + (rest.empty() ? "" : "//" + rest);
}

// Returns the keys of path and of every folder above it, up to the root of the file system: the
// text's own folders first, then, for a relative path, "..", "../.." until the root.
std::vector<std::string> KeysUp(FileSystem& files, const std::string& path) {
    std::vector<std::string> keys;
    if (path.empty()) return keys;
    std::string at = WithoutTrailingSlash(path);
    for (; !at.empty(); at = TextParent(at)) keys.push_back(KeyOf(files, at));
    if (WithoutTrailingSlash(path).front() != '/') {
        std::string up = "..";
        for (int level = 0; level < 256; ++level, up += "/..") {
            const std::string key = files.identity(up);
            if (key == keys.back()) break;  // ".." of the root is the root
            keys.push_back(key);
        }
    }
    return keys;
}

// True when `inner` is `outer` or below it.
bool Within(const std::vector<std::string>& innerUp, const std::string& outer) {
    for (const std::string& key : innerUp)
        if (key == outer) return true;
    return false;
}

}  // namespace

void FindTreeClashes(FileSystem& files, const std::vector<TreePaths>& rows,
                     std::vector<RowConflict>& conflicts) {
    bool anyTree = false;
    for (const TreePaths& r : rows) anyTree = anyTree || r.tree;
    if (!anyTree) return;
    std::vector<std::vector<std::string>> sourceUp, rootUp;
    std::vector<std::string> sourceKey, rootKey;
    for (const TreePaths& r : rows) {
        sourceUp.push_back(KeysUp(files, r.source));
        sourceKey.push_back(sourceUp.back().empty() ? std::string() : sourceUp.back().front());
        const bool rooted = r.tree && !r.root.empty();
        rootUp.push_back(rooted ? KeysUp(files, r.root) : std::vector<std::string>{});
        rootKey.push_back(rooted ? rootUp.back().front() : std::string());
    }
    const auto mark = [&](size_t row, TreeClash::Kind kind, const std::string& other) {
        if (conflicts[row].tree) return;
        conflicts[row].conflicting = true;
        conflicts[row].tree = TreeClash{kind, other};
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        if (!rootKey[r].empty() && Within(rootUp[r], sourceKey[r]))
            mark(r, TreeClash::Kind::TargetInsideSource, rows[r].source);
        for (size_t e = 0; e < r; ++e)
            if (!rootKey[e].empty() && Within(sourceUp[r], rootKey[e]))
                mark(r, TreeClash::Kind::SourceInsideTarget, rows[e].root);
        for (size_t o = 0; o < rows.size(); ++o)
            if (o != r && !rootKey[r].empty() && Within(sourceUp[o], rootKey[r]))
                mark(r, TreeClash::Kind::TargetHoldsSource, rows[o].source);
    }
}

RowFiles RowFilesOf(FileSystem& files, const std::string& source,
                    const std::vector<std::string>& written) {
    RowFiles row{source, files.identity(source), files.devicesRead(source), {}};
    for (const std::string& path : written)
        row.written.push_back({path, files.identity(path), files.devicesWritten(path)});
    return row;
}

std::vector<RowConflict> FindConflicts(const std::vector<RowFiles>& rows, bool append) {
    std::set<std::string> sources;
    for (const RowFiles& row : rows) sources.insert(row.source);
    std::vector<RowConflict> conflicts(rows.size());
    std::set<std::string> earlier;
    std::set<std::pair<std::string, std::string>> earlierRows;  // (source, file written)
    for (size_t row = 0; row < rows.size(); ++row) {
        RowConflict& conflict = conflicts[row];
        for (const WrittenFile& file : rows[row].written) {
            const bool repeated = earlierRows.count({rows[row].source, file.identity}) != 0;
            if (sources.count(file.identity) != 0 || repeated ||
                (!append && earlier.count(file.identity) != 0))
                conflict.conflicting = true;
            // The row's own source first: that is the disk the operator has in mind.
            for (size_t other = 0; other <= rows.size() && !conflict.disk; ++other) {
                const size_t s = other == 0 ? row : other - 1;
                if (other > 0 && s == row) continue;
                conflict.disk = ClashOf(file, rows[s]);
            }
            if (conflict.disk) conflict.conflicting = true;
        }
        for (const WrittenFile& file : rows[row].written) {
            earlier.insert(file.identity);
            earlierRows.insert({rows[row].source, file.identity});
        }
    }
    return conflicts;
}

std::vector<SourceInUse> SourcesInUse(const std::vector<std::string>& sources, FileSystem& files) {
    std::vector<SourceInUse> found;
    std::set<std::string> asked;
    for (const std::string& source : sources) {
        if (!asked.insert(source).second) continue;
        if (std::vector<DeviceUse> uses = files.devicesInUse(source); !uses.empty())
            found.push_back({source, std::move(uses)});
    }
    return found;
}

}  // namespace velmora
