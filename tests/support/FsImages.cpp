/*
 * Builds file-system images for tests by running shell tools, and writes the text of maps that
 * mark byte ranges. MakeTree lays out a source folder, and the image makers turn such a folder
 * into an image, each replacing any file already at the image path. Their commands go through Run,
 * whose empty string means success, so a maker with several steps returns the first non-empty
 * result and skips the rest.
 */
#include "FsImages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "TempDir.h"

namespace velmora::test {

namespace {

std::string Quoted(const std::string& s) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the shell command quietly; returns "" or the command that failed.
std::string Run(const std::string& command) {
    const std::string path = "PATH=$PATH:/sbin:/usr/sbin ";
    if (std::system((path + command + " >/dev/null 2>&1").c_str()) != 0)
        return "failed: " + command;
    return {};
}

std::string Truncated(const std::string& image, int64_t size) {
    // truncate keeps the bytes of an existing file, so the old image goes first and the new one
    // reads as zeros throughout.
    std::remove(image.c_str());
    return Run("truncate -s " + std::to_string(size) + " " + Quoted(image));
}

}  // namespace

bool HaveTool(const std::string& name) {
    return Run("command -v " + name).empty();
}

bool MakeTree(const std::string& folder, const std::vector<TreeFile>& files) {
    ::mkdir(folder.c_str(), 0755);
    for (const TreeFile& f : files) {
        const std::string full = folder + "/" + f.path;
        // Makes each parent in turn, outermost first: for folder "/t" and path "docs/a.txt" the
        // search starts at 3, finds the slash at 7 and makes "/t/docs". A folder that already
        // exists just makes mkdir fail, which is ignored.
        for (size_t at = folder.size() + 1; (at = full.find('/', at)) != std::string::npos; ++at)
            ::mkdir(full.substr(0, at).c_str(), 0755);
        if (!f.path.empty() && f.path.back() == '/') continue;
        if (!WriteFileBytes(full, f.bytes)) return false;
    }
    return true;
}

std::string MakeExt4(const std::string& image, const std::string& folder, int64_t size,
                     int blockSize) {
    std::remove(image.c_str());
    // The size is passed in whole KiB, rounded down: 1048576 becomes "1024k".
    return Run("mkfs.ext4 -q -F -E lazy_itable_init=0 -b " + std::to_string(blockSize) + " -d " +
               Quoted(folder) + " " + Quoted(image) + " " + std::to_string(size / 1024) + "k");
}

std::string MakeVfat(const std::string& image, const std::string& folder, int64_t size) {
    if (std::string failed = Truncated(image, size); !failed.empty()) return failed;
    if (std::string failed = Run("mkfs.vfat " + Quoted(image)); !failed.empty()) return failed;
    // mcopy takes the tree's top entries and copies folders whole.
    return Run("cd " + Quoted(folder) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -m -i " + Quoted(image) +
               " * ::");
}

std::string MakeIso(const std::string& image, const std::string& folder) {
    std::remove(image.c_str());
    return Run("genisoimage -quiet -R -J -o " + Quoted(image) + " " + Quoted(folder));
}

std::string MakeNtfs(const std::string& image, const std::string& folder, int64_t size) {
    if (std::string failed = Truncated(image, size); !failed.empty()) return failed;
    if (std::string failed = Run("mkntfs -q -F -Q " + Quoted(image)); !failed.empty())
        return failed;
    return Run("cd " + Quoted(folder) + " && for f in *; do ntfscp -q " + Quoted(image) +
               " \"$f\" \"$f\" || exit 1; done");
}

int64_t FindUnique(const std::string& haystack, const std::string& needle) {
    const size_t at = haystack.find(needle);
    // Searching again from at + 1 also catches overlapping matches: "aa" in "aaa" gives -1.
    if (at == std::string::npos || haystack.find(needle, at + 1) != std::string::npos) return -1;
    return static_cast<int64_t>(at);
}

std::string MapText(int64_t size, const std::vector<MapArea>& areas, char rest) {
    std::string text = "# made by a test\n0x0 +\n";
    char line[96];
    int64_t at = 0;
    auto add = [&](int64_t pos, int64_t n, char state) {
        if (n <= 0) return;
        std::snprintf(line, sizeof line, "0x%llx 0x%llx %c\n", static_cast<long long>(pos),
                      static_cast<long long>(n), state);
        text += line;
    };
    std::vector<MapArea> sorted = areas;
    std::sort(sorted.begin(), sorted.end(),
              [](const MapArea& a, const MapArea& b) { return a.pos < b.pos; });
    // Sweeps upwards with `at` as the end of what is covered. For size 100 and one area at 10 of 5
    // bytes, the lines cover 0x0 for 0xa, 0xa for 0x5 and 0xf for 0x55; add drops empty gaps.
    for (const MapArea& a : sorted) {
        add(at, a.pos - at, rest);
        add(a.pos, a.size, a.state);
        at = a.pos + a.size;
    }
    add(at, size - at, rest);
    return text;
}

}  // namespace velmora::test
