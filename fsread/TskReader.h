#pragma once
#include <memory>
#include <string>

#include "FsReader.h"

namespace velmora {

// Opens the file systems of a rescue's image with The Sleuth Kit: DOS and GPT partition tables,
// or a file system at the image's start; ext2/3/4, FAT, exFAT, NTFS, ISO 9660, HFS+. The library
// sees only the bytes the map holds as rescued: a read that reaches any other byte stops short
// before it, so that no zero stands in for a byte that was never read.
class TskReaderFactory : public FsReaderFactory {
public:
    std::unique_ptr<FsReader> open(RescuedBytes& image, std::string* why = nullptr) override;
};

}  // namespace velmora
