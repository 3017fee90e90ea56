#pragma once
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BlockMap.h"
#include "FsFiles.h"
#include "FsReader.h"

class QThreadPool;
namespace velmora {
class File;
class FileSystem;
}  // namespace velmora

// A rescue row as the windows read its files: the image the rescue writes and the map of it.
struct RescueSource {
    std::string source;  // what is rescued: a device or an image
    std::string image;   // the rescue's target
    velmora::BlockMap map;
};

// What one reading of an image's file systems found.
struct FilesScan {
    bool opened = false;  // a file system was found; else `why` says why in one line
    std::string why;
    velmora::FsHitList hits;
};
Q_DECLARE_METATYPE(FilesScan)

// Opens the image for reading only and without the lock a run takes on its files: a rescue may
// be writing it meanwhile, and the bytes the map holds as rescued are on it already. Throws
// FileError when it cannot be opened.
std::unique_ptr<velmora::File> OpenImageForReading(const std::string& path);

// Reads the files of the image as its map holds them and lists the hit ones; goOn ends the walk
// early (the list is then not complete).
FilesScan ScanFiles(velmora::FsReaderFactory& factory, const RescueSource& source,
                    const std::function<bool()>& goOn = {});

// Reads a rescue's files on a thread of `pool`, never the caller's: the GUI thread only starts a
// reading and is told its result. One reading at a time; a source asked for meanwhile is read
// next, only the latest one.
class FilesScanner : public QObject {
    Q_OBJECT

public:
    FilesScanner(velmora::FsReaderFactory& factory, QThreadPool& pool, QObject* parent = nullptr);
    // The reading under way ends at its next entry; its result is dropped.
    ~FilesScanner() override;

    void scan(RescueSource source);
    bool busy() const { return busy_; }

signals:
    void scanned(const FilesScan& scan);

private:
    // What the reading thread shares with this object, which may go first.
    struct Link {
        std::mutex mutex;
        FilesScanner* owner = nullptr;  // null once it is gone
        std::atomic<bool> cancelled{false};
    };
    void start(RescueSource source);
    void finished(const FilesScan& scan);

    velmora::FsReaderFactory& factory_;
    QThreadPool& pool_;
    std::shared_ptr<Link> link_;
    bool busy_ = false;
    std::optional<RescueSource> next_;
};

// Where an extraction stands, as the thread that writes publishes it for the window to show.
class ExtractShared : public velmora::ExtractObserver {
public:
    bool progress(const velmora::ExtractProgress& progress) override;
    void failed(const std::string& path, const std::string& why) override;

    void stop() { stop_ = true; }
    bool stopAsked() const { return stop_; }
    velmora::ExtractProgress now() const;
    // The first entries that could not be written, "PATH: why", at most FailuresKept.
    std::vector<std::string> failures() const;
    static constexpr size_t FailuresKept = 5;

private:
    mutable std::mutex mutex_;
    velmora::ExtractProgress now_;
    std::vector<std::string> failures_;
    std::atomic<bool> stop_{false};
};

// What an extraction ended with: no file system found (`why`), or what ExtractAll wrote.
struct ExtractEnd {
    bool opened = false;
    std::string why;
    velmora::ExtractResult result;
};

// Writes every file of the image under dest, reading only the image (ExtractAll's rules); runs on
// the thread that calls it.
ExtractEnd ExtractFiles(velmora::FsReaderFactory& factory, velmora::FileSystem& files,
                        const RescueSource& source, const std::string& dest, unsigned char fill,
                        ExtractShared& shared);
