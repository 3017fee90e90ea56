#pragma once
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FsFiles.h"

namespace velmora::cli {

// Runs --files or --extract; returns the exit status (0 no file hit, 3 some, 1 nothing could be
// read or, extracting, an entry was not written).
int RunFilesCommand(const CommandLine& cl);

// Returns the lines --files prints for a hit list: each file system, the files hit in it and the
// damage in its structures (with how much of it is not yet tried, when image is given), then a
// summary.
std::string HitListText(const FsHitList& list, const RescuedBytes* image = nullptr);

}  // namespace velmora::cli
