// The loader's signature check against the reader itself, on images made by the system's tools:
// an image the check turns away must be one the reader cannot open either, and the loader must
// say why in the reader's own words; a module that cannot be loaded is told, never called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "FsImages.h"
#include "FsReaderLoader.h"
#include "TempDir.h"
#include "TskReader.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// An image in memory; the holes are the bytes its map does not hold as rescued.
class MemoryBytes : public RescuedBytes {
public:
    // The holes must not overlap, or untried() would count their shared bytes twice. With none
    // given, the whole image counts as rescued.
    explicit MemoryBytes(std::string data, std::vector<ByteRange> holes = {})
        : data_(std::move(data)), holes_(std::move(holes)) {}
    int64_t size() const override { return static_cast<int64_t>(data_.size()); }
    // All or nothing: one byte of a hole in the range fails the read and leaves out untouched, as
    // do a negative position or size and a range past the end.
    bool read(int64_t pos, char* out, int64_t size) override {
        if (pos < 0 || size < 0 || pos + size > this->size() || !missing(pos, size).empty())
            return false;
        std::memcpy(out, data_.data() + pos, static_cast<size_t>(size));
        return true;
    }
    // Each hole is cut to the range asked for: with a hole of 4096 at 70000, asking for 1000 bytes
    // from 69500 gives 500 at 70000. Bytes past the image's end are not reported as missing, so
    // read() has to test the end itself.
    std::vector<ByteRange> missing(int64_t pos, int64_t size) const override {
        std::vector<ByteRange> out;
        for (const ByteRange& h : holes_) {
            const ByteRange in = h.intersect({pos, size});
            if (in.size > 0) out.push_back(in);
        }
        return out;
    }
    // Every hole counts as not yet tried; this image has no bytes that were tried and failed.
    int64_t untried(int64_t pos, int64_t size) const override {
        int64_t n = 0;
        for (const ByteRange& r : missing(pos, size)) n += r.size;
        return n;
    }

private:
    std::string data_;
    std::vector<ByteRange> holes_;
};

// Every byte the signature check looks at, as [pos, pos + size).
const std::vector<ByteRange> kLookedAt = {
    {3, 8},    {54, 4},   {82, 5},          {508, 4},   {512, 8},
    {1024, 8}, {1080, 2}, {2048, 8},        {3582, 2},  {4096, 8},
    {6654, 2}, {8192, 8}, {8192 + 1372, 4}, {32769, 5}, {65536 + 1372, 4},
};

// Works on its own copy, so the caller's image stays whole. A range that runs over the end is left
// alone, which keeps memset inside the string.
std::string Wiped(std::string bytes) {
    for (const ByteRange& r : kLookedAt)
        if (r.end() <= static_cast<int64_t>(bytes.size()))
            std::memset(bytes.data() + r.pos, 0, static_cast<size_t>(r.size));
    return bytes;
}

struct Made {
    const char* kind;
    std::string bytes;
};

// One small image of each kind the reader knows and the tools here make.
std::vector<Made> MakeImages(const TempDir& dir) {
    EXPECT_TRUE(MakeTree(dir.file("tree"), {{"a.txt", "hello\n"}, {"b.bin", PatternBytes(9000)}}));
    std::vector<Made> out;
    // A tool that succeeds gives an empty text. The images are all made while this table is
    // filled, so the loop has only to read them back.
    const struct {
        const char* kind;
        std::string failed;
    } made[] = {
        {"ext4", MakeExt4(dir.file("ext4"), dir.file("tree"), 2 << 20)},
        {"vfat", MakeVfat(dir.file("vfat"), dir.file("tree"), 2 << 20)},
        {"iso", MakeIso(dir.file("iso"), dir.file("tree"))},
        {"ntfs", MakeNtfs(dir.file("ntfs"), dir.file("tree"), 4 << 20)},
    };
    for (const auto& m : made) {
        // ASSERT cannot be used in a function that returns a value. A tool that fails is recorded
        // as a test failure, and the other kinds are still tried.
        if (!m.failed.empty()) {
            ADD_FAILURE() << m.kind << ": " << m.failed;
            continue;
        }
        out.push_back({m.kind, ReadFileBytes(dir.file(m.kind))});
    }
    return out;
}

}  // namespace

TEST(FsReaderLoader, WhatTheCheckTurnsAwayTheReaderCannotOpenEither) {
    TempDir dir;
    for (const Made& m : MakeImages(dir)) {
        SCOPED_TRACE(m.kind);
        MemoryBytes intact(m.bytes);
        // Both must hold first, or the refusals below could come from a broken image and not from
        // the missing signatures.
        EXPECT_TRUE(MayHoldFileSystem(intact));
        EXPECT_TRUE(TskReaderFactory().open(intact));
        // Without its signatures the image is turned away, and the reader agrees.
        MemoryBytes wiped(Wiped(m.bytes));
        EXPECT_FALSE(MayHoldFileSystem(wiped));
        std::string why;
        EXPECT_FALSE(TskReaderFactory().open(wiped, &why));
        // The same image inside a DOS partition: the table alone is enough.
        std::string table(1 << 20, '\0');
        table[510] = '\x55';
        table[511] = '\xAA';
        // Counted in sectors of 512 bytes: 2048 of them are the 1 MiB that stands before the
        // image, and an image of 2 MiB has 4096. memcpy keeps the machine's byte order, which fits
        // the table on a little-endian one.
        const uint32_t start = 2048, count = static_cast<uint32_t>(m.bytes.size() / 512);
        // The same type byte goes in for every kind of image, so what is found must come from the
        // content and not from the table's type.
        table[446 + 4] = 0x83;
        std::memcpy(&table[446 + 8], &start, 4);
        std::memcpy(&table[446 + 12], &count, 4);
        MemoryBytes partitioned(table + m.bytes);
        EXPECT_TRUE(MayHoldFileSystem(partitioned));
        auto reader = TskReaderFactory().open(partitioned);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->fileSystems().at(0).offset, 1 << 20);
    }
}

