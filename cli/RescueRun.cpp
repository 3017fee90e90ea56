/*
 * Runs rescue copies, in which a map file beside each target records what has been read.
 * PlanRescue names the files of each row and marks rows that conflict; CheckRescueRows then
 * refuses maps that do not fit their source or target. RunRescue takes the planned rows in order:
 * it opens source, target and map, hands them to Rescue, and reports each outcome to the terminal.
 * CliRescueHost links Rescue to the screen, the stop signal and the MapJournal that saves the map.
 */
#include "RescueRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "CommandLine.h"
#include "Conflicts.h"
#include "DiskFileSystem.h"
#include "MapJournal.h"
#include "Paths.h"
#include "Rescue.h"
#include "TaskRunner.h"
#include "Terminal.h"

namespace velmora::cli {
namespace {

bool IsSource(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// Returns the size of a file or block device, or -1. Opening never blocks.
int64_t ByteSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !IsSource(st)) return -1;
    // st_size gives the length only for a regular file; a block device's size comes from seeking
    // to its end. A failed seek gives -1, the same value as the other failures.
    if (S_ISREG(st.st_mode)) return st.st_size;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return size;
}

// Returns the text of the map at path; throws UsageError when it exists but cannot be read.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read map " + path + ": " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw UsageError("cannot read map " + path + ": " + std::strerror(errno));
    return text;
}

MapFile LoadMap(const std::string& path) {
    struct stat st;
    // Refuses a folder, pipe or device before it is opened: opening a pipe could wait forever for
    // a writer. A missing file passes and is reported by ReadWhole.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw UsageError("cannot read map " + path + ": not a file");
    try {
        return ParseMapFile(ReadWhole(path));
    } catch (const MapError& e) {
        throw UsageError("broken map " + path + ": " + e.what());
    }
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Returns bytes as B, KiB, MiB or GiB with one decimal.
std::string Bytes(int64_t n) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (n < 1024) return std::to_string(n) + " B";
    double v = static_cast<double>(n) / 1024;
    int u = 0;
    // 1536 bytes give 1.5 KiB, and 1048576 bytes go round once to give 1.0 MiB. The bound on u
    // keeps the index inside units, so larger amounts stay in TiB.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    return OneDecimal(v) + " " + units[u];
}

// Stands between one row's Rescue and the program. It keeps references to the terminal and the
// journal, so both must outlive it; RunRescue makes a new one for each row it copies, which resets
// the marks below.
class CliRescueHost : public RescueHost {
public:
    CliRescueHost(Terminal& terminal, MapJournal& journal, std::string name)
        : terminal_(terminal), journal_(journal), name_(std::move(name)) {}

    void progress(const RescueStatus& s) override {
        std::string phase = PhaseName(s.phase);
        if (s.phase == RescuePhase::Retry) phase += ' ' + std::to_string(s.pass);
        // Each pass is shown as it starts, however short it is.
        const bool newPhase = s.phase != shownPhase_ || s.pass != shownPass_;
        shownPhase_ = s.phase;
        shownPass_ = s.pass;
        // Asks for writeback about every 32 MiB, so that a map save, which flushes the target
        // first, finds less waiting. The next mark counts from the current amount: a status at 40
        // MiB sets it to 72 MiB, and a large jump asks only once.
        if (s.rescued >= nextWriteback_) {
            journal_.startWriteback();
            nextWriteback_ = s.rescued + WritebackStep;
        }
        terminal_.progressLine(name_ + "  " + phase + "  read " + Bytes(s.rescued) + "  to try " +
                                   Bytes(s.toTry) + "  bad " + Bytes(s.bad) + "  " +
                                   Bytes(s.bytesPerSecond) + "/s",
                               newPhase);
    }
    bool stopRequested() override { return StopSignalled(); }
    // The flag becomes the journal's wait: the final map is written before the call returns, and
    // its failure is thrown from here. Earlier maps are only queued, and a failure of theirs is
    // thrown by a later save.
    void saveMap(std::string text, bool last) override { journal_.save(std::move(text), last); }

private:
    Terminal& terminal_;
    MapJournal& journal_;
    std::string name_;
    static constexpr int64_t WritebackStep = 32 << 20;
    int64_t nextWriteback_ = WritebackStep;
    RescuePhase shownPhase_ = RescuePhase::Done;
    int shownPass_ = 0;
};

}  // namespace

