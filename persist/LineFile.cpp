#include "LineFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AtomicFile.h"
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
    const std::string dest = ReplacedFile(path);
    const FileKind kind = KindOf(dest);
    if (kind == FileKind::Folder) Fail("Cannot create file ", path, EISDIR);
    // A device or a pipe is written to, never replaced by a plain file; so is a file that may be
    // written but whose folder takes no new files.
    ReplaceResult result =
        kind == FileKind::Other ? WriteFileInPlace(dest, text) : ReplaceFileWhole(path, text);
    if (kind == FileKind::Regular && result.step == ReplaceStep::Create &&
        (result.error == EACCES || result.error == EPERM))
        result = WriteFileInPlace(dest, text);
    if (result.failed())
        Fail(result.step == ReplaceStep::Create ? "Cannot create file " : "Cannot write file ",
             path, result.error);
}

}  // namespace velmora
