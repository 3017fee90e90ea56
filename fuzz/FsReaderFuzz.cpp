// libFuzzer target for the file-system reader. An input is an image and its map, packed so that
// the mostly empty images of small file systems stay small (make_fs_seed.pl makes one from a
// real image), all numbers little-endian:
//
//   u32 sectors      the map's size, in 512-byte sectors (1 to 16,384: at most 8 MiB)
//   u8  holes        low 3 bits: how many holes follow; bit 7: the image file ends half way
//                    through the map, as a truncated image does
//   holes × { u32 sector, u16 sectors, u8 state }   areas the map does not hold as rescued:
//                    bad sectors when bit 0 of state is set, not tried otherwise
//   then, to the end: { u32 offset, u16 length, length bytes }   the image's bytes that are
//                    not 0
//
// The reader then does what the front ends do: opens the image, walks every entry, reads the
// contents of files (twice, with two fill bytes), and asks for the damage, the structures' and
// the files' areas. Besides the sanitizers' findings, an answer that breaks what the interface
// promises stops the fuzzer with the input saved: an entry of a file system not found, areas out
// of order, or contents whose fill lies elsewhere than where the entry said it cannot be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BlockMap.h"
#include "EngineInterfaces.h"
#include "FsReader.h"
#include "TskReader.h"

namespace {

using velmora::ByteRange;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "file-system reader: %s\n", what);
    std::abort();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool has(size_t n) const { return size_ - at_ >= n; }
    uint32_t u32() { return take(4); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    const uint8_t* bytes(size_t n) {
        const uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }
    size_t left() const { return size_ - at_; }

private:
    uint32_t take(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n && at_ < size_; ++i) v |= uint32_t{data_[at_++]} << (8 * i);
        return v;
    }
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

// The image file, in memory.
class MemoryFile : public velmora::File {
public:
    explicit MemoryFile(std::vector<char> bytes) : bytes_(std::move(bytes)) {}
    int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
    void seek(int64_t pos) override { pos_ = pos; }
    int64_t read(void* buffer, int64_t count) override {
        const int64_t size = this->size();
        if (pos_ < 0) return -1;
        if (pos_ >= size) return 0;
        const int64_t n = std::min(count, size - pos_);
        std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t write(const void*, int64_t) override { return 0; }
    void close() override {}

private:
    std::vector<char> bytes_;
    int64_t pos_ = 0;
};

void CheckAreas(const std::vector<ByteRange>& areas, const char* what) {
    for (size_t i = 0; i < areas.size(); ++i) {
        Check(areas[i].pos >= 0 && areas[i].size > 0, what);
        if (i > 0) Check(areas[i - 1].end() <= areas[i].pos, what);
    }
}

// Reads the first bytes of a file twice, with fills 0x00 and 0xFF: a byte that differs must lie
// in what the entry says is unreadable, and every byte there must be the fill.
void CheckContents(velmora::FsReader& reader, const velmora::FsEntry& e) {
    constexpr int64_t kMost = 64 * 1024;
    const int64_t n = std::min(e.size, kMost);
    std::vector<char> low(static_cast<size_t>(n)), high(static_cast<size_t>(n));
    const bool gotLow = reader.readContents(e, 0, low.data(), n, 0x00);
    const bool gotHigh = reader.readContents(e, 0, high.data(), n, 0xFF);
    Check(gotLow == gotHigh, "contents located once, not the other time");
    if (!gotLow) return;
    std::vector<bool> unreadable(static_cast<size_t>(n), false);
    for (const ByteRange& r : e.unreadable)
        for (int64_t i = std::max<int64_t>(r.pos, 0); i < std::min(r.end(), n); ++i)
            unreadable[static_cast<size_t>(i)] = true;
    for (int64_t i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (unreadable[k]) {
            Check(low[k] == 0x00 && high[k] == static_cast<char>(0xFF),
                  "a byte said to be unreadable is not the fill");
        } else {
            Check(low[k] == high[k], "the fill stands where the entry said nothing is lost");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    if (!in.has(5)) return 0;
    const int64_t sectors = std::clamp<int64_t>(in.u32(), 1, 16384);
    const int64_t mapSize = sectors * 512;
    const uint8_t holes = in.u8();
    velmora::BlockMap map(mapSize, velmora::MapState::Finished);
    for (int i = 0; i < (holes & 7) && in.has(7); ++i) {
        const int64_t at = int64_t{in.u32()} * 512, length = int64_t{in.u16()} * 512;
        const bool bad = in.u8() & 1;
        if (at < mapSize)
            map.mark(at, std::min(length, mapSize - at),
                     bad ? velmora::MapState::BadSector : velmora::MapState::NotTried);
    }
    std::vector<char> bytes(static_cast<size_t>((holes & 0x80) ? mapSize / 2 : mapSize), 0);
    while (in.has(6)) {
        const size_t offset = in.u32(), length = std::min<size_t>(in.u16(), in.left());
        const uint8_t* chunk = in.bytes(length);
        if (offset < bytes.size())
            std::memcpy(bytes.data() + offset, chunk, std::min(length, bytes.size() - offset));
    }
    MemoryFile file(std::move(bytes));
    std::unique_ptr<velmora::RescuedBytes> image = velmora::RescuedImage(file, map);

    velmora::TskReaderFactory factory;
    std::string why;
    std::unique_ptr<velmora::FsReader> reader = factory.open(*image, &why);
    if (!reader) {
        Check(!why.empty(), "no reader, and no reason");
        Check(why.find('\n') == std::string::npos, "the reason takes more than a line");
        return 0;
    }
    const size_t found = reader->fileSystems().size();
    Check(found > 0, "a reader of no file system");
    int entries = 0, read = 0;
    reader->walk([&](const velmora::FsEntry& e) {
        Check(e.fs >= 0 && static_cast<size_t>(e.fs) < found, "an entry of no file system found");
        Check(e.size >= 0, "a negative size");
        CheckAreas(e.unreadable, "an entry's unreadable bytes out of order");
        if (!e.unreadable.empty())
            Check(e.unreadable.back().end() <= e.size, "unreadable bytes past the file's end");
        Check(e.untried >= 0 && e.untried <= e.unreadableBytes(), "more untried than unreadable");
        if (e.kind == velmora::FsEntryKind::File && !e.recordLost && read < 64) {
            ++read;
            CheckContents(*reader, e);
        }
        return ++entries < 5000;
    });
    for (const velmora::FsDamage& d : reader->damage()) {
        Check(d.fs >= 0 && static_cast<size_t>(d.fs) < found, "damage of no file system found");
        Check(!d.what.empty(), "damage that says not what it is");
    }
    const std::vector<ByteRange> structures = reader->structureAreas(), used = reader->usedAreas();
    CheckAreas(structures, "structure areas out of order");
    CheckAreas(used, "used areas out of order");
    // To see what a seed reaches: VELMORA_FUZZ_VERBOSE=1 fs_reader_fuzz -runs=1 SEED
    static const bool verbose = std::getenv("VELMORA_FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr,
                     "%zu file systems (first %s), %d entries, %zu damaged, %zu+%zu areas\n", found,
                     reader->fileSystems()[0].type.c_str(), entries, reader->damage().size(),
                     structures.size(), used.size());
    return 0;
}
