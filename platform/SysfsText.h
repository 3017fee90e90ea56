#pragma once
#include <filesystem>
#include <set>
#include <string>

// The kernel's text files about block devices, as the device list and the device tree read them.
namespace velmora {

// Returns the first line of a small attribute file, trimmed; empty when it cannot be read.
std::string SysfsAttribute(const std::filesystem::path& file);
// Returns a path of mountinfo or swaps as it is: the kernel writes blanks, tabs, new lines and
// backslashes in them as "\ooo" (octal).
std::string MountInfoUnescaped(const std::string& text);
// Returns the device names ("sda2", "dm-1") of the swap areas in a swaps file. A path that is a
// link (/dev/mapper/...) is followed to the node it names, which only reads the folder.
std::set<std::string> SwapAreaNames(const std::string& swaps);

}  // namespace velmora
