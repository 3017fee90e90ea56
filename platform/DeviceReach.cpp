/*
 * Works out which block devices a path touches when written or read, and which of them are in use.
 * The three functions at the end stat the path, turn its device number into a "MAJ:MIN" key and
 * ask a BlockDeviceTree built for that call. The constructor takes a snapshot of sysfs, mountinfo
 * and the swap list, and the queries are const walks over it. addBelow follows partitions and
 * holders, addAbove follows slaves and the whole disk. Both record a device before going on from
 * it, so the result set also serves as the list of visited devices.
 */
#include "DeviceReach.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Paths.h"
#include "SysfsText.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Returns the names of the entries of a sysfs folder (holders/, slaves/), or none.
std::vector<std::string> EntryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the walks, and so the links and hops they
    // record, repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the same form as the sysfs "dev" attribute, such as "8:1", so that a stat result can be
// looked up in the tree.
std::string KeyOf(dev_t number) {
    return std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

// The character after the prefix must be a slash: "/mnt" holds "/mnt/a" but not "/mnt2/a". The
// root is handled first, since its own slash already ends the prefix.
bool IsMountPointOf(const std::string& point, const std::string& path) {
    if (point == "/") return true;
    return path == point ||
           (path.size() > point.size() && path.compare(0, point.size(), point) == 0 &&
            path[point.size()] == '/');
}

}  // namespace

std::string DeviceReach::pathOf(const std::string& key) const {
    const auto found = devices.find(key);
    return found == devices.end() ? std::string() : "/dev/" + found->second.name;
}

BlockDeviceTree::BlockDeviceTree(const BlockDeviceSources& sources) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(sources.sysRoot) / "block", error)) {
        const fs::path folder = entry.path();
        Node disk;
        disk.name = folder.filename().string();
        disk.key = SysfsAttribute(folder / "dev");
        disk.holders = EntryNames(folder / "holders");
        disk.slaves = EntryNames(folder / "slaves");
        disk.mapperName = SysfsAttribute(folder / "dm" / "name");
        std::error_code partError;
        for (const auto& part : fs::directory_iterator(folder, partError)) {
            std::error_code e;
            if (part.is_symlink(e) || !part.is_directory(e) ||
                !fs::exists(part.path() / "partition", e))
                continue;
            Node partition;
            partition.name = part.path().filename().string();
            partition.key = SysfsAttribute(part.path() / "dev");
            partition.disk = disk.name;
            partition.holders = EntryNames(part.path() / "holders");
            // Has to come before the move below, which leaves the partition's name unspecified.
            disk.partitions.push_back(partition.name);
            nodes_[partition.name] = std::move(partition);
        }
        std::sort(disk.partitions.begin(), disk.partitions.end());
        nodes_[disk.name] = std::move(disk);
    }
    // Devices without a readable number stay reachable by name but not by number, so looking up an
    // empty key finds nothing. If two names shared a number, the first in name order would keep
    // it.
    for (const auto& [name, node] : nodes_)
        if (!node.key.empty()) keys_.emplace(node.key, name);

    std::ifstream in(sources.mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        // "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS"
        std::istringstream fields(line);
        // Any number of optional fields may stand before the "-", so type and source are found by
        // scanning for it, not by position. A line without the separator is kept with an empty
        // source.
        std::string id, parent, key, root, point, field;
        if (!(fields >> id >> parent >> key >> root >> point)) continue;
        std::string type, source;
        while (fields >> field)
            if (field == "-") {
                fields >> type >> source;
                break;
            }
        mounts_.push_back({key, MountInfoUnescaped(point), MountInfoUnescaped(source)});
    }
    const std::set<std::string> swaps = SwapAreaNames(sources.swaps);
    swapNames_.assign(swaps.begin(), swaps.end());
}

const BlockDeviceTree::Node* BlockDeviceTree::named(const std::string& name) const {
    const auto found = nodes_.find(name);
    return found == nodes_.end() ? nullptr : &found->second;
}

