#include "LineFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Paths.h"

namespace velmora {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
    throw FileError(what + path + ": " + std::strerror(error));
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; returns 0, or the error of the close.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Cuts bytes into lines as they arrive, so that a CR at the end of one chunk and the LF at the
// start of the next still make a single line end.
class LineSplitter {
public:
    LineSplitter(bool stopAtNul, LineEnds ends) : stopAtNul_(stopAtNul), ends_(ends) {}

    // Takes the next bytes; returns false once a Ctrl-Z, or a NUL when asked, has ended the text.
    bool feed(const char* bytes, size_t count) {
        // The head is taken whatever ends the text: a NUL first still shows the encoding.
        head.append(bytes, std::min(count, 2 - head.size()));
        for (size_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == '\x1A' || (c == '\0' && stopAtNul_)) {
                ended_ = true;
                sawNul_ = c == '\0';
                return false;
            }
            const bool afterCr = afterCr_;
            afterCr_ = false;
            if (c == '\r') {
                sawCr_ = true;
                endLine();
                afterCr_ = true;
            } else if (c == '\n' && !afterCr && ends_ == LineEnds::CrOrLf) {
                endLine();
            } else if (c != '\n' || !afterCr) {
                line_ += c;
            }
        }
        return true;
    }
    // The end of the text: the last line needs no line end.
    void finish() {
        splitAtLf(true);
        if (!line_.empty()) lines.push_back(std::move(line_));
        line_.clear();
    }
    // A read failed: only whole lines count, as the one being read may be cut short.
    std::vector<std::string> wholeLines() {
        splitAtLf(false);
        return std::move(lines);
    }
    bool ended() const { return ended_; }
    bool sawNul() const { return sawNul_; }

    std::vector<std::string> lines;
    std::string head;  // the first bytes fed

private:
    void endLine() {
        lines.push_back(std::move(line_));
        line_.clear();
    }
    // With no CR in the text, it has made no line yet: the text read so far is cut at LF. Once a
    // CR is seen the lines are CR lines, whatever came before it.
    void splitAtLf(bool last) {
        if (ends_ != LineEnds::CrElseLf || sawCr_) return;
        std::string text = std::move(line_);
        line_.clear();
        size_t from = 0;
        for (size_t lf; (lf = text.find('\n', from)) != std::string::npos; from = lf + 1)
            lines.push_back(text.substr(from, lf - from));
        if (last) line_ = text.substr(from);
    }

    const bool stopAtNul_;
    const LineEnds ends_;
    std::string line_;
    bool afterCr_ = false;
    bool sawCr_ = false;
    bool ended_ = false;
    bool sawNul_ = false;
};

// For results that do not change the outcome.
void Ignore(int) {}

// Writes every byte; returns 0 or the error that stopped it.
int WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The plain way, for a device, or for a file that may be written but whose folder takes no new
// files: the old contents are gone once this starts.
void WriteInPlace(const std::string& dest, const std::string& path, const std::string& text) {
    Descriptor fd(::open(dest.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) Fail("Cannot create file ", path, errno);
    if (const int error = WriteAll(fd.get(), text)) Fail("Cannot write file ", path, error);
    if (const int error = fd.close()) Fail("Cannot write file ", path, error);
}

// Reads the file through the splitter up to the end of its text.
void Split(const std::string& path, LineSplitter& splitter, std::vector<std::string>* partial) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) Fail("Cannot open file ", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail("Cannot open file ", path, errno);
    if (S_ISDIR(st.st_mode)) Fail("Cannot open file ", path, EISDIR);

    std::vector<char> chunk(64 * 1024);
    while (!splitter.ended()) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            if (partial) *partial = splitter.wholeLines();
            Fail("Cannot read file ", path, error);
        }
        if (n == 0) break;
        splitter.feed(chunk.data(), static_cast<size_t>(n));
    }
    splitter.finish();
}

}  // namespace

std::vector<std::string> ReadLines(const std::string& path, std::vector<std::string>* partial) {
    LineSplitter splitter(false, LineEnds::Cr);
    Split(path, splitter, partial);
    return std::move(splitter.lines);
}

TextLines ReadTextLines(const std::string& path, LineEnds ends, std::vector<std::string>* partial) {
    LineSplitter splitter(true, ends);
    Split(path, splitter, partial);
    return {std::move(splitter.lines), splitter.sawNul(), std::move(splitter.head)};
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }

    // A symbolic link stays a link: the file it points to is the one replaced.
    std::string dest = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            dest = real;
            std::free(real);
        }
    }
    bool replacing = false;
    if (::stat(dest.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) Fail("Cannot create file ", path, EISDIR);
        // A device or a pipe is written to, never replaced by a plain file.
        if (!S_ISREG(st.st_mode)) return WriteInPlace(dest, path, text);
        replacing = true;
    }

    std::string temp;
    const int raw = CreateFileBeside(dest, temp);
    if (raw < 0) {
        const int error = errno;
        if (replacing && (error == EACCES || error == EPERM)) return WriteInPlace(dest, path, text);
        Fail("Cannot create file ", path, error);
    }
    Descriptor fd(raw);
    if (replacing) {
        // The new file takes the old one's place, so it keeps its permissions and, when we may
        // set it, its owner. Neither is worth failing the save for.
        Ignore(::fchmod(fd.get(), st.st_mode & 07777));
        Ignore(::fchown(fd.get(), st.st_uid, st.st_gid));
    }

    int error = WriteAll(fd.get(), text);
    if (!error && ::fsync(fd.get()) != 0) error = errno;
    if (const int closeError = fd.close(); !error) error = closeError;
    if (!error && ::rename(temp.c_str(), dest.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        Fail("Cannot write file ", path, error);
    }

    // Best effort: the new name reaches the disk with the folder.
    const std::string folder = FolderPart(dest).empty() ? "." : FolderPart(dest);
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) Ignore(::fsync(dir.get()));
}

}  // namespace velmora
