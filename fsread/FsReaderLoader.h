#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "FsReader.h"

// The file-system reader as the front ends use it: its module is loaded on the first image that
// may hold a file system, so that a copy, or a rescue of a source without one, never maps the
// library behind it.
namespace velmora {

// True when image may hold a partition table or a file system the reader knows: one of their
// signatures is there and rescued. The reader trusts no byte the map does not hold as rescued,
// so it finds nothing where no rescued signature is. Reads a few sectors of the first 64 KiB.
bool MayHoldFileSystem(RescuedBytes& image);

// Where the module is: the build tree's when the running program lies in the build tree, else
// the installed one beside the program's folder.
std::string FsReaderModulePath();

class FsReaderLoader : public FsReaderFactory {
public:
    explicit FsReaderLoader(std::string modulePath = FsReaderModulePath());

    // f is told, once, why the module cannot be loaded ("cannot load the file-system reader: …"),
    // from the thread whose open() tried it.
    void onLoadFailure(std::function<void(const std::string&)> f) { failed_ = std::move(f); }

    // An image without any signature gets nullptr and the reader's own reason; otherwise the
    // module is loaded, once, and opens it. A module that cannot be loaded gives nullptr and why.
    std::unique_ptr<FsReader> open(RescuedBytes& image, std::string* why = nullptr) override;

private:
    FsReaderFactory* module(std::string* why);

    std::string path_;
    std::function<void(const std::string&)> failed_;
    std::mutex mutex_;  // the windows open readers from several threads
    bool tried_ = false;
    FsReaderFactory* module_ = nullptr;
    std::string error_;
};

}  // namespace velmora
