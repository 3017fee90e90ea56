#pragma once
#include <QObject>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "CopyRun.h"
#include "EngineInterfaces.h"

class QTimer;

namespace velmora {

class GuiQueue;

// Where the file being copied stood after its last whole block: what a progress file saved while
// the engine copies on its own thread is made from.
struct RunSnapshot {
    std::string source, target;
    int64_t sourceSize = 0;
    int64_t position = 0;    // CurrentPos after the last block handled
    int64_t rangeBytes = 0;  // bytes in the file's range
    int64_t bytesDone = 0;   // of them handled
};

// What the progress window needs from a run whose engine works on another thread.
class BesideRun {
public:
    virtual ~BesideRun() = default;
    // The speed timer fired: the sample is taken on the engine's thread, between two blocks.
    virtual void timerFired() = 0;
    // Returns where the file being copied stood after its last whole block.
    virtual RunSnapshot snapshot() = 0;
};

// A progress window that can be told that a run's engine works on another thread (nullptr: no
// longer). Meanwhile its speed timer goes to that run and the run state is read through it.
class BesideRunView {
public:
    virtual ~BesideRunView() = default;
    virtual void setBesideRun(BesideRun* run) = 0;
};

// The progress window and pause routine as the engine on its worker thread sees them.
//
// What changes with every block (position, the file's bar, the retry panel) and the speed text
// are kept in atomics and painted by the GUI thread on its own refresh, so a block costs the
// engine a few stores. Everything else is done on the GUI thread while the engine waits, after
// the kept values have been painted: so the window shows the engine's steps in their order, and
// shows exact values whenever the run pauses or ends.
class ProgressMirror : public QObject, public ProgressView, public PauseRoutine, public BesideRun {
public:
    // Refresh period of the kept values: about 30 times a second.
    static constexpr int RefreshMs = 33;

    // On the GUI thread. `run` is read on the engine's thread only.
    ProgressMirror(ProgressView& window, PauseRoutine& pause, GuiQueue& gui, CopyRun& run);
    ~ProgressMirror() override;

    // Engine's thread, after every block: true once per firing of the speed timer.
    bool takeTimerTick() {
        return tickDue_.load(std::memory_order_relaxed) &&
               tickDue_.exchange(false, std::memory_order_acq_rel);
    }
    // Engine's thread, after every block: notes where the run stands for a progress file.
    void noteBlockDone();

    // ProgressView, called on the engine's thread.
    void showProgress() override;
    void hideProgress() override;
    void setFileName(const std::string& path) override;
    void setPosition(int64_t oneBased, bool repaintNow) override;
    void setReason(const std::string& text) override;
    void showRetry(int attempt) override;
    void hideRetry() override;
    void setCurrentFileRange(int64_t maximum) override;
    void setCurrentFilePosition(int64_t position) override;
    void setAllFilesRange(int maximum) override;
    void setAllFilesPosition(int position) override;
    void setTimerEnabled(bool on) override;
    void setSpeedText(const std::string& text) override;
    std::string replacementSourcePath() override;
    void sourceNotOpened(const std::string& reason) override;
    void subBlockRaised(int64_t asked, int64_t used) override;

    // PauseRoutine, called on the engine's thread.
    void waitForDecision() override;

    // BesideRun, called on the GUI thread.
    void timerFired() override { tickDue_.store(true, std::memory_order_release); }
    RunSnapshot snapshot() override;

    // GUI thread: paints the kept values that changed since they were last painted.
    void refresh();

private:
    static constexpr int64_t None = INT64_MIN;
    static constexpr int RetryHidden = 0;  // attempts count from 1

    // Runs `step` on the GUI thread after painting the kept values, and waits for it.
    void inOrder(const std::function<void()>& step);

    ProgressView& window_;
    PauseRoutine& pause_;
    GuiQueue& gui_;
    CopyRun& run_;
    QTimer* refreshTimer_;

    std::atomic<int64_t> position_{None};
    std::atomic<int64_t> filePosition_{None};
    std::atomic<int> retry_{INT_MIN};
    std::atomic<bool> tickDue_{false};
    std::mutex speedMutex_;
    std::optional<std::string> speedText_;  // guarded by speedMutex_; not yet painted

    std::mutex snapshotMutex_;
    RunSnapshot snapshot_;    // guarded by snapshotMutex_; position and bytesDone come from below
    int64_t rangeStart_ = 0;  // guarded by snapshotMutex_
    std::atomic<int64_t> positionAfterBlock_{0};  // CurrentPos after the last block handled

    // What the window shows, GUI thread only.
    int64_t shownPosition_ = None;
    int64_t shownFilePosition_ = None;
    int shownRetry_ = INT_MIN;
};

}  // namespace velmora
