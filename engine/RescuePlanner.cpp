/*
 * Turns what a file system reader finds in a partly rescued image into areas to read next, and
 * does the range arithmetic on such lists. The planner opens its reader on the first ask and keeps
 * the outcome, found or not, for later ones. Its lists go out as the reader gave them; NormalAreas
 * puts a list into the sorted, disjoint form that lets AreasMinus walk two lists forward together.
 */
#include "RescuePlanner.h"

#include <algorithm>
#include <limits>
#include <string>

#include "FsReader.h"

namespace velmora {
namespace {

class FsPlanner final : public RescuePlanner {
public:
    FsPlanner(FsReaderFactory& factory, File& image, const BlockMap& map)
        : factory_(factory), bytes_(RescuedImage(image, map)) {}

    std::vector<ByteRange> areas(PlanTier tier) override {
        // Opened once, when the start of the source is rescued: a file system whose superblock
        // was not readable then is not looked for again.
        if (!opened_) {
            // Set before the open, so that an open that throws is not tried again either.
            opened_ = true;
            std::string why;
            reader_ = factory_.open(*bytes_, &why);
        }
        if (!reader_) return {};
        return tier == PlanTier::Structures ? reader_->structureAreas() : reader_->usedAreas();
    }

private:
    FsReaderFactory& factory_;
    // Declared before reader_ and so destroyed after it: the reader was opened on these bytes.
    std::unique_ptr<RescuedBytes> bytes_;
    std::unique_ptr<FsReader> reader_;
    bool opened_ = false;
};

}  // namespace

std::unique_ptr<RescuePlanner> FileSystemPlanner(FsReaderFactory& factory, File& image,
                                                 const BlockMap& map) {
    return std::make_unique<FsPlanner>(factory, image, map);
}

std::vector<ByteRange> NormalAreas(std::vector<ByteRange> areas, int64_t begin, int64_t end) {
    std::vector<ByteRange> in;
    constexpr int64_t Most = std::numeric_limits<int64_t>::max();
    for (const ByteRange& a : areas) {
        // With the size above 0, Most - a.size below cannot overflow.
        if (a.size <= 0) continue;
        // An end past the largest position reaches the end of the bounds.
        const int64_t aEnd = a.pos > Most - a.size ? Most : a.pos + a.size;
        const int64_t from = std::max(a.pos, begin), to = std::min(aEnd, end);
        if (from < to) in.push_back(ByteRange::Between(from, to));
    }
    std::sort(in.begin(), in.end(),
              [](const ByteRange& x, const ByteRange& y) { return x.pos < y.pos; });
    std::vector<ByteRange> out;
    for (const ByteRange& r : in) {
        // Touching counts as overlap: [0, 10) and [10, 20) become [0, 20). The larger end is kept,
        // since [0, 30) may be followed by [5, 10).
        if (!out.empty() && r.pos <= out.back().end())
            out.back() = ByteRange::Between(out.back().pos, std::max(out.back().end(), r.end()));
        else
            out.push_back(r);
    }
    return out;
}

std::vector<ByteRange> AreasMinus(const std::vector<ByteRange>& a,
                                  const std::vector<ByteRange>& b) {
    std::vector<ByteRange> out;
    auto cut = b.begin();
    for (const ByteRange& r : a) {
        int64_t at = r.pos;
        while (cut != b.end() && cut->end() <= at) ++cut;
        // Walks a copy of cut, as one area of b can reach into two of a: [90, 120) cuts [0, 100)
        // and [110, 200) down to [0, 90) and [120, 200).
        for (auto c = cut; c != b.end() && c->pos < r.end(); ++c) {
            if (c->pos > at) out.push_back(ByteRange::Between(at, c->pos));
            at = std::max(at, c->end());
        }
        if (at < r.end()) out.push_back(ByteRange::Between(at, r.end()));
    }
    return out;
}

std::vector<ByteRange> AreasUnion(const std::vector<ByteRange>& a,
                                  const std::vector<ByteRange>& b) {
    std::vector<ByteRange> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return NormalAreas(std::move(all), 0, std::numeric_limits<int64_t>::max());
}

}  // namespace velmora
