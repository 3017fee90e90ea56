#pragma once
#include <string>

namespace velmora {

// Returns true when something exists at path and it is not a folder.
bool FileExists(const std::string& path);
// Returns true when path names an existing folder.
bool FolderExists(const std::string& path);
// Returns the part after the last "/" (the whole path when it has none).
std::string FileNamePart(const std::string& path);
// Returns the part up to and including the last "/" (empty when it has none).
std::string FolderPart(const std::string& path);
// Returns true when both paths are the same text, or exist and name the same file through any
// link.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace velmora
