#include "FsReaderLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "Console.h"
#include "FsReaderEntry.h"
#include "Paths.h"

namespace velmora {

namespace {

// Bytes that one of the known partition tables or file systems holds at pos. The library takes
// a 16- or 32-bit magic in either byte order, so both are here.
struct Signature {
    int64_t pos;
    const char* bytes;
    size_t size;
};

constexpr Signature kSignatures[] = {
    // The boot sector's mark: a DOS partition table, and the boot sectors of FAT, exFAT and NTFS.
    {510, "\x55\xAA", 2},
    {510, "\xAA\x55", 2},
    // FAT32's copy of its boot sector (sector 6) and exFAT's (sector 12), read where the first is
    // damaged.
    {6 * 512 + 510, "\x55\xAA", 2},
    {12 * 512 + 510, "\x55\xAA", 2},
    {3, "NTFS    ", 8},
    {3, "EXFAT   ", 8},
    {54, "FAT1", 4},
    {82, "FAT32", 5},
    // GPT's header, after the first sector of any of the sector sizes the library tries.
    {512, "EFI PART", 8},
    {1024, "EFI PART", 8},
    {2048, "EFI PART", 8},
    {4096, "EFI PART", 8},
    {8192, "EFI PART", 8},
    // Other partition tables the library reads: Apple's, BSD's disk label, Sun's.
    {512, "PM", 2},
    {512, "\x57\x45\x56\x82", 4},
    {512, "\x82\x56\x45\x57", 4},
    {508, "\xDA\xBE", 2},
    {508, "\xBE\xDA", 2},
    // ext2/3/4's superblock.
    {1080, "\x53\xEF", 2},
    {1080, "\xEF\x53", 2},
    // HFS+, HFSX, and the HFS volume that may wrap an HFS+ one.
    {1024, "H+", 2},
    {1024, "HX", 2},
    {1024, "BD", 2},
    // ISO 9660's first volume descriptor.
    {32769, "CD001", 5},
    // UFS 1 and 2.
    {8192 + 1372, "\x54\x19\x01\x00", 4},
    {8192 + 1372, "\x00\x01\x19\x54", 4},
    {8192 + 1372, "\x19\x01\x54\x19", 4},
    {8192 + 1372, "\x19\x54\x01\x19", 4},
    {65536 + 1372, "\x19\x01\x54\x19", 4},
    {65536 + 1372, "\x19\x54\x01\x19", 4},
};

// The reader's own reason when it finds nothing, for an image that holds no signature.
std::string NothingFound(RescuedBytes& image) {
    if (image.size() == 0) return "the image is empty";
    const int64_t head = std::min<int64_t>(image.size(), 65536);
    const std::vector<ByteRange> missing = image.missing(0, head);
    if (missing.size() == 1 && missing[0].size == head)
        return "nothing of the image's start is rescued yet";
    return "no file system or partition table found on the image";
}

}  // namespace

bool MayHoldFileSystem(RescuedBytes& image) {
    char got[8];
    for (const Signature& s : kSignatures) {
        const auto size = static_cast<int64_t>(s.size);
        if (s.pos + size > image.size()) continue;
        // A signature not rescued is none: the reader cannot read it either, and a later open
        // sees it once it is rescued.
        if (image.read(s.pos, got, size) && std::memcmp(got, s.bytes, s.size) == 0) return true;
    }
    return false;
}

std::string FsReaderModulePath() {
    const std::string program = ExecutablePath();
    const std::string build = VELMORA_BUILD_DIR "/";
    if (program.compare(0, build.size(), build) == 0) return VELMORA_FSREAD_BUILT;
    return FolderPart(program) + VELMORA_FSREAD_INSTALLED;
}

FsReaderLoader::FsReaderLoader(std::string modulePath) : path_(std::move(modulePath)) {}

FsReaderFactory* FsReaderLoader::module(std::string* why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tried_) {
        tried_ = true;
        // Local: the library's symbols stay out of the program's, and out of any other module's.
        void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = ::dlerror();
            error_ = e ? e : path_ + ": cannot be loaded";
        } else if (auto entry = reinterpret_cast<FsReaderEntry>(::dlsym(handle, kFsReaderEntry));
                   !entry) {
            const char* e = ::dlerror();
            error_ = e ? e : path_ + ": no entry " + kFsReaderEntry;
        } else if (!(module_ = entry(VELMORA_FSREAD_KEY))) {
            error_ = path_ + ": built with another version of the program";
        }
        if (!module_) {
            error_ = "cannot load the file-system reader: " + error_;
            if (failed_) failed_(error_);
        }
    }
    if (!module_ && why) *why = error_;
    return module_;
}

std::unique_ptr<FsReader> FsReaderLoader::open(RescuedBytes& image, std::string* why) {
    if (!MayHoldFileSystem(image)) {
        if (why) *why = NothingFound(image);
        return nullptr;
    }
    FsReaderFactory* factory = module(why);
    if (!factory) return nullptr;
    return factory->open(image, why);
}

}  // namespace velmora
