#pragma once
#include <cstdint>
#include <string>

namespace velmora {

// Returns a size in binary units with one decimal, e.g. "4.0 GiB"; under 1 KiB in bytes, "512 B".
std::string SizeText(int64_t bytes);

}  // namespace velmora