TEST(FsReaderLoader, AnImageWithoutSignaturesGetsTheReadersOwnReasonWithoutLoading) {
    // A module that cannot be loaded: were it tried, open would say so.
    FsReaderLoader loader("/nonexistent/libvelmora-fsread.so");
    // Has to stay 0: the image's bytes alone must settle each case, without the module being
    // tried.
    int failures = 0;
    loader.onLoadFailure([&](const std::string&) { ++failures; });
    // The hole of the last case starts at 70000, past 66912 where the last range of kLookedAt
    // ends, so it hides nothing from the check. In the two-byte image every byte is in a hole, and
    // the empty one has no bytes at all.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<ByteRange> holes;
    } cases[] = {
        {"noise", PatternBytes(1 << 20, 3), {}},
        {"zeros", std::string(1 << 20, '\0'), {}},
        {"empty", "", {}},
        {"too short for any signature, not rescued", std::string(2, '\0'), {{0, 2}}},
        {"noise with holes past what is looked at", PatternBytes(1 << 20, 4), {{70000, 4096}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBytes image(c.bytes, c.holes);
        std::string readerWhy, loaderWhy;
        EXPECT_FALSE(TskReaderFactory().open(image, &readerWhy));
        EXPECT_FALSE(loader.open(image, &loaderWhy));
        EXPECT_EQ(loaderWhy, readerWhy);
    }
    EXPECT_EQ(failures, 0);
}

TEST(FsReaderLoader, ASignatureNotRescuedIsNoneForTheReaderEither) {
    TempDir dir;
    FsReaderLoader loader("/nonexistent/libvelmora-fsread.so");
    for (const Made& m : MakeImages(dir)) {
        SCOPED_TRACE(m.kind);
        // The image whole, its signatures where the map does not hold them as rescued.
        MemoryBytes image(m.bytes, kLookedAt);
        // The signatures are there in the data, but read() refuses a range that touches a hole, so
        // they must count as absent.
        EXPECT_FALSE(MayHoldFileSystem(image));
        std::string readerWhy, loaderWhy;
        EXPECT_FALSE(TskReaderFactory().open(image, &readerWhy));
        EXPECT_FALSE(loader.open(image, &loaderWhy));
        EXPECT_EQ(loaderWhy, readerWhy);
    }
}

TEST(FsReaderLoader, AModuleThatCannotBeLoadedIsToldOnceAndOpensNothing) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("junk.so"), "not a shared object\n"));
    // No file, a file that is no library, and a real library without the entry point. The name
    // libz.so.1 has no slash, so it is looked up on the system's library path.
    const struct {
        const char* name;
        std::string path, said;
    } cases[] = {
        {"missing", dir.file("none.so"), "cannot open shared object file"},
        {"not a shared object", dir.file("junk.so"), dir.file("junk.so")},
        {"without the entry", "libz.so.1", "undefined symbol: velmora_fsread_factory"},
    };
    // An image with its signatures is needed here: one that the check turns away would be refused
    // before the module is tried.
    std::string ext4;
    for (const Made& m : MakeImages(dir))
        if (std::string(m.kind) == "ext4") ext4 = m.bytes;
    ASSERT_FALSE(ext4.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FsReaderLoader loader(c.path);
        std::vector<std::string> told;
        loader.onLoadFailure([&](const std::string& line) { told.push_back(line); });
        MemoryBytes image(ext4);
        // Two opens on one loader: each must give its caller the full reason, while the failure
        // callback hears of it once.
        for (int i = 0; i < 2; ++i) {
            std::string why;
            EXPECT_FALSE(loader.open(image, &why));
            EXPECT_EQ(why.rfind("cannot load the file-system reader: ", 0), 0u) << why;
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos);
        }
        ASSERT_EQ(told.size(), 1u);
    }
}

TEST(FsReaderLoader, TheBuiltModuleOpensWhatTheReaderOpens) {
    TempDir dir;
    for (const Made& m : MakeImages(dir)) {
        SCOPED_TRACE(m.kind);
        MemoryBytes image(m.bytes);
        FsReaderLoader loader(VELMORA_FSREAD_MODULE);
        std::string why;
        auto loaded = loader.open(image, &why);
        ASSERT_TRUE(loaded) << why;
        // The reader linked into the test is the measure for the one that comes from the module.
        auto direct = TskReaderFactory().open(image);
        ASSERT_TRUE(direct);
        ASSERT_EQ(loaded->fileSystems().size(), direct->fileSystems().size());
        EXPECT_EQ(loaded->fileSystems()[0].type, direct->fileSystems()[0].type);
        // Counts an entry only if the path and the size both fit, 6 being "hello" and its newline.
        // A count of 1 also rules out the file being told twice.
        int entries = 0;
        loaded->walk([&](const FsEntry& e) {
            entries += e.path == "/a.txt" && e.size == 6;
            return true;
        });
        EXPECT_EQ(entries, 1);
    }
}
