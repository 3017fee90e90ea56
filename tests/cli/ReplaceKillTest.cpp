// The one atomic replace, killed at each of its steps: the old file or the new one, whole, where
// a symbolic link points, with the old file's permissions and owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "CliProcess.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Neither id is root's 0, so a new file that merely kept its creator's owner would fail the checks
// below.
constexpr uid_t Owner = 4321;
constexpr gid_t Group = 4322;

// The defaults stand for a path that cannot be read: mode 0 can never equal the 0604 the test
// expects.
struct Seen {
    std::string text;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// stat follows symbolic links, so this describes the file a link points to. The mask drops the
// file type: 0100604 becomes 0604.
Seen SeenAt(const std::string& path) {
    Seen out;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return out;
    out.text = ReadFileBytes(path);
    out.mode = st.st_mode & 07777;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    return out;
}

TEST(ReplaceKill, OldOrNewAtEveryStepThroughALinkWithModeAndOwnerKept) {
    const bool root = ::geteuid() == 0;
    for (const bool throughLink : {false, true}) {
        for (const char* step : {"", "write", "sync", "link", "rename", "renamed"}) {
            const std::string kill = step;
            SCOPED_TRACE((throughLink ? "through a link, " : "") +
                         (kill.empty() ? "not killed" : "killed at " + kill));
            // The new text lives in a folder of its own, so that it is not counted among the
            // strays in dir.
            TempDir dir, texts;
            const std::string real = dir.file("real.map"), link = dir.file("x.map");
            // 300,000 bytes against 17: a cut or mixed file equals neither text, and the size
            // printed on failure tells which it resembles.
            const std::string oldText(300'000, 'o'), newText = "new map\n" + std::string(9, 'n');
            ASSERT_TRUE(WriteFileBytes(real, oldText));
            // A usual umask of 022 would give a new file 0644, so 0604 shows that the mode was
            // carried over.
            ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
            if (root) {
                ASSERT_EQ(::chown(real.c_str(), Owner, Group), 0);
            }
            if (throughLink) {
                ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
            }
            ASSERT_TRUE(WriteFileBytes(texts.file("new"), newText));

            auto env = FaultEnv("/nonexistent", "");
            if (!kill.empty()) env["VELMORA_FAULT_KILL_SAVE"] = kill + ":1";
            const CliResult r = RunCli({throughLink ? link : real, texts.file("new")},
                                       {.env = env, .program = VELMORA_REPLACE_TOOL});
            EXPECT_EQ(r.status, kill.empty() ? 0 : 128 + SIGKILL) << r.err;

            // "renamed" comes after the rename, so the new text is already in place; a kill at any
            // earlier step must leave the old text.
            const bool replaced = kill.empty() || kill == "renamed";
            // Looked up by its real name, since a replaced link would leave this file with the old
            // text.
            const Seen seen = SeenAt(real);
            EXPECT_TRUE(seen.text == (replaced ? newText : oldText))
                << seen.text.size() << " bytes";
            EXPECT_EQ(seen.mode, 0604u);
            if (root) {
                EXPECT_EQ(seen.uid, Owner);
                EXPECT_EQ(seen.gid, Group);
            }
            if (throughLink) {
                EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
            }

            // Only a kill between naming the new file and renaming it leaves it behind, under a
            // hidden name of its own beside the file replaced.
            std::set<std::string> strays;
            for (const auto& entry : fs::directory_iterator(dir.path()))
                strays.insert(entry.path().filename().string());
            strays.erase("real.map");
            // Without a link this name is absent, and erasing it does nothing.
            strays.erase("x.map");
            EXPECT_EQ(strays.size(), kill == "rename" ? 1u : 0u)
                << ::testing::PrintToString(strays);
            // The hidden name derives from real.map even when the tool was given x.map.
            for (const std::string& s : strays) EXPECT_EQ(s.rfind(".real.map.tmp", 0), 0u) << s;
        }
    }
}

}  // namespace
}  // namespace velmora::test
