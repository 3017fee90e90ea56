#include "Terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "CommandLine.h"
#include "Console.h"
#include "FileStore.h"
#include "Paths.h"
#include "ProgressFile.h"
#include "Rescue.h"
#include "RowPlan.h"
#include "RunTexts.h"
#include "SizeText.h"
#include "StatusTexts.h"
#include "TreeTexts.h"

namespace velmora::cli {
namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int) {
    g_stopSignal = 1;
}

// The first error of a write to stdout and to stderr; 0: none yet.
int g_stdoutError = 0;
int g_stderrError = 0;

constexpr int64_t DrawIntervalMs = 250;  // the progress line, a few times a second

void Remember(int& first, int error) {
    if (first == 0) first = error;
}

// Cuts text to at most `bytes` bytes without splitting a UTF-8 character. A UTF-8 character
// never takes more columns than bytes, so the cut text fits as many columns.
std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Returns a rescue's phase as the progress line names it.
const char* PhaseName(RescuePhase phase) {
    switch (phase) {
        case RescuePhase::Copy:
            return "copy";
        case RescuePhase::CopyBackward:
            return "copy back";
        case RescuePhase::Trim:
            return "trim";
        case RescuePhase::Scrape:
            return "scrape";
        case RescuePhase::Retry:
            return "retry";
        case RescuePhase::Fill:
            return "fill";
        case RescuePhase::Done:
            break;
    }
    return "done";
}

// Returns the line under a tree row's line: what became of its files, and where they are listed.
// A time as an operator plans with it: seconds, minutes, hours or days, two figures at most.
std::string RoughDuration(int64_t ms) {
    const double s = static_cast<double>(ms) / 1000;
    char text[32];
    if (s < 1) return "under a second";
    if (s < 90)
        std::snprintf(text, sizeof text, "%.0f s", s);
    else if (s < 90 * 60)
        std::snprintf(text, sizeof text, "%.0f min", s / 60);
    else if (s < 36 * 3600)
        std::snprintf(text, sizeof text, "%.1f h", s / 3600);
    else
        std::snprintf(text, sizeof text, "%.1f days", s / 86400);
    return text;
}

// What the scrape has before it, and what it would cost; a dead head's bands are named as such.
std::string ScrapeOutlookText(const ScrapeOutlook& o) {
    std::string text = "left to scrape: " + std::to_string(o.areas) +
                       (o.areas == 1 ? " area, " : " areas, ") + SizeText(o.bytes) + " (" +
                       std::to_string(o.sectors) + " sectors)";
    if (o.period > 0)
        text += ", " + std::to_string(o.banded) + " of them bands of about " +
                SizeText(o.bandSize) + " every " + SizeText(o.period) +
                ", as a dead head leaves them";
    if (o.failedReadMs > 0)
        text += "; at " + std::to_string(o.failedReadMs) + " ms a failing read, about " +
                RoughDuration(o.estimateMs);
    else
        text += "; the failing reads so far took under 1 ms each";
    text += o.skipped ? "; not scraped (--no-scrape): they stay \"/\" in the map for a later run"
                      : "; --no-scrape would leave them for a later run";
    return text;
}

std::string TreeCountLine(const TreeTally& t, const std::string& report) {
    std::string line = "\t" + std::to_string(t.files) + " files: " + std::to_string(t.whole) +
                       " whole, " + std::to_string(t.damaged) + " with unreadable bytes; " +
                       std::to_string(t.missing) + " files or folders not copied";
    if (t.notCopied > 0)
        line += "; " + std::to_string(t.notCopied) + " FIFOs, sockets or device nodes not copied";
    if (!report.empty()) line += "; report " + Printable(report);
    return line;
}

// Returns why the target of a tree's entry, or its map, could not be made or used.
std::string TargetFailedText(const TreeItem& item) {
    if (item.fault && item.fault->code == RescueFault::TargetWithoutMap)
        // The tree's own command line names no map and cannot start over: only removing helps.
        return item.fault->path + " already holds " + std::to_string(item.fault->bytes) +
               " bytes and has no map " + item.fault->other +
               ": not rescued (remove it to rescue it afresh)";
    if (item.fault)
        if (std::string text = FaultText(*item.fault); !text.empty()) return text;
    const std::string path =
        item.fault && !item.fault->path.empty() ? item.fault->path : item.target;
    return "cannot create " + path +
           (item.error ? std::string(": ") + std::strerror(item.error) : std::string());
}

}  // namespace

