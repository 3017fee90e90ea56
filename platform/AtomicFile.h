#pragma once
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

// Reads the whole file at path into text. Returns 0, or the errno of the failure.
int ReadFileWhole(const std::string& path, std::string& text);

// Writes text over the file at path in place, as a device or a pipe is written: the old contents
// are gone once this starts. A failure to open is at Create, any other at Write.
ReplaceResult WriteFileInPlace(const std::string& path, std::string_view text);

}  // namespace velmora
