/*
 * Serves a file system reader from a hand-written layout instead of parsing real structures, while
 * the bytes and gaps come from the rescued image. The factory's open hands out readers that keep
 * references to both the factory and the image, so both must outlive them, and a layout changed
 * later shows in the next call. Walking, damage and contents depend on what the image has so far;
 * the area lists depend on the layout alone.
 */
#include "FakeFsReader.h"

#include <algorithm>

namespace velmora::test {

namespace {

class FakeFsReader : public FsReader {
public:
    FakeFsReader(FakeFsReaderFactory& factory, RescuedBytes& image)
        : factory_(factory), image_(image) {}

    const std::vector<FsFound>& fileSystems() const override { return factory_.layout.fileSystems; }

    void walk(const std::function<bool(const FsEntry&)>& f) override {
        check();
        for (const FakeFsFile& file : factory_.layout.files) {
            // One missing byte in the range that lists a file hides that file, but the walk goes
            // on. A size of 0 means the file is listed whatever the image lacks.
            if (file.listedIn.size > 0 &&
                !image_.missing(file.listedIn.pos, file.listedIn.size).empty())
                continue;
            FsEntry entry;
            entry.path = file.path;
            entry.id = file.id;
            entry.kind = file.kind;
            entry.mode = file.kind == FsEntryKind::Folder ? 0755 : 0644;
            int64_t at = 0;
            for (const ByteRange& extent : file.extents) {
                // Gaps come in image positions and are turned into file offsets. With extents
                // {100, 10} and {500, 10}, a gap at 503 becomes 10 + 503 - 500 = 13.
                for (const ByteRange& gap : image_.missing(extent.pos, extent.size))
                    entry.unreadable.push_back({at + gap.pos - extent.pos, gap.size});
                entry.untried += image_.untried(extent.pos, extent.size);
                at += extent.size;
            }
            entry.size = at;
            if (file.recordLost) {
                entry.recordLost = true;
                entry.size = 0;
                entry.unreadable.clear();
                entry.untried = 0;
            }
            if (!f(entry)) return;
        }
    }

    std::vector<FsDamage> damage() const override {
        std::vector<FsDamage> out;
        // A structure with two separate gaps gives two entries, an intact one none.
        for (const FakeFsStructure& s : factory_.layout.structures)
            for (const ByteRange& gap : image_.missing(s.bytes.pos, s.bytes.size))
                out.push_back({0, s.what, gap, s.hides});
        return out;
    }

    bool readContents(const FsEntry& entry, int64_t offset, char* out, int64_t size,
                      unsigned char fill) override {
        check();
        if (factory_.beforeContents) factory_.beforeContents();
        const FakeFsFile* file = nullptr;
        for (const FakeFsFile& f : factory_.layout.files)
            if (f.id == entry.id) file = &f;
        if (!file) return false;
        int64_t at = 0;
        for (const ByteRange& extent : file->extents) {
            // Clips the request to this extent. Offset 8, size 4 over two extents of 10 takes 8 to
            // 10, then 10 to 12; an extent outside the request gives an empty loop.
            const int64_t from = std::max(offset, at),
                          to = std::min(offset + size, at + extent.size);
            for (int64_t p = from; p < to; ++p) {
                // Reading byte by byte limits the fill to the bytes that fail.
                char c = 0;
                out[p - offset] =
                    image_.read(extent.pos + p - at, &c, 1) ? c : static_cast<char>(fill);
            }
            at += extent.size;
        }
        return true;
    }

    std::vector<ByteRange> structureAreas() override {
        std::vector<ByteRange> out;
        for (const FakeFsStructure& s : factory_.layout.structures) out.push_back(s.bytes);
        std::sort(out.begin(), out.end(),
                  [](const ByteRange& a, const ByteRange& b) { return a.pos < b.pos; });
        return out;
    }
    std::vector<ByteRange> usedAreas() override {
        std::vector<ByteRange> out;
        // Includes files that walk skips; touching or overlapping extents stay separate.
        for (const FakeFsFile& f : factory_.layout.files)
            out.insert(out.end(), f.extents.begin(), f.extents.end());
        std::sort(out.begin(), out.end(),
                  [](const ByteRange& a, const ByteRange& b) { return a.pos < b.pos; });
        return out;
    }

private:
    void check() {
        if (std::this_thread::get_id() == factory_.forbidden) ++factory_.callsOnForbidden;
    }

    FakeFsReaderFactory& factory_;
    RescuedBytes& image_;
};

}  // namespace

std::unique_ptr<FsReader> FakeFsReaderFactory::open(RescuedBytes& image, std::string* why) {
    // Counted before the layout is checked, so failed opens count too.
    ++opens;
    if (std::this_thread::get_id() == forbidden) ++callsOnForbidden;
    if (layout.fileSystems.empty()) {
        if (why) *why = "no file system found";
        return nullptr;
    }
    return std::make_unique<FakeFsReader>(*this, image);
}

}  // namespace velmora::test
