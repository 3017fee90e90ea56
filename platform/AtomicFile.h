#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// The step of a replace that failed.
enum class ReplaceStep {
    None,    // it did not fail
    Create,  // making the new file beside the old one
    Write,   // writing the text into it, flushing it to the disk, giving it its name, closing it
    Rename,  // putting it in the old file's place: what stands at the path cannot be replaced
};

// How a replace ended: 0 and None, or the errno of the step that failed.
struct ReplaceResult {
    int error = 0;
    ReplaceStep step = ReplaceStep::None;
    bool failed() const { return error != 0; }
};

// Returns the file that a replace of path writes: the file a symbolic link at path points to,
// else path itself.
std::string ReplacedFile(const std::string& path);

// Replaces the file at path with text so that a crash or a power cut at any moment leaves either
// the old file or the new one, whole. A symbolic link at path stays a link: the file it points to
// is the one replaced. The text goes into a new file in that file's folder (never a file that
// stands there already, so no link to another file is emptied), which keeps the old file's
// permissions and, where we may set it, its owner; it is flushed, renamed over the old file, and
// the rename is flushed with the folder. Where the file system allows, the new file has no name
// until it is complete, so a killed writer leaves nothing behind. A folder at path is not
// replaced (EISDIR at the rename).
ReplaceResult ReplaceFileWhole(const std::string& path, std::string_view text);

// Returns why a replace of path would fail, found without changing anything (the trial file it
// makes beside the file replaced is removed at once): at Create when no new file can be made in
// the folder, at Rename where the system refuses the rename (an append-only folder, an immutable
// or append-only file, a sticky folder where neither the file nor the folder is ours).
ReplaceResult ReplaceBlocked(const std::string& path);

// How a read or a flush of a whole file ended: 0, or the errno and whether the file was opened.
struct FileOutcome {
    int error = 0;
    bool opened = true;
};

// Reads the file at path from its start, handing the bytes to `take` chunk by chunk until it
// returns false or the file ends. A folder is refused at the open (EISDIR).
FileOutcome ReadFileChunks(const std::string& path,
                           const std::function<bool(const char*, size_t)>& take);

// Reads the whole file at path into text. Returns 0, or the errno of the failure.
int ReadFileWhole(const std::string& path, std::string& text);

// Puts the data written to the file at path on the disk (fdatasync reaches every dirty page of
// the file, whichever descriptor wrote it).
FileOutcome FlushFileData(const std::string& path);

// Starts writing the file's dirty data to the disk without waiting for it. Only a hint: a failure
// is met again by the next flush.
void StartWriteback(const std::string& path);

// Writes text over the file at path in place, as a device or a pipe is written: the old contents
// are gone once this starts. A failure to open is at Create, any other at Write.
ReplaceResult WriteFileInPlace(const std::string& path, std::string_view text);

}  // namespace velmora
