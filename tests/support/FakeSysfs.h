#pragma once
#include <map>
#include <string>

#include "BlockDevices.h"
#include "TempDir.h"

namespace velmora::test {

// A made-up kernel description of block devices in a temporary folder: a sysfs tree with a
// mountinfo and a swaps file beside it, for the device list to read in place of the system's.
class FakeSysfs {
public:
    // Writes files of the entry block/<name>, given by paths relative to it ("size",
    // "device/model", "sda1/partition"), replacing any there.
    void device(const std::string& name, const std::map<std::string, std::string>& files);
    void mountInfo(const std::string& text) { write("mountinfo", text); }
    void swaps(const std::string& text) { write("swaps", text); }
    // Returns the full path of a file or folder of the tree ("sys/block/sda").
    std::string path(const std::string& name) const { return dir_.file(name); }
    BlockDeviceSources sources() const {
        return {dir_.file("sys"), dir_.file("mountinfo"), dir_.file("swaps")};
    }

private:
    void write(const std::string& name, const std::string& text);
    TempDir dir_;
};

}  // namespace velmora::test
