#pragma once
#include <cstdint>
#include <string>

namespace velmora {

// Returns true when something exists at path and it is not a folder.
bool FileExists(const std::string& path);
// Returns true when path names an existing folder.
bool FolderExists(const std::string& path);
// Returns true when path names a regular file or a block device: something that has bytes at
// positions and can be read without waiting for a writer.
bool SourceFileExists(const std::string& path);
// What a path names, links followed.
enum class FileKind { Missing, Regular, Folder, BlockDevice, Fifo, CharDevice, Socket, Other };
FileKind KindOf(const std::string& path);
// Returns true when anything stands at path, a symbolic link that leads nowhere included.
bool PathExists(const std::string& path);
// Returns the bytes of a regular file or block device, or -1. Opening never blocks.
int64_t ByteSize(const std::string& path);
// Returns a key that is equal for two paths exactly when they name the same file: device and
// inode where the file exists, else those of its folder and the name, else the absolute path.
// So links and other spellings of one file give one key.
std::string FileIdentity(const std::string& path);
// Returns the part after the last "/" (the whole path when it has none).
std::string FileNamePart(const std::string& path);
// Returns the part up to and including the last "/" (empty when it has none).
std::string FolderPart(const std::string& path);
// Returns path without the slashes that end it ("/" stays).
std::string WithoutTrailingSlash(std::string path);
// Returns true when both paths are the same text, or exist and name the same file through any
// link.
bool SameFile(const std::string& a, const std::string& b);
// Creates a file for writing in the folder of path, under a hidden name that no file held
// before, to be renamed over path once it is written. Returns its descriptor with the name in
// `temp`, or -1 with errno set.
int CreateFileBeside(const std::string& path, std::string& temp);

}  // namespace velmora
