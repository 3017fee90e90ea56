/*
 * Turns the arguments of velmora-cli into a CommandLine, lays that over a set of run options, and
 * words the refusals and the help text. ParseCommandLine checks each value as it meets it, then
 * the options against each other, and last sorts the file names into sources and destination.
 * Lines with --files or --extract branch off to FilesCommandLine before the checks between
 * options. What cannot be accepted is thrown as a UsageError, while TreeRefusal returns its text,
 * as it judges one folder source at a time. The disk is asked only through the folderExists
 * callback.
 */
#include "CommandLine.h"

#include <charconv>
#include <cstdint>

namespace velmora::cli {
namespace {

// Returns the value of a decimal number made of digits only, or nothing.
std::optional<int64_t> Decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // std::from_chars takes a leading minus, so without this loop "-5" would come back as a
    // negative number. The callers for --fill, --retries and --range have no lower bound of their
    // own and rely on a result of 0 or more.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for int64_t is reported as an error and gives nothing:
    // 9223372036854775807 is the largest that passes. Leading zeros are accepted, so "007" gives
    // 7.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Returns a power of two within [low, high], or nothing.
std::optional<int64_t> PowerOfTwo(const std::string& text, int64_t low, int64_t high) {
    const auto value = Decimal(text);
    // A power of two has a single bit set, and taking away 1 clears it and sets those below: 8 & 7
    // is 0, but 6 & 5 is 4, so 6 is refused. Zero would pass this bit test, so `low` has to be at
    // least 1, as it is in both calls.
    if (!value || *value < low || *value > high || (*value & (*value - 1)) != 0)
        return std::nullopt;
    return value;
}

// The options that need a value, either after "=" or as the next argument. A new option goes into
// this list or into IsFlag, and also into the chain of branches in ParseCommandLine. In neither
// list it is an unknown option; in a list but without a branch it would be accepted and do
// nothing.
bool TakesValue(const std::string& name) {
    return name == "--block-size" || name == "--range" || name == "--retries" || name == "--fill" ||
           name == "--sub-block" || name == "--settings" || name == "--resume" ||
           name == "--progress-file" || name == "--map" || name == "--hang-notice" ||
           name == "--min-read-rate";
}

// The options that stand alone. Names are compared whole, so short ones cannot be joined: "-rh" is
// an unknown option, not -r and -h.
bool IsFlag(const std::string& name) {
    return name == "--append" || name == "--discard" || name == "--maps" || name == "--rescue" ||
           name == "--start-over" || name == "--help" || name == "-h" || name == "--version" ||
           name == "-r" || name == "--recursive" || name == "--files" || name == "--extract" ||
           name == "--reopen-on-error" || name == "--no-scrape" || name == "--used-only";
}

std::string PathValue(const std::string& option, const std::string& value, const std::string& cwd) {
    // MakeAbsolute would turn an empty name into the current folder, so it is refused first. Paths
    // stored through here are thus never empty, and the parser can take an empty path field to
    // mean that the option was not given.
    if (value.empty()) throw UsageError(option + " needs a file name");
    return MakeAbsolute(value, cwd);
}

// Returns the command line of --files or --extract: they read an image, and of the options only
// --map (and, extracting, --fill) mean anything to them.
CommandLine FilesCommandLine(CommandLine cl, const std::vector<std::string>& positional,
                             const std::string& cwd) {
    const std::string option = cl.extract ? "--extract" : "--files";
    // `option` names --extract when both were given, so this has to come before the messages built
    // from it.
    if (cl.listFiles && cl.extract) throw UsageError("--files and --extract exclude each other");
    // --fill is foreign to --files, which writes nothing, but belongs to --extract, which needs a
    // byte for what was not rescued.
    const bool other = cl.blockSize || cl.rangeGiven || cl.append || cl.retries || cl.discard ||
                       cl.subBlockSize || !cl.settingsPath.empty() || !cl.resumePath.empty() ||
                       !cl.progressPath.empty() || cl.maps || cl.rescue || cl.startOver ||
                       cl.recursive || cl.usedOnly || (cl.fill && !cl.extract);
    if (other)
        throw UsageError(option + " takes only --map" + (cl.extract ? " and --fill" : "") +
                         " besides its " + (cl.extract ? "IMAGE and DEST_DIR" : "IMAGE"));
    const size_t wanted = cl.extract ? 2 : 1;
    if (positional.size() != wanted)
        throw UsageError(option + (cl.extract ? " takes IMAGE DEST_DIR" : " takes one IMAGE"));
    // Checked before the paths are made absolute, since an empty one would become the current
    // folder.
    for (const std::string& p : positional)
        if (p.empty()) throw UsageError("an empty file name was given");
    cl.image = MakeAbsolute(positional[0], cwd);
    if (cl.extract) cl.extractDest = MakeAbsolute(positional[1], cwd);
    // Without --map the map is looked for beside the image: "/data/disk.img" gives
    // "/data/disk.img.map".
    if (cl.mapPath.empty()) cl.mapPath = cl.image + ".map";
    return cl;
}

}  // namespace

// Takes the options by value and returns them with the command line laid over them. The first
// group of fields changes only where an option was given, so the rest of `o` stands. The rescue
// fields further down are set in every case, whatever `o` held.
RunOptions WithCommandLine(const CommandLine& cl, RunOptions o) {
    if (cl.blockSize) o.blockSize = *cl.blockSize;
    if (cl.rangeGiven) {
        // The three fields are replaced together, so a FROM of the command line is never paired
        // with a TO from `o`. "--range 100" gives first 100 and last 0, where 0 stands for a
        // missing TO.
        o.range = true;
        o.rangeFirst = cl.rangeFirst;
        o.rangeLast = cl.rangeLast;
    }
    // The command line can only switch appending on; without --append the value in `o` is kept.
    if (cl.append) o.append = true;
    if (cl.retries) {
        // "--retries 0" is an option given, not one left out: it sets the count to 0 and so
        // overrides a larger count in `o`.
        o.retry = true;
        o.retryCount = *cl.retries;
    }
    if (cl.fill) {
        o.badBytes = BadBytes::Fill;
        o.fillByte = *cl.fill;
    }
    // ParseCommandLine refuses --fill together with --discard, so at most one of these two steps
    // applies. With neither, the choice in `o` stands.
    if (cl.discard) o.badBytes = BadBytes::Drop;
    if (cl.subBlockSize) {
        o.subBlocks = true;
        o.subBlockSize = *cl.subBlockSize;
    }
    // Only --rescue rescues, reading and retrying as its own options say: the settings file's
    // rescue box, sub-block size and retry count are the windows' and a plain copy's.
    o.rescue = cl.rescue;
    o.sectorSize = cl.subBlockSize.value_or(512);
    // Keeps "--sub-block 512" apart from no --sub-block at all, as both give a sector size of 512.
    o.sectorAsked = cl.subBlockSize.has_value();
    // The same --retries number serves twice: as read attempts per block in a plain copy, above,
    // and as passes over the bad sectors in a rescue, here. Left out, it means no such pass, even
    // when `o` has a retry count.
    o.retryPasses = cl.retries.value_or(0);
    // Seconds become milliseconds. The parser allows at most 86400, so the product is at most
    // 86,400,000.
    if (cl.hangNoticeSeconds) o.hangNoticeMs = *cl.hangNoticeSeconds * 1000;
    o.reopenOnError = cl.reopenOnError;
    o.scrape = !cl.noScrape;
    // -1 stands for an option not given, because 0 is a value of its own that switches the limit
    // off.
    o.minReadRate = cl.minReadRate.value_or(-1);
    o.usedOnly = cl.rescue && cl.usedOnly;
    return o;
}

// `why` names what clashes with --maps and is set into the sentence as it stands; ParseCommandLine
// passes "--discard".
std::string MapsDiscardRefusal(const std::string& why) {
    return "--maps cannot be combined with " + why +
           ": a map in source positions does not describe a target that leaves out the "
           "unreadable blocks";
}

// Works on the text alone and never looks at the disk. With cwd "/data", the path "a//./b/" is
// joined to "/data/a//./b/" and comes out as "/data/a/b/". A ".." is kept as it is, because after
// a symbolic link it may lead to a folder other than the one the text suggests.
std::string MakeAbsolute(const std::string& path, const std::string& cwd) {
    const std::string joined = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
    std::string out;
    out.reserve(joined.size());
    size_t i = 0;
    while (i < joined.size()) {
        const size_t next = joined.find('/', i);
        const size_t end = next == std::string::npos ? joined.size() : next;
        const std::string segment = joined.substr(i, end - i);
        // Doubled slashes and a leading one give empty segments, which are dropped along with ".".
        // Each segment kept brings its own slash in front, so the result starts with "/" and has
        // none at its end yet.
        if (!segment.empty() && segment != ".") out += "/" + segment;
        i = end + 1;
    }
    // A slash or "/." at the end says that a folder is meant. ParseCommandLine reads this from the
    // last character of DEST, so it must survive the clean-up. `joined` holds at least one slash,
    // so back() has a character to return.
    const bool trailing = joined.back() == '/' || joined.ends_with("/.") || joined == ".";
    // The root leaves no segment at all and would otherwise come out as an empty string.
    if (out.empty() || trailing) out += "/";
    return out;
}

// `args` must not include the program's name, as the first entry is already read as an option or a
// file name. `cwd` is what relative paths are joined to. `folderExists` is called for DEST alone.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& cwd,
                             bool (*folderExists)(const std::string&)) {
    CommandLine cl;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as file names. The empty one is not passed over:
        // it is refused once the options have been read.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        // After a bare "--" every argument is a file name, which lets names that begin with "-" be
        // given.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        // Split at the first "=", so "--map=a=b" gives the value "a=b". Only long options are
        // split: "-r=x" stays whole and is refused as unknown.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (IsFlag(name)) {
            if (inlineValue) throw UsageError("option " + name + " takes no value");
        } else if (TakesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
                // The next argument is taken whatever it looks like, and the loop does not see it
                // again. In "--fill --discard" the value is "--discard", which is then refused as
                // a byte.
                value = args[++i];
            }
        } else {
            throw UsageError("unknown option " + name);
        }

        if (name == "--help" || name == "-h") {
            // Returns at once: later arguments are not read, the checks between options do not run
            // and no file name is required. A mistake earlier in the line is still reported
            // instead.
            cl.help = true;
            return cl;
        }
        if (name == "--version") {
            cl.version = true;
            return cl;
        }
        if (name == "--append") {
            cl.append = true;
        } else if (name == "--discard") {
            cl.discard = true;
        } else if (name == "--maps") {
            cl.maps = true;
        } else if (name == "--rescue") {
            cl.rescue = true;
        } else if (name == "--start-over") {
            cl.startOver = true;
        } else if (name == "--reopen-on-error") {
            cl.reopenOnError = true;
        } else if (name == "--no-scrape") {
            cl.noScrape = true;
        } else if (name == "--min-read-rate") {
            // Zero has to be kept as a value given, since it switches the limit off; only text
            // that is no number is refused.
            cl.minReadRate = Decimal(value);
            if (!cl.minReadRate)
                throw UsageError("--min-read-rate takes bytes a second (0: off), not \"" + value +
                                 "\"");
        } else if (name == "--used-only") {
            cl.usedOnly = true;
        } else if (name == "-r" || name == "--recursive") {
            cl.recursive = true;
        } else if (name == "--files") {
            cl.listFiles = true;
        } else if (name == "--extract") {
            cl.extract = true;
        } else if (name == "--map") {
            if (!cl.mapPath.empty()) throw UsageError("--map may be given only once");
            cl.mapPath = PathValue(name, value, cwd);
        } else if (name == "--block-size") {
            // The bounds are in KiB, while blockSize holds bytes: "256" is stored as 262144.
            const auto kib = PowerOfTwo(value, 2, 4096);
            if (!kib)
                throw UsageError("--block-size takes a power of two from 2 to 4096 (KiB), not \"" +
                                 value + "\"");
            cl.blockSize = *kib * 1024;
        } else if (name == "--sub-block") {
            // Unlike --block-size this is in bytes already and is stored without scaling.
            cl.subBlockSize = PowerOfTwo(value, 1, 1024);
            if (!cl.subBlockSize)
                throw UsageError("--sub-block takes a power of two from 1 to 1024 (bytes), not \"" +
                                 value + "\"");
        } else if (name == "--fill") {
            const auto byte = Decimal(value);
            if (!byte || *byte > 255)
                throw UsageError("--fill takes a byte value from 0 to 255, not \"" + value + "\"");
            // The check above limits the value to 255, so the cast loses nothing.
            cl.fill = static_cast<uint8_t>(*byte);
        } else if (name == "--retries") {
            const auto count = Decimal(value);
            if (!count || *count > 999)
                throw UsageError("--retries takes a number of read attempts from 0 to 999, not \"" +
                                 value + "\"");
            cl.retries = static_cast<int>(*count);
        } else if (name == "--hang-notice") {
            const auto seconds = Decimal(value);
            // Zero is refused here, unlike for --retries and --min-read-rate. The upper limit is
            // one day.
            if (!seconds || *seconds < 1 || *seconds > 86'400)
                throw UsageError("--hang-notice takes seconds from 1 to 86400, not \"" + value +
                                 "\"");
            cl.hangNoticeSeconds = *seconds;
        } else if (name == "--range") {
            // "100:200" gives 100 and 200; "100" and "100:" both leave rangeTo empty and give a
            // last position of 0. ":200" is refused, as FROM may not be missing. Without a colon,
            // substr(0, npos) takes the whole value as FROM.
            const auto colon = value.find(':');
            cl.rangeTo = colon == std::string::npos ? "" : value.substr(colon + 1);
            const auto from = Decimal(value.substr(0, colon));
            const auto to = cl.rangeTo.empty() ? std::optional<int64_t>(0) : Decimal(cl.rangeTo);
            if (!from || !to)
                throw UsageError("--range takes FROM[:TO], 1-based byte positions, not \"" + value +
                                 "\"");
            // The order of the two and the size of the file are not checked here: "200:100"
            // passes, and a TO smaller than FROM means the last byte, as the help text says.
            cl.rangeFirst = *from;
            cl.rangeLast = *to;
            cl.rangeGiven = true;
        } else if (name == "--settings") {
            cl.settingsPath = PathValue(name, value, cwd);
        } else if (name == "--resume") {
            if (!cl.resumePath.empty()) throw UsageError("--resume may be given only once");
            cl.resumePath = PathValue(name, value, cwd);
        } else if (name == "--progress-file") {
            cl.progressPath = PathValue(name, value, cwd);
        }
    }

    // Has to come before the checks below, which would refuse a valid line: --files takes a single
    // file name, and both modes take --map without --rescue or --maps.
    if (cl.listFiles || cl.extract) return FilesCommandLine(std::move(cl), positional, cwd);
    if (cl.fill && cl.discard) throw UsageError("--fill and --discard exclude each other");
    // A map gives every byte its source position; a target that leaves blocks out holds the
    // bytes after a gap earlier than that, so the map would describe another file.
    if (cl.maps && cl.discard && !cl.rescue) throw UsageError(MapsDiscardRefusal("--discard"));
    if (cl.rescue) {
        // The map beside the target is the rescue's own record of what is done: a block left out
        // or appended would break the one-to-one positions it relies on.
        RunOptions asked;
        // Just enough options for RescueConflicts to judge by. They come from the command line
        // alone, as nothing of a settings file is known at this point.
        asked.rescue = true;
        asked.badBytes = cl.discard ? BadBytes::Drop : BadBytes::Fill;
        asked.append = cl.append;
        // Only the first conflict is named, so a line with both --discard and --append is told of
        // one at a time.
        if (const auto refused = RescueConflicts(asked); !refused.empty())
            throw UsageError(
                std::string("--rescue cannot be combined with ") +
                (refused.front() == RescueConflict::DropBad ? "--discard" : "--append"));
        if (!cl.resumePath.empty() || !cl.progressPath.empty())
            throw UsageError(
                "--rescue keeps its progress in TARGET.map; run the same command "
                "again instead of --resume or --progress-file");
    }
    // From here on these four are known to come with --rescue, so TreeRefusal can speak of a
    // rescue when it meets --start-over.
    if (cl.startOver && !cl.rescue) throw UsageError("--start-over is an option of --rescue");
    if (cl.noScrape && !cl.rescue) throw UsageError("--no-scrape is an option of --rescue");
    if (cl.minReadRate && !cl.rescue) throw UsageError("--min-read-rate is an option of --rescue");
    if (cl.usedOnly && !cl.rescue) throw UsageError("--used-only is an option of --rescue");
    if (!cl.mapPath.empty() && !cl.rescue && !cl.maps)
        throw UsageError("--map names the map of --rescue or --maps; give one of them");
    // A tree keeps one map per file in TARGET.maps/; a progress file holds one file's position.
    if (cl.recursive && !cl.mapPath.empty())
        throw UsageError(
            "--map names the map of one file and cannot be combined with -r: a tree's "
            "rescue keeps one map per file in TARGET.maps/");
    if (cl.recursive && !cl.resumePath.empty())
        throw UsageError(
            "--resume continues one file and cannot be combined with -r: run the "
            "tree's command again instead");
    if (cl.rangeGiven && !cl.resumePath.empty())
        throw UsageError("--range cannot be combined with --resume, which sets the range itself");

    // A line with --resume may go without file names, as the progress file names the copy to
    // continue.
    if (positional.empty() && cl.resumePath.empty())
        throw UsageError("missing SOURCE and DEST (see --help)");
    // A single name is refused with --resume as well: file names come as at least one SOURCE and a
    // DEST, or not at all.
    if (positional.size() == 1) throw UsageError("missing DEST after " + positional[0]);
    for (const std::string& p : positional)
        if (p.empty()) throw UsageError("an empty file name was given");
    // Two names are exactly one SOURCE and its DEST. With more, several targets would share one
    // map file.
    if (!cl.mapPath.empty() && (positional.size() != 2 || !cl.resumePath.empty()))
        throw UsageError("--map names the map of one target: give one SOURCE");
    // Only --resume gets here without names. sources and dest stay empty, and the back() call
    // below would be undefined on an empty list.
    if (positional.empty()) return cl;

    for (size_t i = 0; i + 1 < positional.size(); ++i)
        cl.sources.push_back(MakeAbsolute(positional[i], cwd));
    cl.dest = MakeAbsolute(positional.back(), cwd);
    // A trailing slash settles it without asking the disk, so a folder that does not exist yet can
    // be named as "new/". Without the slash, only a folder that is already there counts.
    cl.destIsFolder = cl.dest.back() == '/' || folderExists(cl.dest);
    // From here on dest ends in "/" exactly when destIsFolder is set, so a file name can be added
    // to it directly.
    if (cl.destIsFolder && cl.dest.back() != '/') cl.dest += '/';
    // Otherwise each source would be given the same target file.
    if (cl.sources.size() > 1 && !cl.destIsFolder)
        throw UsageError("with several sources DEST must be a folder: " + cl.dest);
    return cl;
}

