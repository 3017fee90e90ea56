#pragma once
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CopyRun.h"
#include "EngineInterfaces.h"
#include "FormValues.h"
#include "RunOptions.h"
#include "RunTexts.h"
#include "StatusTexts.h"
#include "TaskRunner.h"
#include "Throughput.h"

namespace velmora::test {

// How reads that touch an unreadable range behave.
enum class BadKind {
    Error,  // the read fails (-1)
    Short,  // the read delivers the bytes before the range and stops there
};

// In-memory files and folders. Open files are held without sharing, like the real ones; chosen
// byte ranges of a file can be made unreadable, optionally healing after some failed reads.
class FakeFileSystem : public FileSystem {
public:
    struct Read {
        int64_t position, count, result;
    };

    void addFolder(const std::string& path) { folders_.insert(path); }
    // Adds or replaces a file, with no unreadable ranges and no reads recorded.
    void addFile(const std::string& path, std::string bytes) {
        files_[path] = Entry{std::move(bytes), {}, {}, -1};
    }
    // Makes [begin, end) of path unreadable; `failures` reads fail before it heals (-1: never).
    void addBadRange(const std::string& path, int64_t begin, int64_t end, BadKind kind,
                     int failures = -1);
    // Makes path read as a disk read directly, in sectors of `unit` bytes: every request is made
    // as one read of whole sectors (the real files' rule), which fails whole when it meets an
    // unreadable range. Its reads() are then those sector reads; one that is not aligned fails.
    void readInUnits(const std::string& path, int64_t unit) { files_.at(path).unit = unit; }
    // Lets writes to path take `bytes` more bytes in all, then fail as a full disk does.
    void limitWrites(const std::string& path, int64_t bytes) { files_[path].writeRoom = bytes; }
    // Makes path `size` bytes long just before its read number `reads` + 1, as a file truncated
    // or grown by another program while it is copied (grown with bytes 'G').
    void resizeAfterReads(const std::string& path, int reads, int64_t size) {
        files_.at(path).resizeAfterReads = reads;
        files_.at(path).resizeTo = size;
    }
    // Makes path a block device: it keeps its size, a write past its end fails, creating it
    // empties nothing, and fixedSize() tells its size.
    void makeDevice(const std::string& path) { files_.at(path).device = true; }
    // Makes the flush and close of path fail as a failing disk does.
    void failClose(const std::string& path) { files_[path].closeFails = true; }
    // Makes path a second name of the file `to`, as a link does, for identity only.
    void addAlias(const std::string& path, const std::string& to) { aliases_[path] = to; }
    // Makes every replace of path fail at `step` with `error` (ENOSPC at Write: a full disk),
    // leaving what path holds as it was; ReplaceStep::None lets them succeed again.
    void failReplace(const std::string& path, ReplaceStep step, int error) {
        std::lock_guard lock(mutex_);
        replaceFaults_[path] = {error, step};
    }
    // Makes replaceBlocked of path answer that a replace would fail at `step` with `error`.
    void blockReplace(const std::string& path, ReplaceStep step, int error) {
        std::lock_guard lock(mutex_);
        blocked_[path] = {error, step};
    }
    // Every flush, replace (tried) and writeback hint by path, in order: "flush /t",
    // "replace /t.map", "writeback /t". Safe to read while a journal's thread works.
    std::vector<std::string> fileLog() const {
        std::lock_guard lock(mutex_);
        return fileLog_;
    }
    std::string contents(const std::string& path) const;
    const std::vector<Read>& reads(const std::string& path) { return files_[path].reads; }
    bool isOpen(const std::string& path) const { return open_.count(path) != 0; }
    int openCount() const { return static_cast<int>(open_.size()); }

    bool fileExists(const std::string& path) override { return files_.count(path) != 0; }
    bool folderExists(const std::string& path) override { return folders_.count(path) != 0; }
    bool sourceExists(const std::string& path) override { return fileExists(path); }
    std::string identity(const std::string& path) override {
        auto it = aliases_.find(path);
        return it == aliases_.end() ? path : it->second;
    }
    std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
    DeviceReach devicesWritten(const std::string& path) override {
        return devicesOf(written, path);
    }
    DeviceReach devicesRead(const std::string& path) override { return devicesOf(read, path); }
    std::vector<DeviceUse> devicesInUse(const std::string& path) override {
        const auto found = inUse.find(path);
        return found == inUse.end() ? std::vector<DeviceUse>{} : found->second;
    }
    // Called before every read of a file with its path, position and size: a test's clock can
    // make some reads slow.
    std::function<void(const std::string&, int64_t, int64_t)> onRead;
    // The small files and flushes, in memory. A flush fails where failClose was asked.
    FileKind kind(const std::string& path) override;
    bool exists(const std::string& path) override { return kind(path) != FileKind::Missing; }
    int64_t byteSize(const std::string& path) override;
    FileOutcome readChunks(const std::string& path,
                           const std::function<bool(const char*, size_t)>& take) override;
    ReplaceResult replaceWhole(const std::string& path, std::string_view text) override;
    ReplaceResult replaceBlocked(const std::string& path) override;
    ReplaceResult writeInPlace(const std::string& path, std::string_view text) override;
    FileOutcome flushData(const std::string& path) override;
    void startWriteback(const std::string& path) override;
    bool hashBytes(const std::string& path, int64_t pos, int64_t length, uint64_t& hash,
                   bool direct = false) override;
    std::string mediumIdentity(const std::string& path) override { return identity(path); }
    // What the device queries answer for a path; none where a path is not listed.
    std::map<std::string, DeviceReach> written, read;
    std::map<std::string, std::vector<DeviceUse>> inUse;