void IgnoreBrokenPipe() {
    IgnoreBrokenPipeSignal();
}

void InstallStopHandlers() {
    // A read or write in progress finishes; the block is not cut short.
    OnStopSignals(OnStopSignal);
}

bool WriteToStderr(const std::string& text) {
    const int error = WriteAllToStandardError(text);
    Remember(g_stderrError, error);
    return error == 0;
}

void WriteToStdout(const std::string& text) {
    errno = 0;
    // A text longer than the buffer fails inside the write, where errno still holds the reason.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        Remember(g_stdoutError, errno ? errno : EIO);
}

int OutputStatus(int status) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        Remember(g_stdoutError, errno ? errno : EIO);
    if (g_stdoutError == 0 && g_stderrError == 0) return status;
    // Tried even after stderr failed once: a terminal's error may have been passing.
    if (g_stdoutError != 0)
        WriteAllToStandardError(
            std::string("velmora-cli: cannot write the report to standard output: ") +
            std::strerror(g_stdoutError) + "\n");
    else
        WriteAllToStandardError(std::string("velmora-cli: cannot write to standard error: ") +
                                std::strerror(g_stderrError) + "\n");
    return status == 0 || status == 3 ? 4 : status;
}

bool StopSignalled() {
    return g_stopSignal != 0;
}

std::string DiskClashText(const DiskClash& c) {
    const std::string source = "the source " + c.source;
    if (!c.fileSystem) {
        switch (c.relation) {
            case DiskRelation::SameDevice:
                return c.target + " is " + source + ": not written";
            case DiskRelation::PartitionOf:
                return c.target + " is a partition of " + source + ": not written";
            case DiskRelation::BuiltOn:
                return c.target + " is built on " + source + ": not written";
            case DiskRelation::Holds:
                return c.target + " holds " + source + ": not written";
            case DiskRelation::Shares:
                return c.target + " and " + source + " are both part of " + c.shared +
                       ": not written";
            case DiskRelation::HoldsSourceFile:
                return c.target +
                       (c.sourceDevice == c.target
                            ? " holds the file system of "
                            : " holds " + c.sourceDevice + ", the file system of ") +
                       source + ": not written";
        }
    }
    std::string from;
    switch (c.relation) {
        case DiskRelation::SameDevice:
            from = c.device == c.source ? source : c.device + ", which is " + source;
            break;
        case DiskRelation::PartitionOf:
            from = c.device + ", a partition of " + source;
            break;
        case DiskRelation::BuiltOn:
            from = c.device + ", which is built on " + source;
            break;
        case DiskRelation::Holds:
            from = c.device + ", which holds " + source;
            break;
        case DiskRelation::Shares:
            from = c.device + ", which shares " + c.shared + " with " + source;
            break;
        case DiskRelation::HoldsSourceFile:  // a device target: worded above
            break;
    }
    return c.target + " is on a file system mounted from " + from + ": not written";
}

std::string TreeClashText(const TreeClash& clash, const std::string& source,
                          const std::string& target) {
    switch (clash.kind) {
        case TreeClash::Kind::TargetInsideSource:
            return target + " is inside its own source " + clash.other + ": not copied";
        case TreeClash::Kind::SourceInsideTarget:
            return source + " is inside " + clash.other +
                   ", the target of an earlier row: not copied";
        case TreeClash::Kind::TargetHoldsSource:
            return target + " would hold " + clash.other + ", a source of this run: not copied";
    }
    return {};
}

std::string MapFlawText(const MapFlaw& flaw) {
    const auto field = [&] {
        switch (flaw.field) {
            case MapFlaw::CurrentPosition:
                return "current position";
            case MapFlaw::Pass:
                return "pass";
            case MapFlaw::Position:
                return "position";
            case MapFlaw::Size:
                return "size";
            case MapFlaw::NoField:
                break;
        }
        return "number";
    };
    std::string why;
    switch (flaw.reason) {
        case MapFlaw::NotANumber:
            why = std::string(field()) + " is not a number";
            break;
        case MapFlaw::NumberTooLarge:
            why = std::string(field()) + " does not fit";
            break;
        case MapFlaw::UnknownStatus:
            why = "unknown status";
            break;
        case MapFlaw::PassOutOfRange:
            why = "pass out of range";
            break;
        case MapFlaw::TextAfterStatus:
            why = "unexpected text after the status";
            break;
        case MapFlaw::BlockBeyondLargest:
            why = "block ends beyond the largest size";
            break;
        case MapFlaw::BlockOutOfOrder:
            why = "block overlaps or comes before the one above";
            break;
        case MapFlaw::NoPositionLine:
            return "no current position line";
    }
    return "line " + std::to_string(flaw.line) + ": " + why;
}