std::vector<RescueRow> PlanRescue(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<RescueRow> rows;
    std::vector<RowFiles> files;
    for (const auto& [source, dest] : pairs) {
        const std::string target = TargetFile(source, dest);
        rows.push_back({source, target, target + ".map"});
        // The map is replaced whole at every save: it counts as written as the target does.
        files.push_back(
            {FileIdentity(source), {FileIdentity(target), FileIdentity(target + ".map")}});
    }
    const std::vector<bool> conflicting = FindConflicts(files, false);
    // Rows that conflict are marked, not removed, so a row's index stays the number that RunRescue
    // gives the terminal.
    for (size_t row = 0; row < rows.size(); ++row) rows[row].conflicting = conflicting[row];
    return rows;
}

void CheckRescueRows(const std::vector<RescueRow>& rows) {
    for (const RescueRow& row : rows) {
        if (row.conflicting) continue;
        const std::string& map = row.map;
        if (Exists(map)) {
            const MapFile old = LoadMap(map);
            const int64_t size = ByteSize(row.source);
            if (size >= 0 && old.map.size() != size)
                throw UsageError("map " + map + " belongs to a source of " +
                                 std::to_string(old.map.size()) + " bytes, not " + row.source +
                                 " of " + std::to_string(size) + " bytes");
            // A map is trusted only where the target still holds what it calls read: those bytes
            // are never read again.
            int64_t rescuedEnd = 0;
            // The last finished block sets the end, which relies on blocks in ascending order.
            // With 0 to 1000 and 5000 to 6000 finished, rescuedEnd is 6000, and a target of 5500
            // bytes is refused.
            for (const MapBlock& b : old.map.blocks())
                if (b.status == MapState::Finished) rescuedEnd = b.end();
            if (rescuedEnd > 0 && !Exists(row.target))
                throw UsageError("map " + map + " records bytes copied to " + row.target +
                                 ", which is missing");
            if (const int64_t held = ByteSize(row.target); held >= 0 && held < rescuedEnd)
                throw UsageError("map " + map + " records bytes copied to " + row.target +
                                 " up to byte " + std::to_string(rescuedEnd) +
                                 ", but it holds only " + std::to_string(held));
        }
        if (const std::string problem = MapJournal::replaceProblem(map); !problem.empty())
            throw UsageError(problem);
    }
}

void CheckCarriedMaps(const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const auto& [source, dest] : rows) {
        const std::string map = TargetFile(source, dest) + ".map";
        // The parsed map is thrown away; the call is made for the UsageError it throws on a broken
        // or unreadable map.
        if (Exists(map)) LoadMap(map);
    }
}

