#pragma once
#include <string>
#include <vector>

#include "EngineInterfaces.h"  // FileSystem, FileError

namespace velmora {

// Returns the lines of the file: a line ends at CR; CR and one LF right after it are consumed; a
// lone LF stays in the line; Ctrl-Z (0x1A) ends the file; the last line needs no line end.
// The file is reached through `files`. Throws FileError (platform/FileStream.h) when the file
// cannot be opened or read; with `partial` given, the lines read before a read failure are stored
// there first.
std::vector<std::string> ReadLines(const std::string& path,
                                   std::vector<std::string>* partial = nullptr,
                                   FileSystem& files = DiskFiles());

// Where the lines of a text file end.
enum class LineEnds {
    Cr,        // at CR, as ReadLines: CR and one LF right after it are consumed, a lone LF stays
    CrOrLf,    // at CR, at LF, and at CR LF once: for a file that holds no paths
    CrElseLf,  // as Cr, but a file without any CR ends its lines at LF (written by hand on Linux)
};

// The lines of a text file, and what shows the encoding it is in.
struct TextLines {
    std::vector<std::string> lines;
    bool sawNul = false;  // a NUL byte came before the end of the text: the reading stopped there,
                          // and the last line is the one it cut short
    std::string head;     // the file's first two bytes, fewer in a shorter file
};

// Returns the lines as ReadLines does, with the line ends asked for, up to the first NUL byte:
// no text file of ours holds one, and the rest of such a file (a disc image chosen by mistake)
// is then not read.
TextLines ReadTextLines(const std::string& path, LineEnds ends,
                        std::vector<std::string>* partial = nullptr,
                        FileSystem& files = DiskFiles());

// Replaces the file with the lines, each followed by CR LF. Throws FileError on failure.
// The lines go to a new file in the same folder that then takes the old one's place, so a failed
// save leaves the old file as it was and never a half-written one.
// A symbolic link stays a link, the file it points to replaced; a device or a pipe is written to,
// and so is a file whose folder takes no new file.
void WriteLines(const std::string& path, const std::vector<std::string>& lines,
                FileSystem& files = DiskFiles());

}  // namespace velmora
