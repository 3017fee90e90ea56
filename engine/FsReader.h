#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BlockMap.h"
#include "ByteRange.h"

// The file systems held by a rescue's image, read from the image itself with its map: which files
// the unreadable areas hit, and the files themselves, without mounting anything. The reader never
// trusts a byte the map does not hold as rescued: to it such a byte is unreadable, never a zero.
// The program sees only these types; the reader behind them (a library that knows the file
// systems) is given by the front end, so that the engine builds and is tested without it.
namespace velmora {

class File;

// The bytes of an image as a reader sees them: only those its map holds as rescued ("+").
class RescuedBytes {
public:
    virtual ~RescuedBytes() = default;
    virtual int64_t size() const = 0;
    // Copies [pos, pos + size) into out and returns true when every byte of it is rescued;
    // returns false otherwise (out is then undefined) or when the image cannot be read.
    virtual bool read(int64_t pos, char* out, int64_t size) = 0;
    // Returns the parts of [pos, pos + size) that are not rescued, in order.
    virtual std::vector<ByteRange> missing(int64_t pos, int64_t size) const = 0;
    // Returns how many bytes of [pos, pos + size) are not tried yet ("?"): a rescue that goes on
    // may still read them.
    virtual int64_t untried(int64_t pos, int64_t size) const = 0;
};

// Returns the bytes of image as map holds them. Both must outlive it; the map may change between
// calls (a rescue going on) and each call sees it as it is.
std::unique_ptr<RescuedBytes> RescuedImage(File& image, const BlockMap& map);

// A file system found on the image.
struct FsFound {
    std::string type;         // "ext4", "FAT32", "NTFS", "ISO9660", …
    int64_t offset = 0;       // of its first byte on the image
    int64_t size = 0;         // its bytes
    std::string partition{};  // where a partition table placed it ("DOS partition 1"), or empty
};

enum class FsEntryKind { File, Folder, Link, Other };

// One file, folder or link of a file system.
struct FsEntry {
    int fs = 0;        // index into FsReader::fileSystems()
    std::string path;  // "/folder/name" inside its file system; empty when the name is lost
    uint64_t id = 0;   // inode, MFT record or directory-entry address: names a nameless one
    FsEntryKind kind = FsEntryKind::File;
    int64_t size = 0;   // bytes of its contents (a link: of its text)
    uint32_t mode = 0;  // permission bits, 0 where the file system keeps none
    int64_t mtimeNs = 0, atimeNs = 0;
    std::string linkText;  // what a link points to
    // The byte ranges of its contents (file offsets) that lie in areas the map does not hold as
    // rescued, in order, and how many of those bytes are not tried yet.
    std::vector<ByteRange> unreadable;
    int64_t untried = 0;
    // Its own record (inode, MFT record) cannot be read: its size and contents are unknown.
    bool recordLost = false;
    // Not 0 when it lies under a folder whose own name is lost: that folder's id; path is then
    // inside that folder, not from the file system's root.
    uint64_t underNameless = 0;

    int64_t unreadableBytes() const {
        int64_t n = 0;
        for (const ByteRange& r : unreadable) n += r.size;
        return n;
    }
    // Hit: bytes or its record not rescued, or its name (or a folder's on its path) lost.
    bool hit() const {
        return recordLost || !unreadable.empty() || path.empty() || underNameless != 0;
    }
};

// An area of a file system's own structures that the map does not hold as rescued.
struct FsDamage {
    int fs = 0;
    std::string what;   // "inode table", "directory /a/b", "MFT", "FAT", "superblock", …
    ByteRange bytes;    // on the image
    std::string hides;  // what cannot be known because of it: "inodes 8193-8208", "entries of /a/b"
};

class FsReader {
public:
    virtual ~FsReader() = default;
    // The file systems found, in the order of their offsets.
    virtual const std::vector<FsFound>& fileSystems() const = 0;
    // Calls f for every entry of every file system, folders before what they hold; f returns
    // false to end the walk. A folder or record that cannot be read is told by damage(), and what
    // could still be read of it is walked.
    virtual void walk(const std::function<bool(const FsEntry&)>& f) = 0;
    // The damage met in the file systems' structures so far (by open and by walks).
    virtual std::vector<FsDamage> damage() const = 0;
    // Copies [offset, offset + size) of the contents of entry (a File) into out, every byte the
    // map does not hold as rescued as fill. Returns false when its contents cannot be located.
    virtual bool readContents(const FsEntry& entry, int64_t offset, char* out, int64_t size,
                              unsigned char fill) = 0;
    // The image areas of the file systems' structures as far as they can be found now (partition
    // table, superblocks, group descriptors, inode tables, directories; MFT; FAT and root; path
    // tables and directories), sorted, disjoint. Each call sees the map as it is now: more may be
    // found once more is rescued.
    virtual std::vector<ByteRange> structureAreas() = 0;
    // The image areas that hold the contents of files, sorted, disjoint.
    virtual std::vector<ByteRange> usedAreas() = 0;
};

// Opens the file systems of an image; given to the engine by the front end.
class FsReaderFactory {
public:
    virtual ~FsReaderFactory() = default;
    // Returns the reader of the file systems found on image, or nullptr when it holds none that
    // can be read (why, in one line, in *why when given). image must outlive the reader.
    virtual std::unique_ptr<FsReader> open(RescuedBytes& image, std::string* why = nullptr) = 0;
};

}  // namespace velmora
