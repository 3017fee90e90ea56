/*
 * Keeps files in memory, or passes calls to the real disk, and makes chosen reads, writes, flushes
 * and replaces fail on cue. An in-memory handle holds no contents: it looks up its entry by path
 * at each call, so faults set on the file system reach handles already open, and reads are logged
 * in the entry. The disk-backed handle checks its own list of bad ranges before asking the real
 * file. The scripted pause gives queued answers in order.
 */
#include "Fakes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "DiskFileSystem.h"
#include "MediumIdentity.h"

namespace velmora::test {

class FakeFile : public File {
public:
    FakeFile(FakeFileSystem& fs, std::string path, bool writable)
        : fs_(fs), path_(std::move(path)), writable_(writable) {}
    // The name is freed here and not in close(), so a closed handle still blocks another open of
    // the path until it is destroyed.
    ~FakeFile() override {
        std::lock_guard lock(fs_.mutex_);
        fs_.open_.erase(path_);
    }

    int64_t size() override {
        std::lock_guard lock(fs_.mutex_);
        return static_cast<int64_t>(entry().data.size());
    }
    void seek(int64_t pos) override { pos_ = pos; }

    int64_t alignment() override {
        std::lock_guard lock(fs_.mutex_);
        return entry().unit;
    }
    int64_t fixedSize() override {
        std::lock_guard lock(fs_.mutex_);
        return entry().device ? static_cast<int64_t>(entry().data.size()) : -1;
    }

    int64_t read(void* buffer, int64_t count) override {
        std::lock_guard lock(fs_.mutex_);
        auto& e = entry();
        // The hook runs with the mutex held, so it must not call a method that locks it, such as
        // contents().
        if (fs_.onRead) fs_.onRead(path_, pos_, count);
        // The log of reads is the counter: with resizeAfterReads at 2, the third read is the first
        // to see the new size. Setting it back to -1 makes the change happen once. For a file read
        // in units, the sector reads are what is counted.
        if (e.resizeAfterReads >= 0 && e.reads.size() == static_cast<size_t>(e.resizeAfterReads)) {
            e.resizeAfterReads = -1;
            e.data.resize(static_cast<size_t>(e.resizeTo), 'G');
        }
        if (e.unit > 1) {
            const int64_t got = ReadInUnits(
                e.unit, 1, buffer, pos_, count, spare_,
                [this](void* out, int64_t at, int64_t n) { return readSectors(out, at, n); });
            if (got > 0) pos_ += got;
            return got;
        }
        const int64_t size = static_cast<int64_t>(e.data.size());
        // At position 90 of a 100-byte file a request for 32 gives 10; past the end the clamp
        // gives 0 and not a negative count.
        int64_t n = std::clamp<int64_t>(size - pos_, 0, count);
        int64_t result = n;
        for (auto& bad : e.bad) {
            // A count of 0 means the range has healed. A count of -1 is never lowered below, so
            // that range stays bad for good.
            if (bad.failures == 0 || bad.end <= pos_ || bad.begin >= pos_ + n) continue;
            if (bad.failures > 0) --bad.failures;
            if (bad.kind == BadKind::Error) {
                result = -1;
                break;
            }
            // With a bad range from 10, a read of 32 at 0 gives 10 bytes, and one that starts
            // inside the range gives 0. Later ranges are still tested against the full n, so an
            // Error range further on turns the short read into a failure.
            result = std::min(result, std::max<int64_t>(bad.begin - pos_, 0));
        }
        // Logged before the early return, so failed and empty reads are counted too.
        e.reads.push_back({pos_, count, result});
        if (result <= 0) return result;
        std::memcpy(buffer, e.data.data() + pos_, static_cast<size_t>(result));
        pos_ += result;
        return result;
    }

    // A direct read of whole sectors, as a disk answers it: all or nothing.
    int64_t readSectors(void* out, int64_t at, int64_t count) {
        // The caller, read(), already holds the mutex, which must not be locked again here.
        auto& e = entry();
        int64_t result = std::clamp<int64_t>(static_cast<int64_t>(e.data.size()) - at, 0, count);
        // Alignment is judged on what was asked, not on what is left: with 512-byte sectors, 512
        // bytes at 512 of a 1000-byte file is a valid read that gives 488.
        if (at % e.unit != 0 || count % e.unit != 0) result = -1;
        for (auto& bad : e.bad) {
            // Once one range has failed the read, result is negative and the others are skipped,
            // so a single read uses up a failure of one range only. The kind is not looked at: a
            // Short range fails the whole read here as well.
            if (result <= 0 || bad.failures == 0 || bad.end <= at || bad.begin >= at + result)
                continue;
            if (bad.failures > 0) --bad.failures;
            result = -1;
        }
        e.reads.push_back({at, count, result});
        if (result > 0) std::memcpy(out, e.data.data() + at, static_cast<size_t>(result));
        return result;
    }

