#pragma once
#include <string>
#include <string_view>

namespace velmora {

// Replaces the file at path with text so that a crash or a power cut at any moment leaves either
// the old file or the new one, whole. The text goes into a new file in the same folder (never a
// file that stands there already, so no link to another file is emptied), is flushed, renamed
// over path, and the rename is flushed with the folder. Where the file system allows, the new
// file has no name until it is complete, so a killed writer leaves nothing behind. Returns 0, or
// the errno of the step that failed; `renaming` then says whether it was the rename over path.
int ReplaceFileWhole(const std::string& path, std::string_view text, bool* renaming = nullptr);

}  // namespace velmora
