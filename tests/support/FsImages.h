#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Small file-system images made in a test by the system's own tools (mkfs.ext4 -d, mkfs.vfat and
// mcopy, genisoimage, mkntfs and ntfscp), and hand-made maps that mark chosen bytes of them.
namespace velmora::test {

struct TreeFile {
    std::string path;   // relative: "docs/a.txt"; ending in "/": an empty folder
    std::string bytes;  // its contents
};

// True when the named program is on the PATH (or in /sbin, /usr/sbin).
bool HaveTool(const std::string& name);

// Writes the files under folder, making their folders. False when one cannot be written.
bool MakeTree(const std::string& folder, const std::vector<TreeFile>& files);

// Each makes image from the tree at folder and returns "" or what failed. Sizes are bytes.
std::string MakeExt4(const std::string& image, const std::string& folder, int64_t size,
                     int blockSize = 1024);
std::string MakeVfat(const std::string& image, const std::string& folder, int64_t size);
std::string MakeIso(const std::string& image, const std::string& folder);
// NTFS holds the files of the tree's top folder only (ntfscp makes no folders).
std::string MakeNtfs(const std::string& image, const std::string& folder, int64_t size);

// Returns the offset of needle in haystack when it occurs exactly once, else -1.
int64_t FindUnique(const std::string& haystack, const std::string& needle);

// An area of a hand-made map: [pos, pos + size) with a state ('-', '?', '*', '/', '+').
struct MapArea {
    int64_t pos = 0, size = 0;
    char state = '-';
};

// Returns the text of a map of size bytes, every byte `rest` but the areas (disjoint).
std::string MapText(int64_t size, const std::vector<MapArea>& areas, char rest = '+');

}  // namespace velmora::test
