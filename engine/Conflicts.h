#pragma once
#include <optional>
#include <string>
#include <vector>

#include "EngineInterfaces.h"

namespace velmora {

// A file that a row writes or replaces: its path, its identity (FileSystem::identity, so that
// links and other spellings of one file meet) and the block devices writing it changes.
struct WrittenFile {
    std::string path, identity;
    DeviceReach devices;
};

// The files of one task row.
struct RowFiles {
    std::string sourcePath;
    std::string source;  // its identity
    DeviceReach sourceDevices;
    std::vector<WrittenFile> written;
};

// Returns the files of the row that reads `source` and writes the files `written`, as `files`
// tells them.
RowFiles RowFilesOf(FileSystem& files, const std::string& source,
                    const std::vector<std::string>& written);

// Whether running a row would destroy data, and when it is the disk of a source, how; for a tree
// that meets another, how (TaskList::treeClash).
struct RowConflict {
    bool conflicting = false;
    std::optional<DiskClash> disk;
    std::optional<TreeClash> tree{};
};

// The paths of one row as the tree rules compare them: its source and, for a tree row, the
// folder it is copied into (empty for a file row, or a tree row without a target).
struct TreePaths {
    std::string source, root;
    bool tree = false;
};

// Marks, in `conflicts` (one per row), the rows whose tree meets another: a tree copied into its
// own source tree, a source inside an earlier tree's target, a tree whose target holds another
// row's source. Paths are compared by identity, parent folder by parent folder, so that links
// and other spellings meet; a root that does not exist yet by its nearest existing folder and the
// rest of its path.
void FindTreeClashes(FileSystem& files, const std::vector<TreePaths>& rows,
                     std::vector<RowConflict>& conflicts);

// Returns, for every row, whether running it would destroy data: a file it writes is a source of
// the run (still to be read, or just read), is on a source's disk (the source device, a
// partition of it or one it is part of, a device built on it, or a file system mounted from any
// of them), or is a file that an earlier row writes (just filled). With `append`, rows may add to
// one file one after another, but a row may not repeat an earlier row's source and file: the same
// bytes would be appended twice.
std::vector<RowConflict> FindConflicts(const std::vector<RowFiles>& rows, bool append);

// A source whose file systems or swap areas are in use: what is read of it may change meanwhile.
struct SourceInUse {
    std::string source;
    std::vector<DeviceUse> uses;
};

// Returns the sources, each once and in order, that are block devices with a mounted file system
// or an active swap area on them, their partitions or what is built on them.
std::vector<SourceInUse> SourcesInUse(const std::vector<std::string>& sources, FileSystem& files);

}  // namespace velmora
