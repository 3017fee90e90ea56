/*
 * Connects the engine's file interfaces to the real disk. Path operations are handed to free
 * functions and their results returned, while an opened file becomes a DiskFile that passes its
 * calls to the FileStream it owns. Some operations are defined on DiskFileSystem and others on
 * FileSystem itself, so a derived class that does not replace the latter works on the disk too.
 * DiskFiles() supplies the shared instance, and SystemClock takes its milliseconds from the tick
 * count.
 */
#include "DiskFileSystem.h"

#include <unistd.h>

#include "MediumIdentity.h"
#include "Paths.h"
#include "TickCount.h"

namespace velmora {
namespace {

class DiskFile : public File {
public:
    DiskFile(const std::string& path, OpenMode mode, bool treeFile = false)
        : stream_(path, mode, treeFile) {}
    int64_t size() override { return stream_.size(); }
    int64_t sizeAtOpen() override { return stream_.sizeAtOpen(); }
    void seek(int64_t pos) override { stream_.seek(pos); }
    int64_t read(void* buffer, int64_t count) override { return stream_.read(buffer, count); }
    int64_t write(const void* buffer, int64_t count) override {
        return stream_.write(buffer, count);
    }
    int64_t alignment() override { return stream_.alignment(); }
    // Only a block device has a fixed size; for anything else -1 says that there is none, which
    // keeps it apart from a real size of 0.
    int64_t fixedSize() override { return stream_.isBlockDevice() ? stream_.size() : -1; }
    bool extendTo(int64_t size) override { return stream_.extendTo(size); }
    void close() override { stream_.close(); }
    // Differs from close() only in the false it passes, where close() leaves the stream's default
    // in force.
    void closeUnflushed() override { stream_.close(false); }
    // Works on the open descriptor and not on a path, so it has to be called before either close.
    // The result is true in every case and carries nothing back from ApplyStatusOpen.
    bool applyStatus(const EntryStatus& status, bool owner) override {
        ApplyStatusOpen(stream_.descriptor(), status, owner);
        return true;
    }

private:
    FileStream stream_;
};

}  // namespace

bool DiskFileSystem::fileExists(const std::string& path) {
    return FileExists(path);
}
bool DiskFileSystem::folderExists(const std::string& path) {
    return FolderExists(path);
}
bool DiskFileSystem::sourceExists(const std::string& path) {
    return SourceFileExists(path);
}
std::string DiskFileSystem::identity(const std::string& path) {
    return FileIdentity(path);
}

std::unique_ptr<File> DiskFileSystem::open(const std::string& path, OpenMode mode) {
    return std::make_unique<DiskFile>(path, mode);
}
// Differs from open() only in the treeFile flag handed to the stream. In both cases the caller
// owns the returned file.
std::unique_ptr<File> DiskFileSystem::openTreeFile(const std::string& path, OpenMode mode) {
    return std::make_unique<DiskFile>(path, mode, true);
}

DeviceReach DiskFileSystem::devicesWritten(const std::string& path) {
    return DevicesWritten(path);
}
DeviceReach DiskFileSystem::devicesRead(const std::string& path) {
    return DevicesRead(path);
}
std::vector<DeviceUse> DiskFileSystem::devicesInUse(const std::string& path) {
    return DevicesInUse(path);
}

FileKind FileSystem::kind(const std::string& path) {
    return KindOf(path);
}
bool FileSystem::exists(const std::string& path) {
    return PathExists(path);
}
int64_t FileSystem::byteSize(const std::string& path) {
    return ByteSize(path);
}
FileOutcome FileSystem::readChunks(const std::string& path,
                                   const std::function<bool(const char*, size_t)>& take) {
    return ReadFileChunks(path, take);
}
int FileSystem::readWhole(const std::string& path, std::string& text) {
    // Cleared first, so that nothing from an earlier use of the string remains when the read fails
    // or the file is empty. After an error the text can hold the chunks that arrived before it, so
    // the returned error must be checked before the text is used.
    text.clear();
    return readChunks(path,
                      [&](const char* bytes, size_t count) {
                          // Appends by count, so zero bytes inside the file are kept. The whole
                          // file ends up in memory; a caller that can work piece by piece has
                          // readChunks() for that.
                          text.append(bytes, count);
                          return true;
                      })
        .error;
}
ReplaceResult FileSystem::replaceWhole(const std::string& path, std::string_view text) {
    return ReplaceFileWhole(path, text);
}
ReplaceResult FileSystem::replaceBlocked(const std::string& path) {
    return ReplaceBlocked(path);
}
ReplaceResult FileSystem::writeInPlace(const std::string& path, std::string_view text) {
    return WriteFileInPlace(path, text);
}
FileOutcome FileSystem::flushData(const std::string& path) {
    return FlushFileData(path);
}
// Returns nothing, unlike flushData(), so a caller that has to learn the outcome needs
// flushData().
void FileSystem::startWriteback(const std::string& path) {
    StartWriteback(path);
}
bool FileSystem::hashBytes(const std::string& path, int64_t pos, int64_t length, uint64_t& hash,
                           bool direct) {
    return HashFileBytes(path, pos, length, hash, direct);
}
std::string FileSystem::mediumIdentity(const std::string& path) {
    return MediumIdentity(path);
}

int FileSystem::listFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    // The tree walk, the only lister, wants each file's place: taken while the folder is open.
    return ListFolder(path, entries, true);
}
int FileSystem::entryStatus(const std::string& path, EntryStatus& status) {
    return EntryStatusOf(path, status);
}
int64_t FileSystem::physicalOffset(const std::string& path) {
    return PhysicalOffset(path);
}
int FileSystem::readLink(const std::string& path, std::string& text) {
    return ReadLinkText(path, text);
}
int FileSystem::makeFolder(const std::string& path) {
    return MakeFolder(path);
}
// The link's text comes first and its own path second, the reverse of readLink(). Both are
// strings, so the compiler does not notice a swap.
int FileSystem::makeLink(const std::string& text, const std::string& path) {
    return MakeLink(text, path);
}
int FileSystem::renameEntry(const std::string& from, const std::string& to) {
    return RenameEntry(from, to);
}
int FileSystem::applyStatus(const std::string& path, const EntryStatus& status, bool owner) {
    return ApplyStatus(path, status, owner);
}
int FileSystem::syncFileSystem(const std::string& path) {
    return SyncFileSystem(path);
}
bool FileSystem::keepsOwners() {
    // Asks about the effective user, so a program running setuid root counts as root. A process
    // that holds only the capability to change owners does not. The answer is taken afresh on each
    // call and follows a change of user.
    return ::geteuid() == 0;
}

FileSystem& DiskFiles() {
    // Built on the first call, which C++ makes safe when several threads arrive at once, and kept
    // until the program exits. Callers share this one object and must not delete it.
    static DiskFileSystem disk;
    return disk;
}

int64_t SystemClock::nowMs() {
    return TickCountMs();
}

}  // namespace velmora
