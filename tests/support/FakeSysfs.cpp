/*
 * Builds the described tree as real files: each entry of a device's map lands under sys/block,
 * with parent folders made first, and a failed write throws.
 */
#include "FakeSysfs.h"

#include <filesystem>
#include <stdexcept>

namespace velmora::test {

void FakeSysfs::device(const std::string& name, const std::map<std::string, std::string>& files) {
    for (const auto& [file, text] : files) write("sys/block/" + name + "/" + file, text);
}

void FakeSysfs::write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_.file(name)).parent_path());
    if (!WriteFileBytes(dir_.file(name), text)) throw std::runtime_error("cannot write " + name);
}

}  // namespace velmora::test
