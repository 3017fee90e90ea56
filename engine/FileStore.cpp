#include "FileStore.h"

namespace velmora {

std::string MapPathOf(const std::string& target, const std::string& named) {
    return named.empty() ? target + ".map" : named;
}

}  // namespace velmora
