#include "BlockDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "SysfsText.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string Trimmed(const std::string& text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

// Returns the attribute as a count, 0 when it is missing or not a number.
int64_t CountAttribute(const fs::path& file) {
    const std::string text = SysfsAttribute(file);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// Returns the first mount point of each device number ("8:1") in a mountinfo file.
std::map<std::string, std::string> MountPoints(const std::string& mountInfo) {
    std::map<std::string, std::string> points;
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        points.emplace(device, MountInfoUnescaped(point));
    }
    return points;
}

// Orders names as people count: "loop2" before "loop10", "sda" before "sdb".
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
            const std::string numA = a.substr(i, endA - i), numB = b.substr(j, endB - j);
            const auto strip = [](const std::string& n) {
                return n.substr(std::min(n.find_first_not_of('0'), n.size()));
            };
            const std::string shortA = strip(numA), shortB = strip(numB);
            if (shortA.size() != shortB.size()) return shortA.size() < shortB.size();
            if (shortA != shortB) return shortA < shortB;
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// Returns the vendor and model of a device, or for a loop device the file behind it.
std::string ModelOf(const fs::path& device) {
    std::error_code error;
    if (fs::exists(device / "loop" / "backing_file", error))
        return SysfsAttribute(device / "loop" / "backing_file");
    std::string model = SysfsAttribute(device / "device" / "model");
    // Memory cards have a name in place of a model.
    if (model.empty()) model = SysfsAttribute(device / "device" / "name");
    // A vendor goes before a model; alone it is often just a bus number ("0x1af4" of a virtual
    // disk), which tells the user nothing.
    const std::string vendor = SysfsAttribute(device / "device" / "vendor");
    return vendor.empty() || model.empty() ? model : vendor + " " + model;
}

// Notes in `device` whether the block device at `folder` (a whole device or a partition) is
// mounted or a swap area.
void NoteUse(BlockDevice& device, const fs::path& folder,
             const std::map<std::string, std::string>& mounts,
             const std::set<std::string>& swapNames) {
    if (device.mountPoint.empty()) {
        const auto mount = mounts.find(SysfsAttribute(folder / "dev"));
        if (mount != mounts.end()) device.mountPoint = mount->second;
    }
    if (swapNames.count(folder.filename().string())) device.swap = true;
}

}  // namespace

std::string SysfsAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return Trimmed(line);
}

std::string MountInfoUnescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + i + 1, text.begin() + i + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::set<std::string> SwapAreaNames(const std::string& swaps) {
    std::set<std::string> names;
    std::ifstream in(swaps);
    std::string line;
    std::getline(in, line);  // the column heads
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path;
        if (!(fields >> path)) continue;
        fs::path area = MountInfoUnescaped(path);
        std::error_code error;
        const fs::path target = fs::canonical(area, error);
        if (!error) area = target;
        names.insert(area.filename().string());
    }
    return names;
}

std::vector<BlockDevice> ListBlockDevices(const std::string& sysRoot, const std::string& mountInfo,
                                          const std::string& swaps) {
    const auto mounts = MountPoints(mountInfo);
    const auto swapNames = SwapAreaNames(swaps);
    std::vector<BlockDevice> devices;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "block", error)) {
        const fs::path folder = entry.path();
        BlockDevice device;
        device.name = folder.filename().string();
        device.path = "/dev/" + device.name;
        device.size = CountAttribute(folder / "size") * 512;
        device.removable = SysfsAttribute(folder / "removable") == "1";
        device.readOnly = SysfsAttribute(folder / "ro") == "1";
        // A disc drive (SCSI type 5) or a card reader without a medium reports size 0; it is
        // shown so that the user sees the drive. Any other device of size 0 has nothing to read.
        const bool takesMedia = device.removable || device.name.rfind("sr", 0) == 0 ||
                                SysfsAttribute(folder / "device" / "type") == "5";
        if (device.size == 0 && !takesMedia) continue;
        device.noMedium = device.size == 0;
        device.model = ModelOf(folder);

        NoteUse(device, folder, mounts, swapNames);
        std::error_code partError;
        for (const auto& part : fs::directory_iterator(folder, partError)) {
            std::error_code e;
            if (part.is_symlink(e) || !part.is_directory(e)) continue;
            if (!fs::exists(part.path() / "partition", e)) continue;
            NoteUse(device, part.path(), mounts, swapNames);
        }
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(), [](const BlockDevice& a, const BlockDevice& b) {
        return NaturalLess(a.name, b.name);
    });
    return devices;
}

}  // namespace velmora
