#pragma once
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QSocketNotifier;

namespace velmora {

// Work that the engine's thread hands to the GUI thread, run there in the order it was handed
// over. The hand-over is a mutex-guarded queue and an eventfd that the GUI thread's event loop
// watches, so no Qt object is shared between the threads, and a worker that waits here never
// holds the windows up.
class GuiQueue : public QObject {
public:
    GuiQueue();  // on the GUI thread
    ~GuiQueue() override;

    // Runs `work` on the GUI thread later, after everything handed over before it.
    void post(std::function<void()> work);
    // Runs `work` on the GUI thread and returns when it has run; what it throws is thrown here.
    // On the GUI thread itself it runs at once.
    void call(const std::function<void()>& work);

private:
    void drain();

    std::thread::id guiThread_;
    int wakeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
};

// Runs `work` on a thread of its own while the GUI thread goes on handling events (repaints,
// clicks, timers, the work that `gui` is handed). Returns on the GUI thread once the work has
// ended, and throws there what the work threw, so that it reaches the error report.
void RunBesideWindows(GuiQueue& gui, const std::function<void()>& work);

}  // namespace velmora
