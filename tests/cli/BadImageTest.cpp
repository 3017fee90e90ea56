// velmora-cli --files and --extract as a process on images that a reader must not trust: no file
// system at all, file systems cut short, superblocks and boot sectors that keep their signatures
// but not their sense, folders that hold their own ancestor, sizes past any image, and maps of
// another image. Each ends within its time with one clear line, or with a listing that says what
// it could not read, and still writes every file it can read whole. The images are made by
// bad_image.pl from real ones made by each file system's own tools.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "BlockMap.h"
#include "CliProcess.h"
#include "MapFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kTimeLimit = 30;

// The bytes bad_image.pl writes into file n of its tree.
std::string Filler(int n, size_t size) {
    std::string s;
    char piece[32];
    while (s.size() < size) {
        std::snprintf(piece, sizeof piece, "f%d@%08zu;", n, s.size());
        s += piece;
    }
    return s.substr(0, size);
}

struct TreeFile {
    const char* path;
    int n;
    size_t size;
};
const TreeFile Notes{"DOCS/NOTES.TXT", 1, 3000}, Deep{"DOCS/SUB/DEEP.BIN", 2, 20000},
    Top{"TOP.TXT", 3, 700};

// Makes the image of kind at path, with a map beside it that holds all of its bytes as rescued.
void Craft(const std::string& kind, const std::string& path) {
    const std::string command = std::string("perl ") + VELMORA_BAD_IMAGE + " " + kind + " " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    MapFile map;
    map.map = BlockMap(static_cast<int64_t>(fs::file_size(path)), MapState::Finished);
    ASSERT_TRUE(WriteFileBytes(path + ".map", MapFileText(map)));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A run that ended by itself: no signal, no time limit reached.
void ExpectEnded(const CliResult& r, const std::string& what) {
    EXPECT_LT(r.status, 128) << what << " ended by signal " << r.status - 128 << "\n" << r.err;
}

// Refused: one line that names the image, nothing listed, nothing written.
void ExpectRefused(const std::string& kind, const std::string& image, const std::string& dest) {
    const CliResult files = RunCli({"--files", image}, {.timeLimitSeconds = kTimeLimit});
    ExpectEnded(files, kind);
    EXPECT_EQ(files.status, 1) << kind;
    EXPECT_EQ(files.out, "") << kind;
    const std::string head = "velmora-cli: cannot read the files of " + image + ": ";
    EXPECT_EQ(files.err.rfind(head, 0), 0u) << kind << ": " << files.err;
    EXPECT_EQ(Lines(files.err).size(), 1u) << kind << ": " << files.err;
    EXPECT_GT(files.err.size(), head.size() + 1) << kind << ": no reason given";

    const CliResult extract = RunCli({"--extract", image, dest}, {.timeLimitSeconds = kTimeLimit});
    ExpectEnded(extract, kind);
    EXPECT_EQ(extract.status, 1) << kind;
    EXPECT_EQ(extract.err, files.err) << kind;
    EXPECT_FALSE(fs::exists(dest)) << kind;
}

TEST(BadImage, WhatHoldsNoFileSystemThatCanBeReadIsRefusedInOneLine) {
    // Signatures kept, sense lost: each of these has its file system's magic in place, and a
    // field that no real one holds (a block of 2^50 bytes, no blocks or inodes in a group, no
    // sectors in a cluster, no FATs, an MFT past any disk, an MFT record of 2^128 bytes...).
    for (const char* kind :
         {"random", "zeros", "ext4-block-size", "ext4-no-groups", "ext4-no-inodes",
          "fat-cluster-size", "fat-sector-size", "fat-no-fats", "fat-reserved", "fat-fat-size",
          "iso-block-size", "iso-truncated", "ntfs-sector-size", "ntfs-cluster-size",
          "ntfs-mft-far", "ntfs-record-size", "ntfs-truncated"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const std::string image = dir.file("disk.img");
        Craft(kind, image);
        ExpectRefused(kind, image, dir.file("out"));
    }
}

struct Listed {
    const char* kind;
    int status;
    std::vector<std::string> lines;     // lines the listing must hold (a prefix, ending in "…")
    std::vector<TreeFile> whole;        // files extracted byte for byte
    std::vector<const char*> absent{};  // files not extracted
};

bool HasLine(const std::vector<std::string>& lines, const std::string& want) {
    const bool prefix = want.size() >= 3 && want.ends_with("…");
    const std::string head = prefix ? want.substr(0, want.size() - 3) : want;
    for (const std::string& line : lines)
        if (prefix ? line.rfind(head, 0) == 0 : line == head) return true;
    return false;
}

// Keeps every file the runs write under 64 MiB while it lives: an extraction that trusted a size
// of exabytes ends by SIGXFSZ instead of filling the disk.
class FileSizeLimit {
public:
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = 64 << 20;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

// Listed, not refused: the listing as it must be, and every file it can read written whole,
// within its time and without writing more than the image could hold.
void ExpectListed(const Listed& c) {
    SCOPED_TRACE(c.kind);
    FileSizeLimit limit;
    TempDir dir;
    const std::string image = dir.file("disk.img");
    Craft(c.kind, image);
    const CliResult files = RunCli({"--files", image}, {.timeLimitSeconds = kTimeLimit});
    ExpectEnded(files, c.kind);
    EXPECT_EQ(files.status, c.status) << files.out << files.err;
    EXPECT_EQ(files.err, "");
    const std::vector<std::string> lines = Lines(files.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("file system 1: ", 0), 0u) << files.out;
    EXPECT_NE(lines.back().find(" entries hit"), std::string::npos) << files.out;
    for (const std::string& want : c.lines)
        EXPECT_TRUE(HasLine(lines, want)) << want << "\n" << files.out;

    const std::string out = dir.file("out");
    const CliResult extract = RunCli({"--extract", image, out}, {.timeLimitSeconds = kTimeLimit});
    ExpectEnded(extract, c.kind);
    EXPECT_EQ(extract.status, c.status) << extract.out << extract.err;
    // What --extract lists is what --files lists, and a line of its own follows.
    EXPECT_EQ(extract.out.rfind(files.out, 0), 0u) << extract.out;
    for (const TreeFile& f : c.whole)
        EXPECT_EQ(ReadFileBytes(out + "/" + f.path), Filler(f.n, f.size)) << f.path;
    for (const char* path : c.absent) EXPECT_FALSE(fs::exists(out + "/" + path)) << path;
    uintmax_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) written += e.file_size();
    EXPECT_LE(written, fs::file_size(image)) << "more written than the image holds";
}

TEST(BadImage, FileSystemsCutShortListWhatTheirMissingStructuresHide) {
    for (const Listed& c : std::vector<Listed>{
             {"ext4-truncated",
              3,
              {"damage: inode table at byte …",
               "damage: directory / (its record cannot be read): hides its entries"},
              {}},
             {"fat-truncated", 3, {"damage: directory / at byte …"}, {}},
             // Counts larger than the image: what lies on it is still read.
             {"ext4-huge-count", 0, {}, {Notes, Deep, Top}},
             {"iso-root-length", 0, {}, {Notes, Deep, Top}},
         })
        ExpectListed(c);
}

TEST(BadImage, AFolderThatHoldsItsAncestorIsToldAsALoopAndListedOnce) {
    for (const Listed& c : std::vector<Listed>{
             // ext4: /DOCS/SUB/UP is a second name of /DOCS.
             {"ext4-loop",
              3,
              {"damage: directory /DOCS/SUB/UP (a folder listed before: a loop)"},
              {Notes, Deep, Top}},
             // FAT and ISO 9660: /DOCS/SUB starts where /DOCS (FAT) or the root (ISO) starts;
             // what SUB held before is out of every folder's reach.
             {"fat-loop",
              3,
              {"damage: directory /DOCS/SUB (the contents of a folder listed before: a loop) at "
               "byte …"},
              {Notes, Top},
              {"DOCS/SUB/NOTES.TXT", "DOCS/SUB/SUB"}},
             {"iso-loop",
              3,
              {"damage: directory /DOCS/SUB (the contents of a folder listed before: a loop) at "
               "byte …"},
              {Notes, Top},
              {"DOCS/SUB/DOCS", "DOCS/SUB/TOP.TXT"}},
         })
        ExpectListed(c);
    // The second name of a folder is kept as an empty folder, not filled again.
    TempDir dir;
    Craft("ext4-loop", dir.file("disk.img"));
    RunCli({"--extract", dir.file("disk.img"), dir.file("out")}, {.timeLimitSeconds = kTimeLimit});
    EXPECT_TRUE(fs::is_directory(dir.file("out/DOCS/SUB/UP")));
    EXPECT_TRUE(fs::is_empty(dir.file("out/DOCS/SUB/UP")));
}

TEST(BadImage, SizesAndCountsPastAnyImageHitTheirFileAlone) {
    for (const Listed& c : std::vector<Listed>{
             // A size of 2^63 - 1 bytes: the file is named, not written out for ever.
             {"ext4-file-size",
              3,
              {"/DOCS/NOTES.TXT\tunknown\tits inode …"},
              {Deep, Top},
              {"DOCS/NOTES.TXT"}},
             // 65,535 extents in an inode that holds 4, a depth of 65,535, an extent 2^47
             // blocks in: the file's place is unknown, so all its bytes are.
             {"ext4-extent-count", 3, {"/TOP.TXT\t700"}, {Notes, Deep}},
             {"ext4-extent-depth", 3, {"/TOP.TXT\t700"}, {Notes, Deep}},
             {"ext4-extent-far", 3, {"/TOP.TXT\t700"}, {Notes, Deep}},
             // A cluster chain that leads back into itself.
             {"fat-chain-loop", 3, {"/DOCS/NOTES.TXT\t…"}, {Deep, Top}},
             {"ntfs-data-size", 3, {"/TOP.TXT\tunknown\tits MFT record …"}, {}, {"TOP.TXT"}},
             // The library drops these entries without a word (a FAT entry of 4 GiB, an ISO
             // record of 4 GiB or past the image): the rest is still read.
             {"fat-file-size", 0, {}, {Deep, Top}},
             {"iso-file-size", 0, {}, {Top}},
             {"iso-file-far", 0, {}, {Top}},
         })
        ExpectListed(c);
}

TEST(BadImage, AMapOfAnotherImageIsRefusedInOneLine) {
    TempDir dir;
    const std::string image = dir.file("disk.img");
    Craft("ext4", image);
    // Cut short after its map was made: the map calls read bytes that the image lacks.
    std::filesystem::resize_file(image, 40 * 1024);
    ExpectRefused("ext4 cut short", image, dir.file("out"));
    EXPECT_NE(RunCli({"--files", image}).err.find("up to byte 4194304, but it holds only 40960"),
              std::string::npos);
    // Grown past its map: the map is of a smaller image.
    std::filesystem::resize_file(image, 8 << 20);
    ExpectRefused("ext4 grown", image, dir.file("out"));
    EXPECT_NE(RunCli({"--files", image}).err.find("belongs to a source of 4194304 bytes"),
              std::string::npos);

    // Of the same size, but the bytes it sampled when saved are not this image's: a rescue's
    // map of one image beside another.
    TempDir other;
    const std::string source = other.file("source.img"), copy = other.file("copy.img");
    Craft("ext4", source);
    ASSERT_EQ(RunCli({"--rescue", source, copy}).status, 0);
    const std::string stranger = other.file("stranger.img");
    ASSERT_TRUE(WriteFileBytes(stranger, PatternBytes(fs::file_size(copy))));
    fs::copy_file(copy + ".map", stranger + ".map");
    ExpectRefused("another image", stranger, other.file("out"));
    EXPECT_NE(RunCli({"--files", stranger}).err.find("does not belong to " + stranger),
              std::string::npos);

    // No map at all.
    fs::remove(copy + ".map");
    ExpectRefused("no map", copy, other.file("out2"));
}

}  // namespace
}  // namespace velmora::test