// Starts with a space and without a name, so that it reads on from the folder's path.
std::string FolderWithoutRecursive() {
    return " is a folder: not copied (use -r to copy a folder tree)";
}

// Applies to a `source` that is a folder, and so is kept out of ParseCommandLine, which does not
// know what the sources are. With "-r --append" the line itself is accepted, and only its folders
// are refused. Returns the text for the first option that stands in the way, or nothing when none
// does.
std::optional<std::string> TreeRefusal(const CommandLine& cl, const std::string& source) {
    const auto refusal = [&](const std::string& option, const std::string& why) {
        return option + " cannot be applied to the folder " + source + ": " + why;
    };
    // Every file of a tree is copied whole, from its first byte into a target of its own.
    if (cl.rangeGiven) return refusal("--range", "the files of a tree are copied whole");
    // Appending would also leave no target of its own to each file, which the copy of a tree is
    // built on.
    if (cl.append)
        return refusal("--append",
                       "the files of a tree are copied whole, each into its own target");
    // A plain copy's map describes one target; a tree lists its hurt files in TARGET.report.txt.
    if (cl.maps && !cl.rescue)
        return refusal("--maps",
                       "a tree lists its damaged files and their unreadable ranges in "
                       "TARGET.report.txt (--rescue keeps a map per file in TARGET.maps/)");
    // A tree's rescue goes on from the map of each file; it has no one target to start afresh.
    // A tree's files are rescued as files: there is no file system of theirs to read.
    if (cl.usedOnly)
        return refusal("--used-only",
                       "it leaves out a file system's free space, and a tree's files are "
                       "rescued whole");
    // Reached only with --rescue, since the parser refuses --start-over without it.
    if (cl.startOver)
        return refusal("--start-over",
                       "a tree's rescue goes on from each file's map in TARGET.maps/; to rescue "
                       "it afresh, remove the copy and its maps");
    return std::nullopt;
}

