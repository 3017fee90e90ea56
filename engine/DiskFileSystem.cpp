#include "DiskFileSystem.h"

#include "Paths.h"
#include "TickCount.h"

namespace velmora {
namespace {

class DiskFile : public File {
public:
    DiskFile(const std::string& path, OpenMode mode) : stream_(path, mode) {}
    int64_t size() override { return stream_.size(); }
    void seek(int64_t pos) override { stream_.seek(pos); }
    int64_t read(void* buffer, int64_t count) override { return stream_.read(buffer, count); }
    int64_t write(const void* buffer, int64_t count) override {
        return stream_.write(buffer, count);
    }
    int64_t alignment() override { return stream_.alignment(); }
    int64_t fixedSize() override { return stream_.isBlockDevice() ? stream_.size() : -1; }
    void close() override { stream_.close(); }

private:
    FileStream stream_;
};

}  // namespace

bool DiskFileSystem::fileExists(const std::string& path) {
    return FileExists(path);
}
bool DiskFileSystem::folderExists(const std::string& path) {
    return FolderExists(path);
}
bool DiskFileSystem::sourceExists(const std::string& path) {
    return SourceFileExists(path);
}
std::string DiskFileSystem::identity(const std::string& path) {
    return FileIdentity(path);
}

std::unique_ptr<File> DiskFileSystem::open(const std::string& path, OpenMode mode) {
    return std::make_unique<DiskFile>(path, mode);
}

DeviceReach DiskFileSystem::devicesWritten(const std::string& path) {
    return DevicesWritten(path);
}
DeviceReach DiskFileSystem::devicesRead(const std::string& path) {
    return DevicesRead(path);
}
std::vector<DeviceUse> DiskFileSystem::devicesInUse(const std::string& path) {
    return DevicesInUse(path);
}

int64_t SystemClock::nowMs() {
    return TickCountMs();
}

}  // namespace velmora
