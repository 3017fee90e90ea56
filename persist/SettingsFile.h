#pragma once
#include <string>

#include "EngineInterfaces.h"

namespace velmora {

// Writes the option controls to the settings file at path, replacing it. Throws FileError.
void SaveSettings(const std::string& path, OptionControls& options);

// Applies the settings file at path to the option controls; flags only ever turn options on.
// No file at path: nothing changes. An I/O error: the lines read before it stay applied, then
// FileError is thrown.
void LoadSettings(const std::string& path, OptionControls& options);

}  // namespace velmora
