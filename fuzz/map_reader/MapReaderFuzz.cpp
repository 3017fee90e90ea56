// Feeds arbitrary text to the map reader: it must either refuse it with MapError or return a map
// whose blocks cover [0, size) in order, and that map must read back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)velmora::MapOfSource(text, "s");
    velmora::MapFile map;
    try {
        map = velmora::ParseMapFile(text);
    } catch (const velmora::MapError&) {
        return 0;
    }
    int64_t at = 0;
    for (const velmora::MapBlock& b : map.map.blocks()) {
        if (b.pos != at || b.size <= 0) std::abort();
        at = b.pos + b.size;
    }
    const velmora::MapFile back = velmora::ParseMapFile(velmora::MapFileText(map));
    if (back.map.blocks() != map.map.blocks() || back.currentStatus != map.currentStatus ||
        back.filling != map.filling)
        std::abort();
    return 0;
}