std::string FaultText(const RescueFault& f) {
    const std::string bytes = std::to_string(f.bytes), other = std::to_string(f.otherBytes);
    switch (f.code) {
        case RescueFault::MapUnreadable:
            return "cannot read map " + f.path + ": " + std::strerror(f.error);
        case RescueFault::MapNotAFile:
            return "cannot read map " + f.path + ": not a file";
        case RescueFault::MapBroken:
            return "broken map " + f.path + ": " + MapFlawText(f.flaw);
        case RescueFault::MapOfOtherSize:
            return "map " + f.path + " belongs to a source of " + bytes + " bytes" +
                   (f.other.empty() ? "" : ", not " + f.other + " of " + other + " bytes");
        case RescueFault::MapTargetMissing:
            return "map " + f.path + " records bytes copied to " + f.other + ", which is missing";
        case RescueFault::MapTargetShort:
            return "map " + f.path + " records bytes copied to " + f.other + " up to byte " +
                   bytes + ", but it holds only " + other;
        case RescueFault::MapOfOtherTarget: {
            const std::string piece = "its " + other + " bytes at " + bytes;
            return "map " + f.path + " does not belong to " + f.other + ": " +
                   (f.reason.empty()
                        ? piece + " are not the ones it recorded"
                        : piece + ", which it calls read, differ from " + f.reason + "'s");
        }
        case RescueFault::TargetWithoutMap:
            return f.path + " already holds " + bytes + " bytes and has no map " + f.other +
                   ": name its map with --map FILE, or give --start-over to rescue into it "
                   "afresh, writing over it";
        case RescueFault::DeviceWithoutMap:
            return f.path +
                   " is a block device: name its map with --map FILE, on another disk (a map "
                   "beside it would be kept in /dev, in memory)";
        case RescueFault::MapNotWritable:
            return "cannot write map " + f.path + ": " + std::strerror(f.error);
        case RescueFault::MapNotReplaceable:
            return "cannot replace map " + f.path + ": " + std::strerror(f.error);
        case RescueFault::TargetTooSmall:
            return "target " + f.path + " holds " + bytes + " bytes, less than the " + other +
                   " bytes the rescue writes";
        case RescueFault::ReplacementSize:
            return "Cannot open file " + f.path + ": it holds " + bytes + " bytes, the source " +
                   other;
        case RescueFault::Unworded:
        case RescueFault::CannotOpen:
        case RescueFault::CannotCreate:
        case RescueFault::CannotWrite:
            break;
    }
    // Passed on from the system: the error's own line says it.
    return {};
}

std::string ErrorText(const FileError& e) {
    if (const auto* rescue = dynamic_cast<const RescueError*>(&e); rescue && !*e.what())
        return FaultText(rescue->fault());
    return e.what();
}

std::string RowCutText(const RowCut& c) {
    if (c.kind == RowCut::Kind::TargetTooSmall)
        return "target " + c.path + " holds " + std::to_string(c.bytes) + " bytes, less than the " +
               std::to_string(c.other) + " bytes the copy writes";
    return c.path + " changed size while it was copied: " + std::to_string(c.bytes) +
           " bytes when its copy began, " +
           (c.other < 0 ? std::string("its size can no longer be taken")
                        : std::to_string(c.other) + " bytes now") +
           "; the copy is incomplete";
}

std::string InUseText(const SourceInUse& s) {
    std::string uses;
    for (const DeviceUse& use : s.uses) {
        if (!uses.empty()) uses += ", ";
        uses += use.device + (use.mountPoint.empty() ? " is a swap area in use"
                                                     : " is mounted on " + use.mountPoint);
    }
    return "warning: " + s.source + " is in use (" + uses +
           "): what is read of it may change while it is read";
}

