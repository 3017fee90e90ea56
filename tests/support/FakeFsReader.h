#pragma once
// A file-system reader over a layout given by the test: files at chosen image areas, structures
// at others. It sees the image only through RescuedBytes, as a real reader must, so a byte the
// map does not hold as rescued is unreadable to it too.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FsReader.h"

namespace velmora::test {

struct FakeFsFile {
    std::string path;  // empty: its name is lost
    uint64_t id = 0;
    FsEntryKind kind = FsEntryKind::File;
    std::vector<ByteRange> extents;  // on the image, in the order of its contents
    ByteRange listedIn{};            // the folder block naming it: not walked until it is read
    bool recordLost = false;         // its inode cannot be read
};

struct FakeFsStructure {
    std::string what, hides;
    ByteRange bytes;
};

struct FakeFsLayout {
    std::vector<FsFound> fileSystems;  // empty: the image holds none
    std::vector<FakeFsFile> files;     // folders before what they hold
    std::vector<FakeFsStructure> structures;
};

class FakeFsReaderFactory : public FsReaderFactory {
public:
    explicit FakeFsReaderFactory(FakeFsLayout layout = {}) : layout(std::move(layout)) {}
    std::unique_ptr<FsReader> open(RescuedBytes& image, std::string* why) override;

    FakeFsLayout layout;
    // Runs before every read of a file's contents, on the reading thread (a slow medium).
    std::function<void()> beforeContents;
    // The thread that must never read (the GUI thread); a call from it is counted.
    std::thread::id forbidden;
    std::atomic<int> callsOnForbidden{0};
    std::atomic<int> opens{0};
};

}  // namespace velmora::test
