#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "CopyRun.h"
#include "EngineInterfaces.h"
#include "RunOptions.h"

namespace velmora {

// Where a run stood after its last block, as the engine's thread publishes it for the windows:
// what the progress window paints on its refresh, and what a progress file saved while the engine
// copies is made from.
struct RunSnapshot {
    std::string source, target;  // the row being copied
    std::string map;             // a rescued row's map
    int64_t sourceSize = 0;
    int64_t rangeStart = 0;      // first byte of the file's range
    int64_t rangeBytes = 0;      // bytes in it
    int64_t position = 0;        // CurrentPos after the last block handled
    int64_t shownPosition = -1;  // lbPos, one-based; -1 before the first read
    int64_t fileDone = -1;       // pbCurrentFile's position; -1 before the first file
    int attempt = 0;             // the retry panel's count; 0 while it is hidden
    std::string speed;           // lbSpeed

    // A rescue's own: its pass (for a retry pass, which one) and the bytes of the row's range by
    // their state.
    bool rescue = false;
    RescuePhase phase = RescuePhase::Copy;
    int pass = 0;
    int64_t rescued = 0;  // read
    int64_t bad = 0;      // unreadable
    int64_t toTry = 0;    // not tried, to trim or to scrape

    // Position and the bytes handled move on together, block by block, also over given-up blocks.
    int64_t bytesDone() const { return position - rangeStart; }
};

// The progress window as a run on the engine's thread reaches it; everything here is called on
// the GUI thread. Its ProgressView and its pauses take the engine's ordered steps; the values
// that change with every block come through snapshots instead.
class RunWindow : public ProgressView {
public:
    // Asks the operator about a pause and returns at once; `answered` is called on the GUI thread
    // with the answer, once the window has taken it and is running again.
    virtual void beginAsk(PauseReason reason, std::function<void(const PauseAnswer&)> answered) = 0;
    // Follows the run whose latest snapshot `latest` returns (empty: no run any more): paints it
    // on the window's refresh, and reads a progress file's state from it outside a pause.
    virtual void follow(std::function<RunSnapshot()> latest) = 0;
    // Paints the latest snapshot now.
    virtual void paintLatest() = 0;
    // The run is being stopped from outside (the program quits): the pause that waits, and any
    // the run still takes, are answered "停止所有文件操作" with no click.
    virtual void answerStop() {}
};

// The windows' side of a run; all of it belongs to the GUI thread.
struct WindowParts {
    CopyRun& run;
    TaskList& tasks;
    RunOptions options;  // as the controls show them when the run starts
    // Shows the engine's one change of them: the operator kept or dropped automatic pauses.
    std::function<void(AutoPause, bool)> keepPausing;
    RunWindow& window;
    FileSystem& files;                 // used on the engine's thread
    Clock& clock;                      // used on the engine's thread
    DamageObserver* damage = nullptr;  // told on the engine's thread; must take care of that
    std::function<void(const RunSummary&)> runEnded;  // shows the summary box
};

// On the GUI thread: runs the engine over `parts` on a thread of its own, so that a read that
// hangs on a bad sector never freezes the windows, and returns once the run has ended; the GUI
// thread handles events meanwhile. What the run threw (having wound itself up) is thrown here.
// Once the program quits (VelmoraApplication::beginQuit) it starts no run.
void RunBesideWindows(const WindowParts& parts);

// On the GUI thread: has the run going on stop as the pause's "停止所有文件操作" would, at the end
// of the block or read in progress (a rescue saves its map first); returns whether a run was going.
bool StopRunBesideWindows();
// On the GUI thread: whether a run is going on, until RunBesideWindows is about to return.
bool RunBesideWindowsGoing();

}  // namespace velmora
