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

}  // namespace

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
