/*
 * Declares the versions of FileSystem and Clock that work on the machine itself. DiskFileSystem
 * overrides the pure calls, openTreeFile and the device questions; calls such as replaceWhole or
 * listFolder are inherited from FileSystem, whose defaults already use the real files.
 */
#pragma once
#include "EngineInterfaces.h"

namespace velmora {

// The real files, through FileStream.
class DiskFileSystem : public FileSystem {
public:
    bool fileExists(const std::string& path) override;
    bool folderExists(const std::string& path) override;
    bool sourceExists(const std::string& path) override;
    std::string identity(const std::string& path) override;
    std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
    std::unique_ptr<File> openTreeFile(const std::string& path, OpenMode mode) override;
    DeviceReach devicesWritten(const std::string& path) override;
    DeviceReach devicesRead(const std::string& path) override;
    std::vector<DeviceUse> devicesInUse(const std::string& path) override;
};

// The real monotonic millisecond counter.
class SystemClock : public Clock {
public:
    int64_t nowMs() override;
};

}  // namespace velmora
