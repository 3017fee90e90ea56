#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RunOptions.h"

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

    std::optional<int64_t> blockSize;  // --block-size, in bytes
    bool rangeGiven = false;
    int64_t rangeFirst = 1, rangeLast = 0;  // --range; 0: no TO
    std::string rangeTo;                    // its TO as typed, as a progress file records it
    bool append = false;
    std::optional<int> retries;   // --retries
    std::optional<uint8_t> fill;  // --fill
    bool discard = false;
    std::optional<int64_t> subBlockSize;  // --sub-block, in bytes

    std::string settingsPath;  // --settings (empty: the file beside the executable, if any)
    std::string resumePath;    // --resume
    std::string progressPath;  // --progress-file
    bool maps = false;
    bool rescue = false;     // --rescue: copy in passes, good areas first, driven by TARGET.map
    std::string mapPath;     // --map: the one target's map in place of TARGET.map
    bool startOver = false;  // --start-over: rescue into an existing target afresh
    std::optional<int64_t> hangNoticeSeconds;  // --hang-notice
    bool reopenOnError = false;                // --reopen-on-error
    bool usedOnly = false;   // --used-only: with --rescue, a file system's free space is left out
    bool recursive = false;  // -r: a folder among the sources is copied as a whole tree
    // --files IMAGE / --extract IMAGE DEST_DIR: the file systems of a rescue's image, read with
    // its map (mapPath, else IMAGE.map); nothing else of the above applies.
    bool listFiles = false, extract = false;
    std::string image, extractDest;
    bool noScrape = false;   // --no-scrape: a rescue leaves its "/" areas for a later run
    std::optional<int64_t> minReadRate;  // --min-read-rate, bytes a second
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

// Returns the options of a run as the command line sets them over `options` (those of the
// settings file): numbers as given, each ticking its option.
RunOptions WithCommandLine(const CommandLine& cl, RunOptions options);

// Returns the refusal of --maps in a run that leaves unreadable blocks out, `why` naming what
// made it leave them out.
std::string MapsDiscardRefusal(const std::string& why);

// Returns the refusal of a folder source without -r, after the folder's name.
std::string FolderWithoutRecursive();

// Returns why an option of the command line cannot apply to the folder tree `source`, or nothing
// when every option given can.
std::optional<std::string> TreeRefusal(const CommandLine& cl, const std::string& source);

// The text of --help.
std::string UsageText();

}  // namespace velmora::cli