const BlockDeviceTree::Node* BlockDeviceTree::numbered(const std::string& key) const {
    const auto found = keys_.find(key);
    return found == keys_.end() ? nullptr : named(found->second);
}

// Tries the resolved file name as a kernel name first, then as a device-mapper name. If
// "/dev/mapper/vg-root" cannot be resolved, "vg-root" is still matched against each mapperName and
// can give the key of dm-0. Sources outside /dev, such as "tmpfs", give an empty key.
std::string BlockDeviceTree::sourceKey(const std::string& source) const {
    if (source.rfind("/dev/", 0) != 0) return {};
    fs::path node = source;
    // /dev/mapper/NAME and /dev/disk/by-*/ are links to the kernel's node; only the folder is read.
    std::error_code error;
    if (const fs::path target = fs::canonical(node, error); !error) node = target;
    const std::string name = node.filename().string();
    if (const Node* found = named(name)) return found->key;
    for (const auto& [kernelName, candidate] : nodes_)
        if (!candidate.mapperName.empty() && candidate.mapperName == name) return candidate.key;
    return {};
}

void BlockDeviceTree::addBelow(DeviceReach& reach, const Node& node, bool viaHolder,
                               int hops) const {
    // A loop of links cannot occur in the kernel's tree; a made-up one ends here all the same.
    for (const std::string& name : node.partitions)
        if (const Node* part = named(name); part && !reach.devices.count(part->key)) {
            // Once a holder has been crossed, partitions count as Holder too: from sda, a
            // partition of an md device built on sda1 is not a partition of sda.
            reach.devices[part->key] = {
                part->name, viaHolder ? DeviceLink::Holder : DeviceLink::Partition, hops + 1};
            addBelow(reach, *part, viaHolder, hops + 1);
        }
    // Partitions are walked before holders, depth first, and the first route to a device fixes its
    // link and hops, even if a later route is shorter.
    for (const std::string& name : node.holders)
        if (const Node* holder = named(name); holder && !reach.devices.count(holder->key)) {
            reach.devices[holder->key] = {holder->name, DeviceLink::Holder, hops + 1};
            addBelow(reach, *holder, true, hops + 1);
        }
}

// Climbs without ever descending, so siblings stay out: from sda1 it reaches sda but not sda2. For
// md0 built on sda1 and sdb1 it records both partitions at 1 hop and both disks at 2.
void BlockDeviceTree::addAbove(DeviceReach& reach, const Node& node, int hops) const {
    std::vector<std::string> above = node.slaves;
    if (!node.disk.empty()) above.push_back(node.disk);
    for (const std::string& name : above)
        if (const Node* under = named(name); under && !reach.devices.count(under->key)) {
            reach.devices[under->key] = {under->name, DeviceLink::Under, hops + 1};
            addAbove(reach, *under, hops + 1);
        }
}

DeviceReach BlockDeviceTree::written(const std::string& key) const {
    DeviceReach reach;
    const Node* node = numbered(key);
    if (!node) return reach;
    reach.base = key;
    reach.devices[key] = {node->name, DeviceLink::Self};
    // Going down first means that a device reachable both ways keeps its Partition or Holder link,
    // as addAbove skips what is already recorded.
    addBelow(reach, *node, false, 0);
    addAbove(reach, *node, 0);
    return reach;
}

DeviceReach BlockDeviceTree::fileWritten(const std::string& key, const std::string& path) const {
    const Node* node = numbered(key);
    if (!node) {
        // No device of that number: the mount names the device it is made from.
        const Mount* holding = nullptr;
        // A match by number is preferred, as it does not depend on the path. The search by mount
        // point runs when no mount has the number.
        for (const Mount& m : mounts_)
            if (m.key == key) {
                holding = &m;
                break;
            }
        if (!holding)
            for (const Mount& m : mounts_)
                if (IsMountPointOf(m.point, path) &&
                    (!holding || m.point.size() >= holding->point.size()))
                    holding = &m;
        // A source that is no device node, such as "overlay", gives an empty key; the node stays
        // null and the result is empty.
        if (holding) node = numbered(sourceKey(holding->source));
    }
    DeviceReach reach;
    if (!node) return reach;
    reach.base = node->key;
    reach.fileSystem = true;
    reach.devices[node->key] = {node->name, DeviceLink::Self};
    // Nothing below is added: writing a file changes the device that holds its file system and
    // what lies under that, not devices built on it.
    addAbove(reach, *node, 0);
    return reach;
}