Terminal::Terminal(CopyRun& run, std::string endPosText, Clock& clock, FileSystem& files,
                   Setup setup)
    : run_(run),
      endPosText_(std::move(endPosText)),
      clock_(clock),
      setup_(std::move(setup)),
      throughput_(run, clock, *this),
      record_(files, TreeReportText) {}

void Terminal::addRow(const std::string& source, const std::string& target, const std::string& map,
                      bool startOver, Source kind) {
    if (kind != Source::RefusedFolder) engineRows_.push_back(rows_.size());
    rows_.push_back({source, target, map, startOver, kind, {}});
}

void Terminal::runReturned() {
    // A run the engine had no row for ends without a word from it; the refused rows still get
    // their lines and the summary, as a run of rows that copied nothing does.
    if (engineRows_.empty() && !summaryShown_) runEnded({});
}

void Terminal::tellRefused(size_t upTo) {
    for (; refusedTold_ < upTo && refusedTold_ < rows_.size(); ++refusedTold_) {
        Row& row = rows_[refusedTold_];
        if (row.kind != Source::RefusedFolder) continue;
        row.outcome = RowOutcome::NoSource;
        error(Printable(row.source) + FolderWithoutRecursive());
        printLine(StatusText(RowOutcome::NoSource) + std::string("\t") + Printable(row.source) +
                  "\t" + Printable(TargetFile(row.source, row.target)));
    }
}

int Terminal::exitStatus(bool runFailed) const {
    if (runFailed || mapFailed_ || reportFailed_) return 1;
    bool damaged = anyDamage_;
    for (const Row& row : rows_) {
        if (row.outcome == RowOutcome::TreeDamaged)
            damaged = true;
        else if (row.outcome != RowOutcome::Done)
            return 1;
    }
    return damaged ? 3 : 0;
}

void Terminal::rowBegins(int row) {
    tellRefused(engineRows_.at(row));
    refusedTold_ = engineRows_.at(row) + 1;
    tree_.reset();
    rangeKnown_ = false;
    fileRange_ = fileDone_ = 0;
    attempt_ = 0;
    drawDue_ = true;
}

void Terminal::rowEnds(int engineIndex, RowOutcome outcome) {
    Row& shown = engineRow(engineIndex);
    shown.outcome = outcome;
    if (shown.kind == Source::Tree) {
        treeRowEnds(shown, outcome);
        return;
    }
    const int row = engineIndex;
    const std::string& target = run_.CurrentTarget;
    explain(outcome);
    clash_.reset();
    treeClash_.reset();
    printLine(StatusText(outcome) + std::string("\t") + Printable(run_.CurrentSource) + "\t" +
              Printable(target));
    const std::optional<RowDamage> record = damage_.record(damage_.recordOf(row));
    // A rescue that did not finish has filled nothing yet: its map keeps the bad sectors for the
    // next run.
    if (!record || (record->rescue && !record->finished())) return;
    if (const std::vector<ByteRange> unreadable = record->unreadable(); !unreadable.empty()) {
        anyDamage_ = true;
        std::string lines;
        for (const ByteRange& r : unreadable) {
            // Printed in pieces: on a dying disk the list runs to millions of lines.
            if (lines.size() >= 64 << 10) {
                lines.pop_back();
                printLine(lines);
                lines.clear();
            }
            lines += "\tunreadable " + RangeText(r) + "\n";
        }
        lines += "\tunreadable total " + std::to_string(record->unreadableBytes()) + " bytes";
        printLine(lines);
    }
    if (setup_.maps && (outcome == RowOutcome::Done || outcome == RowOutcome::Stopped ||
                        outcome == RowOutcome::SourceChanged))
        writeMap(MapPathOf(target, rows_.at(row).map), *record);
}

void Terminal::treeRowEnds(const Row& row, RowOutcome outcome) {
    explain(outcome);
    clash_.reset();
    treeClash_.reset();
    // A row that ended before its tree was walked (a conflict, no target folder) names the
    // folders as the engine completed them.
    const std::string source = tree_ ? tree_->source : run_.CurrentSource;
    const std::string target = tree_ ? tree_->target : TargetFile(row.source, row.target);
    printLine(StatusText(outcome) + std::string("\t") + Printable(source) + "\t" +
              Printable(target));
    if (tree_ && tree_->tally) printLine(TreeCountLine(*tree_->tally, tree_->report));
    tree_.reset();
}

