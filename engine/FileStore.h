#pragma once
#include <string>
#include <vector>

#include "DamageReport.h"
#include "MapFile.h"

// Where a run keeps the files it writes beside its targets, and how they are saved.
namespace velmora {

// Returns the map of a target: the one the operator named, else TARGET.map beside it. A rescue's
// map is its journal too: a killed run goes on from it.
std::string MapPathOf(const std::string& target, const std::string& named = {});

// How saving a plain run's map ended.
struct PlainMapSave {
    enum Outcome {
        Saved,
        HitsRunFile,  // path is a source or target of the run: nothing written
        Failed,       // the map could not be written; `why` says why ("No space left on device")
    } outcome = Saved;
    std::string why;
};

// Saves the map of a plain run's row (its record once the row ended) at path, headed by comments
// and naming the row's source. It never replaces a source or target of `runFiles`. A row that
// appended continues an earlier copy: what that copy found below the row's start is carried over
// from the map at path, when that map is about the same source.
PlainMapSave SavePlainMap(const std::string& path, const RowDamage& record,
                          const std::vector<RunRow>& runFiles, std::vector<std::string> comments);

}  // namespace velmora
