/*
 * Checks which block devices a read or a write of a device or file reaches, and which mounts and
 * swap areas are in use on a device. Two tests fill a fake sysfs with one stacked machine, build a
 * BlockDeviceTree from its sources and query it by "major:minor" key. Text turns each reach into
 * one line, and Sorted brings the expected line into the same order, so the two compare as plain
 * strings. The last test calls the free functions with real paths instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceReach.h"
#include "FakeSysfs.h"

namespace velmora {
namespace {

// Returns the base of a reach and its devices as "name:link", in order of their names.
std::string Text(const DeviceReach& reach) {
    // Indexed by the numeric value of device.link, so the order here must match the order of that
    // enum's values.
    static const char* const links[] = {"self", "partition", "holder", "under"};
    std::vector<std::string> devices;
    for (const auto& [key, device] : reach.devices)
        devices.push_back(device.name + ":" + links[static_cast<int>(device.link)]);
    // Sorting covers the whole "name:link" string, and '1' comes before ':' in ASCII, so
    // "sda1:partition" lands before "sda:self".
    std::sort(devices.begin(), devices.end());
    // A reach with an empty base and no devices becomes " =", which is what the rows expecting
    // none compare with.
    std::string text = reach.base + (reach.fileSystem ? " fs" : "") + " =";
    for (const std::string& d : devices) text += " " + d;
    return text;
}

// Returns "BASE [fs] = DEVICE..." with the devices in order of their names, as Text gives them.
std::string Sorted(const std::string& text) {
    // The text must hold an '=': what stands before it is kept as it is, and only the words after
    // it are sorted.
    const size_t eq = text.find('=');
    std::vector<std::string> devices;
    std::istringstream words(text.substr(eq + 1));
    for (std::string d; words >> d;) devices.push_back(d);
    std::sort(devices.begin(), devices.end());
    std::string out = text.substr(0, eq + 1);
    for (const std::string& d : devices) out += " " + d;
    return out;
}

// One query and the reach expected from it; the devices in expected may stand in any order, since
// Sorted arranges them before the comparison.
struct Case {
    const char* what;
    enum { Written, FileWritten, Read } query;
    std::string key, path;  // path: of the file written
    std::string expected;
};

TEST(DeviceReach, WhatWritingAndReadingReachOnStackedDevices) {
    test::FakeSysfs sys;
    test::StackedMachine(sys);
    const BlockDeviceTree tree(sys.sources());
    const std::vector<Case> cases = {
        {"a whole disk written: itself, its partitions and what is built on them", Case::Written,
         "8:0", "", "8:0 = sda:self sda1:partition sda2:partition dm-0:holder"},
        {"a partition written: itself, its disk, what is built on it", Case::Written, "8:2", "",
         "8:2 = sda:under sda2:self dm-0:holder"},
        {"a device-mapper device written: itself and what it is built on", Case::Written, "253:0",
         "", "253:0 = sda:under sda2:under dm-0:self"},
        {"an md member written: the array and its partition", Case::Written, "8:16", "",
         "8:16 = sdb:self md0:holder md0p1:holder"},
        {"an md partition written: its array and the array's members", Case::Written, "259:5", "",
         "259:5 = md0p1:self sdb:under sdc:under md0:under"},
        {"a loop device with partitions read", Case::Read, "7:0", "",
         "7:0 = loop0:self loop0p1:partition loop0p2:partition"},
        {"a partition read: itself only", Case::Read, "8:1", "", "8:1 = sda1:self"},
        {"a disk read: its partitions and what is built on one", Case::Read, "8:0", "",
         "8:0 = sda:self sda1:partition sda2:partition dm-0:holder"},
        {"an md member read: the array and its partition are about it", Case::Read, "8:32", "",
         "8:32 = sdc:self md0:holder md0p1:holder"},
        {"a file on a partition: the partition and its disk", Case::FileWritten, "8:1",
         "/boot/grub/x", "8:1 fs = sda:under sda1:self"},
        {"a file on device mapper: down to the disk", Case::FileWritten, "253:0", "/home/me/x.img",
         "253:0 fs = sda:under sda2:under dm-0:self"},
        {"a file on btrfs: its number found in mountinfo", Case::FileWritten, "0:45", "/data/x",
         "259:5 fs = md0p1:self sdb:under sdc:under md0:under"},
        {"a file on a btrfs subvolume of another number: the mount that holds its path",
         Case::FileWritten, "0:46", "/data/sub/x",
         "259:5 fs = md0p1:self sdb:under sdc:under md0:under"},
        {"a number of no device and no mount of one: none", Case::FileWritten, "0:20", "/proc/x",
         " ="},
        {"a device the kernel does not list: none", Case::Written, "8:99", "", " ="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only fileWritten takes the path; rows for the other two queries leave it empty.
        const DeviceReach reach = c.query == Case::Written       ? tree.written(c.key)
                                  : c.query == Case::FileWritten ? tree.fileWritten(c.key, c.path)
                                                                 : tree.read(c.key);
        EXPECT_EQ(Text(reach), Sorted(c.expected));
    }
    // Writing partition 8:1 also reaches its disk, so the reach can give a path for 8:0; a number
    // outside the reach gives an empty string.
    EXPECT_EQ(tree.written("8:1").pathOf("8:0"), "/dev/sda");
    EXPECT_EQ(tree.written("8:1").pathOf("9:0"), "");
}

TEST(DeviceReach, FileSystemsAndSwapAreasInUseOnADevice) {
    test::FakeSysfs sys;
    test::StackedMachine(sys);
    const BlockDeviceTree tree(sys.sources());
    // Joins the uses as "device@mountPoint", sorted so that the order of tree.uses does not
    // matter. A use without a mount point is shown as swap. Each entry ends in a space, so the
    // expected strings do too, and no uses give "".
    const auto text = [&](const std::string& key) {
        std::vector<std::string> uses;
        for (const DeviceUse& use : tree.uses(key))
            uses.push_back(use.device + "@" + (use.mountPoint.empty() ? "swap" : use.mountPoint));
        std::sort(uses.begin(), uses.end());
        std::string out;
        for (const std::string& use : uses) out += use + " ";
        return out;
    };
    EXPECT_EQ(text("7:0"), "/dev/loop0p1@/mnt/l /dev/loop0p2@swap ");
    EXPECT_EQ(text("8:0"), "/dev/dm-0@/ /dev/sda1@/boot ");
    // A mount source named by a link (/dev/mapper/...) or a btrfs of number 0:N is found too.
    EXPECT_EQ(text("8:16"), "/dev/md0p1@/data ");
    // Asked about sda2, only the file system on dm-0 built on it counts: /boot on the sibling sda1
    // is left out, though both share the disk 8:0.
    EXPECT_EQ(text("8:2"), "/dev/dm-0@/ ");
    EXPECT_EQ(text("8:48"), "");
}

TEST(DeviceReach, PathsThatAreNoDevicesReachNoneOnTheRealSystem) {
    // A file on a file system of no device (proc) and a character device reach no block device.
    EXPECT_TRUE(DevicesRead("/proc/self/status").empty());
    EXPECT_TRUE(DevicesWritten("/dev/null").empty());
    EXPECT_TRUE(DevicesInUse("/dev/null").empty());
    // A path whose folder does not exist is expected to give an empty result, not an exception.
    EXPECT_TRUE(DevicesWritten("/no/such/folder/file").empty());
}

}  // namespace
}  // namespace velmora
