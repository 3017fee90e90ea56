#include "ThreadBridge.h"

#include <QEventLoop>
#include <QObject>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "RescueRows.h"
#include "RunTexts.h"
#include "TaskRunner.h"
#include "Throughput.h"
#include "VelmoraApplication.h"

namespace velmora {
namespace {

// The windows as the engine on its own thread sees them. What changes with every block goes into
// a working snapshot, published under one lock after each block (the position of a read as it
// begins); every other step is run on the GUI thread while the engine waits, after the window has
// painted the latest snapshot, so the window shows the engine's steps in their order.
class Bridge final : public ProgressView,
                     public PauseRoutine,
                     public Host,
                     public LiveOptions,
                     public TreeObserver {
public:
    // On the GUI thread. The main window stays disabled for the whole run, so its controls change
    // only on the engine's word until it ends: the options it was started with, with those
    // changes, are what the controls show whenever the engine asks.
    explicit Bridge(const WindowParts& gui) : gui_(gui), options_(gui.options) {}

    // Runs `work` on the GUI thread and waits for it; what it throws is thrown here. Once the
    // run was given up during a hang, the windows have gone on without it: nothing is run.
    void step(const std::function<void()>& work) {
        if (abandoned()) return;
        publish();
        std::exception_ptr error;
        QMetaObject::invokeMethod(
            &guiSide_,
            [&] {
                try {
                    gui_.window.paintLatest();
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error) std::rethrow_exception(error);
    }
    template <class Query>
    auto query(Query work) {
        decltype(work()) answer{};
        step([&] { answer = work(); });
        return answer;
    }

    RunSnapshot latest() const {
        std::lock_guard lock(mutex_);
        return published_;
    }

    void run(TaskList& tasks) {
        const EngineParts parts{gui_.run,   tasks,      *this,       *this,       *this, *this,
                                gui_.files, gui_.clock, throughput_, gui_.damage, this};
        RunTasks(parts, options_, gui_.mapComments, false, gui_.fsReaders);
    }

    // Host: after every block.
    void processMessages() override {
        // The speed is sampled on the engine's clock, as the terminal samples it.
        throughput_.tickIfDue();
        working_.position = gui_.run.CurrentPos;
        publish();
    }

    // LiveOptions
    RunOptions now() override { return options_; }
    void keepPausing(AutoPause kind, bool on) override {
        RunOptions& o = options_;
        bool& option = kind == AutoPause::Segment ? o.segmentPause : o.pauseOnBad;
        if (option == on) return;
        option = on;
        step([&] { gui_.keepPausing(kind, on); });
    }
    void runEnded(const RunSummary& summary) override {
        step([&] { gui_.runEnded(summary); });
    }
    // Asked after every block and read, as the terminal asks for its signals.
    bool stopRequested() override { return stop_.load(std::memory_order_acquire); }
    bool stopPending() override { return stopRequested(); }
    // The row was told stopped while its read hangs: the progress goes and the windows go on; the
    // engine's thread, whenever its read returns, finds nothing of theirs to tell.
    void runAbandoned() override {
        step([&] { gui_.window.hideProgress(); });
        abandoned_.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(&guiSide_, [this] {
            if (onAbandoned) onAbandoned();
        });
    }
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
    std::function<void()> onAbandoned;  // GUI thread: the run was given up

    // GUI thread.
    void stop() {
        stop_.store(true, std::memory_order_release);
        gui_.window.answerStop();
    }

    // ProgressView: the values of every block.
    void setPosition(int64_t oneBased, bool) override {
        // Told before every read, and shown at once: a read can hang for minutes on a bad area.
        working_.shownPosition = oneBased;
        std::lock_guard lock(mutex_);
        published_.shownPosition = oneBased;
    }
    // The retry panel comes and goes at once too, with the reads it speaks of.
    void showRetry(int attempt) override {
        working_.attempt = attempt;
        publish();
    }
    void hideRetry() override {
        if (working_.attempt == 0) return;
        working_.attempt = 0;
        publish();
    }
    void setCurrentFilePosition(int64_t position) override { working_.fileDone = position; }
    void setSpeed(long double kibPerSecond) override {
        working_.speed = SpeedText(kibPerSecond);
        textsChanged_ = true;
    }
    void rescueProgress(const RescueStatus& s) override {
        working_.rescue = true;
        working_.phase = s.phase;
        working_.pass = s.pass;
        if (s.bytesPerSecond != speedShown_) {
            speedShown_ = s.bytesPerSecond;
            working_.speed = SpeedText(Throughput::Speed(s.bytesPerSecond, 1000));
            textsChanged_ = true;
        }
        working_.rescued = s.rescued;
        working_.bad = s.bad;
        working_.toTry = s.toTry;
        working_.fileDone = s.rescued + s.bad;
        working_.position = s.position;
        // Shown at once: a read can hang for minutes on a bad area.
        working_.shownPosition = s.position + 1;
        publish();
    }
    void setTimerEnabled(bool on) override { throughput_.setTimer(on); }
    // From the watcher's thread while the engine's waits in the read: shown on the next refresh,
    // and gone with the next publish, which comes after the read.
    void readHanging(int64_t ms, int64_t) override {
        std::lock_guard lock(mutex_);
        published_.hungSeconds = ms / 1000;
    }

    // ProgressView and PauseRoutine: the ordered steps.
    void showProgress() override {
        step([&] { gui_.window.showProgress(); });
    }
    void hideProgress() override {
        step([&] { gui_.window.hideProgress(); });
    }
    void setFileName(const std::string& path) override {
        if (inTree_) {
            working_.treeFile = path;
            textsChanged_ = true;
            return;
        }
        step([&] { gui_.window.setFileName(path); });
    }
    void setCurrentFileRange(int64_t maximum) override {
        // A new file starts: the snapshot speaks of it from here on.
        const CopyRun& run = gui_.run;
        textsChanged_ = true;
        working_.source = run.CurrentSource;
        working_.target = run.CurrentTarget;
        working_.map = run.CurrentMap;
        working_.sourceSize = run.SourceSize;
        working_.rangeStart = working_.position = run.CurrentPos;
        working_.rangeBytes = maximum;
        working_.fileDone = 0;
        // A file of a tree: painted from the snapshot on the window's refresh, and before any
        // step or pause, without waiting for the GUI thread.
        if (inTree_) {
            ++working_.treeFileSerial;
            publish();
            return;
        }
        step([&] { gui_.window.setCurrentFileRange(maximum); });
    }
    void setAllFilesRange(int maximum) override {
        step([&] { gui_.window.setAllFilesRange(maximum); });
    }
    void setAllFilesPosition(int position) override {
        step([&] { gui_.window.setAllFilesPosition(position); });
    }
    void sourceNotOpened(const std::string& reason) override {
        step([&] { gui_.window.sourceNotOpened(reason); });
    }
    void rowNotOpened(const std::string& reason, const RescueFault& fault) override {
        step([&] { gui_.window.rowNotOpened(reason, fault); });
    }
    void subBlockRaised(int64_t asked, int64_t used) override {
        step([&] { gui_.window.subBlockRaised(asked, used); });
    }
    void scrapeAhead(const ScrapeOutlook& outlook) override {
        step([&] { gui_.window.scrapeAhead(outlook); });
    }
    // TreeObserver: told straight on, on this thread; the tree's files are named without steps.
    void treeBegins(int row, const std::string& source, const std::string& target,
                    const std::string& report, const std::string& maps) override {
        inTree_ = true;
        if (gui_.tree) gui_.tree->treeBegins(row, source, target, report, maps);
    }
    void treeItem(int row, const TreeItem& item) override {
        if (gui_.tree) gui_.tree->treeItem(row, item);
    }
    void treeEnds(int row, const TreeTally& tally) override {
        inTree_ = false;
        if (gui_.tree) gui_.tree->treeEnds(row, tally);
    }

    // The pause is asked on the GUI thread, which goes on handling events until it is answered;
    // the engine waits for the answer here.
    PauseAnswer ask(PauseReason reason) override {
        if (abandoned()) return {.choice = PauseAnswer::Choice::StopAll};
        publish();
        std::promise<PauseAnswer> answer;
        QMetaObject::invokeMethod(&guiSide_, [&] {
            gui_.window.paintLatest();
            gui_.window.beginAsk(reason, [&](const PauseAnswer& a) { answer.set_value(a); });
        });
        return answer.get_future().get();
    }

private:
    // The texts are copied only when they changed: at 2 KiB blocks a block takes microseconds.
    void publish() {
        std::lock_guard lock(mutex_);
        if (textsChanged_) {
            published_ = working_;
            textsChanged_ = false;
            return;
        }
        published_.rangeStart = working_.rangeStart;
        published_.rangeBytes = working_.rangeBytes;
        published_.position = working_.position;
        published_.shownPosition = working_.shownPosition;
        published_.fileDone = working_.fileDone;
        published_.attempt = working_.attempt;
        published_.rescued = working_.rescued;
        published_.bad = working_.bad;
        published_.toTry = working_.toTry;
        published_.rescue = working_.rescue;
        published_.phase = working_.phase;
        published_.pass = working_.pass;
        published_.hungSeconds = working_.hungSeconds;
    }

    const WindowParts& gui_;
    QObject guiSide_;     // made on the GUI thread: the steps are run where it lives
    RunOptions options_;  // engine's thread only, once the run has begun
    Throughput throughput_{gui_.run, gui_.clock, *this};
    bool textsChanged_ = false;  // engine's thread only
    bool inTree_ = false;        // engine's thread only: a folder row is being copied
    int64_t speedShown_ = -1;    // engine's thread only: the rescue's speed in working_.speed
    std::atomic<bool> stop_{false};
    std::atomic<bool> abandoned_{false};
    RunSnapshot working_;  // engine's thread only
    mutable std::mutex mutex_;
    RunSnapshot published_;  // guarded by mutex_
};

// The task list as the engine's thread reaches it: every call is a step on the GUI thread.
class TasksOnGui final : public TaskList {
public:
    TasksOnGui(Bridge& bridge, TaskList& list) : bridge_(bridge), list_(list) {}
    int rowCount() override {
        return bridge_.query([&] { return list_.rowCount(); });
    }
    std::string caption(int row) override {
        return bridge_.query([&] { return list_.caption(row); });
    }
    std::string target(int row) override {
        return bridge_.query([&] { return list_.target(row); });
    }
    std::string mapPath(int row) override {
        return bridge_.query([&] { return list_.mapPath(row); });
    }
    bool startOver(int row) override {
        return bridge_.query([&] { return list_.startOver(row); });
    }
    void rowBegins(int row) override {
        bridge_.step([&] { list_.rowBegins(row); });
    }
    void rowEnds(int row, RowOutcome outcome) override {
        bridge_.step([&] { list_.rowEnds(row, outcome); });
    }
    void diskClash(int row, const DiskClash& clash) override {
        bridge_.step([&] { list_.diskClash(row, clash); });
    }
    void treeClash(int row, const TreeClash& clash) override {
        bridge_.step([&] { list_.treeClash(row, clash); });
    }
    void clearSelection(int row) override {
        bridge_.step([&] { list_.clearSelection(row); });
    }
    void scrollBy(int pixels) override {
        bridge_.step([&] { list_.scrollBy(pixels); });
    }

private:
    Bridge& bridge_;
    TaskList& list_;
};

Bridge* g_running = nullptr;  // GUI thread only

}  // namespace

namespace {

// A run beside the windows, with what its engine's thread reaches: kept for as long as that
// thread may still run, which, for a run given up while a read hangs, is beyond the windows'.
struct BesideRun {
    explicit BesideRun(const WindowParts& given)
        : parts(given), bridge(parts), tasks(bridge, parts.tasks) {}
    WindowParts parts;
    Bridge bridge;
    TasksOnGui tasks;
    QObject guiSide;  // on the GUI thread
    QEventLoop loop;
    std::exception_ptr error;
};

}  // namespace

void RunBesideWindows(const WindowParts& parts) {
    if (VelmoraApplication::quitting()) return;
    auto* run = new BesideRun(parts);
    Bridge& bridge = run->bridge;
    g_running = &bridge;
    parts.window.follow([&bridge] { return bridge.latest(); });
    bridge.onAbandoned = [run] { run->loop.quit(); };
    std::thread engine([run] {
        try {
            run->bridge.run(run->tasks);
        } catch (...) {
            run->error = std::current_exception();
        }
        if (run->bridge.abandoned()) return;  // the windows went on without this run
        // Delivered by the loop below, at the earliest once it runs.
        QMetaObject::invokeMethod(&run->guiSide, [run] { run->loop.quit(); });
    });
    run->loop.exec();
    g_running = nullptr;
    parts.window.follow({});
    if (bridge.abandoned()) {
        // Its read may never return; what it holds stays for it, and at the program's end the
        // system ends it with the rest.
        engine.detach();
        return;
    }
    engine.join();
    const std::exception_ptr error = run->error;
    delete run;
    if (error) std::rethrow_exception(error);
}

bool StopRunBesideWindows() {
    if (!g_running) return false;
    g_running->stop();
    return true;
}

bool RunBesideWindowsGoing() {
    return g_running != nullptr;
}

}  // namespace velmora
