#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "BlockDevices.h"
#include "FakeSysfs.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::vector<BlockDevice> List(const test::FakeSysfs& sys) {
    const BlockDeviceSources s = sys.sources();
    return ListBlockDevices(s.sysRoot, s.mountInfo, s.swaps);
}

struct Expected {
    std::string name;
    int64_t size;
    std::string model;
    bool removable, readOnly, noMedium;
    std::string mountPoint;
    bool swap;
};

TEST(BlockDevices, ReadsEveryKindOfDeviceAndWhetherItIsInUse) {
    test::FakeSysfs sys;
    // A disk with a mounted first partition (its mount point has a blank, written as \040) and an
    // unmounted second one. A second mount of the same partition does not replace the first.
    sys.device("sda", {{"size", "8388608\n"},
                       {"removable", "0\n"},
                       {"ro", "0\n"},
                       {"dev", "8:0\n"},
                       {"device/vendor", "ATA     \n"},
                       {"device/model", "WDC WD40EFRX    \n"},
                       {"sda1/partition", "1\n"},
                       {"sda1/dev", "8:1\n"},
                       {"sda2/partition", "2\n"},
                       {"sda2/dev", "8:2\n"}});
    // A stick mounted whole, without partitions.
    sys.device("sdb", {{"size", "2048\n"},
                       {"removable", "1\n"},
                       {"ro", "0\n"},
                       {"dev", "8:16\n"},
                       {"device/vendor", "Kingston\n"},
                       {"device/model", "DataTraveler\n"}});
    // A swap partition; a folder that is not a partition carries a mounted number, which does
    // not count. A vendor without a model is a bus number, not shown.
    sys.device("sdc", {{"size", "4096\n"},
                       {"dev", "8:32\n"},
                       {"device/vendor", "0x1af4\n"},
                       {"sdc2/partition", "2\n"},
                       {"sdc2/dev", "8:34\n"},
                       {"queue/dev", "8:48\n"}});
    // Loop devices with a file behind them (read-only, and numbered past 9), and idle ones.
    sys.device("loop2", {{"size", "2\n"}, {"ro", "1\n"}, {"loop/backing_file", "/srv/disc.iso\n"}});
    sys.device("loop10", {{"size", "3\n"}, {"loop/backing_file", "/srv/my image.img\n"}});
    sys.device("loop0", {{"size", "0\n"}, {"ro", "0\n"}});
    sys.device("ram0", {{"size", "0\n"}});
    // A disc drive without a disc and one with a disc.
    sys.device("sr0", {{"size", "0\n"},
                       {"removable", "1\n"},
                       {"ro", "0\n"},
                       {"device/type", "5\n"},
                       {"device/vendor", "HL-DT-ST\n"},
                       {"device/model", "DVDRAM GH24NSD1\n"}});
    sys.device("sr1", {{"size", "1400000\n"}, {"removable", "1\n"}, {"ro", "1\n"}});
    // An NVMe disk (a model without a vendor) with its boot partition mounted.
    sys.device("nvme0n1", {{"size", "1000215216\n"},
                           {"dev", "259:0\n"},
                           {"device/model", "Samsung SSD 970 EVO Plus 500GB\n"},
                           {"nvme0n1p1/partition", "1\n"},
                           {"nvme0n1p1/dev", "259:1\n"},
                           {"nvme0n1p2/partition", "2\n"},
                           {"nvme0n1p2/dev", "259:2\n"}});
    // Odd entries: a card with a name in place of a model and no other files; an entry whose size
    // is not a number; one with no files at all.
    sys.device("mmcblk0", {{"size", "62333952"}, {"device/name", "SD64G"}});
    sys.device("vdz", {{"size", "lots\n"}});
    fs::create_directories(sys.path("sys/block/empty"));

    sys.mountInfo(
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "30 27 8:1 / /mnt/my\\040disk rw,relatime - ext4 /dev/sda1 rw\n"
        "31 27 8:1 / /elsewhere rw,relatime - ext4 /dev/sda1 rw\n"
        "32 27 8:16 / /media/usb rw - vfat /dev/sdb rw\n"
        "33 27 8:48 / /not/a/partition rw - ext4 /dev/sdd rw\n"
        "34 27 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
        "garbage\n");
    sys.swaps(
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
        "/dev/sdc2                               partition\t8388604\t\t0\t\t-2\n"
        "/swapfile                               file\t\t1048572\t\t0\t\t-3\n");

    const std::vector<Expected> expected = {
        {"loop2", 1024, "/srv/disc.iso", false, true, false, "", false},
        {"loop10", 1536, "/srv/my image.img", false, false, false, "", false},
        {"mmcblk0", 31914983424, "SD64G", false, false, false, "", false},
        {"nvme0n1", 512110190592, "Samsung SSD 970 EVO Plus 500GB", false, false, false,
         "/boot/efi", false},
        {"sda", 4294967296, "ATA WDC WD40EFRX", false, false, false, "/mnt/my disk", false},
        {"sdb", 1048576, "Kingston DataTraveler", true, false, false, "/media/usb", false},
        {"sdc", 2097152, "", false, false, false, "", true},
        {"sr0", 0, "HL-DT-ST DVDRAM GH24NSD1", true, false, true, "", false},
        {"sr1", 716800000, "", true, true, false, "", false},
    };
    const std::vector<BlockDevice> devices = List(sys);
    ASSERT_EQ(devices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const BlockDevice& d = devices[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.path, "/dev/" + e.name);
        EXPECT_EQ(d.size, e.size);
        EXPECT_EQ(d.model, e.model);
        EXPECT_EQ(d.removable, e.removable);
        EXPECT_EQ(d.readOnly, e.readOnly);
        EXPECT_EQ(d.noMedium, e.noMedium);
        EXPECT_EQ(d.mountPoint, e.mountPoint);
        EXPECT_EQ(d.swap, e.swap);
        EXPECT_EQ(d.inUse(), !e.mountPoint.empty() || e.swap);
    }
}

TEST(BlockDevices, MissingFilesGiveAnEmptyListOrNoMarks) {
    test::FakeSysfs sys;
    EXPECT_TRUE(List(sys).empty());
    // Without mountinfo and swaps the devices are listed, none in use.
    sys.device("sda", {{"size", "8\n"}, {"dev", "8:0\n"}});
    const std::vector<BlockDevice> devices = List(sys);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].size, 4096);
    EXPECT_FALSE(devices[0].inUse());
}

TEST(BlockDevices, SizeTextUsesBinaryUnitsWithOneDecimal) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048575, "1.0 MiB"},  // would round to "1024.0 KiB"
        {4294967296, "4.0 GiB"},
        {512110190592, "476.9 GiB"},
        {int64_t{3} << 40, "3.0 TiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

// This machine's own devices: every one listed is a block device node under /dev.
TEST(BlockDevices, RealDevicesExistAsBlockDeviceNodes) {
    if (!fs::exists("/sys/block")) GTEST_SKIP() << "no /sys/block here";
    const std::vector<BlockDevice> devices = ListBlockDevices();
    for (const BlockDevice& device : devices) {
        struct stat st;
        ASSERT_EQ(::stat(device.path.c_str(), &st), 0) << device.path;
        EXPECT_TRUE(S_ISBLK(st.st_mode)) << device.path;
        EXPECT_EQ(device.noMedium, device.size == 0) << device.path;
    }
    std::cout << devices.size() << " devices listed\n";
}

}  // namespace
}  // namespace velmora
