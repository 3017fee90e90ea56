#include "GuiQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <system_error>

namespace velmora {

GuiQueue::GuiQueue() : guiThread_(std::this_thread::get_id()) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    notifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

GuiQueue::~GuiQueue() {
    delete notifier_;
    ::close(wakeFd_);
}

void GuiQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    const uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 unread wake-ups; a failed write cannot happen here.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void GuiQueue::call(const std::function<void()>& work) {
    if (std::this_thread::get_id() == guiThread_) {
        work();
        return;
    }
    std::mutex m;
    std::condition_variable ran;
    bool done = false;
    std::exception_ptr error;
    post([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Notified under the lock: the waiting side may end its wait, and with it these locals,
        // as soon as the lock is free.
        std::lock_guard lock(m);
        done = true;
        ran.notify_one();
    });
    std::unique_lock lock(m);
    ran.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void GuiQueue::drain() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    // One at a time: a piece of work may run a nested event loop (a pause, a message box), inside
    // which the rest is drained in order.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void RunBesideWindows(GuiQueue& gui, const std::function<void()>& work) {
    QEventLoop loop;
    bool ended = false;  // GUI thread only
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        gui.post([&] {
            ended = true;
            loop.quit();
        });
    });
    if (!ended) loop.exec();
    worker.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace velmora
