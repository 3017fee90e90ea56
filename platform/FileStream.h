#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "AlignedBytes.h"

namespace velmora {

// A file operation that failed; the message is meant for the operator as it stands.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    FileError(const std::string& message, int error) : std::runtime_error(message), error_(error) {}

    // Returns the errno that the system gave as the reason, or 0 when the reason is the message's
    // own (EWOULDBLOCK: another program holds the file).
    int error() const { return error_; }

private:
    int error_ = 0;
};

// How a file is opened. Every mode holds the file without sharing: a second open of the same
// file, through any path or link, fails while this one lives.
enum class OpenMode {
    Read,        // existing file or block device, reading only: a device directly, a file through
                 // the cache until a read of it fails, directly from then on
    ReadDirect,  // the same, but a file too is read directly from the first read (a rescue)
    ReadWrite,   // existing file, reading and writing, nothing truncated
    Create,      // created, or emptied once it is held
};

// Returns the failure of a write to path: "Cannot write file PATH", with the system's words for
// `error` after it unless it is 0.
FileError WriteFailure(const std::string& path, int error);
// Returns the failure to open path in `mode` as a target because it is the source: "Cannot create
// file PATH: is the source" / "Cannot open file PATH: is the source".
FileError TargetIsSource(const std::string& path, OpenMode mode);

// A file held without sharing, with 64-bit positions.
//
// A source (Read, ReadDirect) is read so that the page cache cannot spoil good sectors: a failed
// read through the cache fails a whole cache folio of up to a megabyte, and a re-read is served
// the same failure. Wherever the kernel allows, a source is read directly (O_DIRECT), in whole
// units of the alignment it reports, each read one call; elsewhere it is read through the cache
// with read-ahead off after the first failure, and a range that failed is dropped from the cache
// and re-read in page-sized pieces.
class FileStream {
public:
    // Throws FileError "Cannot open file <path>: <reason>" (Read, ReadDirect, ReadWrite) or
    // "Cannot create file <path>: <reason>". Never blocks, except that a block device that
    // another program holds (as device probing does for a moment) is waited for up to 10 s;
    // the Read modes accept only a regular file or a block device.
    //
    // `treeFile`: a file of a folder tree, listed as a regular file a moment ago, copied by the
    // thousand. Its open makes only the calls that guard its data: a source is not followed
    // through a link and must still be a regular file, both files are locked (a target that is
    // the source fails, as does a second writer), and a target made new is neither looked at
    // nor truncated. O_NONBLOCK stays on a regular file, where it changes nothing.
    FileStream(const std::string& path, OpenMode mode, bool treeFile = false);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    const std::string& path() const { return path_; }
    // The open file, -1 once closed.
    int descriptor() const { return fd_; }

    // Returns the size, taken by seeking to the end so that block devices work as well.
    // Throws FileError when the size cannot be taken.
    int64_t size();
    // The size of a source as it was when opened, without asking the system again.
    int64_t sizeAtOpen() const { return size_; }
    void seek(int64_t pos) { pos_ = pos; }
    int64_t position() const { return pos_; }

    // Reads up to count bytes at the current position and advances past them.
    // Returns the count delivered (0 at or beyond the end), or -1 when nothing could be read.
    // Fewer than count before the end means that the bytes after them could not be read.
    int64_t read(void* buffer, int64_t count);

    // Returns the unit in which this source is or will be read directly: a read of a smaller
    // piece costs a read of a whole unit. 1 when it is read through the cache.
    int64_t alignment();
    // True when the file is a block device, whose size is fixed.
    bool isBlockDevice() const { return blockDevice_; }
    // True while reads bypass the page cache.
    bool readsDirectly() const { return direct_; }

    // Writes count bytes at the current position and advances past them.
    // Returns the count written; less than count means the write failed (errno tells why).
    int64_t write(const void* buffer, int64_t count);
    // Makes a regular file at least size bytes long, the bytes added a hole; a device is left
    // as it is. Returns false when it fails (errno tells why).
    bool extendTo(int64_t size);

    // Flushes written data to the disk (fdatasync, unless `flush` is false) and closes. Throws
    // FileError "Cannot write file <path>: <reason>" when either fails; the stream is closed
    // whatever happens.
    void close(bool flush = true);

private:
    void openSource(bool directFromStart, int64_t knownSize);
    void findDirectUnit();
    bool setDirect(bool on);
    void noReadAhead();
    int64_t readSource(char* out, int64_t pos, int64_t count);
    int64_t readDirect(char* out, int64_t pos, int64_t count);
    int64_t readCached(char* out, int64_t pos, int64_t count);
    int64_t preadOnce(void* out, int64_t pos, int64_t count);
    // Notes [from, to) as failed through the cache, or as read again when `failed` is false.
    void noteCached(int64_t from, int64_t to, bool failed);

    std::string path_;
    int fd_ = -1;
    bool writable_ = false;
    bool special_ = false;  // not a regular file
    bool blockDevice_ = false;
    bool source_ = false;  // opened by a Read mode
    int64_t pos_ = 0;
    int64_t size_ = 0;  // of a source, taken when it was opened

    bool unitKnown_ = false;  // the kernel has been asked whether it takes direct reads
    bool canDirect_ = false;  // it does
    bool direct_ = false;     // O_DIRECT is set
    int64_t unit_ = 1;        // offset and length alignment of direct reads
    int64_t memoryUnit_ = 1;  // buffer alignment of direct reads
    AlignedBytes spare_;      // for a direct read that is not aligned
    bool noReadAhead_ = false;
    std::map<int64_t, int64_t> failedPages_;  // begin -> end: failed through the cache
};

}  // namespace velmora
