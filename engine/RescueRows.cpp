#include "RescueRows.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Conflicts.h"
#include "FileStore.h"
#include "MapJournal.h"
#include "Paths.h"
#include "Rescue.h"
#include "TreeWalk.h"

namespace velmora {
namespace {

// Returns the text of the map at path; throws RescueRefused when it cannot be read.
std::string ReadWhole(FileSystem& files, const std::string& path) {
    std::string text;
    if (const int error = files.readWhole(path, text); error != 0)
        throw RescueRefused({.code = RescueFault::MapUnreadable, .path = path, .error = error});
    return text;
}

bool IsBlockDevice(FileSystem& files, const std::string& path) {
    return files.kind(path) == FileKind::BlockDevice;
}

// How many pieces of its read bytes a map records, and how large each is at most: enough to tell
// another target's map, few enough that reading them back keeps a save cheap.
constexpr int SampleCount = 8;
constexpr int64_t SampleBytes = 512;

// Returns true when the map was made from the source at path: by what the system says of it
// where the map records that, so that a disk that came back under another name is still the same
// source; else by the path the map names.
bool SameSource(FileSystem& files, const MapOrigin& origin, const std::string& source) {
    if (!origin.identity.empty()) return origin.identity == files.mediumIdentity(source);
    return origin.source == source;
}

// Returns the refusal of a map whose target does not hold `piece` as the map has it: as its
// samples recorded, or as `source` holds it.
RescueRefused OtherTarget(const RescueRow& row, const ByteRange& piece, const std::string& source) {
    return RescueRefused({.code = RescueFault::MapOfOtherTarget,
                          .path = row.map,
                          .other = row.target,
                          .reason = source,
                          .bytes = piece.pos,
                          .otherBytes = piece.size});
}

// Throws RescueRefused unless the target holds what the map says it holds.
void CheckMapBelongs(FileSystem& files, const RescueRow& row, const MapFile& map) {
    const MapOrigin& origin = map.origin;
    if (!origin.samples.empty()) {
        for (const MapSample& sample : origin.samples) {
            uint64_t hash = 0;
            if (!files.hashBytes(row.target, sample.bytes.pos, sample.bytes.size, hash) ||
                hash != sample.hash)
                throw OtherTarget(row, sample.bytes, "");
        }
        return;
    }
    // A map without samples (GNU ddrescue's, an older one): where it is of this very source, its
    // read bytes must be the source's. One of another copy is merged, its bad sectors retried.
    if (!origin.source.empty() && !SameSource(files, origin, row.source)) return;
    for (const ByteRange& piece : SampleAreas(map.map, SampleCount, SampleBytes)) {
        uint64_t held = 0, read = 0;
        // A sector that fails to read now tells nothing of the map.
        if (!files.hashBytes(row.source, piece.pos, piece.size, read, true)) continue;
        if (!files.hashBytes(row.target, piece.pos, piece.size, held) || held != read)
            throw OtherTarget(row, piece, row.source);
    }
}

// Opens a file of the row; a failure is thrown with its fault.
std::unique_ptr<File> OpenRowFile(FileSystem& files, const std::string& path, OpenMode mode) {
    try {
        return files.open(path, mode);
    } catch (const FileError& e) {
        throw AsRescueError(
            e, mode == OpenMode::Create ? RescueFault::CannotCreate : RescueFault::CannotOpen,
            path);
    }
}

// Returns the refusal of a map that belongs to a source of another size than `source` (empty:
// the source being opened) of `size` bytes.
RescueRefused OtherSize(const std::string& map, int64_t mapSize, const std::string& source,
                        int64_t size) {
    return RescueRefused({.code = RescueFault::MapOfOtherSize,
                          .path = map,
                          .other = source,
                          .bytes = mapSize,
                          .otherBytes = size});
}

// The row's source as a rescue reads it where the operator asked for a reopen after each failing
// read: some drives and the bridges in front of them answer nothing more once a read failed until
// the device is opened anew. The next read after a failure closes it and opens `path` again
// first (a source is held without sharing, so the old one goes first); while that open fails,
// every read fails and tries it again.
class ReopenedSource final : public File {
public:
    ReopenedSource(FileSystem& files, std::string path, std::unique_ptr<File>& source, bool on)
        : files_(files), path_(std::move(path)), source_(source), on_(on) {}
    void setPath(std::string path) { path_ = std::move(path); }

