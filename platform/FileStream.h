#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora {

// A file operation that failed; the message is meant for the operator as it stands.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a file is opened. Every mode holds the file without sharing: a second open of the same
// file, through any path or link, fails while this one lives.
enum class OpenMode {
    Read,       // existing file, reading only
    ReadWrite,  // existing file, reading and writing, nothing truncated
    Create,     // created, or emptied once it is held
};

// A file held without sharing, with 64-bit positions. Reads go straight to the caller's buffer.
class FileStream {
public:
    // Throws FileError "Cannot open file <path>: <reason>" (Read, ReadWrite) or "Cannot create
    // file <path>: <reason>". Never blocks; Read accepts only a regular file or a block device.
    FileStream(const std::string& path, OpenMode mode);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    const std::string& path() const { return path_; }

    // Returns the size, taken by seeking to the end so that block devices work as well.
    // Throws FileError when the size cannot be taken.
    int64_t size();
    void seek(int64_t pos) { pos_ = pos; }
    int64_t position() const { return pos_; }

    // Reads up to count bytes at the current position and advances past them.
    // Returns the count delivered (0 at or beyond the end), or -1 when nothing could be read.
    int64_t read(void* buffer, int64_t count);

    // Writes count bytes at the current position and advances past them.
    // Returns the count written; less than count means the write failed (errno tells why).
    int64_t write(const void* buffer, int64_t count);

    // Flushes written data to the disk (fdatasync) and closes. Throws FileError "Cannot write
    // file <path>: <reason>" when either fails; the stream is closed whatever happens.
    void close();

private:
    std::string path_;
    int fd_ = -1;
    bool writable_ = false;
    bool special_ = false;  // not a regular file
    int64_t pos_ = 0;
};

}  // namespace velmora