DeviceReach BlockDeviceTree::fileRead(const std::string& key, const std::string& path) const {
    DeviceReach reach = fileWritten(key, path);
    // An empty reach has no entry for its base, and the at() below would throw.
    if (reach.empty()) return reach;
    // Copied out because the next statement replaces the whole map; base and fileSystem stay as
    // fileWritten set them.
    const DeviceReach::Device own = reach.devices.at(reach.base);
    reach.devices = {{reach.base, own}};
    return reach;
}

DeviceReach BlockDeviceTree::read(const std::string& key) const {
    DeviceReach reach;
    const Node* node = numbered(key);
    if (!node) return reach;
    reach.base = key;
    reach.devices[key] = {node->name, DeviceLink::Self};
    addBelow(reach, *node, false, 0);
    return reach;
}

// A device can appear twice, once for its first mount and once as a swap area. The range-for binds
// to a member of the temporary that read() returns, which keeps it alive for the loop; going
// through a function that returns a reference to that map would not.
std::vector<DeviceUse> BlockDeviceTree::uses(const std::string& key) const {
    std::vector<DeviceUse> found;
    for (const auto& [number, device] : read(key).devices) {
        const std::string path = "/dev/" + device.name;
        // The first mount of each device is enough to name it; a bind mount repeats it.
        for (const Mount& m : mounts_)
            if (m.key == number || sourceKey(m.source) == number) {
                found.push_back({path, m.point});
                break;
            }
        if (std::count(swapNames_.begin(), swapNames_.end(), device.name))
            found.push_back({path, ""});
    }
    return found;
}

DeviceReach DevicesWritten(const std::string& path, const BlockDeviceSources& sources) {
    struct stat st;
    std::string where = path;
    // For a new file "out.img" without a folder part, the current folder stands in. If the folder
    // does not exist either, the result is empty.
    if (::stat(path.c_str(), &st) != 0) {
        // A file about to be made is written where its folder's file system is.
        where = FolderPart(path).empty() ? "." : FolderPart(path);
        if (::stat(where.c_str(), &st) != 0) return {};
    }
    // st_rdev is the number of the device that the node stands for; st_dev, used for files below,
    // is that of the file system holding the file. Swapping them would look up the file system
    // under /dev.
    if (S_ISBLK(st.st_mode)) return BlockDeviceTree(sources).written(KeyOf(st.st_rdev));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {};
    std::error_code error;
    // fileWritten compares this text with mount points, so links and relative parts have to be
    // resolved first.
    const fs::path full = fs::weakly_canonical(fs::absolute(where, error), error);
    return BlockDeviceTree(sources).fileWritten(KeyOf(st.st_dev), full.string());
}

DeviceReach DevicesRead(const std::string& path, const BlockDeviceSources& sources) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) return BlockDeviceTree(sources).read(KeyOf(st.st_rdev));
    // Unlike DevicesWritten, this leaves out folders, which there stand for a file about to be
    // made.
    if (!S_ISREG(st.st_mode)) return {};
    std::error_code error;
    const fs::path full = fs::weakly_canonical(fs::absolute(path, error), error);
    return BlockDeviceTree(sources).fileRead(KeyOf(st.st_dev), full.string());
}

std::vector<DeviceUse> DevicesInUse(const std::string& path, const BlockDeviceSources& sources) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    return BlockDeviceTree(sources).uses(KeyOf(st.st_rdev));
}

}  // namespace velmora