    int64_t size() override {
        if (source_) size_ = source_->size();
        return size_;
    }
    void seek(int64_t pos) override {
        pos_ = pos;
        if (source_) source_->seek(pos);
    }
    int64_t read(void* buffer, int64_t count) override {
        if (failed_) {
            failed_ = false;
            if (source_) size_ = source_->size();
            source_.reset();
            try {
                source_ = files_.open(path_, OpenMode::ReadDirect);
                source_->seek(pos_);
            } catch (const FileError&) {
            }
        }
        if (!source_) {
            failed_ = true;
            errno = EIO;
            return -1;
        }
        const int64_t got = source_->read(buffer, count);
        failed_ = on_ && got < count;
        if (got > 0) pos_ += got;
        return got;
    }
    int64_t write(const void* buffer, int64_t count) override {
        return source_->write(buffer, count);
    }
    int64_t alignment() override { return source_ ? source_->alignment() : 1; }
    int64_t fixedSize() override { return source_ ? source_->fixedSize() : -1; }
    void close() override {
        if (source_) source_->close();
    }

private:
    FileSystem& files_;
    std::string path_;
    std::unique_ptr<File>& source_;
    const bool on_;
    bool failed_ = false;
    int64_t pos_ = 0, size_ = 0;
};

// Starting writeback of the target every so many rescued bytes keeps the flush before each save
// of the map short.
constexpr int64_t WritebackStep = 32 << 20;
// How often the damage report gets a copy of the live map for the block map window.
constexpr int64_t LiveMapMs = 200;

// The outside world of one row's rescue: the journal, the progress, the pauses and their answers.
// The target as the file-system reader reads it: through the rescue's own handle, which holds
// the target's lock (another handle could not be opened), and never written. Every write of the
// rescue seeks first, so the reads between them move nothing of its.
class TargetReading final : public File {
public:
    explicit TargetReading(File& target) : target_(target) {}
    int64_t size() override { return target_.size(); }
    void seek(int64_t pos) override { pos_ = pos; }
    int64_t read(void* buffer, int64_t count) override {
        target_.seek(pos_);
        const int64_t got = target_.read(buffer, count);
        if (got > 0) pos_ += got;
        return got;
    }
    int64_t write(const void*, int64_t) override { return -1; }
    void close() override {}

private:
    File& target_;
    int64_t pos_ = 0;
};

class RowHost final : public RescueHost {
public:
    RowHost(const EngineParts& parts, MapJournal& journal, const MapFile& map, int64_t segment,
            int64_t sampleBytes, std::function<PauseAnswer(PauseReason)> ask)
        : p_(parts),
          journal_(journal),
          map_(map),
          segment_(segment),
          sampleBytes_(sampleBytes),
          ask_(std::move(ask)) {}
    ~RowHost() override {
        if (watcher_) watcher_->detach();
    }

    // Has the reads of a rescue with options `o` watched by `watcher`'s thread for as long as this
    // host lives. A stop asked for while a read hangs ends row `row` stopped at once; a row below
    // 0 (a file of a tree) waits for its read instead.
    void watchReads(RescueOptions& o, int row, ReadWatcher& watcher) {
        o.watch = &watch_;
        row_ = row;
        intervalMs_ = o.journalIntervalMs;
        noticeMs_ = std::max<int64_t>(1, p_.options.now().hangNoticeMs);
        watcher_ = &watcher;
        watcher.attach([this] { return look(); });
    }
    // The run was given up while a read hung: the row is told stopped, its map saved as it stood.
    bool abandoned() const { return watch_.abandoned(); }

    void progress(const RescueStatus& s) override {
        status_ = s;
        p_.run.CurrentPos = s.position;
        if (s.rescued >= nextWriteback_) {
            journal_.startWriteback();
            nextWriteback_ = s.rescued + WritebackStep;
        }
        if (nextSegment_ < 0) nextSegment_ = s.rescued + segment_;
        p_.view.rescueProgress(s);
        if (!p_.damage) return;
        const int64_t now = p_.clock.nowMs();
        if (s.phase != shownPhase_ || s.pass != shownPass_ || now >= nextLiveMap_) {
            shownPhase_ = s.phase;
            shownPass_ = s.pass;
            p_.damage->rescuing(map_.map, {s.position, 0});
            // The copy shares the map's chunks, but their list grows with the bad areas found
            // (about a millisecond for a million blocks), so it is made rarely enough to cost the
            // reading at most a twentieth of its time.
            nextLiveMap_ = now + std::max(LiveMapMs, 20 * (p_.clock.nowMs() - now));
        }
    }

    bool pauseRequested() override {
        userPause_ = p_.run.PauseRequested;
        // A segment is the bytes of so many blocks read: the rescue has no blocks in order.
        return userPause_ ||
               (segment_ > 0 && p_.options.now().segmentPause && status_.rescued >= nextSegment_);
    }

    void pause() override {
        CopyRun& run = p_.run;
        // The press is taken with this pause; one made while the pause closes is for the next.
        if (userPause_) run.PauseRequested = false;
        nextSegment_ = status_.rescued + segment_;
        PauseAnswer answer = ask_(userPause_ ? PauseReason::User : PauseReason::Segment);
        if (!userPause_) p_.options.keepPausing(AutoPause::Segment, answer.keepPausing);
        if (answer.choice != PauseAnswer::Choice::Continue) answer_ = std::move(answer);
    }

    void scrapeAhead(const ScrapeOutlook& outlook) override { p_.view.scrapeAhead(outlook); }

    bool stopRequested() override {
        if (answer_) return true;
        if (!p_.host.stopRequested()) return false;
        answer_ = PauseAnswer{.choice = PauseAnswer::Choice::StopAll};
        return true;
    }

    // The blocks are of the map as it stands now, so the samples are taken from it now.
    void saveMap(std::string blocks, bool last) override {
        // Given up during a hang, the row's map already says where it stopped.
        if (watch_.abandoned()) return;
        journal_.save(std::move(blocks), last, SampleAreas(map_.map, SampleCount, sampleBytes_));
        watch_.saved(p_.clock.nowMs());
    }
    void tierDone(PlanTier tier, int64_t bytes, int64_t unreadable) override {
        p_.view.rescueTierDone(tier, bytes, unreadable);
    }
    void leftUntried(int64_t bytes) override { p_.view.rescueLeftUntried(bytes); }
    void unplanned() override { p_.view.rescueUnplanned(); }

    // Returns the answer that ended the rescue (StopAll when none did), and forgets it.
    PauseAnswer takeAnswer() {
        PauseAnswer answer = answer_.value_or(PauseAnswer{.choice = PauseAnswer::Choice::StopAll});
        answer_.reset();
        return answer;
    }

private:
    // A read that takes this long after a stop was asked for is not waited for.
    static constexpr int64_t StopWaitMs = 2000;

