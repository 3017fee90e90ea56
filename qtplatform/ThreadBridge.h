#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CopyRun.h"
#include "EngineInterfaces.h"
#include "RunOptions.h"
#include "RunSnapshot.h"
#include "Tree.h"

namespace velmora {

class FsReaderFactory;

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
    std::vector<std::string> mapComments{};           // head every map a rescue writes
    // Told of a folder row's entries on the engine's thread, directly: a tree of many files would
    // otherwise wait on the GUI thread once per file. Must take care of that.
    TreeObserver* tree = nullptr;
    // Finds the file systems on a rescue's target, whose structures and files then go first;
    // nullptr: in order.
    FsReaderFactory* fsReaders = nullptr;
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
