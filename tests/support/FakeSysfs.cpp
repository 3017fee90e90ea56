/*
 * Lays out block devices as small text files in a temporary folder, so that code reading a sysfs
 * tree can be given a made-up machine. Each device becomes files under sys/block, and a failed
 * write throws. StackedMachine fills in one whole machine, whose mount and swap tables name the
 * same devices by number or path.
 */
#include "FakeSysfs.h"

#include <filesystem>
#include <stdexcept>

namespace velmora::test {

void FakeSysfs::device(const std::string& name, const std::map<std::string, std::string>& files) {
    for (const auto& [file, text] : files) write("sys/block/" + name + "/" + file, text);
}

void FakeSysfs::write(const std::string& name, const std::string& text) {
    // The parents come first because a name may hold folders: sda2/holders/dm-0 needs sda2 and
    // holders before the file.
    std::filesystem::create_directories(std::filesystem::path(dir_.file(name)).parent_path());
    if (!WriteFileBytes(dir_.file(name), text)) throw std::runtime_error("cannot write " + name);
}

void StackedMachine(FakeSysfs& sys) {
    sys.device("sda", {{"dev", "8:0\n"},
                       {"size", "1000\n"},
                       {"sda1/partition", "1\n"},
                       {"sda1/dev", "8:1\n"},
                       {"sda2/partition", "2\n"},
                       {"sda2/dev", "8:2\n"},
                       {"sda2/holders/dm-0", ""}});
    // The relation is told from both ends, by holders under sda2 and slaves here; the files are
    // empty, so their names alone carry it.
    sys.device("dm-0", {{"dev", "253:0\n"}, {"dm/name", "vg-root\n"}, {"slaves/sda2", ""}});
    sys.device("sdb", {{"dev", "8:16\n"}, {"holders/md0", ""}});
    sys.device("sdc", {{"dev", "8:32\n"}, {"holders/md0", ""}});
    sys.device("md0", {{"dev", "9:0\n"},
                       {"slaves/sdb", ""},
                       {"slaves/sdc", ""},
                       {"md0p1/partition", "1\n"},
                       {"md0p1/dev", "259:5\n"}});
    sys.device("loop0", {{"dev", "7:0\n"},
                         {"loop/backing_file", "/srv/disk.img\n"},
                         {"loop0p1/partition", "1\n"},
                         {"loop0p1/dev", "259:0\n"},
                         {"loop0p2/partition", "2\n"},
                         {"loop0p2/dev", "259:1\n"}});
    sys.device("sdd", {{"dev", "8:48\n"}});
    // 0:45 matches no dev file above, so only the source path ties /data to md0p1.
    sys.mountInfo(
        "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
        "23 22 8:1 / /boot rw,relatime shared:2 - ext4 /dev/sda1 rw\n"
        "24 22 0:45 / /data rw,relatime shared:3 - btrfs /dev/md0p1 rw\n"
        "25 22 259:0 / /mnt/l rw - ext4 /dev/loop0p1 rw\n"
        "26 22 0:20 / /proc rw - proc proc rw\n");
    sys.swaps(
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
        "/dev/loop0p2                            partition\t8388604\t\t0\t\t-2\n");
}

}  // namespace velmora::test
