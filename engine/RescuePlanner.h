#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "BlockMap.h"
#include "ByteRange.h"
#include "RescueStatus.h"

// What a rescue reads first. A file system is worth more than its free space, and its own
// structures more than its files: without them no file can be named or found. Once the start of
// the source is rescued, a planner says which areas hold them, and the rescue works on each of
// those areas whole (down to scraping and retries) before it goes on to the rest.
namespace velmora {

class File;
class FsReaderFactory;

class RescuePlanner {
public:
    virtual ~RescuePlanner() = default;
    // The areas of the source to rescue next for tier, as far as they can be found now; an empty
    // list when there are none. Asked again after each round of the tier, with the map as it is
    // then: a table read may lead to more areas. The rescue leaves out what it has worked on
    // already, so the areas need not be new, sorted or even inside the source.
    virtual std::vector<ByteRange> areas(PlanTier tier) = 0;
};

// Returns the planner that finds the areas with the file systems of the image being written,
// read through the map as it holds them (RescuedImage), opened by factory on first ask. Where
// factory finds no file system, it returns no areas. image and map must outlive it.
std::unique_ptr<RescuePlanner> FileSystemPlanner(FsReaderFactory& factory, File& image,
                                                 const BlockMap& map);

// Returns areas inside [begin, end), sorted, disjoint and apart (touching ones merged), none
// empty.
std::vector<ByteRange> NormalAreas(std::vector<ByteRange> areas, int64_t begin, int64_t end);
// Returns the bytes of a that are not in b; both as NormalAreas returns them.
std::vector<ByteRange> AreasMinus(const std::vector<ByteRange>& a, const std::vector<ByteRange>& b);
// Returns the bytes of either (positions from 0); both as NormalAreas returns them.
std::vector<ByteRange> AreasUnion(const std::vector<ByteRange>& a, const std::vector<ByteRange>& b);

}  // namespace velmora
