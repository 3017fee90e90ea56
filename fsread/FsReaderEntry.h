#pragma once
#include "FsReader.h"

// The one symbol of the module that holds the file-system reader (libvelmora-fsread.so). The
// programs load it only when an image may hold a file system: the library under it brings some
// forty shared libraries, which most runs never need.
extern "C" {
// Returns the module's factory, or nullptr when key is not the key it was built with: a module of
// another build, whose interface may differ from the caller's.
velmora::FsReaderFactory* velmora_fsread_factory(const char* key);
}

namespace velmora {

inline constexpr const char* kFsReaderEntry = "velmora_fsread_factory";
using FsReaderEntry = FsReaderFactory* (*)(const char* key);

}  // namespace velmora
