#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Conflicts.h"
#include "CopyRun.h"
#include "DamageReport.h"
#include "EngineInterfaces.h"
#include "Printable.h"  // Printable, shared with the tree report
#include "RunTexts.h"
#include "Throughput.h"
#include "Tree.h"
#include "TreeRecord.h"

namespace velmora::cli {

// Makes a closed pipe on stdout or stderr a failed write instead of a signal that ends the process:
// a rescue whose report nobody reads any more must still save its map.
void IgnoreBrokenPipe();
// Makes SIGINT, SIGTERM and SIGHUP (the terminal closed, the ssh session dropped) ask the run to
// stop between two blocks instead of ending the process.
void InstallStopHandlers();
// Returns true once SIGINT, SIGTERM or SIGHUP has arrived.
bool StopSignalled();

// Writes text whole to stderr; a failure is remembered for OutputStatus. Returns whether it was
// written.
bool WriteToStderr(const std::string& text);
// Writes text to stdout and flushes it; a failure is remembered, with its reason, for
// OutputStatus.
void WriteToStdout(const std::string& text);
// Returns the exit status `status` becomes once stdout is flushed: a run that ended 0 or 3 whose
// report or messages could not all be written ends 4 instead, with a line on stderr when stderr
// still takes one. Other statuses already say the run did not complete.
int OutputStatus(int status);

// The terminal as the engine's task list, progress display, pause routine and host. Rows are
// printed on stdout as they end, with what the damage report found in them; the progress line
// goes to stderr. A folder tree's files are printed as they end, and forgotten: a tree of any size
// costs the terminal the same memory.
class Terminal : public TaskList,
                 public ProgressView,
                 public PauseRoutine,
                 public Host,
                 public TreeObserver {
public:
    struct Setup {
        bool drawProgress = false;  // stderr is a terminal
        int columns = 80;           // its width
        bool maps = false;          // write TARGET.map for every copied row
        bool rescue = false;        // every row also writes TARGET.map, its journal
        bool usedOnly = false;      // the rescue leaves free space out where it finds a file system
        std::string progressPath;   // where Ctrl+C saves the progress (empty: nowhere)
        std::vector<std::string> mapComments;
    };

    // `endPosText` is the range's end as a progress file saved on a stop records it.
    // Tree reports are written through `files`.
    Terminal(CopyRun& run, std::string endPosText, Clock& clock, FileSystem& files, Setup setup);

    // What a source of the command line is, as the run takes it.
    enum class Source {
        File,           // a file or device, or what does not exist: a row as it always was
        Tree,           // a folder copied with -r
        RefusedFolder,  // a folder without -r: not given to the engine, told in its turn
    };

    // `map` is the row's map in place of TARGET.map (empty: TARGET.map); `startOver` rescues into
    // an existing target afresh.
    void addRow(const std::string& source, const std::string& target, const std::string& map = {},
                bool startOver = false, Source kind = Source::File);
    // The run returned without an error: one that had no row for the engine (every source a
    // refused folder) is told here.
    void runReturned();
    Throughput& throughput() { return throughput_; }
    // The record of unreadable ranges that the engine is to feed.
    DamageReport& damageReport() { return damage_; }
    // Returns the process exit status once the run is over; `runFailed` when it ended on an error.
    int exitStatus(bool runFailed) const;
    // Prints an error line on stderr, below any progress line.
    void error(const std::string& text);

    // TaskList
    int rowCount() override { return static_cast<int>(engineRows_.size()); }
    std::string caption(int row) override { return engineRow(row).source; }
    std::string target(int row) override { return engineRow(row).target; }
    std::string mapPath(int row) override { return engineRow(row).map; }
    bool startOver(int row) override { return engineRow(row).startOver; }
    void rowBegins(int row) override;
    void rowEnds(int row, RowOutcome outcome) override;
    void diskClash(int, const DiskClash& clash) override { clash_ = clash; }
    void treeClash(int, const TreeClash& clash) override { treeClash_ = clash; }
    void clearSelection(int) override {}
    void scrollBy(int) override {}

    // ProgressView. The engine calls the position setters once per block: they only store.
    void showProgress() override {}
    void hideProgress() override { clearLine(); }
    void setFileName(const std::string& path) override { fileName_ = path; }
    void setPosition(int64_t oneBased, bool repaintNow) override;
    void showRetry(int attempt) override { attempt_ = attempt; }
    void hideRetry() override { attempt_ = 0; }
    void setCurrentFileRange(int64_t maximum) override;
    void setCurrentFilePosition(int64_t position) override { fileDone_ = position; }
    void setAllFilesRange(int) override {}
    void setAllFilesPosition(int) override {}
    void setTimerEnabled(bool on) override;
    void setSpeed(long double kibPerSecond) override { speed_ = SpeedText(kibPerSecond); }
    void sourceNotOpened(const std::string& reason) override;
    void rowNotOpened(const std::string& reason, const RescueFault& fault) override;
    void rowCutShort(const RowCut& cut) override;
    void subBlockRaised(int64_t asked, int64_t used) override;
    void rescueProgress(const RescueStatus& status) override;
    // Called while the engine's thread waits in the read, so nothing else touches the terminal.
    void readHanging(int64_t ms, int64_t pos) override;
    void scrapeAhead(const ScrapeOutlook& outlook) override;
    void rescueTierDone(PlanTier tier, int64_t bytes, int64_t unreadable) override;
    void rescueLeftUntried(int64_t bytes) override;
    void rescueUnplanned() override;

    // PauseRoutine: pauses are switched off in the terminal, so this is never reached; should it
    // be, it answers "continue, no more automatic pauses" rather than hang waiting for a button.
    PauseAnswer ask(PauseReason reason) override;

    // Host
    void processMessages() override;
    void runEnded(const RunSummary& summary) override;
    bool stopRequested() override;
    bool stopPending() override { return StopSignalled(); }
    // The row was told stopped: the command ends now with the status of a stop.
    void runAbandoned() override;

    // TreeObserver
    void treeBegins(int row, const std::string& source, const std::string& target,
                    const std::string& report, const std::string& maps) override;
    void treeItem(int row, const TreeItem& item) override;
    void treeEnds(int row, const TreeTally& tally) override;

private:
    struct Row {
        std::string source, target, map;
        bool startOver = false;
        Source kind = Source::File;
        std::optional<RowOutcome> outcome;  // none until the row ends
    };
    // The tree row being copied, as its start told it.
    struct TreeShown {
        std::string source, target, report;
        std::optional<TreeTally> tally;  // once it ended
        int64_t filesEnded = 0;
    };

    Row& engineRow(int row) { return rows_.at(engineRows_.at(row)); }
    // Tells the refused folders listed before row `upTo` of rows_ that are not told yet.
    void tellRefused(size_t upTo);
    // Says on stderr why an entry of a tree did not come whole.
    void explainItem(const TreeItem& item);
    // Prints a tree row's line and its counts.
    void treeRowEnds(const Row& row, RowOutcome outcome);

    // Says on stderr why a row ended without copying, where its status alone does not.
    void explain(RowOutcome outcome);
    void draw(int64_t now);
    // Returns whether the progress line is to be drawn now (stderr is a terminal): at once with
    // `now`, else at most a few times a second; true counts as drawn.
    bool lineDue(bool now);
    // Shows text as the progress line, cut to the terminal's width.
    void showLine(const std::string& text);
    size_t room() const { return setup_.columns > 1 ? static_cast<size_t>(setup_.columns - 1) : 0; }
    void clearLine();
    void printLine(const std::string& line);
    void writeMap(const std::string& path, const RowDamage& record);

    CopyRun& run_;
    const std::string endPosText_;
    Clock& clock_;
    Setup setup_;
    Throughput throughput_;
    std::vector<Row> rows_;
    std::vector<size_t> engineRows_;  // the rows the engine copies, as indexes of rows_
    size_t refusedTold_ = 0;          // rows_ before this one are told or the engine's
    bool summaryShown_ = false;

    std::optional<TreeShown> tree_;  // of the tree row being copied
    // Keeps only the hurt entries of each tree, and writes its report at its end.
    TreeRecord record_;
    size_t reportFaultsTold_ = 0;
    bool reportFailed_ = false;

    // The row being copied.
    DamageReport damage_;
    bool rangeKnown_ = false;
    int64_t fileRange_ = 0, fileDone_ = 0, position_ = 0;
    int attempt_ = 0;
    std::string fileName_, speed_ = "0";

    int64_t nextDraw_ = 0;
    bool drawDue_ = false;  // draw at the next chance, whatever the time
    bool lineShown_ = false;

    int64_t hangShownS_ = 0;  // the seconds of the read's hang last told; 0: none told
    RescuePhase shownPhase_ = RescuePhase::Done;  // of the rescue's progress line
    int shownPass_ = 0;

    std::optional<DiskClash> clash_;      // of the row that ends next
    std::optional<TreeClash> treeClash_;  // of the row that ends next

    bool anyDamage_ = false;
    bool mapFailed_ = false;
    bool progressSaved_ = false;
};

// Returns why a row was not written, as its line on stderr says it (without the program's name).
std::string DiskClashText(const DiskClash& clash);
// Returns why the row copying `source` to `target` meets a tree of the run, as its line on stderr
// says it (without the program's name).
std::string TreeClashText(const TreeClash& clash, const std::string& source,
                          const std::string& target);
// Returns why a map cannot be trusted, as the line of a broken map says it after the map's name.
std::string MapFlawText(const MapFlaw& flaw);
// Returns a rescue's fault that the engine found itself, as its line on stderr says it (without the
// program's name).
std::string FaultText(const RescueFault& fault);
// Returns the line of an error: its own, or its fault's for one that the engine leaves to the
// front ends to word.
std::string ErrorText(const FileError& e);
// Returns why a row ended short of a copy of its range, as its line on stderr says it.
std::string RowCutText(const RowCut& cut);
// Returns the warning that a source's file systems or swap areas are in use.
std::string InUseText(const SourceInUse& source);

}  // namespace velmora::cli
