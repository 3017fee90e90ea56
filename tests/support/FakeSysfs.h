#pragma once
#include <map>
#include <string>

#include "BlockDevices.h"
#include "TempDir.h"

namespace velmora::test {

// A made-up kernel description of block devices in a temporary folder: a sysfs tree with a
// mountinfo and a swaps file beside it, for the device list to read in place of the system's.
class FakeSysfs {
public:
    // Writes files of the entry block/<name>, given by paths relative to it ("size",
    // "device/model", "sda1/partition"), replacing any there.
    void device(const std::string& name, const std::map<std::string, std::string>& files);
    void mountInfo(const std::string& text) { write("mountinfo", text); }
    void swaps(const std::string& text) { write("swaps", text); }
    // Returns the full path of a file or folder of the tree ("sys/block/sda").
    std::string path(const std::string& name) const { return dir_.file(name); }
    BlockDeviceSources sources() const {
        return {dir_.file("sys"), dir_.file("mountinfo"), dir_.file("swaps")};
    }

private:
    void write(const std::string& name, const std::string& text);
    TempDir dir_;
};

// Describes a machine whose devices stand on one another, in `sys`:
//   sda (8:0): sda1 (8:1) ext4 on /boot; sda2 (8:2) under the device-mapper device dm-0
//   dm-0 (253:0, "vg-root"): on sda2, mounted on / as /dev/mapper/vg-root
//   sdb (8:16), sdc (8:32): the members of md0 (9:0), whose partition md0p1 (259:5) is a btrfs
//     on /data (numbered 0:45 in mountinfo, as btrfs is)
//   loop0 (7:0): loop0p1 (259:0) ext4 on /mnt/l, loop0p2 (259:1) a swap area
//   sdd (8:48): nothing on it
void StackedMachine(FakeSysfs& sys);

}  // namespace velmora::test
