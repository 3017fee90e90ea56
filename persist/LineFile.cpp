#include "LineFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
    throw FileError(what + path + ": " + std::strerror(error));
}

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
void Split(FileSystem& files, const std::string& path, LineSplitter& splitter,
           std::vector<std::string>* partial) {
    const FileOutcome read = files.readChunks(
        path, [&](const char* bytes, size_t count) { return splitter.feed(bytes, count); });
    if (read.error != 0 && !read.opened) Fail("Cannot open file ", path, read.error);
    if (read.error != 0) {
        if (partial) *partial = splitter.wholeLines();
        Fail("Cannot read file ", path, read.error);
    }
    splitter.finish();
}

}  // namespace

std::vector<std::string> ReadLines(const std::string& path, std::vector<std::string>* partial,
                                   FileSystem& files) {
    LineSplitter splitter(false, LineEnds::Cr);
    Split(files, path, splitter, partial);
    return std::move(splitter.lines);
}

TextLines ReadTextLines(const std::string& path, LineEnds ends, std::vector<std::string>* partial,
                        FileSystem& files) {
    LineSplitter splitter(true, ends);
    Split(files, path, splitter, partial);
    return {std::move(splitter.lines), splitter.sawNul(), std::move(splitter.head)};
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines, FileSystem& files) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    const FileKind kind = files.kind(path);
    if (kind == FileKind::Folder) Fail("Cannot create file ", path, EISDIR);
    // A device or a pipe is written to, never replaced by a plain file; so is a file that may be
    // written but whose folder takes no new files.
    const bool special = kind != FileKind::Regular && kind != FileKind::Missing;
    ReplaceResult result =
        special ? files.writeInPlace(path, text) : files.replaceWhole(path, text);
    if (kind == FileKind::Regular && result.step == ReplaceStep::Create &&
        (result.error == EACCES || result.error == EPERM))
        result = files.writeInPlace(path, text);
    if (result.failed())
        Fail(result.step == ReplaceStep::Create ? "Cannot create file " : "Cannot write file ",
             path, result.error);
}

}  // namespace velmora