    struct Bad {
        int64_t begin, end;
        BadKind kind;
        int failures;
    };
    struct Entry {
        std::string data;
        std::vector<Bad> bad;
        std::vector<Read> reads;
        int64_t writeRoom = -1;
        int64_t unit = 1;  // sector of direct reads; 1: read as asked
        bool closeFails = false;
        int closes = 0;  // successful closes of a handle open for writing
        int resizeAfterReads = -1;
        int64_t resizeTo = 0;
        bool device = false;
    };
    int closes(const std::string& path) { return files_[path].closes; }

private:
    friend class FakeFile;
    static DeviceReach devicesOf(const std::map<std::string, DeviceReach>& reaches,
                                 const std::string& path) {
        const auto found = reaches.find(path);
        return found == reaches.end() ? DeviceReach{} : found->second;
    }
    std::map<std::string, Entry> files_;
    std::set<std::string> folders_;
    std::set<std::string> open_;
    std::map<std::string, std::string> aliases_;
    // A mutex that a copy or move of the file system leaves as it is.
    struct OwnMutex : std::mutex {
        OwnMutex() = default;
        OwnMutex(const OwnMutex&) : std::mutex() {}
        OwnMutex& operator=(const OwnMutex&) { return *this; }
    };
    // Guards what a journal's thread reaches: the small files' calls and their faults.
    mutable OwnMutex mutex_;
    std::map<std::string, ReplaceResult> replaceFaults_, blocked_;
    std::vector<std::string> fileLog_;
};

// The real disk, with chosen byte ranges of chosen files failing every read that touches them.
class PatchyFileSystem : public FileSystem {
public:
    // Makes [begin, end) of the file at path fail every read that touches it.
    void addBadRange(const std::string& path, int64_t begin, int64_t end) {
        bad_[path].emplace_back(begin, end);
    }
    // Runs before every read of any file, on the thread that reads: a test's hook between blocks.
    std::function<void()> beforeRead;
    // Runs before every read with the file's path and the bytes asked for, on the thread that
    // reads: a test's log of what the medium was asked.
    std::function<void(const std::string& path, int64_t pos, int64_t count)> readAt;
    // Folders whose listing fails with EIO, as one behind a bad directory block does.
    std::set<std::string> unlisted;

    int listFolder(const std::string& path, std::vector<FolderEntry>& entries) override {
        if (unlisted.count(path) != 0) return EIO;
        return FileSystem::listFolder(path, entries);
    }

    bool fileExists(const std::string& path) override;
    bool folderExists(const std::string& path) override;
    bool sourceExists(const std::string& path) override;
    std::string identity(const std::string& path) override;
    std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
    DeviceReach devicesWritten(const std::string& path) override;
    DeviceReach devicesRead(const std::string& path) override;
    std::vector<DeviceUse> devicesInUse(const std::string& path) override;

private:
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> bad_;
};

// A clock that moves only when told, or by a fixed step at every reading.
class FakeClock : public Clock {
public:
    int64_t now = 1000;
    int64_t stepPerReading = 0;
    int64_t nowMs() override {
        const int64_t t = now;
        now += stepPerReading;
        return t;
    }
};

class FakeTaskList : public TaskList {
public:
    struct Row {
        std::string caption, status, target;
        bool selected = false;
    };
    std::vector<Row> rows;
    std::vector<std::pair<int, std::string>> statusLog;  // every status write, in order
    std::vector<std::pair<int, DiskClash>> clashes;      // every disk clash told, in order
    std::vector<std::pair<int, TreeClash>> treeClashes;  // every tree clash told, in order
    int scrolled = 0;

    void add(const std::string& source, const std::string& target, bool selected = false) {
        rows.push_back({source, "", target, selected});
    }
    int rowCount() override { return static_cast<int>(rows.size()); }
    std::string caption(int row) override { return rows.at(row).caption; }
    std::string target(int row) override { return rows.at(row).target; }
    void rowBegins(int row) override { show(row, Status::Copying); }
    void rowEnds(int row, RowOutcome outcome) override { show(row, StatusText(outcome)); }
    void diskClash(int row, const DiskClash& clash) override { clashes.emplace_back(row, clash); }
    void treeClash(int row, const TreeClash& clash) override {
        treeClashes.emplace_back(row, clash);
    }
    void clearSelection(int row) override { rows.at(row).selected = false; }
    void scrollBy(int pixels) override { scrolled += pixels; }

private:
    void show(int row, const std::string& text) {
        rows.at(row).status = text;
        statusLog.emplace_back(row, text);
    }
};

// Remembers what the engine showed.
class RecordingProgressView : public ProgressView {
public:
    bool shown = false, timerOn = false, retryShown = false;
    int showCount = 0, hideCount = 0, allMax = 0, allPos = 0, lastAttempt = 0;
    int64_t currentMax = 0, currentPos = 0, position = 0;
    std::string fileName, reason, speed = "0", replacement;
    std::vector<int64_t> positions;                   // every lbPos value, in order
    std::vector<int64_t> repaintedPositions;          // those painted at once (sub-block pass)
    std::vector<int> attempts;                        // every attempt number shown
    std::vector<std::pair<int64_t, int64_t>> raised;  // every sub-block size raised: asked, used
    std::vector<std::string> notOpened;               // every reason a source was not opened
    std::vector<RowCut> cutShort;                     // every reason a row ended short

