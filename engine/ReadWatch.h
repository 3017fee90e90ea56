#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "Console.h"

namespace velmora {

// The rescue's reads as a thread beside the reader sees them. A drive that stops answering keeps
// the reader in the system for minutes or for good; the thread that watches it tells the
// operator, keeps saving the map, and can give the run up, while the map is not changed under it:
// the reader changes the map only between reads, and a read's end waits for the watcher.
class ReadWatch {
public:
    // The reader: a read of the source at `pos` begins. False: the run was given up.
    bool begin(int64_t pos, int64_t nowMs) {
        std::lock_guard lock(mutex_);
        if (abandoned_) return false;
        reading_ = true;
        pos_ = pos;
        startMs_ = nowMs;
        // A stop asked for meanwhile must reach the watcher, not wait in the read with this thread.
        HoldStopSignals(true);
        return true;
    }
    // The reader: the read returned. False: the run was given up while it hung, and the map
    // already says what the run did; nothing more may be written, to the target or the map.
    bool end() {
        HoldStopSignals(false);
        std::lock_guard lock(mutex_);
        reading_ = false;
        return !abandoned_;
    }
    // The map was saved at `nowMs`, by whichever thread.
    void saved(int64_t nowMs) {
        std::lock_guard lock(mutex_);
        lastSaveMs_ = nowMs;
    }
    bool abandoned() const {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }

    // The watcher: while a read is under way, runs work(pos, startMs, lastSaveMs, abandon) with
    // the reader kept from changing the map; work may set lastSaveMs (an int64_t&) when it saves,
    // and abandon() gives the run up. Returns whether a read was under way.
    template <class Work>
    bool whileReading(Work work) {
        std::lock_guard lock(mutex_);
        if (!reading_ || abandoned_) return false;
        work(pos_, startMs_, lastSaveMs_, [this] { abandoned_ = true; });
        return true;
    }

private:
    mutable std::mutex mutex_;
    bool reading_ = false, abandoned_ = false;
    int64_t pos_ = 0, startMs_ = 0, lastSaveMs_ = 0;
};

// The watcher's thread, a few looks a second, for a whole run: made once, not for every file of a
// tree. The read under way is looked at through the function attached, one at a time.
class ReadWatcher {
public:
    ReadWatcher() = default;
    ~ReadWatcher() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    ReadWatcher(const ReadWatcher&) = delete;
    ReadWatcher& operator=(const ReadWatcher&) = delete;

    // Has `look` called at every look until detach, or until it returns false.
    void attach(std::function<bool()> look) {
        std::lock_guard lock(mutex_);
        look_ = std::move(look);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    // Returns once no look is under way; none is made after.
    void detach() {
        std::lock_guard lock(mutex_);
        look_ = nullptr;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return quit_; }))
            if (look_ && !look_()) look_ = nullptr;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<bool()> look_;  // guarded by mutex_
    bool quit_ = false;           // guarded by mutex_
    std::thread thread_;
};

}  // namespace velmora