void Terminal::treeBegins(int row, const std::string& source, const std::string& target,
                          const std::string& report, const std::string& maps) {
    record_.treeBegins(row, source, target, report, maps);
    tree_ = TreeShown{source, target, report, std::nullopt, 0};
}

void Terminal::treeItem(int row, const TreeItem& item) {
    record_.treeItem(row, item);
    if (tree_ && item.kind == EntryKind::File) ++tree_->filesEnded;
    explainItem(item);
    std::string lines = std::string(TreeItemText(item.status)) + "\t" + Printable(item.source) +
                        "\t" + Printable(item.target);
    if (item.status == TreeItemStatus::Damaged) {
        for (const ByteRange& r : item.unreadable) lines += "\n\tunreadable " + RangeText(r);
        lines += "\n\tunreadable total " + std::to_string(item.unreadableBytes) + " bytes";
    }
    printLine(lines);
}

void Terminal::treeEnds(int row, const TreeTally& tally) {
    // The record writes the report now; one it could not write is said at once.
    record_.treeEnds(row, tally);
    if (tree_) tree_->tally = tally;
    const std::vector<TreeRecord::ReportFault> faults = record_.reportFaults();
    for (; reportFaultsTold_ < faults.size(); ++reportFaultsTold_) {
        const TreeRecord::ReportFault& f = faults[reportFaultsTold_];
        error("cannot write report " + Printable(f.path) + ": " + std::strerror(f.error));
        if (tree_) tree_->report.clear();
        reportFailed_ = true;
    }
}

void Terminal::explainItem(const TreeItem& item) {
    const std::string source = Printable(item.source);
    const std::string reason = item.error ? std::string(": ") + std::strerror(item.error) : "";
    switch (item.status) {
        case TreeItemStatus::FolderUnread:
            error("cannot list folder " + source + reason);
            break;
        case TreeItemStatus::StatusUnread:
            error("cannot read the status of " + source + reason);
            break;
        case TreeItemStatus::CannotOpen:
            error("cannot open " + source + reason);
            break;
        case TreeItemStatus::TargetFailed:
            error(Printable(TargetFailedText(item)));
            break;
        case TreeItemStatus::NotCopied: {
            // Looked at only now, and never opened: the engine tells no more than "other".
            const FileKind found = KindOf(item.source);
            const char* kind = found == FileKind::Fifo     ? "a FIFO"
                               : found == FileKind::Socket ? "a socket"
                               : found == FileKind::CharDevice || found == FileKind::BlockDevice
                                   ? "a device node"
                                   : "neither a file, a folder nor a link";
            error(source + " is " + kind + ": not copied");
            break;
        }
        case TreeItemStatus::SourceChanged:
            error(source + " changed size while it was copied: the copy is incomplete");
            break;
        case TreeItemStatus::Whole:
        case TreeItemStatus::Damaged:
        case TreeItemStatus::Skipped:
        case TreeItemStatus::Stopped:
            break;
    }
}

void Terminal::explain(RowOutcome outcome) {
    const FileKind found = KindOf(run_.CurrentSource);
    if (outcome == RowOutcome::NoSource && found != FileKind::Missing) {
        const char* kind = found == FileKind::Folder       ? "a folder"
                           : found == FileKind::Fifo       ? "a FIFO"
                           : found == FileKind::CharDevice ? "a character device"
                           : found == FileKind::Socket     ? "a socket"
                                                           : "of another kind";
        error(Printable(run_.CurrentSource) +
              (found == FileKind::Folder
                   ? FolderWithoutRecursive()
                   : std::string(" is ") + kind + ", not a file or block device: not copied"));
    } else if (outcome == RowOutcome::TargetConflict && clash_) {
        error(Printable(DiskClashText(*clash_)));
    } else if (outcome == RowOutcome::TargetConflict && treeClash_) {
        error(Printable(TreeClashText(*treeClash_, run_.CurrentSource, run_.CurrentTarget)));
    } else if (outcome == RowOutcome::TargetConflict) {
        error(Printable(run_.CurrentTarget) +
              (setup_.rescue
                   ? " or its map is a source of this run or an earlier row's target or map"
                   : " is a source of this run or an earlier row's target") +
              ": not copied");
    }
}