    // The watcher's look at the read under way; false once it gave the row up.
    bool look() {
        bool gaveUp = false;
        watch_.whileReading(
            [&](int64_t pos, int64_t startMs, int64_t& lastSaveMs, const auto& abandon) {
                const int64_t now = p_.clock.nowMs(), hung = now - startMs;
                if (hung < std::min(noticeMs_, StopWaitMs)) return;
                // The reader holds the map still until this returns: what it shows is every
                // byte read before the hang, as the reader would have saved it.
                if (now - lastSaveMs >= intervalMs_ && saveFromWatcher(false)) lastSaveMs = now;
                if (hung >= noticeMs_ && now - toldMs_ >= 1000) {
                    toldMs_ = now;
                    p_.view.readHanging(hung, pos);
                }
                // Pause pressed during the hang is asked now: the read may never come back to
                // take it. Any answer but a stop is the reader's to act on once the read
                // returns.
                bool stop = false;
                if (row_ >= 0 && hung >= StopWaitMs && p_.run.PauseRequested) {
                    p_.run.PauseRequested = false;
                    PauseAnswer answer = ask_(PauseReason::User);
                    stop = answer.choice == PauseAnswer::Choice::StopAll;
                    if (answer.choice != PauseAnswer::Choice::Continue) answer_ = std::move(answer);
                }
                if (row_ >= 0 && hung >= StopWaitMs && (stop || p_.host.stopPending())) {
                    saveFromWatcher(true);
                    abandon();
                    gaveUp = true;
                }
            });
        if (!gaveUp) return true;
        p_.tasks.rowEnds(row_, RowOutcome::Stopped);
        p_.host.runAbandoned();
        return false;
    }

    // Saves the map as it stands (waiting for the save when `last`); false when it failed, which
    // the reader's next save meets again and reports.
    bool saveFromWatcher(bool last) {
        try {
            journal_.save(MapBlocksText(map_), last,
                          SampleAreas(map_.map, SampleCount, sampleBytes_));
            return true;
        } catch (const FileError&) {
            return false;
        }
    }

    const EngineParts& p_;
    MapJournal& journal_;
    const MapFile& map_;
    const int64_t segment_;  // bytes between two automatic pauses; 0: none
    const int64_t sampleBytes_;
    std::function<PauseAnswer(PauseReason)> ask_;
    RescueStatus status_;
    int64_t nextWriteback_ = WritebackStep;
    int64_t nextSegment_ = -1;
    int64_t nextLiveMap_ = 0;
    RescuePhase shownPhase_ = RescuePhase::Done;
    int shownPass_ = 0;
    bool userPause_ = false;
    std::optional<PauseAnswer> answer_;  // one that ends the rescue: stop, skip, change path

