/*
 * Presents an image file and its block map as one source of bytes, where only ranges marked
 * Finished can be read. A read asks the map first and touches the file only if the whole range
 * passes; the gap and untried queries use the map alone.
 */
#include <algorithm>

#include "EngineInterfaces.h"
#include "FsReader.h"

namespace velmora {

namespace {

class MapImage : public RescuedBytes {
public:
    MapImage(File& image, const BlockMap& map) : image_(image), map_(map) {}

    int64_t size() const override { return map_.size(); }

    bool read(int64_t pos, char* out, int64_t size) override {
        if (size <= 0) return size == 0;
        // Subtracting size from the map's size, not adding it to pos, keeps the check from
        // overflowing.
        if (pos < 0 || size > map_.size() || pos > map_.size() - size) return false;
        if (map_.count(MapState::Finished, pos, pos + size) != size) return false;
        try {
            // Moves the file's own position, which other users of the same File share.
            image_.seek(pos);
            int64_t done = 0;
            while (done < size) {
                const int64_t got = image_.read(out + done, size - done);
                // An image shorter than its map holds no rescued bytes past its end.
                if (got <= 0) return false;
                done += got;
            }
        } catch (const FileError&) {
            return false;
        }
        return true;
    }

    std::vector<ByteRange> missing(int64_t pos, int64_t size) const override {
        std::vector<ByteRange> out;
        if (size <= 0) return out;
        const int64_t end = pos + size;
        int64_t at = pos;
        // Whatever no Finished area covers is a gap, including parts outside the map: asked for 0
        // to 100 with 20 to 50 Finished, it returns 0 to 20, then 50 to 100 after the loop.
        for (const ByteRange& done : map_.areas(MapState::Finished, std::max<int64_t>(pos, 0),
                                                std::min(end, map_.size()))) {
            if (done.pos > at) out.push_back(ByteRange::Between(at, done.pos));
            at = done.end();
        }
        if (at < end) out.push_back(ByteRange::Between(at, end));
        return out;
    }

    int64_t untried(int64_t pos, int64_t size) const override {
        if (size <= 0) return 0;
        const int64_t end = pos + size;
        const int64_t from = std::max<int64_t>(pos, 0), to = std::min(end, map_.size());
        int64_t n = from < to ? map_.count(MapState::NotTried, from, to) : 0;
        // Outside the map nothing has been tried.
        n += std::max<int64_t>(0, std::min(end, int64_t{0}) - pos);
        // With a map of 100 bytes, pos 90 and size 20 add 110 - 100 = 10 here.
        n += std::max<int64_t>(0, end - std::max(pos, map_.size()));
        return n;
    }

private:
    File& image_;
    const BlockMap& map_;
};

}  // namespace

std::unique_ptr<RescuedBytes> RescuedImage(File& image, const BlockMap& map) {
    return std::make_unique<MapImage>(image, map);
}

}  // namespace velmora