    int64_t write(const void* buffer, int64_t count) override {
        std::lock_guard lock(fs_.mutex_);
        auto& e = entry();
        int64_t n = count;
        // Negative room means no limit. With room for 10, two writes of 8 take 8 and then 2, and
        // later ones take 0.
        if (e.writeRoom >= 0) {
            n = std::min(n, e.writeRoom);
            e.writeRoom -= n;
        }
        if (e.device) n = std::clamp<int64_t>(static_cast<int64_t>(e.data.size()) - pos_, 0, n);
        // A write that starts past the end leaves a gap, which resize fills with zero bytes.
        if (e.data.size() < static_cast<size_t>(pos_ + n))
            e.data.resize(static_cast<size_t>(pos_ + n));
        std::memcpy(e.data.data() + pos_, buffer, static_cast<size_t>(n));
        pos_ += n;
        if (n < count) errno = ENOSPC;
        return n;
    }

    void close() override {
        // A handle open for reading returns early, so failClose does not touch it and it is not
        // counted in closes.
        if (!writable_) return;
        std::lock_guard lock(fs_.mutex_);
        auto& e = entry();
        if (e.closeFails) throw FileError("Cannot write file " + path_ + ": " + std::strerror(EIO));
        ++e.closes;
    }

private:
    // Takes no lock itself: callers hold the mutex while they use the reference.
    FakeFileSystem::Entry& entry() { return fs_.files_.at(path_); }
    FakeFileSystem& fs_;
    std::string path_;
    int64_t pos_ = 0;
    bool writable_;
    AlignedBytes spare_;
};

void FakeFileSystem::addBadRange(const std::string& path, int64_t begin, int64_t end, BadKind kind,
                                 int failures) {
    // The file must have been added before, since at() throws on an unknown path. Ranges add up;
    // none is replaced.
    files_.at(path).bad.push_back({begin, end, kind, failures});
}

std::string FakeFileSystem::contents(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    return it == files_.end() ? std::string() : it->second.data;
}

std::unique_ptr<File> FakeFileSystem::open(const std::string& path, OpenMode mode) {
    std::lock_guard lock(mutex_);
    const std::string failure =
        (mode == OpenMode::Create ? "Cannot create file " : "Cannot open file ") + path;
    // One handle per path, whatever the modes: even two readers exclude each other. Aliases are
    // not followed here.
    if (open_.count(path)) throw FileError(failure);
    if (mode == OpenMode::Create) {
        // The folder is looked up with its trailing slash: creating /out/a.bin needs "/out/" among
        // the folders.
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || !folders_.count(path.substr(0, slash + 1)))
            throw FileError(failure);
        // Only the bytes are cleared. Bad ranges, write room and the read log outlive a new
        // Create, and a device keeps its contents.
        if (!files_[path].device) files_[path].data.clear();
    } else if (!files_.count(path)) {
        throw FileError(failure);
    }
    open_.insert(path);
    return std::make_unique<FakeFile>(*this, path, mode != OpenMode::Read);
}

FileKind FakeFileSystem::kind(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (const auto it = files_.find(path); it != files_.end())
        return it->second.device ? FileKind::BlockDevice : FileKind::Regular;
    return folders_.count(path) || folders_.count(path + "/") ? FileKind::Folder
                                                              : FileKind::Missing;
}

int64_t FakeFileSystem::byteSize(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    return it == files_.end() ? -1 : static_cast<int64_t>(it->second.data.size());
}

FileOutcome FakeFileSystem::readChunks(const std::string& path,
                                       const std::function<bool(const char*, size_t)>& take) {
    std::string data;
    {
        std::lock_guard lock(mutex_);
        const auto it = files_.find(path);
        if (it == files_.end()) return {folders_.count(path + "/") ? EISDIR : ENOENT, false};
        data = it->second.data;
    }
    // Called after the lock is released, on a copy, so take may call back into the file system.
    // The contents come as one chunk, so its answer has nothing to stop; an empty file gives no
    // call.
    if (!data.empty()) take(data.data(), data.size());
    return {};
}

ReplaceResult FakeFileSystem::replaceWhole(const std::string& path, std::string_view text) {
    std::lock_guard lock(mutex_);
    // Logged before any check, so tries that fail appear too.
    fileLog_.push_back("replace " + path);
    if (const auto fault = replaceFaults_.find(path);
        fault != replaceFaults_.end() && fault->second.step != ReplaceStep::None)
        return fault->second;
    if (folders_.count(path + "/")) return {EISDIR, ReplaceStep::Rename};
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || !folders_.count(path.substr(0, slash + 1)))
        return {ENOENT, ReplaceStep::Create};
    files_[path].data = std::string(text);
    return {};
}

ReplaceResult FakeFileSystem::replaceBlocked(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Answers from blocked_ alone: a fault set with failReplace does not show here, nor does a
    // block make replaceWhole fail.
    const auto found = blocked_.find(path);
    return found == blocked_.end() ? ReplaceResult{} : found->second;
}

