// What a map records of its source: the same text for one disk under any of its names, another
// for another disk, and a file's real path whatever link names it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "FakeSysfs.h"
#include "MediumIdentity.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(MediumIdentity, OneDiskUnderAnyNameAndFilesByTheirRealPath) {
    test::FakeSysfs sys;
    const std::string root = sys.path("sys");
    // The same disk before and after it came back under another name, and another disk of the
    // same model; a partition of the first; a disk that says nothing of itself.
    sys.device("sdb", {{"device/model", "WDC WD40EFRX    \n"},
                       {"device/serial", "WD-WCC4E1234567\n"},
                       {"sdb1/partition", "1\n"}});
    sys.device("sdc", {{"device/model", "WDC WD40EFRX\n"}, {"device/serial", "WD-WCC4E1234567\n"}});
    sys.device("sdd", {{"device/model", "WDC WD40EFRX\n"}, {"device/serial", "WD-WCC4E7654321\n"}});
    sys.device("vda", {{"size", "100\n"}});
    fs::create_directories(root + "/dev/block");
    const struct {
        const char* node;
        const char* in;
        dev_t dev;
    } nodes[] = {{"sdb", "block/sdb", makedev(8, 16)},
                 {"sdb1", "block/sdb/sdb1", makedev(8, 17)},
                 {"sdc", "block/sdc", makedev(8, 32)},
                 {"sdd", "block/sdd", makedev(8, 48)},
                 {"vda", "block/vda", makedev(252, 0)}};
    for (const auto& n : nodes) {
        fs::create_directory_symlink(root + "/" + n.in, root + "/dev/block/" +
                                                            std::to_string(major(n.dev)) + ":" +
                                                            std::to_string(minor(n.dev)));
        if (::mknod(sys.path(n.node).c_str(), S_IFBLK | 0600, n.dev) != 0)
            GTEST_SKIP() << "device nodes cannot be made here (needs root)";
    }
    const auto id = [&](const char* node) { return MediumIdentity(sys.path(node), root); };

    EXPECT_EQ(id("sdb"), "model WDC WD40EFRX serial WD-WCC4E1234567");
    EXPECT_EQ(id("sdc"), id("sdb"));
    EXPECT_NE(id("sdd"), id("sdb"));
    EXPECT_EQ(id("sdb1"), id("sdb") + " partition 1");
    EXPECT_EQ(id("vda"), "device " + sys.path("vda"));

    const std::string file = sys.path("disc.img"), link = sys.path("link.img");
    test::WriteFileBytes(file, "x");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(MediumIdentity(link, root), "file " + fs::canonical(file).string());
    EXPECT_EQ(MediumIdentity(file, root), MediumIdentity(link, root));
}

}  // namespace
}  // namespace velmora