    ReadWatch watch_;
    ReadWatcher* watcher_ = nullptr;
    int row_ = -1;
    int64_t intervalMs_ = 10'000, noticeMs_ = 30'000;
    int64_t toldMs_ = 0;  // when the hang was last told; the watcher's
};

}  // namespace

std::vector<RescueRow> PlanRescue(const std::vector<RescueTask>& tasks, FileSystem& files) {
    std::vector<RescueRow> rows;
    std::vector<RowFiles> written;
    for (const RescueTask& task : tasks) {
        const std::string target = TargetFile(task.source, task.dest);
        if (files.folderExists(task.source)) {
            // A tree's maps are its files' own, in the maps folder beside it.
            RescueRow row{task.source, TreeRootOf(task.source, task.dest), ""};
            row.tree = true;
            written.push_back(RowFilesOf(files, task.source,
                                         row.target.empty()
                                             ? std::vector<std::string>{}
                                             : std::vector<std::string>{row.target}));
            rows.push_back(std::move(row));
        } else if (target.empty()) {
            rows.push_back({task.source, "", ""});
            written.push_back(RowFilesOf(files, task.source, {}));
        } else {
            const std::string map = MapPathOf(target, task.map);
            rows.push_back({task.source, target, map, !task.map.empty(), task.startOver});
            // The map is replaced whole at every save: it counts as written as the target does.
            written.push_back(RowFilesOf(files, task.source, {target, map}));
        }
    }
    std::vector<RowConflict> conflicts = FindConflicts(written, false);
    std::vector<TreePaths> trees;
    for (const RescueRow& row : rows)
        trees.push_back({row.source, row.tree ? row.target : std::string(), row.tree});
    FindTreeClashes(files, trees, conflicts);
    for (size_t row = 0; row < rows.size(); ++row) {
        rows[row].treeClash = conflicts[row].tree;
        // A map named as its own target would replace the rescued bytes at the first save.
        const std::vector<WrittenFile>& own = written[row].written;
        rows[row].conflicting =
            conflicts[row].conflicting || (own.size() == 2 && own[0].identity == own[1].identity);
        rows[row].disk = conflicts[row].disk;
    }
    return rows;
}

MapFile LoadMapFile(const std::string& path, FileSystem& files) {
    if (const FileKind kind = files.kind(path);
        kind != FileKind::Missing && kind != FileKind::Regular)
        throw RescueRefused({.code = RescueFault::MapNotAFile, .path = path});
    try {
        return ParseMapFile(ReadWhole(files, path));
    } catch (const MapError& e) {
        throw RescueRefused({.code = RescueFault::MapBroken, .path = path, .flaw = e.flaw()});
    }
}

MapAnswer MapAnswerNeeded(const RescueRow& row, FileSystem& files) {
    if (row.target.empty() || row.mapNamed) return MapAnswer::None;
    if (IsBlockDevice(files, row.target)) return MapAnswer::DeviceMap;
    if (row.startOver || files.exists(row.map)) return MapAnswer::None;
    const int64_t held = files.byteSize(row.target);
    return held > 0 ? MapAnswer::MapOrStartOver : MapAnswer::None;
}

void CheckTargetDevices(const std::vector<RescueRow>& rows, const RowRules& rules,
                        FileSystem& files) {
    for (const RescueRow& row : rows) {
        if (row.conflicting || row.target.empty()) continue;
        // Every byte goes to its source position: a device that ends before the range does would
        // fail a write only after hours of reading a failing disk.
        if (const int64_t sourceSize = files.byteSize(row.source);
            sourceSize >= 0 && IsBlockDevice(files, row.target)) {
            const RowRange range = PlanRow(row.source, row.target, sourceSize, 1, rules).range;
            const int64_t needed = range.start + range.length, held = files.byteSize(row.target);
            if (held >= 0 && held < needed)
                throw RescueRefused({.code = RescueFault::TargetTooSmall,
                                     .path = row.target,
                                     .bytes = held,
                                     .otherBytes = needed});
        }
    }
}

void CheckRescueRows(const std::vector<RescueRow>& rows, const RowRules& rules, FileSystem& files) {
    CheckTargetDevices(rows, rules, files);
    for (const RescueRow& row : rows) {
        if (row.conflicting || row.map.empty()) continue;
        const std::string& map = row.map;
        switch (MapAnswerNeeded(row, files)) {
            case MapAnswer::None:
                break;
            case MapAnswer::DeviceMap:
                // /dev is a file system in memory: a map there is gone after a power cut.
                throw RescueRefused({.code = RescueFault::DeviceWithoutMap, .path = row.target});
            case MapAnswer::MapOrStartOver:
                throw RescueRefused({.code = RescueFault::TargetWithoutMap,
                                     .path = row.target,
                                     .other = map,
                                     .bytes = files.byteSize(row.target)});
        }
        if (!row.startOver && files.exists(map)) {
            const MapFile old = LoadMapFile(map, files);
            const int64_t size = files.byteSize(row.source);
            if (size >= 0 && old.map.size() != size)
                throw OtherSize(map, old.map.size(), row.source, size);
            // A map is trusted only where the target still holds what it calls read: those bytes
            // are never read again.
            int64_t rescuedEnd = 0;
            for (const MapBlock& b : old.map.blocks())
                if (b.status == MapState::Finished) rescuedEnd = b.end();
            if (rescuedEnd > 0 && !files.exists(row.target))
                throw RescueRefused(
                    {.code = RescueFault::MapTargetMissing, .path = map, .other = row.target});
            if (const int64_t held = files.byteSize(row.target); held >= 0 && held < rescuedEnd)
                throw RescueRefused({.code = RescueFault::MapTargetShort,
                                     .path = map,
                                     .other = row.target,
                                     .bytes = rescuedEnd,
                                     .otherBytes = held});
            CheckMapBelongs(files, row, old);
        }
        if (const std::optional<RescueFault> problem = MapJournal::replaceProblem(files, map))
            throw RescueRefused(*problem);
    }
}

void CheckCarriedMaps(const std::vector<RescueTask>& rows, FileSystem& files) {
    for (const RescueTask& row : rows) {
        const std::string target = TargetFile(row.source, row.dest);
        if (target.empty()) continue;
        const std::string map = MapPathOf(target, row.map);
        if (files.exists(map)) LoadMapFile(map, files);
    }
}

RescueSetup RescueSetupOf(const RunOptions& options, std::vector<std::string> mapComments) {
    RescueSetup setup;
    setup.rules = PlainRules(options);
    // The map holds the source's positions one to one: a rescue never appends.
    setup.rules.append = false;
    setup.rules.sectorSize = options.sectorSize;
    setup.sectorAsked = options.sectorAsked;
    setup.rules.retryPasses = options.retryPasses;
    setup.rules.scrape = options.scrape;
    setup.rules.minReadRate = options.minReadRate;
    setup.rules.fill = options.fillByte;
    setup.reopenOnError = options.reopenOnError;
    setup.usedOnly = options.usedOnly;
    setup.mapComments = std::move(mapComments);
    return setup;
}

void RescueRunner::run() {
    CopyRun& run = p_.run;
    const int rows = p_.tasks.rowCount();
    if (rows == 0) return;
    std::vector<RescueTask> tasks;
    for (int row = 0; row < rows; ++row)
        tasks.push_back({p_.tasks.caption(row), p_.tasks.target(row), p_.tasks.mapPath(row),
                         p_.tasks.startOver(row)});
    const std::vector<RescueRow> planned = PlanRescue(tasks, p_.files);
    if (!setup_.rowsChecked) CheckRescueRows(planned, setup_.rules, p_.files);

    // Cleared before the window shows: a press on the window just shown belongs to this run.
    run.PauseRequested = false;
    p_.view.showProgress();
    p_.view.setAllFilesRange(rows);
    run.ElapsedMs = 0;
    run.TotalBytes = 0.0;
    raisedTold_.clear();
    if (p_.damage) p_.damage->runBegins();
    for (int row = 0; row < rows; ++row) {
        failure_ = RowOutcome::TargetWriteFailed;
        RowEnd end;
        try {
            end = processRow(row, planned[static_cast<size_t>(row)]);
        } catch (const FileError&) {
            // The row has failed; what its target holds is flushed as far as it goes, and its
            // map keeps what was saved.
            if (std::unique_ptr<File> target = std::move(target_)) {
                try {
                    target->close();
                } catch (const FileError&) {
                }
            }
            finishRow(row, failure_);
            p_.view.hideProgress();
            throw;
        }
        if (end == RowEnd::Stopped) {
            p_.view.hideProgress();
            return;
        }
    }
    p_.view.hideProgress();
    p_.host.runEnded({run.TotalBytes, run.ElapsedMs});
}

RescueRunner::RowEnd RescueRunner::processRow(int row, const RescueRow& files) {
    CopyRun& run = p_.run;
    p_.throughput.openSlice();
    run.CurrentSource = files.source;
    run.CurrentTarget = files.target;
    run.CurrentMap = files.map;
    p_.view.setFileName(files.source);
    if (row > 7) p_.tasks.scrollBy(10);
    p_.tasks.clearSelection(row);
    p_.tasks.rowBegins(row);
    const auto end = [&](RowOutcome outcome) {
        finishRow(row, outcome);
        return RowEnd::Next;
    };
    if (files.target.empty()) return end(RowOutcome::TargetFolderMissing);
    if (files.conflicting) {
        if (files.disk) p_.tasks.diskClash(row, *files.disk);
        if (files.treeClash) p_.tasks.treeClash(row, *files.treeClash);
        return end(RowOutcome::TargetConflict);
    }
    if (files.tree) return processTree(row, files);
    if (!p_.files.sourceExists(files.source)) return end(RowOutcome::NoSource);

    MapFile map;
    bool retryEarlierBad = false, fresh = false;
    try {
        // Read directly from the first read: through the cache, a failing read would take the
        // good sectors of a whole cache folio with it.
        source_ = OpenRowFile(p_.files, files.source, OpenMode::ReadDirect);
        run.SourceSize = source_->size();
        if (!files.startOver && p_.files.exists(files.map)) {
            map = LoadMapFile(files.map, p_.files);
            if (map.map.size() != run.SourceSize)
                throw OtherSize(files.map, map.map.size(), "", run.SourceSize);
            // A map of another copy: the bad sectors it found may read from this one.
            retryEarlierBad = !SameSource(p_.files, map.origin, files.source);
            target_ =
                OpenRowFile(p_.files, files.target,
                            p_.files.exists(files.target) ? OpenMode::ReadWrite : OpenMode::Create);
        } else {
            map.map = BlockMap(run.SourceSize);
            fresh = true;
            target_ = OpenRowFile(p_.files, files.target, OpenMode::Create);
        }
    } catch (const FileError& e) {
        p_.view.rowNotOpened(e.what(), FaultOf(e, RescueFault::CannotOpen, files.source));
        return end(RowOutcome::CannotOpen);
    }
    map.comments = setup_.mapComments;
    map.origin = {.source = files.source,
                  .identity = p_.files.mediumIdentity(files.source),
                  .sourceSize = run.SourceSize,
                  .target = files.target};

    const RowPlan plan =
        PlanRow(files.source, files.target, run.SourceSize, source_->alignment(), setup_.rules);
    RescueOptions o = plan.rescue;
    o.retryEarlierBad = retryEarlierBad;
    if (setup_.sectorAsked && o.sectorSize > setup_.rules.sectorSize &&
        std::find(raisedTold_.begin(), raisedTold_.end(), o.sectorSize) == raisedTold_.end()) {
        raisedTold_.push_back(o.sectorSize);
        p_.view.subBlockRaised(setup_.rules.sectorSize, o.sectorSize);
    }
    run.CurrentPos = run.SpeedMarkPos = plan.range.start;
    p_.view.setCurrentFileRange(plan.range.length);
    if (p_.damage) p_.damage->rowBegins(row, plan.range);

    MapJournal journal(p_.files, files.target, files.map, map.comments, map.origin);
    const int64_t segment =
        std::max<int64_t>(0, p_.options.now().segmentBlocks) * plan.rescue.blockSize;
    RowHost host(p_, journal, map, segment, std::min(o.sectorSize, SampleBytes * 8),
                 [this](PauseReason reason) { return pauseAndAsk(reason); });
    host.watchReads(o, row, watcher());
    // The file systems are read from the target as it is written.
    TargetReading image(*target_);
    std::unique_ptr<RescuePlanner> planner;
    if (setup_.fsReaders) planner = FileSystemPlanner(*setup_.fsReaders, image, map.map);
    o.planner = planner.get();
    o.usedOnly = setup_.usedOnly;
    const int64_t rescuedBefore = map.map.count(MapState::Finished, o.rangeBegin, o.rangeEnd);
    // A target that holds bytes without a map is refused, so a fresh one gets its map before its
    // first byte: a kill at any moment after leaves a map that the same command goes on from.
    if (fresh) host.saveMap(MapBlocksText(map), true);
    ReopenedSource source(p_.files, files.source, source_, setup_.reopenOnError);
    for (;;) {
        Rescue rescue(source, *target_, map, p_.clock, host, o);
        if (rescue.run()) break;
        if (host.abandoned()) {
            // Told stopped when the run was given up; what is left is to let go of the files.
            target_.reset();
            source_.reset();
            return RowEnd::Stopped;
        }
        if (rescue.sourceChanged()) {
            run.TotalBytes += static_cast<double>(
                map.map.count(MapState::Finished, o.rangeBegin, o.rangeEnd) - rescuedBefore);
            // The map as it was saved, not a finished one: nothing past the read that found the
            // change counts as unreadable.
            if (p_.damage) p_.damage->rescuing(map.map, {run.CurrentPos, 0});
            p_.view.rowCutShort(
                {RowCut::Kind::SourceChanged, files.source, run.SourceSize, SizeNow(source)});
            return end(RowOutcome::SourceChanged);
        }
        const PauseAnswer answer = host.takeAnswer();
        switch (answer.choice) {
            case PauseAnswer::Choice::ChangePath: {
                // The old source is let go first: the replacement may be another path to the same
                // medium. Only what the map does not hold as read is read from it, the bad sectors
                // found so far included.
                source_.reset();
                failure_ = RowOutcome::CannotOpen;
                const std::string& path = answer.path;
                source_ = OpenRowFile(p_.files, path, OpenMode::ReadDirect);
                source.setPath(path);
                if (const int64_t size = source_->size(); size != run.SourceSize)
                    throw RescueError({.code = RescueFault::ReplacementSize,
                                       .path = path,
                                       .bytes = size,
                                       .otherBytes = run.SourceSize});
                failure_ = RowOutcome::TargetWriteFailed;
                o.retryEarlierBad = true;
                continue;
            }
            case PauseAnswer::Choice::SkipFile:
                return end(RowOutcome::Skipped);
            case PauseAnswer::Choice::Continue:
            case PauseAnswer::Choice::StopAll:
                finishRow(row, RowOutcome::Stopped);
                return RowEnd::Stopped;
        }
    }
    run.TotalBytes += static_cast<double>(
        map.map.count(MapState::Finished, o.rangeBegin, o.rangeEnd) - rescuedBefore);
    if (p_.damage) p_.damage->rescued(map.map);
    return end(RowOutcome::Done);
}

void RescueRunner::finishRow(int row, RowOutcome outcome) {
    // A row done must mean the bytes are on the target's disk: the last save of the map flushed
    // them, and a write-back error shows here at the latest. Taken out first, never closed twice.
    if (std::unique_ptr<File> target = std::move(target_)) {
        try {
            target->close();
        } catch (const FileError& e) {
            failure_ = RowOutcome::TargetWriteFailed;
            throw AsRescueError(e, RescueFault::CannotWrite, p_.run.CurrentTarget);
        }
    }
    if (tree_) endTree(outcome);
    p_.throughput.closeSlice();
    source_.reset();
    if (p_.damage) p_.damage->rowEnds(row);
    p_.tasks.rowEnds(row, outcome);
    p_.view.setAllFilesPosition(row + 1);
}

PauseAnswer RescueRunner::pauseAndAsk(PauseReason reason) {
    p_.throughput.closeSlice();
    PauseAnswer answer = p_.pause.ask(reason);
    p_.throughput.openSlice();
    return answer;
}

RescueRunner::RescueRunner(const EngineParts& parts, RescueSetup setup)
    : p_(parts), setup_(std::move(setup)) {}
RescueRunner::~RescueRunner() = default;

ReadWatcher& RescueRunner::watcher() {
    if (!watcher_) watcher_ = std::make_unique<ReadWatcher>();
    return *watcher_;
}

RescueRunner::RowEnd RescueRunner::processTree(int row, const RescueRow& files) {
    const std::string& root = files.target;
    const std::string parent = FolderPart(root);
    if (!p_.files.folderExists(parent.empty() ? "." : parent) || p_.files.fileExists(root)) {
        finishRow(row, RowOutcome::TargetFolderMissing);
        return RowEnd::Next;
    }
    const std::string source = WithoutTrailingSlash(files.source);
    tree_ = std::make_unique<TreeRow>();
    TreeRow& t = *tree_;
    t.row = row;
    t.source = source;
    t.root = root;
    t.owners = p_.files.keepsOwners();
    // The damage report keeps a record per row; a tree's files are told as its items instead.
    t.damage = std::exchange(p_.damage, nullptr);
    const std::string maps = TreeMapsPath(root);
    if (p_.tree) p_.tree->treeBegins(row, source, root, TreeReportPath(root), maps);

    if (!MakeTreeRoot(p_.files, t, {root, WithoutTrailingSlash(maps)},
                      [this](TreeItem item) { tellTreeItem(std::move(item)); })) {
        finishRow(row, RowOutcome::TreeMissing);
        return RowEnd::Next;
    }

    WalkTree(p_.files, source, "", true, false, {}, t.entries, t.failures, [this] {
        p_.host.processMessages();
        return !p_.host.stopRequested();
    });
    if (p_.host.stopRequested()) {
        finishRow(row, RowOutcome::Stopped);
        return RowEnd::Stopped;
    }
    if (!rescueEntries(row, 0) || !retryTreeFailures(row)) return RowEnd::Stopped;
    SettleTreeFolders(p_.files, t);
    t.synced = true;
    if (const int error = p_.files.syncFileSystem(root); error != 0)
        throw RescueError(WriteFailure(root, error).what(),
                          {.code = RescueFault::CannotWrite, .path = root, .error = error});
    finishRow(row, TreeOutcome(t.tally));
    return RowEnd::Next;
}

bool RescueRunner::rescueEntries(int row, size_t from) {
    TreeRow& t = *tree_;
    MakeTreeEntries(p_.files, t, from, [this](TreeItem item) { tellTreeItem(std::move(item)); });
    // Every file's good areas first, in the order the files lie on the medium; then what is
    // left of each.
    t.unfinished.clear();
    t.unfinishedFrom = 0;
    const auto next = [&] {
        p_.host.processMessages();
        if (!p_.host.stopRequested()) return true;
        finishRow(row, RowOutcome::Stopped);
        return false;
    };
    for (const uint32_t i : ReadOrder(t.entries, from)) {
        const FileEnd end = rescueFile(row, t.entries[i], true);
        if (end == FileEnd::Stopped) return false;
        if (end == FileEnd::Unfinished) t.unfinished.push_back(i);
        if (!next()) return false;
    }
    for (; t.unfinishedFrom < t.unfinished.size(); ++t.unfinishedFrom) {
        if (rescueFile(row, t.entries[t.unfinished[t.unfinishedFrom]], false) == FileEnd::Stopped)
            return false;
        if (!next()) return false;
    }
    t.unfinished.clear();
    t.unfinishedFrom = 0;
    return true;
}

RescueRunner::FileEnd RescueRunner::rescueFile(int row, const TreeEntry& entry, bool copyOnly) {
    CopyRun& run = p_.run;
    TreeRow& t = *tree_;
    const std::string source = TreePath(t.source, entry.rel), target = TreePath(t.root, entry.rel);
    const std::string maps = TreeMapsPath(t.root), mapPath = maps + entry.rel + ".map";
    run.CurrentSource = source;
    run.CurrentTarget = target;
    run.CurrentMap = mapPath;
    p_.view.setFileName(source);
    TreeItem item =
        TreeItemOf(source, target, EntryKind::File, TreeItemStatus::Whole, 0, entry.retried);
    item.size = entry.status.size;
    const auto release = [&] {
        source_.reset();
        if (std::unique_ptr<File> held = std::move(target_)) {
            try {
                held->closeUnflushed();
            } catch (const FileError&) {
            }
        }
        t.current = -1;
    };
    const auto told = [&](TreeItemStatus status, int error, std::optional<RescueFault> fault) {
        release();
        if (status == TreeItemStatus::CannotOpen && !t.retrying) {
            t.failures.push_back(FailureOf(status, entry.rel, error, entry.status));
        } else {
            item.status = status;
            item.error = error;
            item.fault = std::move(fault);
            tellTreeItem(std::move(item));
        }
        return FileEnd::Told;
    };

    // The folders of the maps mirror the tree's, made as its files need them.
    for (size_t slash = entry.rel.find('/'); slash != std::string::npos;
         slash = entry.rel.find('/', slash + 1)) {
        const std::string folder = maps + entry.rel.substr(0, slash);
        if (std::find(t.mapFolders.begin(), t.mapFolders.end(), folder) != t.mapFolders.end())
            continue;
        if (const int error = p_.files.makeFolder(folder); error != 0)
            return told(
                TreeItemStatus::TargetFailed, error,
                RescueFault{.code = RescueFault::CannotCreate, .path = folder, .error = error});
        t.mapFolders.push_back(folder);
    }
    try {
        source_ = p_.files.open(source, OpenMode::ReadDirect);
        run.SourceSize = source_->size();
    } catch (const FileError& e) {
        return told(TreeItemStatus::CannotOpen, e.error(), std::nullopt);
    }
    const int64_t size = run.SourceSize;
    item.size = size;
    MapFile map;
    bool fresh = false;
    try {
        if (p_.files.exists(mapPath)) {
            map = LoadMapFile(mapPath, p_.files);
            if (map.map.size() != size) throw OtherSize(mapPath, map.map.size(), source, size);
            // Bytes the map calls read are never read again: the target must still hold them.
            int64_t rescuedEnd = 0;
            for (const MapBlock& b : map.map.blocks())
                if (b.status == MapState::Finished) rescuedEnd = b.end();
            if (rescuedEnd > 0 && std::max<int64_t>(p_.files.byteSize(target), 0) < rescuedEnd)
                throw RescueRefused({.code = RescueFault::MapTargetShort,
                                     .path = mapPath,
                                     .other = target,
                                     .bytes = rescuedEnd,
                                     .otherBytes = p_.files.byteSize(target)});
            target_ = OpenRowFile(p_.files, target,
                                  p_.files.exists(target) ? OpenMode::ReadWrite : OpenMode::Create);
        } else {
            // A target that holds bytes without a map holds nothing the rescue can trust.
            if (const int64_t held = p_.files.byteSize(target); held > 0)
                throw RescueRefused({.code = RescueFault::TargetWithoutMap,
                                     .path = target,
                                     .other = mapPath,
                                     .bytes = held});
            map.map = BlockMap(size);
            fresh = true;
            target_ = OpenRowFile(p_.files, target, OpenMode::Create);
        }
    } catch (const RescueError& e) {
        return told(TreeItemStatus::TargetFailed, e.fault().error, e.fault());
    } catch (const FileError& e) {
        return told(TreeItemStatus::TargetFailed, e.error(), std::nullopt);
    }
    map.comments = setup_.mapComments;
    map.origin = {.source = source,
                  .identity = p_.files.mediumIdentity(source),
                  .sourceSize = size,
                  .target = target};
    RowRules rules = setup_.rules;
    rules.range = false;  // a tree's files are copied whole
    const RowPlan plan = PlanRow(source, target, size, source_->alignment(), rules);
    RescueOptions o = plan.rescue;
    o.copyPassesOnly = copyOnly;
    t.current = &entry - t.entries.data();
    run.CurrentPos = run.SpeedMarkPos = 0;
    p_.view.setCurrentFileRange(size);
    MapJournal journal(p_.files, target, mapPath, map.comments, map.origin);
    const int64_t segment =
        std::max<int64_t>(0, p_.options.now().segmentBlocks) * plan.rescue.blockSize;
    RowHost host(p_, journal, map, segment, std::min(o.sectorSize, SampleBytes * 8),
                 [this](PauseReason reason) { return pauseAndAsk(reason); });
    host.watchReads(o, -1, watcher());
    const int64_t before = map.map.count(MapState::Finished, 0, size);
    if (fresh) host.saveMap(MapBlocksText(map), true);
    for (;;) {
        Rescue rescue(*source_, *target_, map, p_.clock, host, o);
        if (rescue.run()) {
            // A file whose copy passes read it all is finished now, its map saved as such.
            if (!o.copyPassesOnly || map.map.count(MapState::Finished, 0, size) < size) break;
            o.copyPassesOnly = false;
            continue;
        }
        if (rescue.sourceChanged()) {
            run.TotalBytes +=
                static_cast<double>(map.map.count(MapState::Finished, 0, size) - before);
            return told(TreeItemStatus::SourceChanged, 0, std::nullopt);
        }
        const PauseAnswer answer = host.takeAnswer();
        if (answer.choice == PauseAnswer::Choice::ChangePath) {
            source_.reset();
            failure_ = RowOutcome::CannotOpen;
            source_ = OpenRowFile(p_.files, answer.path, OpenMode::ReadDirect);
            if (const int64_t other = source_->size(); other != size)
                throw RescueError({.code = RescueFault::ReplacementSize,
                                   .path = answer.path,
                                   .bytes = other,
                                   .otherBytes = size});
            failure_ = RowOutcome::TargetWriteFailed;
            o.retryEarlierBad = true;
            continue;
        }
        if (answer.choice == PauseAnswer::Choice::SkipFile) {
            run.TotalBytes +=
                static_cast<double>(map.map.count(MapState::Finished, 0, size) - before);
            return told(TreeItemStatus::Skipped, 0, std::nullopt);
        }
        finishRow(row, RowOutcome::Stopped);
        return FileEnd::Stopped;
    }
    run.TotalBytes += static_cast<double>(map.map.count(MapState::Finished, 0, size) - before);
    const bool finished = !o.copyPassesOnly;
    if (std::unique_ptr<File> held = std::move(target_)) {
        // The last save of the map put the target's bytes on its disk.
        try {
            held->closeUnflushed();
        } catch (const FileError& e) {
            throw AsRescueError(e, RescueFault::CannotWrite, target);
        }
    }
    source_.reset();
    t.current = -1;
    if (!finished) return FileEnd::Unfinished;
    p_.files.applyStatus(target, entry.status, t.owners);
    map.map.forEachBlock([&](const MapBlock& b) {
        if (b.status == MapState::Finished) return;
        if (!item.unreadable.empty() && item.unreadable.back().end() == b.pos) {
            item.unreadable.back().size += b.size;
        } else {
            item.unreadable.push_back({b.pos, b.size});
        }
        item.unreadableBytes += b.size;
    });
    if (!item.unreadable.empty()) item.status = TreeItemStatus::Damaged;
    t.tally.bytes += size;
    tellTreeItem(std::move(item));
    return FileEnd::Finished;
}

bool RescueRunner::retryTreeFailures(int row) {
    TreeRow& t = *tree_;
    const size_t from = t.entries.size();
    std::vector<bool> second;
    const auto tell = [this](TreeItem item) { tellTreeItem(std::move(item)); };
    const std::vector<TreeFailure> found = GatherRetries(p_.files, t, second, tell);
    if (!rescueEntries(row, from)) return false;
    TellFinalFailures(t, found, second, tell);
    return true;
}

void RescueRunner::tellTreeItem(TreeItem item) {
    CountItem(tree_->tally, item);
    if (p_.tree) p_.tree->treeItem(tree_->row, item);
}

void RescueRunner::endTree(RowOutcome outcome) {
    TreeRow& t = *tree_;
    p_.damage = t.damage;
    if (!t.synced) {
        // A stop, or a failed write: the file under way (its map keeps what it rescued), the
        // files whose bad areas were still to come and the failures not tried again are told
        // as they stand.
        const auto tellFile = [&](const TreeEntry& e, TreeItemStatus status) {
            TreeItem item = TreeItemOf(TreePath(t.source, e.rel), TreePath(t.root, e.rel),
                                       EntryKind::File, status);
            item.size = e.status.size;
            tellTreeItem(std::move(item));
        };
        const TreeItemStatus cut =
            outcome == RowOutcome::Stopped ? TreeItemStatus::Stopped : TreeItemStatus::TargetFailed;
        if (t.current >= 0) tellFile(t.entries[static_cast<size_t>(t.current)], cut);
        for (size_t k = t.unfinishedFrom; k < t.unfinished.size(); ++k)
            if (static_cast<int64_t>(t.unfinished[k]) != t.current)
                tellFile(t.entries[t.unfinished[k]], TreeItemStatus::Stopped);
        for (const TreeFailure& f : t.failures)
            tellTreeItem(TreeItemOf(TreePath(t.source, f.rel), TreePath(t.root, f.rel), KindOf(f),
                                    f.status, f.error));
        t.failures.clear();
        for (const uint32_t i : FoldersDeepestFirst(t.entries))
            p_.files.applyStatus(TreePath(t.root, t.entries[i].rel), t.entries[i].status, t.owners);
    }
    if (p_.tree) p_.tree->treeEnds(t.row, t.tally);
    tree_.reset();
}

void RunTasks(const EngineParts& parts, const RunOptions& options,
              std::vector<std::string> mapComments, bool rowsChecked, FsReaderFactory* fsReaders) {
    if (!options.rescue) {
        TaskRunner(parts).run();
        return;
    }
    RescueSetup setup = RescueSetupOf(options, std::move(mapComments));
    setup.rowsChecked = rowsChecked;
    setup.fsReaders = fsReaders;
    RescueRunner(parts, std::move(setup)).run();
}

}  // namespace velmora
