#include "ProgressMirror.h"

#include <QTimer>

#include "GuiQueue.h"

namespace velmora {

ProgressMirror::ProgressMirror(ProgressView& window, PauseRoutine& pause, GuiQueue& gui,
                               CopyRun& run)
    : window_(window), pause_(pause), gui_(gui), run_(run), refreshTimer_(new QTimer(this)) {
    refreshTimer_->setInterval(RefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
    refreshTimer_->start();
}

ProgressMirror::~ProgressMirror() = default;

void ProgressMirror::refresh() {
    const int64_t position = position_.load(std::memory_order_relaxed);
    if (position != shownPosition_) {
        window_.setPosition(position, false);
        shownPosition_ = position;
    }
    const int64_t filePosition = filePosition_.load(std::memory_order_relaxed);
    if (filePosition != shownFilePosition_) {
        window_.setCurrentFilePosition(filePosition);
        shownFilePosition_ = filePosition;
    }
    const int retry = retry_.load(std::memory_order_relaxed);
    if (retry != shownRetry_) {
        if (retry == RetryHidden) {
            window_.hideRetry();
        } else {
            window_.showRetry(retry);
        }
        shownRetry_ = retry;
    }
    std::optional<std::string> speed;
    {
        std::lock_guard lock(speedMutex_);
        speed.swap(speedText_);
    }
    if (speed) window_.setSpeedText(*speed);
}

void ProgressMirror::inOrder(const std::function<void()>& step) {
    gui_.call([&] {
        refresh();
        step();
    });
}

void ProgressMirror::noteBlockDone() {
    positionAfterBlock_.store(run_.CurrentPos, std::memory_order_relaxed);
}

RunSnapshot ProgressMirror::snapshot() {
    std::lock_guard lock(snapshotMutex_);
    RunSnapshot now = snapshot_;
    now.position = positionAfterBlock_.load(std::memory_order_relaxed);
    // Position and the bytes handled move on together, block by block, also over given-up blocks.
    now.bytesDone = now.position - rangeStart_;
    return now;
}

void ProgressMirror::showProgress() {
    inOrder([this] { window_.showProgress(); });
}

void ProgressMirror::hideProgress() {
    inOrder([this] { window_.hideProgress(); });
}

void ProgressMirror::setFileName(const std::string& path) {
    inOrder([&] { window_.setFileName(path); });
}

void ProgressMirror::setPosition(int64_t oneBased, bool) {
    // Painted on the next refresh, also where the engine asks for it at once (the sub-block pass):
    // the refresh comes within a few hundredths of a second, and the pass is not held up by it.
    position_.store(oneBased, std::memory_order_relaxed);
}

void ProgressMirror::setReason(const std::string& text) {
    inOrder([&] { window_.setReason(text); });
}

void ProgressMirror::showRetry(int attempt) {
    retry_.store(attempt, std::memory_order_relaxed);
}

void ProgressMirror::hideRetry() {
    retry_.store(RetryHidden, std::memory_order_relaxed);
}

void ProgressMirror::setCurrentFileRange(int64_t maximum) {
    {
        // A new file starts: the progress file speaks of it from here on.
        std::lock_guard lock(snapshotMutex_);
        snapshot_ =
            RunSnapshot{run_.CurrentSource, run_.CurrentTarget, run_.SourceSize, 0, maximum, 0};
        rangeStart_ = run_.CurrentPos;
        positionAfterBlock_.store(run_.CurrentPos, std::memory_order_relaxed);
    }
    inOrder([&] {
        window_.setCurrentFileRange(maximum);
        filePosition_.store(0, std::memory_order_relaxed);
        shownFilePosition_ = 0;
    });
}

void ProgressMirror::setCurrentFilePosition(int64_t position) {
    filePosition_.store(position, std::memory_order_relaxed);
}

void ProgressMirror::setAllFilesRange(int maximum) {
    inOrder([&] { window_.setAllFilesRange(maximum); });
}

void ProgressMirror::setAllFilesPosition(int position) {
    inOrder([&] { window_.setAllFilesPosition(position); });
}

void ProgressMirror::setTimerEnabled(bool on) {
    inOrder([&] {
        window_.setTimerEnabled(on);
        // A firing from before the switch is not taken after it: switched on, the timer starts a
        // fresh interval; switched off, it takes no more samples.
        tickDue_.store(false, std::memory_order_release);
    });
}

void ProgressMirror::setSpeedText(const std::string& text) {
    std::lock_guard lock(speedMutex_);
    speedText_ = text;
}

std::string ProgressMirror::replacementSourcePath() {
    std::string path;
    gui_.call([&] { path = window_.replacementSourcePath(); });
    return path;
}

void ProgressMirror::sourceNotOpened(const std::string& reason) {
    inOrder([&] { window_.sourceNotOpened(reason); });
}

void ProgressMirror::subBlockRaised(int64_t asked, int64_t used) {
    inOrder([&] { window_.subBlockRaised(asked, used); });
}

void ProgressMirror::waitForDecision() {
    inOrder([this] { pause_.waitForDecision(); });
}

}  // namespace velmora
