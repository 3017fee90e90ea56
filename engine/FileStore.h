#pragma once
#include <string>

// Where a run keeps the files it writes beside its targets, and how they are saved.
namespace velmora {

// Returns the map of a target: the one the operator named, else TARGET.map beside it. A rescue's
// map is its journal too: a killed run goes on from it.
std::string MapPathOf(const std::string& target, const std::string& named = {});

}  // namespace velmora
