/*
 * Runs the copy engine on real files in a temporary directory, with the rig's parts kept for all
 * but the file system and the clock. A test fills the rig's tasks and options, calls `start`, then
 * reads the row's status and the files on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "DiskFileSystem.h"
#include "Fakes.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// The engine over real files and the real, unshared file streams.
struct DiskRun {
    EngineRig rig;
    DiskFileSystem disk;
    SystemClock clock;
    void start() {
        EngineParts parts = rig.parts();
        // Filled by position, so the order must follow EngineParts: only the file system and the
        // clock differ from what the rig hands out.
        EngineParts real{parts.run,  parts.tasks, parts.options, parts.view,       parts.pause,
                         parts.host, disk,        clock,         parts.throughput, parts.damage};
        TaskRunner(real).run();
    }
};

TEST(DiskRun, CopiesRealFilesIntoAFolderTarget) {
    TempDir dir;
    const std::string bytes = PatternBytes(1000000);
    ASSERT_TRUE(WriteFileBytes(dir.file("src.bin"), bytes));
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    DiskRun d;
    d.rig.tasks.add(dir.file("src.bin"), dir.file("out") + "/");
    d.start();
    EXPECT_EQ(d.rig.tasks.rows[0].status, "完成");
    EXPECT_EQ(ReadFileBytes(dir.file("out/src.bin")), bytes);
}

TEST(DiskRun, ATargetThatIsItsOwnSourceIsNotOpenedAndTheSourceKeepsEveryByte) {
    TempDir dir;
    const std::string bytes = PatternBytes(300000);
    ASSERT_TRUE(WriteFileBytes(dir.file("src.bin"), bytes));
    ASSERT_EQ(::link(dir.file("src.bin").c_str(), dir.file("hard.bin").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("src.bin").c_str(), dir.file("soft.bin").c_str()), 0);
    for (bool append : {false, true}) {
        // The three names reach the same file as one path, a hard link and a symbolic link, so
        // comparing path text would catch only the first.
        for (const char* name : {"src.bin", "hard.bin", "soft.bin"}) {
            SCOPED_TRACE(std::string(name) + (append ? " append" : " create"));
            // Each case gets a fresh engine, but all six share one source file.
            DiskRun d;
            d.rig.options.values.append = append;
            d.rig.tasks.add(dir.file("src.bin"), dir.file(name));
            d.start();
            EXPECT_EQ(d.rig.tasks.rows[0].status, "目标错误-与其他任务冲突");
            EXPECT_FALSE(d.rig.view.shown);
            EXPECT_EQ(ReadFileBytes(dir.file("src.bin")), bytes);
        }
    }
}

}  // namespace
}  // namespace velmora::test
