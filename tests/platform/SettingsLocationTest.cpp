#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "Paths.h"
#include "SettingsLocation.h"
#include "TempDir.h"

namespace velmora {
namespace {

using test::TempDir;
using test::WriteFileBytes;

// Sets an environment variable (nothing: unsets it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A scratch home, and a program folder laid out as cmake --install lays it out (prefix/bin beside
// prefix/share/applications with our menu entry) or as a plain folder.
struct Layout {
    TempDir dir;
    std::string home = dir.file("home");
    ScopedEnv homeEnv{"HOME", home};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", std::nullopt};

    std::string plainFolder() {
        ::mkdir(dir.file("unpacked").c_str(), 0755);
        return dir.file("unpacked/");
    }
    std::string installedBin() {
        for (const char* f : {"prefix", "prefix/bin", "prefix/share", "prefix/share/applications"})
            ::mkdir(dir.file(f).c_str(), 0755);
        WriteFileBytes(dir.file("prefix/share/applications/com.quenthar.velmora.desktop"), "");
        return dir.file("prefix/bin/");
    }
};

TEST(SettingsLocation, UserFileFollowsTheXdgRules) {
    Layout l;
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, l.home + "/.config/velmora/setting.ini"},
        {"empty", "", l.home + "/.config/velmora/setting.ini"},
        {"relative, which the rules say to ignore", "conf",
         l.home + "/.config/velmora/setting.ini"},
        {"absolute", "/x/cfg", "/x/cfg/velmora/setting.ini"},
        {"with a trailing slash", "/x/cfg/", "/x/cfg/velmora/setting.ini"},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(UserSettingsFile(), c.expected) << c.name;
    }
}

TEST(SettingsLocation, ProgramRunFromItsOwnFolderKeepsEverythingThere) {
    Layout l;
    const std::string folder = l.plainFolder();
    EXPECT_TRUE(ProgramFolderIsUsers(folder));
    EXPECT_EQ(SettingsFile(folder), folder + "setting.ini");
    EXPECT_EQ(ProgressFileFolder(folder), folder);
}

// Root may write to /usr/bin, but a file left there belongs to no package and outlives it.
TEST(SettingsLocation, InstalledProgramUsesTheUsersFoldersEvenWhenItCouldWriteItsOwn) {
    Layout l;
    const std::string bin = l.installedBin();
    EXPECT_FALSE(ProgramFolderIsUsers(bin));
    EXPECT_EQ(SettingsFile(bin), l.home + "/.config/velmora/setting.ini");
    EXPECT_EQ(ProgressFileFolder(bin), l.home + "/");
    // A setting.ini put beside the installed executable still wins.
    ASSERT_TRUE(WriteFileBytes(bin + "setting.ini", ""));
    EXPECT_EQ(SettingsFile(bin), bin + "setting.ini");
}

TEST(SettingsLocation, FolderTheUserCannotWriteSendsSettingsToTheUsersFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere; the installed-copy test covers it";
    Layout l;
    const std::string folder = l.plainFolder();
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    EXPECT_FALSE(ProgramFolderIsUsers(folder));
    EXPECT_EQ(SettingsFile(folder), l.home + "/.config/velmora/setting.ini");
    EXPECT_EQ(ProgressFileFolder(folder), l.home + "/");
    ::chmod(folder.c_str(), 0755);
}

TEST(SettingsLocation, SavingMakesOnlyTheUsersSettingsFolder) {
    Layout l;
    ::mkdir(l.home.c_str(), 0755);
    // Another path in a missing folder stays missing: saving there must fail as it always did.
    MakeUserSettingsFolder(l.dir.file("elsewhere/velmora/setting.ini"));
    EXPECT_FALSE(FolderExists(l.dir.file("elsewhere")));

    MakeUserSettingsFolder(UserSettingsFile());
    struct stat st {};
    ASSERT_EQ(::stat((l.home + "/.config/velmora").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    MakeUserSettingsFolder(UserSettingsFile());  // already there: nothing to do, no harm
    EXPECT_TRUE(FolderExists(l.home + "/.config/velmora"));
}

}  // namespace
}  // namespace velmora