    void showProgress() override {
        shown = true;
        ++showCount;
    }
    void hideProgress() override {
        shown = false;
        ++hideCount;
    }
    void setFileName(const std::string& path) override { fileName = path; }
    void setPosition(int64_t oneBased, bool repaintNow) override {
        position = oneBased;
        positions.push_back(oneBased);
        if (repaintNow) repaintedPositions.push_back(oneBased);
    }
    void showRetry(int attempt) override {
        retryShown = true;
        lastAttempt = attempt;
        attempts.push_back(attempt);
    }
    void hideRetry() override { retryShown = false; }
    void setCurrentFileRange(int64_t maximum) override {
        currentMax = maximum;
        currentPos = 0;
    }
    void setCurrentFilePosition(int64_t p) override { currentPos = p; }
    void setAllFilesRange(int maximum) override {
        allMax = maximum;
        allPos = 0;
    }
    void setAllFilesPosition(int p) override { allPos = p; }
    void setTimerEnabled(bool on) override { timerOn = on; }
    void setSpeed(long double kibPerSecond) override { speed = SpeedText(kibPerSecond); }
    void sourceNotOpened(const std::string& reason) override { notOpened.push_back(reason); }
    void rowCutShort(const RowCut& cut) override { cutShort.push_back(cut); }
    void subBlockRaised(int64_t asked, int64_t used) override { raised.emplace_back(asked, used); }
};

// Answers pauses from a script, as the Continue button would.
class ScriptedPause : public PauseRoutine {
public:
    using Choice = PauseAnswer::Choice;
    struct Answer {
        Choice choice;
        bool keepAutoPause = true;
        std::function<void()> during;  // runs while paused, before the answer is given
    };
    struct Seen {
        PauseReason reason;
        int64_t position;
        bool timerOn;
    };

    ScriptedPause(CopyRun& run, RecordingProgressView& view) : run_(run), view_(view) {}
    // A ChangePath answer names the view's replacement.
    void answer(Choice choice, bool keepAutoPause = true, std::function<void()> during = {}) {
        answers_.push_back({choice, keepAutoPause, std::move(during)});
    }
    std::vector<Seen> seen;  // every pause taken

    PauseAnswer ask(PauseReason reason) override;

private:
    CopyRun& run_;
    RecordingProgressView& view_;
    std::deque<Answer> answers_;
};

// Counts message pumps and runs scripted actions at chosen ones ("on the 3rd pump, press Pause").
class ScriptedHost : public Host {
public:
    int pumps = 0;
    std::map<int, std::function<void()>> onPump;
    std::vector<std::string> messages;
    int stopAtPump = -1;

    void processMessages() override {
        ++pumps;
        if (auto it = onPump.find(pumps); it != onPump.end()) it->second();
    }
    void runEnded(const RunSummary& s) override {
        messages.push_back(SummaryMessage(s.bytes, s.elapsedMs));
    }
    bool stopRequested() override { return stopAtPump >= 0 && pumps >= stopAtPump; }
};

class DamageLog : public DamageObserver {
public:
    struct Entry {
        int64_t position, length;
        bool filled;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    void unreadable(int64_t position, int64_t length, bool filled) override {
        entries.push_back({position, length, filled});
    }
};

// The main window's option controls as a run reads them: what they show, read as the window
// reads it whenever the engine asks.
class FormOptions : public LiveOptions {
public:
    FormValues values;
    RunOptions now() override { return RunOptionsOf(values); }
    void keepPausing(AutoPause kind, bool on) override {
        (kind == AutoPause::Segment ? values.partPause : values.pauseOnBad) = on;
    }
};

// Everything a run needs, faked, with the form defaults in the options.
struct EngineRig {
    CopyRun run;
    FakeTaskList tasks;
    FormOptions options;
    RecordingProgressView view;
    ScriptedPause pause{run, view};
    ScriptedHost host;
    FakeFileSystem files;
    FakeClock clock;
    Throughput throughput{run, clock, view};
    DamageLog damage;

    EngineParts parts() {
        return EngineParts{run,  tasks, options, view,       pause,
                           host, files, clock,   throughput, &damage};
    }
    // Presses Start.
    void start() { TaskRunner(parts()).run(); }
};

}  // namespace velmora::test
