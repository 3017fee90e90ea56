/*
 * Exports the C entry that gives callers the reader factory after comparing build keys.
 */
#include <cstring>

#include "FsReaderEntry.h"
#include "TskReader.h"

extern "C" __attribute__((visibility("default"))) velmora::FsReaderFactory* velmora_fsread_factory(
    const char* key) {
    if (!key || std::strcmp(key, VELMORA_FSREAD_KEY) != 0) return nullptr;
    // Made on the first matching call and shared afterwards; callers must not delete it.
    static velmora::TskReaderFactory factory;
    return &factory;
}
