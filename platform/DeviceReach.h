#pragma once
#include <map>
#include <string>
#include <vector>

#include "BlockDevices.h"  // BlockDeviceSources

namespace velmora {

// How a block device stands to the one that a path is about.
enum class DeviceLink {
    Self,       // the device itself
    Partition,  // one of its partitions
    Holder,     // built on it (device mapper, md), or a partition of such a device
    Under,      // the device it is a partition of, or one it is built on
};

// The block devices that writing or reading a path is about, each keyed by its number
// ("MAJ:MIN"), with its kernel name ("sda1") and how it stands to `base`.
struct DeviceReach {
    struct Device {
        std::string name;
        DeviceLink link = DeviceLink::Self;
        int hops = 0;  // steps from `base` through the kernel's tree
    };
    std::string base;         // the device the path is, or that holds its file system; or empty
    bool fileSystem = false;  // the path is a file on a file system mounted from `base`
    std::map<std::string, Device> devices;

    bool empty() const { return devices.empty(); }
    // Returns the device node of the device with this number ("/dev/sda1"), or empty.
    std::string pathOf(const std::string& key) const;
};

// A file system mounted from a block device, or a swap area on one, that is in use.
struct DeviceUse {
    std::string device;      // "/dev/sda1"
    std::string mountPoint;  // where it is mounted; empty for a swap area
};

// The block devices of the system as the kernel describes them in sysfs and mountinfo: which is a
// partition of which, which is built on which. Reading it only reads those files.
class BlockDeviceTree {
public:
    explicit BlockDeviceTree(const BlockDeviceSources& sources = {});

    // Returns what writing the device `key` changes: itself, the devices it is a partition of or
    // built on, recursively, and its partitions and the devices built on it, recursively.
    DeviceReach written(const std::string& key) const;
    // Returns what writing a file changes whose file system has the number `key` (a stat's
    // st_dev): the device it is mounted from and what that device is part of or built on. A
    // number without a device (major 0: btrfs, overlay) is looked up in mountinfo, by the number
    // and else by the longest mount point that holds `path` (absolute, links resolved).
    DeviceReach fileWritten(const std::string& key, const std::string& path) const;
    // Returns what reading the device `key` is about: itself, its partitions and the devices built
    // on it, recursively.
    DeviceReach read(const std::string& key) const;
    // Returns what reading a file is about whose file system has the number `key`: the device it
    // is mounted from alone (found as fileWritten finds it), so that only writing that device, or
    // a device it is part of, changes the file; two files are told apart by their identities.
    DeviceReach fileRead(const std::string& key, const std::string& path) const;
    // Returns the mounted file systems and swap areas on the device `key`, its partitions and the
    // devices built on it.
    std::vector<DeviceUse> uses(const std::string& key) const;

private:
    struct Node {
        std::string key, name, disk;  // `disk`: the whole device of a partition
        std::vector<std::string> partitions, holders, slaves;  // names
        std::string mapperName;                                // a device-mapper device's dm/name
    };
    struct Mount {
        std::string key, point, source;
    };
    const Node* named(const std::string& name) const;
    const Node* numbered(const std::string& key) const;
    // Returns the number of the device a mount source ("/dev/sda2", "/dev/mapper/vg-root") names,
    // or empty.
    std::string sourceKey(const std::string& source) const;
    void addBelow(DeviceReach& reach, const Node& node, bool viaHolder, int hops) const;
    void addAbove(DeviceReach& reach, const Node& node, int hops) const;

    std::map<std::string, Node> nodes_;        // by name
    std::map<std::string, std::string> keys_;  // number -> name
    std::vector<Mount> mounts_;
    std::vector<std::string> swapNames_;
};

// Returns what writing `path` changes: for a block device BlockDeviceTree::written, for a file
// (one about to be made: its folder) BlockDeviceTree::fileWritten; empty for anything else.
DeviceReach DevicesWritten(const std::string& path, const BlockDeviceSources& sources = {});
// Returns what reading `path` is about: for a block device BlockDeviceTree::read, for a regular
// file BlockDeviceTree::fileRead; empty for anything else.
DeviceReach DevicesRead(const std::string& path, const BlockDeviceSources& sources = {});
// Returns, for a block device, its mounted file systems and swap areas and those of its
// partitions and of the devices built on it; empty for anything else.
std::vector<DeviceUse> DevicesInUse(const std::string& path,
                                    const BlockDeviceSources& sources = {});

}  // namespace velmora
