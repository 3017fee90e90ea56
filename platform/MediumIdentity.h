#pragma once
#include <cstdint>
#include <string>

namespace velmora {

// Returns what the system says a source is, the same text whatever path names it: for a block
// device its disk's model, serial and world-wide name from sysfs (a partition's are its disk's,
// with the partition's number), for a loop device the file behind it, for a file its real path.
// A device the system says nothing of is known by its node's path; something that does not exist
// by the path given.
std::string MediumIdentity(const std::string& path, const std::string& sysRoot = "/sys");

// Returns a 64-bit hash (FNV-1a) of `length` bytes of the file at `pos`. Returns false when they
// cannot all be read. With `direct` the bytes are read past the page cache where the file allows
// it, in whole pages around them: through the cache, a read of a failing disk would also read
// ahead into what may be its bad areas.
bool HashFileBytes(const std::string& path, int64_t pos, int64_t length, uint64_t& hash,
                   bool direct = false);

// Returns the FNV-1a hash of a buffer.
uint64_t HashBytes(const void* data, size_t size);

}  // namespace velmora