ReplaceResult FakeFileSystem::writeInPlace(const std::string& path, std::string_view text) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return {ENOENT, ReplaceStep::Create};
    it->second.data = std::string(text);
    return {};
}

FileOutcome FakeFileSystem::flushData(const std::string& path) {
    std::lock_guard lock(mutex_);
    fileLog_.push_back("flush " + path);
    const auto it = files_.find(path);
    if (it == files_.end()) return {ENOENT, false};
    // The flag is true once the file is found, even when the flush itself fails with EIO.
    return {it->second.closeFails ? EIO : 0, true};
}

void FakeFileSystem::startWriteback(const std::string& path) {
    std::lock_guard lock(mutex_);
    fileLog_.push_back("writeback " + path);
}

bool FakeFileSystem::hashBytes(const std::string& path, int64_t pos, int64_t length, uint64_t& hash,
                               bool /*direct*/) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    // A range reaching past the end is refused whole and leaves hash untouched. Bad ranges play no
    // part here.
    if (it == files_.end() || pos < 0 || length < 0 ||
        pos + length > static_cast<int64_t>(it->second.data.size()))
        return false;
    hash = HashBytes(it->second.data.data() + pos, static_cast<size_t>(length));
    return true;
}

PauseAnswer ScriptedPause::ask(PauseReason reason) {
    // Recorded before during runs, so seen holds the state at the moment of the pause.
    seen.push_back({reason, run_.CurrentPos, view_.timerOn});
    if (answers_.empty()) throw std::logic_error("a pause came that the test did not expect");
    Answer a = std::move(answers_.front());
    // Taken off the queue before during runs, which may therefore queue further answers. The
    // replacement path is read after it, so during may also set that.
    answers_.pop_front();
    if (a.during) a.during();
    return {a.choice, a.keepAutoPause, a.choice == Choice::ChangePath ? view_.replacement : ""};
}

namespace {

class PatchyFile : public File {
public:
    // The ranges are copied at open, so ones added later miss this handle. The owner is kept by
    // reference: its hooks can change at any time, and it must outlive the handle.
    PatchyFile(std::unique_ptr<File> inner, std::vector<std::pair<int64_t, int64_t>> bad,
               const PatchyFileSystem& owner, std::string path)
        : inner_(std::move(inner)), bad_(std::move(bad)), owner_(owner), path_(std::move(path)) {}
    int64_t size() override { return inner_->size(); }
    void seek(int64_t pos) override {
        pos_ = pos;
        inner_->seek(pos);
    }
    int64_t read(void* buffer, int64_t count) override {
        // Both hooks run before the range check, so reads that are about to fail are seen by them
        // too.
        if (owner_.beforeRead) owner_.beforeRead();
        if (owner_.readAt) owner_.readAt(path_, pos_, count);
        for (const auto& [begin, end] : bad_)
            if (pos_ < end && begin < pos_ + count) return -1;
        const int64_t got = inner_->read(buffer, count);
        if (got > 0) pos_ += got;
        return got;
    }
    int64_t write(const void* buffer, int64_t count) override {
        return inner_->write(buffer, count);
    }
    int64_t fixedSize() override { return inner_->fixedSize(); }
    void close() override { inner_->close(); }
    void closeUnflushed() override { inner_->closeUnflushed(); }

private:
    std::unique_ptr<File> inner_;
    std::vector<std::pair<int64_t, int64_t>> bad_;
    const PatchyFileSystem& owner_;
    const std::string path_;
    int64_t pos_ = 0;
};

DiskFileSystem& Disk() {
    // Built at the first call and shared by every PatchyFileSystem.
    static DiskFileSystem disk;
    return disk;
}

}  // namespace

bool PatchyFileSystem::fileExists(const std::string& path) {
    return Disk().fileExists(path);
}
bool PatchyFileSystem::folderExists(const std::string& path) {
    return Disk().folderExists(path);
}
bool PatchyFileSystem::sourceExists(const std::string& path) {
    return Disk().sourceExists(path);
}
std::string PatchyFileSystem::identity(const std::string& path) {
    return Disk().identity(path);
}
DeviceReach PatchyFileSystem::devicesWritten(const std::string& path) {
    return Disk().devicesWritten(path);
}
DeviceReach PatchyFileSystem::devicesRead(const std::string& path) {
    return Disk().devicesRead(path);
}
std::vector<DeviceUse> PatchyFileSystem::devicesInUse(const std::string& path) {
    return Disk().devicesInUse(path);
}

std::unique_ptr<File> PatchyFileSystem::open(const std::string& path, OpenMode mode) {
    // Ranges are found by the exact path text, so the same file opened under another spelling has
    // none.
    const auto it = bad_.find(path);
    return std::make_unique<PatchyFile>(
        Disk().open(path, mode),
        it == bad_.end() ? std::vector<std::pair<int64_t, int64_t>>{} : it->second, *this, path);
}

}  // namespace velmora::test
