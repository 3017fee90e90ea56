#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Conflicts.h"
#include "FakeSysfs.h"
#include "Fakes.h"
#include "RescueRows.h"

namespace velmora {
namespace {

const char* RelationName(DiskRelation r) {
    switch (r) {
        case DiskRelation::SameDevice:
            return "same";
        case DiskRelation::PartitionOf:
            return "partition of";
        case DiskRelation::BuiltOn:
            return "built on";
        case DiskRelation::Holds:
            return "holds";
        case DiskRelation::Shares:
            return "shares";
        case DiskRelation::HoldsSourceFile:
            return "holds source file";
    }
    return "";
}

// Returns "none", or how the clash of a row stands: "RELATION SOURCE [fs DEVICE] [SHARED]".
std::string Describe(const RowConflict& conflict) {
    if (!conflict.disk) return conflict.conflicting ? "by identity" : "none";
    const DiskClash& c = *conflict.disk;
    std::string text = std::string(RelationName(c.relation)) + " " + c.source;
    if (c.fileSystem) text += " fs " + c.device;
    if (!c.shared.empty()) text += " " + c.shared;
    if (!c.sourceDevice.empty()) text += " on " + c.sourceDevice;
    return text;
}

// The rows of the stacked machine of FakeSysfs, made as a run makes them: a source "/dev/NAME"
// is read as that device, a target "/dev/NAME" is written as one, any other target is a file on
// the file system whose number is given.
class StackedRows {
public:
    StackedRows() {
        test::StackedMachine(sys_);
        tree_ = BlockDeviceTree(sys_.sources());
    }
    // A source device and its number, or a file when `key` is empty.
    RowFiles row(const std::string& source, const std::string& key, const std::string& target,
                 const std::string& targetKey) {
        const DeviceReach read = key.empty()                     ? DeviceReach{}
                                 : source.rfind("/dev/", 0) == 0 ? tree_.read(key)
                                                                 : tree_.fileRead(key, source);
        RowFiles row{source, source, read, {}};
        const DeviceReach written = target.rfind("/dev/", 0) == 0
                                        ? tree_.written(targetKey)
                                        : tree_.fileWritten(targetKey, target);
        row.written.push_back({target, target, written});
        return row;
    }

private:
    test::FakeSysfs sys_;
    BlockDeviceTree tree_;
};

TEST(Conflicts, TargetsOnTheDiskOfASourceAreRefusedWithHowTheyStand) {
    StackedRows m;
    const struct {
        const char* what;
        std::string source, sourceKey, target, targetKey;
        std::string expected;
    } cases[] = {
        {"the source device itself", "/dev/loop0", "7:0", "/dev/loop0", "7:0", "same /dev/loop0"},
        {"a partition of the source", "/dev/loop0", "7:0", "/dev/loop0p1", "259:0",
         "partition of /dev/loop0"},
        {"a file on a mounted partition of the source", "/dev/loop0", "7:0", "/mnt/l/disk.img",
         "259:0", "partition of /dev/loop0 fs /dev/loop0p1"},
        {"the disk that holds the source partition", "/dev/sda1", "8:1", "/dev/sda", "8:0",
         "holds /dev/sda1"},
        {"a file on device mapper over a partition of the source", "/dev/sda", "8:0",
         "/home/me/sda.img", "253:0", "built on /dev/sda fs /dev/dm-0"},
        {"the device mapper device built on the source partition", "/dev/sda2", "8:2", "/dev/dm-0",
         "253:0", "built on /dev/sda2"},
        {"the partition under the source device-mapper device", "/dev/dm-0", "253:0", "/dev/sda2",
         "8:2", "holds /dev/dm-0"},
        {"a file on a btrfs on the md array of the source member", "/dev/sdb", "8:16",
         "/data/sdb.img", "0:45", "built on /dev/sdb fs /dev/md0p1"},
        {"another member of the same md array", "/dev/sdb", "8:16", "/dev/sdc", "8:32",
         "shares /dev/sdb /dev/md0"},
        {"the source file system's own device", "/dev/loop0p1", "259:0", "/mnt/l/p1.img", "259:0",
         "same /dev/loop0p1 fs /dev/loop0p1"},
        // Side by side on one disk: writing one partition leaves the other alone.
        {"a file on the first partition, the second the source", "/dev/sda2", "8:2",
         "/boot/sda2.img", "8:1", "none"},
        {"the first partition, the second the source", "/dev/loop0p2", "259:1", "/dev/loop0p1",
         "259:0", "none"},
        {"a file on another disk", "/dev/loop0", "7:0", "/boot/loop0.img", "8:1", "none"},
        {"a disk with nothing in common", "/dev/sda", "8:0", "/dev/sdd", "8:48", "none"},
        // A file source whose file system's device is not known is compared by identity only.
        {"a file source, a target on its disk", "/boot/a.img", "", "/dev/sdd", "8:48", "none"},
        // A file source: writing the device of its file system, or the disk of that device,
        // changes it; the disk's other partition and a file beside it do not.
        {"a file source, the device of its file system", "/mnt/l/a.img", "259:0", "/dev/loop0p1",
         "259:0", "holds source file /mnt/l/a.img on /dev/loop0p1"},
        {"a file source, the disk of its file system's partition", "/mnt/l/a.img", "259:0",
         "/dev/loop0", "7:0", "holds source file /mnt/l/a.img on /dev/loop0p1"},
        {"a file source, the disk's other partition", "/mnt/l/a.img", "259:0", "/dev/loop0p2",
         "259:1", "none"},
        {"a file source, a file beside it", "/mnt/l/a.img", "259:0", "/mnt/l/b.img", "259:0",
         "none"},
        {"a file source on device mapper, the partition under it", "/home/me/a.img", "253:0",
         "/dev/sda2", "8:2", "holds source file /home/me/a.img on /dev/dm-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<RowConflict> conflicts =
            FindConflicts({m.row(c.source, c.sourceKey, c.target, c.targetKey)}, false);
        ASSERT_EQ(conflicts.size(), 1u);
        EXPECT_EQ(Describe(conflicts[0]), c.expected);
        EXPECT_EQ(conflicts[0].conflicting, c.expected != "none");
    }
}

TEST(Conflicts, TheRowsOwnSourceIsNamedFirstThenAnyOtherRowsSource) {
    StackedRows m;
    // The second row reads a file; its target is on the first row's disk.
    const std::vector<RowConflict> conflicts =
        FindConflicts({m.row("/dev/loop0", "7:0", "/boot/loop0.img", "8:1"),
                       m.row("/boot/a.img", "", "/mnt/l/a.img", "259:0"),
                       m.row("/dev/loop0p1", "259:0", "/dev/loop0", "7:0")},
                      false);
    ASSERT_EQ(conflicts.size(), 3u);
    EXPECT_EQ(Describe(conflicts[0]), "none");
    EXPECT_EQ(Describe(conflicts[1]), "partition of /dev/loop0 fs /dev/loop0p1");
    EXPECT_EQ(Describe(conflicts[2]), "holds /dev/loop0p1");
    EXPECT_EQ(conflicts[2].disk->target, "/dev/loop0");
    EXPECT_EQ(conflicts[2].disk->device, "/dev/loop0");
}

// Both runners refuse such a row before anything is opened, tell why, and run the others.
TEST(Conflicts, BothRunnersTellTheClashAndOpenNothingOfTheRow) {
    for (const bool rescue : {false, true}) {
        SCOPED_TRACE(rescue ? "rescue" : "plain copy");
        test::EngineRig rig;
        rig.files.addFile("/dev/sdx", std::string(4096, 'd'));
        rig.files.addFolder("/mnt/x/");
        DeviceReach disk;
        disk.base = "8:0";
        disk.devices = {{"8:0", {"sdx", DeviceLink::Self}},
                        {"8:1", {"sdx1", DeviceLink::Partition}}};
        rig.files.read["/dev/sdx"] = disk;
        DeviceReach onPartition;
        onPartition.base = "8:1";
        onPartition.fileSystem = true;
        onPartition.devices = {{"8:1", {"sdx1", DeviceLink::Self}},
                               {"8:0", {"sdx", DeviceLink::Under}}};
        rig.files.written["/mnt/x/sdx.img"] = onPartition;
        rig.tasks.add("/dev/sdx", "/mnt/x/sdx.img");
        if (rescue) {
            RescueSetup setup;
            RescueRunner(rig.parts(), setup).run();
        } else {
            rig.start();
        }
        EXPECT_EQ(rig.tasks.rows[0].status, "目标错误-与其他任务冲突");
        ASSERT_EQ(rig.tasks.clashes.size(), 1u);
        const DiskClash& c = rig.tasks.clashes[0].second;
        EXPECT_EQ(c.target, "/mnt/x/sdx.img");
        EXPECT_EQ(c.device, "/dev/sdx1");
        EXPECT_TRUE(c.fileSystem);
        EXPECT_EQ(c.source, "/dev/sdx");
        EXPECT_EQ(c.relation, DiskRelation::PartitionOf);
        EXPECT_TRUE(rig.files.reads("/dev/sdx").empty());
        EXPECT_FALSE(rig.files.fileExists("/mnt/x/sdx.img"));
        EXPECT_EQ(rig.files.openCount(), 0);
    }
}

TEST(Conflicts, SourcesInUseAreToldOnceEach) {
    test::FakeFileSystem files;
    files.inUse["/dev/sdx"] = {{"/dev/sdx1", "/mnt/x"}, {"/dev/sdx2", ""}};
    const std::vector<SourceInUse> found =
        SourcesInUse({"/dev/sdx", "/in/a.bin", "/dev/sdx", "/dev/sdy"}, files);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].source, "/dev/sdx");
    ASSERT_EQ(found[0].uses.size(), 2u);
    EXPECT_EQ(found[0].uses[1].device, "/dev/sdx2");
}

}  // namespace
}  // namespace velmora
