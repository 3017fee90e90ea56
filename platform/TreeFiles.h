#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a copy of a folder tree asks of the system: entries as they are (links never followed),
// where a file lies on its medium, and the tree made again with its links, modes and times.
namespace velmora {

// What an entry of a folder is, its links not followed.
enum class EntryKind { File, Folder, Link, Other };  // Other: FIFO, socket, device node

// An entry's status as lstat gives it.
struct EntryStatus {
    EntryKind kind = EntryKind::Other;
    int64_t size = 0;   // bytes of a file; of a link, its text
    uint32_t mode = 0;  // permission bits (07777)
    uint32_t uid = 0, gid = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
    int64_t atimeSec = 0, atimeNsec = 0;
    uint64_t device = 0, inode = 0;
};

// One entry of a folder as listed: its name and, where the listing could read it, its status.
struct FolderEntry {
    std::string name;
    int statusError = 0;  // errno of the lstat that failed; 0: `status` holds
    EntryStatus status;
    int64_t offset = -1;  // of a regular file listed with offsets: PhysicalOffset's answer
};

// Lists the folder at path, "." and ".." left out, each entry's status read without following
// links, and with `offsets` each regular file's place on its medium. Returns 0, or the errno of
// a folder that cannot be opened or read to its end (what was listed before the failure is still
// in `entries`).
int ListFolder(const std::string& path, std::vector<FolderEntry>& entries, bool offsets = false);

// Reads the status of path without following a link; returns 0 or the errno.
int EntryStatusOf(const std::string& path, EntryStatus& status);

// Returns the position on its device of the first byte of the file at path, as FIEMAP reports
// it, or -1 where the file system does not say (or the file has no data yet).
int64_t PhysicalOffset(const std::string& path);

// Reads the text of the link at path; returns 0 or the errno.
int ReadLinkText(const std::string& path, std::string& text);

// Makes the folder at path (its parent must exist); an existing folder is no failure. Returns 0
// or the errno.
int MakeFolder(const std::string& path);

// Makes a link at path holding text, replacing a link that stands there; returns 0 or the errno.
int MakeLink(const std::string& text, const std::string& path);

// Renames the entry at from to to, replacing a file that stands there; returns 0 or the errno.
int RenameEntry(const std::string& from, const std::string& to);

// Gives the entry at path (a link itself, never what it leads to) the permission bits and
// modification and access times of `status`, and, when `owner`, its owner and group. Returns 0
// or the errno of the first step that failed.
int ApplyStatus(const std::string& path, const EntryStatus& status, bool owner);
// The same for a regular file open at fd, whose writes are done (a later write would change its
// time, and could clear its set-user and set-group bits).
int ApplyStatusOpen(int fd, const EntryStatus& status, bool owner);

// Puts everything written to the file system that holds path on its disk; returns 0 or the errno
// (a write-back failure of any file written there since it was opened shows here).
int SyncFileSystem(const std::string& path);

}  // namespace velmora
