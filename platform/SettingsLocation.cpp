#include "SettingsLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Paths.h"

namespace velmora {
namespace {

constexpr const char* SettingsName = "setting.ini";

bool IsAbsolute(const char* path) {
    return path && path[0] == '/';
}

// Returns the user's home folder without a trailing "/" ("" when it cannot be told).
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return WithoutTrailingSlash(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && IsAbsolute(pw->pw_dir))
        return WithoutTrailingSlash(pw->pw_dir);
    return {};
}

// Returns true when exeFolder is the bin folder of an installed copy (a prefix with our menu
// entry in it), as cmake --install or the Debian package lays it out.
bool IsInstalledBinFolder(const std::string& exeFolder) {
    const std::string folder = WithoutTrailingSlash(exeFolder);
    return FileNamePart(folder) == "bin" &&
           FileExists(FolderPart(folder) + "share/applications/com.quenthar.velmora.desktop");
}

}  // namespace

bool ProgramFolderIsUsers(const std::string& exeFolder) {
    return !exeFolder.empty() && ::access(exeFolder.c_str(), W_OK) == 0 &&
           !IsInstalledBinFolder(exeFolder);
}

std::string UserSettingsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base =
        IsAbsolute(config) ? WithoutTrailingSlash(config) : HomeFolder() + "/.config";
    return base + "/velmora/" + SettingsName;
}

std::string SettingsFile(const std::string& exeFolder) {
    const std::string beside = exeFolder + SettingsName;
    if (FileExists(beside) || ProgramFolderIsUsers(exeFolder)) return beside;
    return UserSettingsFile();
}

std::string ProgressFileFolder(const std::string& exeFolder) {
    if (ProgramFolderIsUsers(exeFolder)) return exeFolder;
    const std::string home = HomeFolder();
    return home.empty() ? exeFolder : home + "/";
}

void MakeUserSettingsFolder(const std::string& settingsPath) {
    if (settingsPath != UserSettingsFile()) return;
    // Each missing folder from the top down; one that exists already (or appears meanwhile) is
    // fine, anything else is left for the file's creation to report.
    const std::string folder = FolderPart(settingsPath);
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace velmora