// Each rowBegins is matched by one rowEnds on every path through the loop. Returns false only when
// a FileError ends the copying; a stop or a skipped row still leads to true.
bool RunRescue(const std::vector<RescueRow>& rows, const RescueSetup& setup, CopyRun& run,
               Terminal& terminal) {
    DiskFileSystem files;
    SystemClock clock;
    // For the summary: the bytes this run read, and the time its rows took.
    int64_t bytesRead = 0, elapsedMs = 0;
    std::set<int64_t> raisedTold;
    for (size_t row = 0; row < rows.size(); ++row) {
        const std::string& source = rows[row].source;
        const int r = static_cast<int>(row);
        run.CurrentSource = source;
        run.CurrentTarget = rows[row].target;
        terminal.rowBegins(r);
        if (rows[row].conflicting) {
            terminal.rowEnds(r, RowOutcome::TargetConflict);
            continue;
        }
        struct stat st;
        if (::stat(source.c_str(), &st) != 0 || !IsSource(st)) {
            terminal.rowEnds(r, RowOutcome::NoSource);
            continue;
        }
        const std::string& target = run.CurrentTarget;
        const std::string& mapPath = rows[row].map;
        std::unique_ptr<File> in, out;
        MapFile map;
        bool retryEarlierBad = false;
        try {
            // Read directly from the first read, as ddrescue -d reads: through the cache, a
            // failing read would take the good sectors of a whole cache folio with it.
            in = files.open(source, OpenMode::ReadDirect);
            run.SourceSize = in->size();
            if (Exists(mapPath)) {
                map = LoadMap(mapPath);
                // A map made from another source keeps its finished areas, but its bad areas are
                // worth a new try, as this source may be able to read them.
                retryEarlierBad = !MapIsAbout(map, source);
                out = files.open(target, Exists(target) ? OpenMode::ReadWrite : OpenMode::Create);
            } else {
                map.map = BlockMap(run.SourceSize);
                out = files.open(target, OpenMode::Create);
            }
        } catch (const FileError& e) {
            terminal.error(Printable(e.what()));
            terminal.rowEnds(r, RowOutcome::CannotOpen);
            continue;
        } catch (const UsageError& e) {
            terminal.error(Printable(e.what()));
            terminal.rowEnds(r, RowOutcome::CannotOpen);
            continue;
        }
        map.comments = setup.mapComments;
        map.comments.push_back("Source: " + source);

        const RowPlan plan = PlanRow(source, target, run.SourceSize, in->alignment(), setup.rules);
        RescueOptions o = plan.rescue;
        o.retryEarlierBad = retryEarlierBad;
        // insert tells whether the size is new to the set: if 512 was asked and three rows need
        // 4096, the operator is told once.
        if (setup.sectorAsked && o.sectorSize > setup.rules.sectorSize &&
            raisedTold.insert(o.sectorSize).second)
            terminal.subBlockRaised(setup.rules.sectorSize, o.sectorSize);

        // The journal is made before the host that refers to it, and so is destroyed after it. Its
        // destructor joins the writing thread, so that thread does not outlive the row.
        MapJournal journal(target, mapPath);
        CliRescueHost host(terminal, journal, Printable(FileNamePart(source)));
        // A map from an earlier run may already count bytes as finished: with 700 before and 1000
        // after, this run read 300.
        const int64_t rescuedBefore = map.map.count(MapState::Finished, o.rangeBegin, o.rangeEnd);
        const int64_t startMs = clock.nowMs();
        bool finished = false;
        try {
            Rescue rescue(*in, *out, map, clock, host, o);
            finished = rescue.run();
        } catch (const FileError& e) {
            // A FileError here, such as a failed map save, ends the whole run: later rows are not
            // begun and no summary is shown.
            terminal.error(Printable(e.what()));
            terminal.rowEnds(r, RowOutcome::TargetWriteFailed);
            terminal.hideProgress();
            return false;
        }
        // A stop also ends the run without a summary, yet returns true, since nothing failed.
        if (!finished) {
            terminal.rowEnds(r, RowOutcome::Stopped);
            terminal.hideProgress();
            return true;
        }
        bytesRead += map.map.count(MapState::Finished, o.rangeBegin, o.rangeEnd) - rescuedBefore;
        elapsedMs += clock.nowMs() - startMs;
        // The row's damage goes into the one record both front ends report from.
        DamageReport& damage = terminal.damageReport();
        damage.rowBegins(r, plan.range);
        damage.rescued(map.map);
        damage.rowEnds(r);
        terminal.rowEnds(r, RowOutcome::Done);
    }
    terminal.hideProgress();
    // Shown even when each row was skipped; skipped rows add nothing to either total.
    terminal.showMessage(SummaryMessage(static_cast<double>(bytesRead), elapsedMs));
    return true;
}

}  // namespace velmora::cli