void Terminal::setPosition(int64_t oneBased, bool repaintNow) {
    position_ = oneBased;
    // Only the sub-block pass asks for an immediate repaint; it pumps no messages meanwhile.
    if (repaintNow && setup_.drawProgress) {
        const int64_t now = clock_.nowMs();
        if (now >= nextDraw_) draw(now);
    }
}

void Terminal::sourceNotOpened(const std::string& reason) {
    error(Printable(reason));
}

void Terminal::rowNotOpened(const std::string& reason, const RescueFault& fault) {
    error(Printable(reason.empty() ? FaultText(fault) : reason));
}

void Terminal::rowCutShort(const RowCut& cut) {
    error(Printable(RowCutText(cut)));
}

void Terminal::subBlockRaised(int64_t asked, int64_t used) {
    error("sub-block size raised from " + std::to_string(asked) + " to " + std::to_string(used) +
          " bytes: " + Printable(run_.CurrentSource) + " is read directly, in units of " +
          std::to_string(used) + " bytes");
}

void Terminal::readHanging(int64_t ms, int64_t pos) {
    // On a terminal the progress line says it, counting; in a log a line when the hang begins and
    // each time it has doubled, so that hours of it stay a few lines.
    const int64_t seconds = ms / 1000;
    const std::string text =
        "device not responding for " + std::to_string(seconds) + " s at " + std::to_string(pos);
    if (setup_.drawProgress) {
        if (hangShownS_ > 0 && seconds < hangShownS_ + 2) return;
        hangShownS_ = seconds;
        showLine(text);
        return;
    }
    if (seconds < hangShownS_ * 2) return;
    hangShownS_ = std::max<int64_t>(seconds, 1);
    error(text);
}

void Terminal::runAbandoned() {
    error("stopped while the device did not respond; the map holds every byte read before");
    EndWaitingParent(OutputStatus(exitStatus(false)));
}

namespace {

// "12.0 MiB (12582912 bytes)"
std::string BytesText(int64_t bytes) {
    return SizeText(bytes) + " (" + std::to_string(bytes) + " bytes)";
}

}  // namespace

void Terminal::rescueTierDone(PlanTier tier, int64_t bytes, int64_t unreadable) {
    // Told where someone watches the progress, or where the run was asked to leave the free
    // space out; standard error that a script reads holds what it always held.
    if (!setup_.drawProgress && !setup_.usedOnly) return;
    const std::string what =
        tier == PlanTier::Structures ? "the file systems' structures" : "the files' contents";
    error(Printable(run_.CurrentSource) + ": " + what + " rescued: " + BytesText(bytes) +
          (unreadable > 0 ? ", unreadable " + BytesText(unreadable) : ", all read"));
}

void Terminal::rescueLeftUntried(int64_t bytes) {
    error(Printable(run_.CurrentSource) + ": free space left untried: " + BytesText(bytes) +
          " (--used-only)");
}

void Terminal::rescueUnplanned() {
    // Said only where free space was to be left out: otherwise the rescue is the one asked for.
    if (setup_.usedOnly)
        error("no file system found at the start of " + Printable(run_.CurrentSource) +
              ": all of it is rescued");
}

void Terminal::rescueProgress(const RescueStatus& s) {
    hangShownS_ = 0;  // a read returned
    // Each pass is shown as it starts, however short it is; otherwise a few times a second. The
    // rescue tells this after every read: the line is made only when it is drawn.
    const bool newPhase = s.phase != shownPhase_ || s.pass != shownPass_;
    shownPhase_ = s.phase;
    shownPass_ = s.pass;
    if (!lineDue(newPhase)) return;
    std::string phase = PhaseName(s.phase);
    if (s.phase == RescuePhase::Retry) phase += ' ' + std::to_string(s.pass);
    showLine(Printable(FileNamePart(fileName_)) + "  " + phase + "  read " + SizeText(s.rescued) +
             "  to try " + SizeText(s.toTry) + "  bad " + SizeText(s.bad) + "  " +
             SizeText(s.bytesPerSecond) + "/s" +
             (tree_ ? "  files " + std::to_string(tree_->filesEnded) : std::string()));
}

void Terminal::scrapeAhead(const ScrapeOutlook& o) {
    if (o.worthTelling()) error(ScrapeOutlookText(o));
}

