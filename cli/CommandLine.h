#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::cli {

// Bad input on the command line; the message is one line for the operator.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the command line asks for, checked but not yet applied. Paths are absolute.
struct CommandLine {
    std::vector<std::string> sources;
    std::string dest;  // a folder keeps its trailing "/"
    bool destIsFolder = false;

    std::optional<int> bufferSizePosition;  // --block-size, as the slider position
    bool rangeGiven = false;
    std::string rangeFrom, rangeTo;  // --range, as typed (digits)
    bool append = false;
    std::optional<std::string> retryTimes;  // --retries
    std::optional<std::string> fillByte;    // --fill
    bool discard = false;
    std::optional<int> jiggleSizePosition;  // --sub-block, as the slider position

    std::string settingsPath;  // --settings (empty: the file beside the executable, if any)
    std::string resumePath;    // --resume
    std::string progressPath;  // --progress-file
    bool maps = false;
    bool rescue = false;     // --rescue: copy in passes, good areas first, driven by TARGET.map
    std::string mapPath;     // --map: the one target's map in place of TARGET.map
    bool startOver = false;  // --start-over: rescue into an existing target afresh
    bool help = false;
    bool version = false;
};

// Returns the parsed command line; throws UsageError on bad input. `folderExists` tells whether
// a path names an existing folder (the DEST rules need it); nothing else is looked at.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& cwd,
                             bool (*folderExists)(const std::string&));

// Returns path made absolute against cwd, with "." segments and doubled "/" removed. ".." is kept:
// resolving it without the file system would be wrong across symbolic links.
std::string MakeAbsolute(const std::string& path, const std::string& cwd);

// Returns the refusal of --maps in a run that leaves unreadable blocks out, `why` naming what
// made it leave them out.
std::string MapsDiscardRefusal(const std::string& why);

// The text of --help.
std::string UsageText();

}  // namespace velmora::cli