std::string UsageText() {
    // A raw string: line breaks and quotes are printed as they stand, and a closing parenthesis
    // directly followed by a quote would end it early. The limits it states, such as 2 to 4096 for
    // --block-size and 0 to 999 for --retries, are written out by hand and have to follow the
    // checks in ParseCommandLine. A new option needs its entry here too.
    return R"(Usage: velmora-cli [options] SOURCE... DEST
       velmora-cli -r [options] SOURCE... DEST
       velmora-cli [options] --resume FILE.scd
       velmora-cli --files IMAGE [--map FILE]
       velmora-cli --extract IMAGE DEST_DIR [--map FILE] [--fill BYTE]
Copies files off damaged media block by block, filling or dropping what cannot be read.

With one SOURCE, DEST is the target file, or a folder when it ends in "/" or names an
existing folder (the source's file name is then added). With several sources DEST must be
a folder. Each source is one task, copied in order.

With -r a SOURCE that is a folder is copied with everything below it, as cp -r does: into
DEST/NAME when DEST ends in "/" or names an existing folder, else DEST becomes the copy (its
parent folder must exist). Folders, empty ones too, files, symbolic links (as links, never
followed), permission bits and times (owners too, as root) are kept; FIFOs, sockets and
device nodes are named, not copied. Every file gets its line as it ends; a folder that
cannot be listed, an entry whose status cannot be read and a file that cannot be opened are
named on stderr with the system's reason and tried once more after the rest of the tree. The
files that did not come whole are listed in NAME.report.txt beside the copy. With --rescue
every file is rescued, good areas of the whole tree first, its map kept in NAME.maps/ beside
the copy (NAME.maps/sub/file.map): the same command run again goes on where it stopped. A
plain copy run again copies every file again whole.

Options (defaults are those of the settings file, else the program's own):
  -r, --recursive       copy a folder SOURCE as a whole tree (above); with a folder,
                        --range, --append, --maps and --start-over are refused, and -r
                        takes no --map or --resume
  --block-size KIB      block size in KiB, a power of two from 2 to 4096 (default 256)
  --range FROM[:TO]     copy only bytes FROM to TO of each source, 1-based and inclusive;
                        a FROM outside the file means its first byte, a missing, smaller
                        or too large TO its last byte
  --append              add to the end of an existing target instead of creating it
  --retries N           read attempts per block before it is given up (0 to 999)
  --fill BYTE           write unreadable bytes as BYTE (0 to 255; default 0)
  --discard             leave unreadable blocks out of the target instead
  --sub-block BYTES     before filling, re-read a failed block in pieces of BYTES
                        (a power of two from 1 to 1024)
  --settings FILE       take option defaults from FILE (the GUI's settings format)
                        instead of the program's setting.ini (see velmora-cli(1))
  --resume FILE.scd     continue the copy saved in a progress file (sets range and append)
  --progress-file FILE  on Ctrl+C, save the current file's progress to FILE
  --maps                write TARGET.map beside each target (GNU ddrescue mapfile);
                        not with --discard, whose target leaves blocks out
  --map FILE            the map of the one target, in place of TARGET.map: the journal of
                        --rescue, the map of --maps; needed for a block device as target
  --rescue              good areas first: copy in passes driven by TARGET.map (GNU ddrescue
                        mapfile), which is kept up to date; running the same command again
                        continues, and another SOURCE of the same size fills in what is
                        missing. Passes: copy forward skipping bad areas, copy backward,
                        trim the bad areas from their edges, scrape them sector by sector,
                        then --retries N passes over the bad sectors (default 0). The sector
                        is the --sub-block size (default 512), or a block device's logical
                        sector when larger. The target holds every byte at its source
                        position; unreadable bytes hold the --fill byte. A target that
                        holds bytes and has no map is refused, as is a map whose target
                        does not hold what the map records.
                        Once the first 4 MiB are rescued, the file systems found on the
                        target (as --files finds them) have their own structures rescued
                        first, every pass over them, then their files' contents, then the
                        rest (on a terminal a line says when each is done); with no file
                        system there the rescue goes on in order.
  --start-over          with --rescue: rescue into an existing target afresh, writing over
                        it and leaving any map it has out of account
  --used-only           with --rescue: leave a file system's free space out; the map keeps
                        it untried ("?") and it is not filled
  --files IMAGE         list the file systems of a rescue's IMAGE (partition tables: DOS,
                        GPT; ext2/3/4, FAT, exFAT, NTFS, ISO 9660, HFS+) and every file
                        with bytes the map (IMAGE.map, or --map FILE) does not hold as
                        rescued: "PATH<TAB>BYTES", those not yet tried said apart; a file
                        whose name is lost by its number ("<inode 1234>"); damage in the
                        file systems' own structures and what it hides. Only the image
                        is read, never the source
  --extract IMAGE DEST_DIR
                        write every file of IMAGE's file systems under DEST_DIR with its
                        folders, modes, times and links (one folder per file system when
                        there are several, "nameless/" for files whose names are lost),
                        bytes not rescued as the --fill byte, and list the hit files as
                        --files does
  --hang-notice SECS    with --rescue: say so when a read has not returned for SECS seconds
                        (default 30); the map is still saved on time meanwhile, and Ctrl+C
                        then ends the run at once with the map saved
  --reopen-on-error     with --rescue: after a failing read, close the source and open it
                        again before the next read, for drives that answer nothing more
                        until then
  --no-scrape           with --rescue: leave the areas the trim left ("/" in the map) for a
                        later run, which scrapes them; before scraping, a line says what is
                        left and how long its scrape would take at the failing reads' pace
  --min-read-rate BYTES with --rescue: a copy read slower than BYTES a second skips ahead as
                        a failure does, its bytes kept; the slow areas are read after the
                        fast ones (default: a tenth of the rate measured; 0: off)
  --help                show this text
  --version             show the version

Exit status: 0 all copied; 3 all copied but some bytes were unreadable;
1 some task, or some file or folder of a tree, was not copied; 2 bad command line.
With --files and --extract: 0 no file is hit; 3 some are, or structures are damaged;
1 the image's file systems cannot be read (or, extracting, some file was not written).
)";
}

}  // namespace velmora::cli
