#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// One whole device of the system's block device list, as the kernel describes it.
struct BlockDevice {
    std::string name;   // "sdb", "sr0", "nvme0n1", "loop3"
    std::string path;   // "/dev/" + name
    int64_t size = 0;   // bytes
    std::string model;  // vendor and model; for a loop device the file behind it
    bool removable = false;
    bool readOnly = false;
    bool noMedium = false;   // a drive for removable media that holds none: nothing to read
    std::string mountPoint;  // where it or one of its partitions is mounted, or empty
    bool swap = false;       // it or one of its partitions is a swap area

    bool inUse() const { return !mountPoint.empty() || swap; }
};

// Where the device list is read from; tests point these at a tree of their own.
struct BlockDeviceSources {
    std::string sysRoot = "/sys";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
};

// Returns the block devices under sysRoot/block, sorted by name with numbers in numeric order.
// Only reads the kernel's description of them (sysfs and the two proc files): it never opens a
// device node and writes nothing, so it cannot wake a disc or disturb a failing disk. Left out:
// devices of size 0 that take no medium (an idle loop or ram device). A missing or unreadable file
// leaves its field at the default; a missing sysRoot gives an empty list.
std::vector<BlockDevice> ListBlockDevices(const std::string& sysRoot = "/sys",
                                          const std::string& mountInfo = "/proc/self/mountinfo",
                                          const std::string& swaps = "/proc/swaps");

// Returns a size in binary units with one decimal, e.g. "4.0 GiB"; under 1 KiB in bytes, "512 B".
std::string SizeText(int64_t bytes);

}  // namespace velmora
