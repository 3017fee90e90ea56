/*
 * Derives the paths of the files kept beside a target and saves a plain row's map. SavePlainMap
 * checks for a clash with the run's files before it reads or writes anything at path.
 */
#include "FileStore.h"

#include <optional>

#include "AtomicFile.h"
#include "Paths.h"
#include "Tree.h"

namespace velmora {

std::string MapPathOf(const std::string& target, const std::string& named) {
    return named.empty() ? target + ".map" : named;
}

// The slash is dropped first: "/out/tree/" gives "/out/tree.report.txt", beside the tree and not
// inside it.
std::string TreeReportPath(const std::string& target) {
    return WithoutTrailingSlash(target) + ".report.txt";
}

std::string TreeMapsPath(const std::string& target) {
    return WithoutTrailingSlash(target) + ".maps/";
}

PlainMapSave SavePlainMap(const std::string& path, const RowDamage& record,
                          const std::vector<RunRow>& runFiles, std::vector<std::string> comments) {
    if (MapHitsRunFile(path, runFiles)) return {PlainMapSave::HitsRunFile, {}};
    std::optional<MapFile> earlier;
    // Read before saving, since SaveMapText writes to this same path.
    if (std::string text;
        record.range.append && record.range.start > 0 && ReadFileWhole(path, text) == 0)
        earlier = MapOfSource(text, record.range.source);
    MapFile map = RowMapFile(record, earlier ? &*earlier : nullptr, std::move(comments));
    map.origin.source = record.range.source;
    if (std::string why = SaveMapText(path, MapFileText(map)); !why.empty())
        return {PlainMapSave::Failed, std::move(why)};
    return {};
}

}  // namespace velmora