void Terminal::setCurrentFileRange(int64_t maximum) {
    // Called once the range is settled, so CurrentPos holds its first byte.
    rangeKnown_ = true;
    fileRange_ = maximum;
    fileDone_ = 0;
}

void Terminal::setTimerEnabled(bool on) {
    throughput_.setTimer(on);
}

PauseAnswer Terminal::ask(PauseReason) {
    return {.choice = PauseAnswer::Choice::Continue, .keepPausing = false};
}

void Terminal::processMessages() {
    throughput_.tickIfDue();
    const int64_t now = clock_.nowMs();
    if (setup_.drawProgress && (drawDue_ || now >= nextDraw_)) draw(now);
}

void Terminal::runEnded(const RunSummary& summary) {
    tellRefused(rows_.size());
    summaryShown_ = true;
    printLine(SummaryLine(summary.bytes, summary.elapsedMs));
}

bool Terminal::stopRequested() {
    if (!StopSignalled()) return false;
    // A file whose last block is done ends as done; the stop is taken at the next block. Saved
    // here, its progress would name a start beyond the range, which a resume reads as "from the
    // first byte" and would append the whole file again.
    if (rangeKnown_ && fileDone_ >= fileRange_) return false;
    if (!setup_.progressPath.empty() && !progressSaved_) {
        progressSaved_ = true;
        try {
            // A file of a tree is copied whole: its progress runs to its last byte.
            SaveProgress(setup_.progressPath, run_, tree_ ? std::string() : endPosText_);
            error("progress saved to " + Printable(setup_.progressPath));
        } catch (const FileError& e) {
            error(Printable(e.what()));
        }
    }
    return true;
}

void Terminal::draw(int64_t now) {
    drawDue_ = false;
    nextDraw_ = now + DrawIntervalMs;
    const double percent =
        fileRange_ > 0 ? 100.0 * static_cast<double>(fileDone_) / static_cast<double>(fileRange_)
                       : 0.0;
    char figures[160];
    std::snprintf(figures, sizeof figures, "  %5.1f%%  %lld  %s KB/s", percent,
                  static_cast<long long>(position_), speed_.c_str());
    std::string tail = figures;
    if (tree_) tail += "  files " + std::to_string(tree_->filesEnded);
    if (attempt_ > 0) tail += "  attempt " + std::to_string(attempt_);
    std::string name = Printable(FileNamePart(fileName_));
    name = room() > tail.size() ? CutUtf8(name, room() - tail.size()) : std::string();
    showLine(name + tail);
}

bool Terminal::lineDue(bool now) {
    if (!setup_.drawProgress) return false;
    const int64_t ms = clock_.nowMs();
    if (!now && !drawDue_ && ms < nextDraw_) return false;
    drawDue_ = false;
    nextDraw_ = ms + DrawIntervalMs;
    return true;
}

void Terminal::showLine(const std::string& text) {
    // A terminal that is gone (hung up) takes no more lines: the copy goes on without them.
    if (!WriteToStderr("\r\x1b[K" + CutUtf8(text, room()))) {
        setup_.drawProgress = false;
        return;
    }
    lineShown_ = true;
}

void Terminal::clearLine() {
    if (!lineShown_) return;
    lineShown_ = false;
    drawDue_ = true;
    if (!WriteToStderr("\r\x1b[K")) setup_.drawProgress = false;
}

void Terminal::printLine(const std::string& line) {
    clearLine();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so the first lost line is known with its reason.
    errno = 0;
    if (std::fflush(stdout) != 0) Remember(g_stdoutError, errno ? errno : EIO);
}

void Terminal::error(const std::string& text) {
    clearLine();
    WriteToStderr("velmora-cli: " + text + "\n");
}

void Terminal::writeMap(const std::string& path, const RowDamage& record) {
    // The map goes beside the target; it must never replace a file this run reads or writes.
    std::vector<RunRow> files;
    for (const Row& row : rows_) files.push_back({row.source, row.target});
    const PlainMapSave saved = SavePlainMap(path, record, files, setup_.mapComments);
    if (saved.outcome == PlainMapSave::HitsRunFile) {
        error("not writing " + Printable(path) + ": it is a source or target of this run");
        mapFailed_ = true;
    } else if (saved.outcome == PlainMapSave::Failed) {
        error("cannot write map file " + Printable(path) + ": " + saved.why);
        mapFailed_ = true;
    }
}

}  // namespace velmora::cli
