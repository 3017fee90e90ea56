/*
 * Reads the file systems inside a rescue's image, either to list the hit files or to write the
 * files out. Both ways open the image, lay the rescue's map over it and let the factory look for a
 * file system; an exception from any of this becomes a result with opened false and a reason.
 * FilesScanner runs the listing on a pool thread and gets the result back as a queued call, while
 * ExtractShared carries progress and the stop request between threads under a mutex and an atomic
 * flag.
 */
#include "RescueFiles.h"

#include <QFile>
#include <QThreadPool>
#include <exception>

#include "EngineInterfaces.h"
#include "TextConv.h"

namespace {

// The image through Qt's file, which takes no lock: the engine holds its own on the target.
class ImageFile : public velmora::File {
public:
    explicit ImageFile(const std::string& path) : file_(velmora::ToQt(path)) {
        if (!file_.open(QIODevice::ReadOnly))
            throw velmora::FileError("Cannot open file " + path + ": " +
                                     velmora::FromQt(file_.errorString()));
    }
    int64_t size() override { return file_.size(); }
    void seek(int64_t pos) override { file_.seek(pos); }
    int64_t read(void* buffer, int64_t count) override {
        return file_.read(static_cast<char*>(buffer), count);
    }
    int64_t write(const void*, int64_t) override { return 0; }
    void close() override { file_.close(); }

private:
    QFile file_;
};

}  // namespace

std::unique_ptr<velmora::File> OpenImageForReading(const std::string& path) {
    return std::make_unique<ImageFile>(path);
}

namespace {

// A rescue's image opened with its map, and the reader of its file systems; the members end in
// the reverse order, the reader first.
struct ImageReader {
    std::unique_ptr<velmora::File> file;
    std::unique_ptr<velmora::RescuedBytes> bytes;
    std::unique_ptr<velmora::FsReader> reader;  // none when no file system is found (*why)
};

ImageReader OpenImageReader(velmora::FsReaderFactory& factory, const RescueSource& source,
                            std::string* why) {
    ImageReader r;
    r.file = OpenImageForReading(source.image);
    r.bytes = velmora::RescuedImage(*r.file, source.map);
    // The reader works on *r.bytes and that on *r.file. Returning r moves only the pointers, so
    // the objects stay where they are and these references hold.
    r.reader = factory.open(*r.bytes, why);
    return r;
}

}  // namespace

FilesScan ScanFiles(velmora::FsReaderFactory& factory, const RescueSource& source,
                    const std::function<bool()>& goOn) {
    FilesScan scan;
    try {
        const ImageReader image = OpenImageReader(factory, source, &scan.why);
        if (!image.reader) return scan;
        scan.opened = true;
        scan.hits = velmora::ListHits(*image.reader, goOn);
    } catch (const std::exception& e) {
        // On a worker thread nothing else would catch it: the reading just fails, said in a line.
        scan.opened = false;
        scan.why = e.what();
    }
    return scan;
}

FilesScanner::FilesScanner(velmora::FsReaderFactory& factory, QThreadPool& pool, QObject* parent)
    : QObject(parent), factory_(factory), pool_(pool) {
    qRegisterMetaType<FilesScan>();
}

FilesScanner::~FilesScanner() {
    if (!link_) return;
    // Set before the lock is taken: the walk sees it at its next goOn, and the lock waits at most
    // for a result being posted, not for the walk.
    link_->cancelled = true;
    std::lock_guard lock(link_->mutex);
    link_->owner = nullptr;
}

void FilesScanner::scan(RescueSource source) {
    if (busy_) {
        // With A being read, asking for B and then C leaves only C here; B is never read.
        next_ = std::move(source);
        return;
    }
    start(std::move(source));
}

void FilesScanner::start(RescueSource source) {
    busy_ = true;
    if (link_) {
        std::lock_guard lock(link_->mutex);
        // The last reading may still hold its link; cut off, it can no longer post to this object.
        link_->owner = nullptr;
    }
    link_ = std::make_shared<Link>();
    link_->owner = this;
    // The task shares the link, so the mutex outlives this object. The factory is held by
    // reference only and must outlive the reading, even when the scanner goes first.
    pool_.start([link = link_, &factory = factory_, source = std::move(source)] {
        const FilesScan scan = ScanFiles(factory, source, [&] { return !link->cancelled; });
        // Posted while the lock keeps the owner alive; a posted call dies with its receiver.
        std::lock_guard lock(link->mutex);
        if (FilesScanner* owner = link->owner)
            QMetaObject::invokeMethod(
                owner, [owner, scan] { owner->finished(scan); }, Qt::QueuedConnection);
    });
}

void FilesScanner::finished(const FilesScan& scan) {
    busy_ = false;
    emit scanned(scan);
    if (next_) {
        RescueSource source = std::move(*next_);
        // A moved-from optional still counts as filled: without the reset, the next finish would
        // start a reading of an emptied source.
        next_.reset();
        start(std::move(source));
    }
}

bool ExtractShared::progress(const velmora::ExtractProgress& progress) {
    std::lock_guard lock(mutex_);
    now_ = progress;
    // The writer learns of stop() here, from the false its next progress call returns.
    return !stop_;
}

void ExtractShared::failed(const std::string& path, const std::string& why) {
    std::lock_guard lock(mutex_);
    // Entries after the fifth are dropped, so the size of this list is no count of the failures.
    if (failures_.size() < FailuresKept) failures_.push_back(path + ": " + why);
}

std::vector<std::string> ExtractShared::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

velmora::ExtractProgress ExtractShared::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

ExtractEnd ExtractFiles(velmora::FsReaderFactory& factory, velmora::FileSystem& files,
                        const RescueSource& source, const std::string& dest, unsigned char fill,
                        ExtractShared& shared) {
    ExtractEnd end;
    try {
        const ImageReader image = OpenImageReader(factory, source, &end.why);
        if (!image.reader) return end;
        end.opened = true;
        velmora::ExtractOptions options;
        options.fill = fill;
        end.result = velmora::ExtractAll(*image.reader, files, dest, options, &shared);
    } catch (const std::exception& e) {
        // So opened is false, too, when the extraction throws after a file system was found;
        // result then keeps its initial values.
        end.opened = false;
        end.why = e.what();
    }
    return end;
}
