/*
 * Builds a text that tells one medium from another, and hashes byte ranges of a file or device.
 * MediumIdentity sorts the path by its file status: a block device goes to DeviceIdentity, which
 * puts its text together from sysfs attributes, and anything else is named by its resolved path.
 * HashFileBytes reads a range into an aligned buffer and passes just the bytes asked for to
 * HashBytes. The two halves share no state, and a failed lookup or read shows as a plainer text or
 * as false.
 */
#include "MediumIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AlignedBytes.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Returns the first line of a sysfs attribute, trimmed; empty when it cannot be read.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    const auto first = line.find_first_not_of(" \t");
    // A blank attribute counts as missing, so callers can test for an empty string alone.
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
}

std::string DeviceIdentity(const std::string& path, dev_t rdev, const std::string& sysRoot) {
    std::error_code error;
    // Major 8 and minor 1 give dev/block/8:1, a link. It must be resolved first, because
    // parent_path below works on the text of the path and has to arrive at the disk's folder.
    const fs::path link = fs::path(sysRoot) / "dev" / "block" /
                          (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    fs::path folder = fs::canonical(link, error);
    if (error) return "device " + RealPath(path);
    std::string part;
    // A partition's folder lies in its disk's, which holds the device's description.
    if (fs::exists(folder / "partition", error)) {
        part = " partition " + Attribute(folder / "partition");
        folder = folder.parent_path();
    }
    // This comes after the step up to the disk, so a partition of a loop device finds the backing
    // file too. The offset keeps apart two loop devices set on different parts of one file.
    if (fs::exists(folder / "loop" / "backing_file", error))
        return "loop " + Attribute(folder / "loop" / "backing_file") + " offset " +
               Attribute(folder / "loop" / "offset") + part;
    std::string text;
    const auto add = [&](const char* name, const std::string& value) {
        if (value.empty()) return;
        if (!text.empty()) text += ' ';
        text += std::string(name) + " " + value;
    };
    add("model", Attribute(folder / "device" / "model"));
    add("serial", Attribute(folder / "device" / "serial"));
    // The disk's own folder is asked only when its device folder gives no serial, so the text
    // holds at most one.
    if (Attribute(folder / "device" / "serial").empty())
        add("serial", Attribute(folder / "serial"));
    add("wwid", Attribute(folder / "device" / "wwid"));
    if (Attribute(folder / "device" / "wwid").empty()) add("wwid", Attribute(folder / "wwid"));
    // Without a serial or world-wide name two disks of one model look alike: the node tells them
    // apart for as long as they stay where they are.
    if (text.find("serial ") == std::string::npos && text.find("wwid ") == std::string::npos)
        return "device " + RealPath(path);
    return text + part;
}

}  // namespace

std::string MediumIdentity(const std::string& path, const std::string& sysRoot) {
    struct stat st;
    // stat follows links, so a link to a block device is identified as that device.
    if (::stat(path.c_str(), &st) != 0) return "file " + path;
    if (S_ISBLK(st.st_mode)) return DeviceIdentity(path, st.st_rdev, sysRoot);
    return "file " + RealPath(path);
}

uint64_t HashBytes(const void* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

bool HashFileBytes(const std::string& path, int64_t pos, int64_t length, uint64_t& hash,
                   bool direct) {
    // The upper limit, 16 MiB, also bounds the buffer allocated below.
    if (pos < 0 || length < 0 || length > (int64_t{1} << 24)) return false;
    int fd = -1;
    if (direct) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECT);
    // A file system that takes no direct reads is read through the cache.
    const int64_t unit = fd >= 0 ? static_cast<int64_t>(PageBytes) : 1;
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Widens the range to whole units. With pages of 4096 bytes, pos 5000 and length 100 give 4096
    // to 8192, and the hash starts 904 bytes into the buffer; with a unit of 1 nothing changes.
    const int64_t from = pos / unit * unit, to = (pos + length + unit - 1) / unit * unit;
    AlignedBytes buffer(static_cast<size_t>(to - from));
    int64_t done = 0;
    // The loop stops at the end of the requested bytes, not at `to`, since the file may end inside
    // its last page.
    while (from + done < pos + length) {
        const ssize_t n = ::pread(fd, buffer.data() + done, static_cast<size_t>(to - from - done),
                                  static_cast<off_t>(from + done));
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    // On a short read `hash` keeps the caller's value.
    if (from + done < pos + length) return false;
    hash = HashBytes(buffer.data() + (pos - from), static_cast<size_t>(length));
    return true;
}

}  // namespace velmora
