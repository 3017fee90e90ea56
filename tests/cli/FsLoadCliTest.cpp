// velmora-cli maps the file-system library only for an image that may hold a file system, as
// the dynamic loader itself reports (LD_DEBUG=files); and a copy of the program whose module
// cannot be loaded says so in one line, ends --files with 1 and rescues in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "CliProcess.h"
#include "FsImages.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

constexpr int64_t kDisk = 16 << 20;  // past the start the rescue reads before it plans
const std::string kBad = "9437184+8192:bad";

// The block lines of a map, below its "pos size status" heading.
std::string Blocks(const std::string& map) {
    const std::string text = ReadFileBytes(map);
    const size_t at = text.find("status\n");
    return at == std::string::npos ? "" : text.substr(at);
}

class FsLoadCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            MakeTree(dir.file("tree"), {{"a.txt", "hello\n"}, {"b.bin", PatternBytes(70000)}}));
        const std::string failed = MakeExt4(ext4, dir.file("tree"), kDisk, 4096);
        if (!failed.empty()) GTEST_SKIP() << failed;
        ASSERT_TRUE(WriteFileBytes(noise, PatternBytes(kDisk, 3)));
        for (const std::string& image : {ext4, noise})
            ASSERT_TRUE(WriteFileBytes(image + ".map", MapText(kDisk, {})));
    }
    // Runs velmora-cli with the dynamic loader telling which files it maps.
    CliResult traced(const std::vector<std::string>& args,
                     std::map<std::string, std::string> env = {}) {
        env["LD_DEBUG"] = "files";
        return RunCli(args, {.env = env});
    }
    static bool mapsTheLibrary(const CliResult& r) {
        return r.err.find("file=libtsk") != std::string::npos &&
               r.err.find("libvelmora-fsread.so") != std::string::npos;
    }

    TempDir dir;
    const std::string ext4 = dir.file("ext4.img"), noise = dir.file("noise.img");
};

TEST_F(FsLoadCliTest, TheLibraryIsMappedOnlyForAnImageThatMayHoldAFileSystem) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string faulty;  // the file whose reads fail in kBad
        int status;
        bool maps;
    } cases[] = {
        {"--version", {"--version"}, "", 0, false},
        {"a plain copy of a file system", {ext4, dir.file("copy")}, "", 0, false},
        {"--files of noise", {"--files", noise}, "", 1, false},
        {"a rescue of noise", {"--rescue", noise, dir.file("noise-out")}, noise, 3, false},
        {"--files of ext4", {"--files", ext4}, "", 0, true},
        {"a rescue of ext4", {"--rescue", ext4, dir.file("ext4-out")}, ext4, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = traced(c.args, c.faulty.empty() ? std::map<std::string, std::string>{}
                                                            : FaultEnv(c.faulty, kBad));
        EXPECT_EQ(r.status, c.status)
            << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 400));
        EXPECT_EQ(mapsTheLibrary(r), c.maps);
    }
    // The noise's reason is the reader's own.
    const CliResult r = RunCli({"--files", noise});
    EXPECT_EQ(r.err, "velmora-cli: cannot read the files of " + noise +
                         ": no file system or partition table found on the image\n");
}

TEST_F(FsLoadCliTest, AModuleThatCannotBeLoadedEndsFilesWithOneLineAndTheRescueGoesOn) {
    // A copy of the program outside the build tree looks for the installed module beside it.
    const std::string program = dir.file("bin/velmora-cli");
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::copy_file(VELMORA_CLI, program);
    const std::string module = dir.file(std::string("bin/") + VELMORA_FSREAD_INSTALLED);
    const std::string cannot = "cannot load the file-system reader: " + module;

    const CliResult files = RunCli({"--files", ext4}, {.program = program});
    EXPECT_EQ(files.status, 1);
    EXPECT_EQ(files.err, "velmora-cli: cannot read the files of " + ext4 + ": " + cannot +
                             ": cannot open shared object file: No such file or directory\n");

    // The rescue reads in order what it would have planned, to the same image and map.
    const CliResult planned =
        RunCli({"--rescue", ext4, dir.file("planned")}, {.env = FaultEnv(ext4, kBad)});
    const CliResult inOrder = RunCli({"--rescue", ext4, dir.file("in-order")},
                                     {.env = FaultEnv(ext4, kBad), .program = program});
    EXPECT_EQ(planned.status, 3);
    EXPECT_EQ(inOrder.status, 3);
    EXPECT_EQ(planned.err.find(cannot), std::string::npos);
    EXPECT_NE(inOrder.err.find("velmora-cli: " + cannot), std::string::npos) << inOrder.err;
    EXPECT_EQ(ReadFileBytes(dir.file("in-order")), ReadFileBytes(dir.file("planned")));
    EXPECT_EQ(Blocks(dir.file("in-order.map")), Blocks(dir.file("planned.map")));

    // Something in the module's place that is no module: told, never called.
    std::filesystem::create_directories(std::filesystem::path(module).parent_path());
    ASSERT_TRUE(WriteFileBytes(module, "not a module\n"));
    const CliResult junk = RunCli({"--files", ext4}, {.program = program});
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(
        junk.err.rfind("velmora-cli: cannot read the files of " + ext4 + ": " + cannot + ": ", 0),
        0u)
        << junk.err;

    // The module in its installed place beside the copy: it reads the file system.
    std::filesystem::copy_file(VELMORA_FSREAD_BUILT, module,
                               std::filesystem::copy_options::overwrite_existing);
    const CliResult installed = RunCli({"--files", ext4}, {.program = program});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out.rfind("file system 1: ext4 at byte 0", 0), 0u) << installed.out;
}

}  // namespace
}  // namespace velmora::test
