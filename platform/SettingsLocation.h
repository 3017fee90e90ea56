#pragma once
#include <string>

// Where the program keeps its settings and where it offers to save progress files. A program run
// from a folder of the user's own (its build folder, an unpacked copy) keeps "setting.ini" beside
// its executable; an installed one keeps it in the user's configuration folder, since its own
// folder belongs to the system.

namespace velmora {

// Returns true when exeFolder (with its trailing "/") is the user's own: writable, and not the
// bin folder of an installation (a prefix holding our menu entry), which stays the system's even
// for root.
bool ProgramFolderIsUsers(const std::string& exeFolder);

// Returns $XDG_CONFIG_HOME/velmora/setting.ini, or ~/.config/velmora/setting.ini when that
// variable is unset, empty or not an absolute path.
std::string UserSettingsFile();

// Returns the settings file of the program whose executable is in exeFolder: the "setting.ini"
// there when one stands there or the folder is the user's own, else UserSettingsFile().
std::string SettingsFile(const std::string& exeFolder);

// Returns the folder (with its trailing "/") in which the progress-file dialog starts: exeFolder
// when it is the user's own, else the user's home.
std::string ProgressFileFolder(const std::string& exeFolder);

// Creates the folders of the per-user settings file (mode 0700) when settingsPath is that file
// and they are missing. Any other path is left alone, so that saving to it fails as it would.
// A folder that cannot be made shows up as the failure to create the file itself.
void MakeUserSettingsFolder(const std::string& settingsPath);

}  // namespace velmora
