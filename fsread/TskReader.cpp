#include "TskReader.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "FsFiles.h"

namespace velmora {

namespace {

// What the library's external image interface needs first in its structure, and our image.
// Bytes that hold the same as others: a FAT's copy, read where the first FAT is not rescued.
struct Mirror {
    ByteRange bytes;    // not rescued here
    int64_t copyDelta;  // the copy's bytes lie this far after them
};

struct ExternalImage {
    TSK_IMG_INFO info;
    RescuedBytes* bytes;
    const std::vector<Mirror>* mirrors;    // owned by the reader
    const std::vector<ByteRange>* blanks;  // owned by the reader
};

// Copies [off, off + n) from the copies that the mirrors give for it; false when one misses.
bool ReadMirrored(const ExternalImage& img, int64_t off, char* buf, int64_t n) {
    for (const Mirror& m : *img.mirrors)
        if (m.bytes.contains(off) && off + n <= m.bytes.end())
            return img.bytes->read(off + m.copyDelta, buf, n);
    return false;
}

// Zeros for gap where it lies in a blank: a folder's sectors that are not rescued, where zeros
// read as no entries and the folder is told as damaged; false for any other gap.
bool ReadBlank(const ExternalImage& img, const ByteRange& gap, char* buf) {
    for (const ByteRange& b : *img.blanks)
        if (b.contains(gap.pos) && gap.end() <= b.end()) {
            std::memset(buf, 0, static_cast<size_t>(gap.size));
            return true;
        }
    return false;
}

// Serves the rescued bytes from off on and stops short before the first byte that is not (and
// that no mirror gives): the library keeps the short window in its cache and asks again from
// where a later read begins, so one unreadable sector costs only what lies in it. A read that
// begins on such a byte fails.
ssize_t ReadRescued(TSK_IMG_INFO* info, TSK_OFF_T off, char* buf, size_t len) {
    const ExternalImage& img = *reinterpret_cast<ExternalImage*>(info);
    RescuedBytes& bytes = *img.bytes;
    if (off < 0 || off >= bytes.size() || len == 0) return -1;
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(len), bytes.size() - off);
    int64_t done = 0;
    const auto shortRead = [&] { return done > 0 ? static_cast<ssize_t>(done) : -1; };
    for (const ByteRange& gap : bytes.missing(off, want)) {
        const int64_t before = gap.pos - off;
        if (before > done) {
            if (!bytes.read(off + done, buf + done, before - done)) return shortRead();
            done = before;
        }
        if (!ReadMirrored(img, gap.pos, buf + done, gap.size) && !ReadBlank(img, gap, buf + done))
            return shortRead();
        done += gap.size;
    }
    if (done < want) {
        if (!bytes.read(off + done, buf + done, want - done)) return shortRead();
        done = want;
    }
    // A blank reaches over the rescued bytes of the records its gap cut: they read as empty too.
    for (const ByteRange& b : *img.blanks) {
        const ByteRange over = b.intersect({off, done});
        if (!over.empty()) std::memset(buf + (over.pos - off), 0, static_cast<size_t>(over.size));
    }
    return static_cast<ssize_t>(done);
}

void CloseNothing(TSK_IMG_INFO*) {}
void StatNothing(TSK_IMG_INFO*, FILE*) {}

std::string TypeName(TSK_FS_TYPE_ENUM type) {
    switch (type) {
        case TSK_FS_TYPE_EXT2:
            return "ext2";
        case TSK_FS_TYPE_EXT3:
            return "ext3";
        case TSK_FS_TYPE_EXT4:
            return "ext4";
        case TSK_FS_TYPE_FAT12:
            return "FAT12";
        case TSK_FS_TYPE_FAT16:
            return "FAT16";
        case TSK_FS_TYPE_FAT32:
            return "FAT32";
        case TSK_FS_TYPE_EXFAT:
            return "exFAT";
        case TSK_FS_TYPE_NTFS:
            return "NTFS";
        case TSK_FS_TYPE_ISO9660:
            return "ISO9660";
        case TSK_FS_TYPE_HFS:
            return "HFS+";
        default: {
            const char* name = tsk_fs_type_toname(type);
            return name ? name : "unknown";
        }
    }
}

bool IsExt(const TSK_FS_INFO* fs) {
    return TSK_FS_TYPE_ISEXT(fs->ftype);
}
bool IsFat(const TSK_FS_INFO* fs) {
    return TSK_FS_TYPE_ISFAT(fs->ftype) && fs->ftype != TSK_FS_TYPE_EXFAT;
}

// Returns the largest file the file system can hold. ext2/3/4 and NTFS number a file's blocks in
// 32 bits (NTFS as Windows writes it) and may leave holes in it; the others keep no holes, so no
// file of theirs is larger than the file system. A record that says more is crafted or broken,
// and trusting it would have a file of exabytes written out. Nor is a file that keeps no holes
// larger than the image (the device) it lies on, whatever the file system's own count says.
int64_t MaxFileSize(const TSK_FS_INFO* fs, int64_t imageSize) {
    const int64_t block = std::max<int64_t>(fs->block_size, 1);
    if (IsExt(fs) || fs->ftype == TSK_FS_TYPE_NTFS) return (int64_t{1} << 32) * block;
    const int64_t blocks = static_cast<int64_t>(std::min<TSK_DADDR_T>(fs->block_count, INT64_MAX));
    return std::min(blocks > INT64_MAX / block ? INT64_MAX : blocks * block, imageSize);
}

uint32_t Le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Where offset + block * size lies on the image, or kFar where crafted numbers would put it
// past any image (and past what 64 bits hold): each area's end must still fit.
constexpr int64_t kFar = int64_t{1} << 62;
int64_t Place(uint64_t offset, uint64_t block, uint64_t size) {
    uint64_t product = 0, sum = 0;
    if (__builtin_mul_overflow(block, size, &product) ||
        __builtin_add_overflow(offset, product, &sum) || sum > static_cast<uint64_t>(kFar))
        return kFar;
    return static_cast<int64_t>(sum);
}

// A time in nanoseconds; a crafted one (NTFS keeps 64 bits of them) is held at what 64 bits of
// nanoseconds can say, some 292 years either side of 1970.
int64_t TimeNs(int64_t seconds, uint32_t nanoseconds) {
    constexpr int64_t kMost = INT64_MAX / 1000000000 - 1;
    return std::clamp(seconds, -kMost, kMost) * 1000000000 + nanoseconds % 1000000000;
}

// Returns the ranges, sorted and merged.
std::vector<ByteRange> Merged(std::vector<ByteRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.pos < b.pos; });
    std::vector<ByteRange> out;
    for (const ByteRange& r : ranges) {
        if (r.empty()) continue;
        if (!out.empty() && r.pos <= out.back().end())
            out.back().size = std::max(out.back().end(), r.end()) - out.back().pos;
        else
            out.push_back(r);
    }
    return out;
}

std::string RangeText(const char* word, uint64_t first, uint64_t last) {
    return first == last
               ? std::string(word) + " " + std::to_string(first)
               : std::string(word) + "s " + std::to_string(first) + "-" + std::to_string(last);
}

// Where a run of a file's contents lies: file offsets [fileOff, fileOff + size), and either
// image offset imageOff, or no place of its own (sparse: zeros; inline: in its record, read
// through the library).
struct Run {
    int64_t fileOff = 0, size = 0;
    int64_t imageOff = -1;
    bool sparse = false, inlined = false;
};

// A file's contents located: its runs in order, and whether they cover it all.
struct Layout {
    std::vector<Run> runs;
    bool whole = false;  // false: the library could not locate the rest (its map unreadable)
};

// The walks give up on a crafted file that claims more blocks than any file could have.
constexpr int64_t kMaxDepth = 512;
// The longest text a link may hold (PATH_MAX); a longer size is a record gone wrong.
constexpr int64_t kMaxLinkText = 4096;

class TskReader : public FsReader {
public:
    TskReader(RescuedBytes& bytes, ExternalImage* img) : bytes_(bytes), img_(img) {
        img_->mirrors = &mirrors_;
        img_->blanks = &blanks_;
    }

    ~TskReader() override {
        for (TSK_FS_INFO* fs : fs_) tsk_fs_close(fs);
        if (vs_) tsk_vs_close(vs_);
        tsk_img_close(&img_->info);
        std::free(img_);
    }

    // Finds the partitions and file systems; returns false (why in *why) when none is found.
    bool open(std::string* why) {
        vs_ = tsk_vs_open(&img_->info, 0, TSK_VS_TYPE_DETECT);
        if (vs_) {
            const std::string table = vs_->vstype == TSK_VS_TYPE_GPT ? "GPT" : "DOS";
            int number = 0;
            for (TSK_PNUM_T i = 0; i < vs_->part_count; ++i) {
                const TSK_VS_PART_INFO* part = tsk_vs_part_get(vs_, i);
                if (!part) continue;
                const ByteRange bytes{Place(0, part->start, vs_->block_size),
                                      Place(0, part->len, vs_->block_size)};
                if (part->flags & TSK_VS_PART_FLAG_META) {
                    tableAreas_.push_back(bytes);
                    continue;
                }
                if (!(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
                const std::string name = table + " partition " + std::to_string(++number);
                TSK_FS_INFO* fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT);
                if (!fs) {
                    tsk_error_reset();
                    if (!bytes_.missing(bytes.pos, std::min<int64_t>(bytes.size, 65536)).empty())
                        openDamage_.push_back({-1, "start of " + name,
                                               bytes.intersect({bytes.pos, 65536}),
                                               "the file system of " + name});
                    continue;
                }
                add(fs, name);
            }
            // The table's own sectors are structures too, even where the library's list of the
            // table leaves them out.
            tableAreas_.push_back({0, std::min<int64_t>(bytes_.size(), 512)});
            if (vs_->vstype == TSK_VS_TYPE_GPT)
                tableAreas_.push_back({0, std::min<int64_t>(bytes_.size(), 34 * 512)});
        }
        tsk_error_reset();
        if (fs_.empty()) {
            if (TSK_FS_INFO* fs = tsk_fs_open_img(&img_->info, 0, TSK_FS_TYPE_DETECT)) add(fs, "");
            tsk_error_reset();
        }
        // The library reads every folder of an ISO 9660 volume as it opens it, and gives up the
        // whole volume for one sector it cannot read; with those sectors read as empty it opens,
        // the folders are told as damaged, and the other tree (Joliet or the primary one) may
        // still name what they held.
        if (fs_.empty() && !vs_ && findIsoBlanks()) {
            if (TSK_FS_INFO* fs = tsk_fs_open_img(&img_->info, 0, TSK_FS_TYPE_ISO9660)) add(fs, "");
            tsk_error_reset();
        }
        if (fs_.empty()) {
            if (why) {
                const int64_t head = std::min<int64_t>(bytes_.size(), 65536);
                if (bytes_.size() == 0)
                    *why = "the image is empty";
                else if (bytes_.missing(0, head).size() == 1 &&
                         bytes_.missing(0, head)[0].size == head)
                    *why = "nothing of the image's start is rescued yet";
                else if (vs_)
                    *why = "no partition of the image holds a file system that can be read";
                else
                    *why = "no file system or partition table found on the image";
            }
            return false;
        }
        return true;
    }

    const std::vector<FsFound>& fileSystems() const override { return found_; }

    std::vector<FsDamage> damage() const override {
        std::vector<FsDamage> out = openDamage_;
        out.insert(out.end(), walkDamage_.begin(), walkDamage_.end());
        return out;
    }

    void walk(const std::function<bool(const FsEntry&)>& f) override {
        walkDamage_.clear();
        walking_ = &f;
        stop_ = false;
        for (size_t i = 0; i < fs_.size() && !stop_; ++i) walkFs(static_cast<int>(i));
        walking_ = nullptr;
    }

    bool readContents(const FsEntry& entry, int64_t offset, char* out, int64_t size,
                      unsigned char fill) override {
        if (entry.fs < 0 || static_cast<size_t>(entry.fs) >= fs_.size() || entry.recordLost)
            return false;
        TSK_FS_INFO* fs = fs_[entry.fs];
        const Layout* layout = layoutOf(entry.fs, entry.id);
        if (!layout) return false;
        if (size <= 0) return size == 0;
        std::memset(out, fill, static_cast<size_t>(size));
        const ByteRange want{offset, size};
        for (const Run& run : layout->runs) {
            const ByteRange piece = want.intersect({run.fileOff, run.size});
            if (piece.empty()) continue;
            char* to = out + (piece.pos - offset);
            if (run.sparse) {
                std::memset(to, 0, static_cast<size_t>(piece.size));
            } else if (run.inlined) {
                TSK_FS_FILE* file = tsk_fs_file_open_meta(fs, nullptr, entry.id);
                if (file) {
                    const ssize_t got =
                        tsk_fs_file_read(file, piece.pos, to, static_cast<size_t>(piece.size),
                                         TSK_FS_FILE_READ_FLAG_NONE);
                    if (got != piece.size) std::memset(to, fill, static_cast<size_t>(piece.size));
                    tsk_fs_file_close(file);
                }
                tsk_error_reset();
            } else {
                copyRescued(run.imageOff + (piece.pos - run.fileOff), to, piece.size);
            }
        }
        return true;
    }

    std::vector<ByteRange> structureAreas() override {
        std::vector<ByteRange> out = tableAreas_;
        for (size_t i = 0; i < fs_.size(); ++i) {
            TSK_FS_INFO* fs = fs_[i];
            blockWalk(fs, TSK_FS_BLOCK_WALK_FLAG_META, out);
            if (IsExt(fs)) {
                extInodeTables(static_cast<int>(i));
                out.insert(out.end(), extAreas_.begin(), extAreas_.end());
            }
            if (IsFat(fs)) {
                // The FATs and, on FAT12/16, the root folder's fixed area after them.
                const FatLayout fat = fatLayout(static_cast<int>(i));
                out.push_back({fat.first, fat.count * fat.perFat + fat.rootBytes});
            }
            // The start of the file system, where its superblock or boot sector is.
            out.push_back(
                {static_cast<int64_t>(fs->offset), std::min<int64_t>(65536, found_[i].size)});
        }
        // Folders' blocks: where the names are.
        folderAreas_.clear();
        collectFolders_ = true;
        walk([](const FsEntry&) { return true; });
        collectFolders_ = false;
        out.insert(out.end(), folderAreas_.begin(), folderAreas_.end());
        return Merged(std::move(out));
    }

    std::vector<ByteRange> usedAreas() override {
        std::vector<ByteRange> out;
        for (TSK_FS_INFO* fs : fs_)
            blockWalk(fs,
                      static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(TSK_FS_BLOCK_WALK_FLAG_ALLOC |
                                                               TSK_FS_BLOCK_WALK_FLAG_CONT),
                      out);
        return Merged(std::move(out));
    }

private:
    void add(TSK_FS_INFO* fs, const std::string& partition) {
        fs_.push_back(fs);
        FsFound found;
        found.type = TypeName(fs->ftype);
        found.offset = static_cast<int64_t>(fs->offset);
        found.size = Place(0, fs->block_count, fs->block_size);
        found.partition = partition;
        found_.push_back(found);
        layouts_.emplace_back();
        if (IsFat(fs)) fatMirrors(static_cast<int>(fs_.size()) - 1);
    }

    // FAT: where the first FAT is not rescued and its copy is, the library is given the copy.
    void fatMirrors(int fs) {
        const FatLayout fat = fatLayout(fs);
        if (fat.perFat <= 0 || fat.count < 2) return;
        for (const ByteRange& gap : bytes_.missing(fat.first, fat.perFat))
            if (bytes_.missing(gap.pos + fat.perFat, gap.size).empty())
                mirrors_.push_back({gap, fat.perFat});
    }

    struct FatLayout {
        int64_t first = 0;   // image offset of the first FAT
        int64_t perFat = 0;  // bytes of each
        int count = 0;
        int bits = 0;           // of an entry
        int64_t rootBytes = 0;  // of FAT12/16's root folder, which lies after the FATs
    };

    FatLayout fatLayout(int fs) {
        FatLayout out;
        unsigned char boot[512];
        const int64_t base = found_[fs].offset;
        if (!bytes_.read(base, reinterpret_cast<char*>(boot), 512)) return out;
        const int64_t sector = Le16(boot + 11);
        const int64_t perFat = Le16(boot + 22) ? Le16(boot + 22) : Le32(boot + 36);
        out.first = base + Le16(boot + 14) * sector;
        out.perFat = perFat * sector;
        out.count = boot[16];
        out.bits = found_[fs].type == "FAT12" ? 12 : found_[fs].type == "FAT16" ? 16 : 32;
        out.rootBytes = int64_t{Le16(boot + 17)} * 32;
        return out;
    }

    // FAT: the parts of the first FAT that are not rescued and that its copy does not give.
    void fatDamage(int fs) {
        const FatLayout fat = fatLayout(fs);
        if (fat.perFat <= 0) return;
        for (const ByteRange& gap : bytes_.missing(fat.first, fat.perFat)) {
            bool mirrored = false;
            for (const Mirror& m : mirrors_) mirrored |= m.bytes == gap;
            if (mirrored && bytes_.missing(gap.pos + fat.perFat, gap.size).empty()) continue;
            const int64_t rel = gap.pos - fat.first;
            const uint64_t first = static_cast<uint64_t>(rel * 8 / fat.bits);
            const uint64_t last = static_cast<uint64_t>(((rel + gap.size) * 8 - 1) / fat.bits);
            walkDamage_.push_back(
                {fs, "FAT", gap,
                 "the cluster chains through " + RangeText("cluster", first, last)});
        }
    }

    // NTFS: the records of the MFT that are not rescued; the library is not asked for them.
    void ntfsDamage(int fs) {
        TSK_FS_INFO* info = fs_[fs];
        unsigned char boot[512];
        if (!bytes_.read(found_[fs].offset, reinterpret_cast<char*>(boot), 512)) return;
        const int64_t cluster = Le16(boot + 11) * static_cast<int64_t>(boot[13]);
        const auto perRecord = static_cast<signed char>(boot[0x40]);
        const int64_t record = perRecord > 0 ? perRecord * cluster : int64_t{1} << -perRecord;
        if (record <= 0 || record > 65536) return;
        TSK_FS_FILE* mft = tsk_fs_file_open_meta(info, nullptr, 0);
        tsk_error_reset();
        if (!mft) return;
        const Layout layout = mft->meta ? locate(info, mft) : Layout{};
        tsk_fs_file_close(mft);
        for (const Run& run : layout.runs) {
            if (run.imageOff < 0) continue;
            for (const ByteRange& gap : bytes_.missing(run.imageOff, run.size)) {
                const int64_t from = run.fileOff + (gap.pos - run.imageOff);
                const uint64_t first = static_cast<uint64_t>(from / record);
                const uint64_t last = static_cast<uint64_t>((from + gap.size - 1) / record);
                walkDamage_.push_back({fs, "MFT", gap, RangeText("MFT record", first, last)});
                hide(first, last);
            }
        }
    }

    // Copies the rescued bytes of [pos, pos + size) into out, sector by sector where some are
    // not; those keep what out holds (the fill).
    void copyRescued(int64_t pos, char* out, int64_t size) {
        int64_t at = pos;
        for (const ByteRange& gap : bytes_.missing(pos, size)) {
            if (gap.pos > at) bytes_.read(at, out + (at - pos), gap.pos - at);
            at = gap.end();
        }
        if (at < pos + size) bytes_.read(at, out + (at - pos), pos + size - at);
    }

    void blockWalk(TSK_FS_INFO* fs, TSK_FS_BLOCK_WALK_FLAG_ENUM flags,
                   std::vector<ByteRange>& out) {
        struct Walk {
            TSK_FS_INFO* fs;
            std::vector<ByteRange>* out;
        } w{fs, &out};
        auto cb = [](const TSK_FS_BLOCK* block, void* ptr) -> TSK_WALK_RET_ENUM {
            auto* w = static_cast<Walk*>(ptr);
            const int64_t pos = Place(w->fs->offset, block->addr, w->fs->block_size);
            if (!w->out->empty() && w->out->back().end() == pos)
                w->out->back().size += w->fs->block_size;
            else
                w->out->push_back({pos, static_cast<int64_t>(w->fs->block_size)});
            return TSK_WALK_CONT;
        };
        // Blocks past the image's end hold nothing of it, and a crafted count of them would
        // have the walk go on for hours.
        const int64_t onImage = (bytes_.size() - static_cast<int64_t>(fs->offset)) /
                                std::max<int64_t>(fs->block_size, 1);
        if (onImage <= 0 || fs->first_block > fs->last_block) return;
        const TSK_DADDR_T last =
            std::min<TSK_DADDR_T>(fs->last_block, static_cast<TSK_DADDR_T>(onImage - 1));
        if (fs->first_block > last) return;
        tsk_fs_block_walk(
            fs, fs->first_block, last,
            static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(flags | TSK_FS_BLOCK_WALK_FLAG_AONLY), cb, &w);
        tsk_error_reset();
    }

    // Returns where the contents of inode id lie, found once per file and kept while it is read.
    const Layout* layoutOf(int fs, uint64_t id) {
        auto& cache = layouts_[fs];
        if (cache.first == id && cache.second) return cache.second.get();
        TSK_FS_FILE* file = tsk_fs_file_open_meta(fs_[fs], nullptr, id);
        if (!file || !file->meta) {
            if (file) tsk_fs_file_close(file);
            tsk_error_reset();
            return nullptr;
        }
        cache.first = id;
        cache.second = std::make_unique<Layout>(locate(fs_[fs], file));
        tsk_fs_file_close(file);
        return cache.second.get();
    }

    // Returns where the contents of file lie, as the library's walk of its blocks gives them.
    Layout locate(TSK_FS_INFO* fs, TSK_FS_FILE* file) {
        Layout layout;
        const int64_t size = file->meta->size;
        if (size <= 0) {
            layout.whole = true;
            return layout;
        }
        struct Walk {
            TSK_FS_INFO* fs;
            Layout* layout;
            int64_t blocks = 0, limit = 0;
        } w{fs, &layout, 0,
            static_cast<int64_t>(std::min<TSK_DADDR_T>(fs->block_count, kFar / 8)) * 4 + 4096};
        auto cb = [](TSK_FS_FILE*, TSK_OFF_T off, TSK_DADDR_T addr, char*, size_t len,
                     TSK_FS_BLOCK_FLAG_ENUM flags, void* ptr) -> TSK_WALK_RET_ENUM {
            auto* w = static_cast<Walk*>(ptr);
            if (++w->blocks > w->limit) return TSK_WALK_ERROR;
            Run run;
            run.fileOff = off;
            run.size = static_cast<int64_t>(len);
            if (flags & TSK_FS_BLOCK_FLAG_SPARSE)
                run.sparse = true;
            else if (flags & (TSK_FS_BLOCK_FLAG_RES | TSK_FS_BLOCK_FLAG_COMP))
                run.inlined = true;
            else
                run.imageOff = Place(w->fs->offset, addr, w->fs->block_size);
            std::vector<Run>& runs = w->layout->runs;
            if (!runs.empty()) {
                Run& last = runs.back();
                const bool follows =
                    last.fileOff + last.size == run.fileOff && last.sparse == run.sparse &&
                    last.inlined == run.inlined &&
                    (run.imageOff < 0 || last.imageOff + last.size == run.imageOff);
                if (follows) {
                    last.size += run.size;
                    return TSK_WALK_CONT;
                }
            }
            runs.push_back(run);
            return TSK_WALK_CONT;
        };
        const uint8_t failed = tsk_fs_file_walk(
            file, static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(TSK_FS_FILE_WALK_FLAG_AONLY), cb, &w);
        tsk_error_reset();
        int64_t covered = 0;
        for (const Run& r : layout.runs) covered = std::max(covered, r.fileOff + r.size);
        layout.whole = !failed && covered >= size;
        return layout;
    }

    // Returns the file offsets of the contents the map does not hold, and how many of their
    // bytes are untried.
    void unreadableOf(const Layout& layout, int64_t size, FsEntry& e) {
        int64_t covered = 0;
        for (const Run& run : layout.runs) {
            covered = std::max(covered, run.fileOff + run.size);
            if (run.sparse || run.inlined || run.imageOff < 0) continue;
            for (const ByteRange& gap : bytes_.missing(run.imageOff, run.size)) {
                const ByteRange inFile{run.fileOff + (gap.pos - run.imageOff), gap.size};
                if (!e.unreadable.empty() && e.unreadable.back().end() == inFile.pos)
                    e.unreadable.back().size += inFile.size;
                else
                    e.unreadable.push_back(inFile);
                e.untried += bytes_.untried(gap.pos, gap.size);
            }
        }
        // What the library could not locate is as lost as what it located in a hole of the map.
        if (!layout.whole && covered < size) {
            if (!e.unreadable.empty() && e.unreadable.back().end() == covered)
                e.unreadable.back().size = size - e.unreadable.back().pos;
            else
                e.unreadable.push_back(ByteRange::Between(covered, size));
        }
    }

    FsEntry entryOf(int fs, TSK_FS_FILE* file, uint64_t id, const std::string& path) {
        FsEntry e;
        e.fs = fs;
        e.path = path;
        e.id = id;
        if (!path.empty()) e.underNameless = underNameless_;
        const TSK_FS_META* meta = file ? file->meta : nullptr;
        if (!meta) {
            e.recordLost = true;
            if (file && file->name && file->name->type == TSK_FS_NAME_TYPE_DIR)
                e.kind = FsEntryKind::Folder;
            return e;
        }
        switch (meta->type) {
            case TSK_FS_META_TYPE_REG:
                e.kind = FsEntryKind::File;
                break;
            case TSK_FS_META_TYPE_DIR:
                e.kind = FsEntryKind::Folder;
                break;
            case TSK_FS_META_TYPE_LNK:
                e.kind = FsEntryKind::Link;
                break;
            default:
                e.kind = FsEntryKind::Other;
                break;
        }
        e.size = meta->size;
        if (e.kind == FsEntryKind::File &&
            (e.size < 0 || e.size > MaxFileSize(fs_[fs], bytes_.size()))) {
            e.recordLost = true;
            e.size = 0;
            return e;
        }
        e.mode = static_cast<uint32_t>(meta->mode) & 07777;
        e.mtimeNs = TimeNs(meta->mtime, meta->mtime_nano);
        e.atimeNs = TimeNs(meta->atime, meta->atime_nano);
        if (e.kind == FsEntryKind::Link && meta->link) e.linkText = meta->link;
        // A link's text too long for its record is kept in blocks of its own, located as a
        // file's contents are and read only where the map holds them: the library's own read
        // gives zeros for a block it could not read.
        if (e.kind == FsEntryKind::Link && e.linkText.empty() && e.size > 0 &&
            e.size <= kMaxLinkText) {
            std::string text;
            const bool whole = readWhole(file, locate(fs_[fs], file), e.size, text);
            if (whole)
                e.linkText = text.substr(0, text.find('\0'));
            else
                e.unreadable.push_back({0, e.size});
        }
        if (e.kind == FsEntryKind::File) {
            Layout layout = locate(fs_[fs], file);
            // A size the file system could not hold, with blocks the library cannot find for
            // it, is a record gone wrong: believed, it would have gigabytes of fill written.
            if (!layout.whole && e.size > found_[fs].size) {
                e.recordLost = true;
                e.size = 0;
                return e;
            }
            unreadableOf(layout, e.size, e);
            if (fs_[fs]->ftype == TSK_FS_TYPE_NTFS && e.unreadable.empty())
                ntfsInterixLink(file, layout, e);
        }
        if (fs_[fs]->ftype == TSK_FS_TYPE_NTFS && e.kind != FsEntryKind::Other)
            ntfsReparseLink(file, e);
        return e;
    }

    // Reads [0, size) of a file or link laid out as layout into out; false when a byte of it is
    // not rescued or cannot be located.
    bool readWhole(TSK_FS_FILE* file, const Layout& layout, int64_t size, std::string& out) {
        out.assign(static_cast<size_t>(size), '\0');
        bool whole = layout.whole;
        for (const Run& run : layout.runs) {
            const ByteRange piece = ByteRange{0, size}.intersect({run.fileOff, run.size});
            if (piece.empty() || run.sparse) continue;
            char* to = out.data() + piece.pos;
            if (run.inlined) {
                whole =
                    whole && tsk_fs_file_read(file, piece.pos, to, static_cast<size_t>(piece.size),
                                              TSK_FS_FILE_READ_FLAG_NONE) == piece.size;
                tsk_error_reset();
            } else {
                whole =
                    whole && bytes_.read(run.imageOff + (piece.pos - run.fileOff), to, piece.size);
            }
        }
        return whole;
    }

    // The bytes of a file's resident attribute of type, or none.
    static std::string Resident(TSK_FS_FILE* file, TSK_FS_ATTR_TYPE_ENUM type) {
        const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_type(file, type, 0, 0);
        tsk_error_reset();
        if (!attr || !(attr->flags & TSK_FS_ATTR_RES) || !attr->rd.buf) return {};
        return std::string(reinterpret_cast<const char*>(attr->rd.buf),
                           static_cast<size_t>(std::min<int64_t>(attr->size, attr->rd.buf_size)));
    }

    // UTF-16LE to UTF-8, with Windows' separators made ours.
    static std::string LinkFromUtf16(const std::string& raw) {
        std::string out;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            uint32_t c = static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1])
                                                                  << 8;
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < raw.size()) {
                const uint32_t low = static_cast<unsigned char>(raw[i + 2]) |
                                     static_cast<unsigned char>(raw[i + 3]) << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            if (c == 0) break;
            if (c == '\\') c = '/';
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | c >> 6);
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | c >> 12);
                out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | c >> 18);
                out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }

    // The links ntfs-3g makes: a system file whose contents are a mark and the link's text in
    // UTF-16 (the form Interix kept them in). The library gives them as plain files.
    void ntfsInterixLink(TSK_FS_FILE* file, const Layout& layout, FsEntry& e) {
        static const char kMark[] = "IntxLNK\1";
        if (e.size <= 8 || e.size > 8 + 2 * kMaxLinkText || e.size % 2) return;
        const std::string info = Resident(file, TSK_FS_ATTR_TYPE_NTFS_SI);
        if (info.size() < 36 || !(Le32(reinterpret_cast<const unsigned char*>(info.data()) + 32) &
                                  0x04))  // the system attribute
            return;
        std::string raw;
        if (!readWhole(file, layout, e.size, raw) || raw.compare(0, 8, kMark, 8) != 0) return;
        const std::string text = LinkFromUtf16(raw.substr(8));
        if (text.empty()) return;
        e.kind = FsEntryKind::Link;
        e.linkText = text;
        e.size = static_cast<int64_t>(text.size());
    }

    // The links Windows makes: a reparse point tagged as a symbolic link or a junction, its
    // target in the record itself.
    void ntfsReparseLink(TSK_FS_FILE* file, FsEntry& e) {
        const std::string data = Resident(file, TSK_FS_ATTR_TYPE_NTFS_REPARSE);
        if (data.size() < 16) return;
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        const uint32_t tag = Le32(p);
        size_t names = 0;
        if (tag == 0xA000000C)  // a symbolic link: its flags before the names
            names = 20;
        else if (tag == 0xA0000003)  // a junction
            names = 16;
        else
            return;
        if (data.size() < names) return;
        const size_t subAt = Le16(p + 8), subLength = Le16(p + 10);
        const size_t printAt = Le16(p + 12), printLength = Le16(p + 14);
        const bool relative = tag == 0xA000000C && (Le32(p + 16) & 1);
        // The name shown to users is the path as typed; the other one is the kernel's.
        size_t at = names + printAt, length = printLength;
        if (length == 0) at = names + subAt, length = subLength;
        if (length == 0 || at + length > data.size()) return;
        std::string text = LinkFromUtf16(data.substr(at, length));
        if (!relative && text.rfind("/?\?/", 0) == 0) text.erase(0, 4);
        if (text.empty() || static_cast<int64_t>(text.size()) > kMaxLinkText) return;
        e.kind = FsEntryKind::Link;
        e.linkText = text;
        e.size = static_cast<int64_t>(text.size());
        e.unreadable.clear();
    }

    bool emit(const FsEntry& e) {
        if (stop_) return false;
        if (!collectFolders_ && !(*walking_)(e)) stop_ = true;
        return !stop_;
    }

    // The walk of one file system: its tree from the root, then what no name reaches.
    void walkFs(int fs) {
        TSK_FS_INFO* info = fs_[fs];
        reached_.clear();
        visited_.clear();
        listedAt_.clear();
        hidden_.clear();
        folderPaths_.clear();
        folderStarts_.clear();
        if (IsExt(info)) extInodeTables(fs);
        if (IsFat(info)) fatDamage(fs);
        if (info->ftype == TSK_FS_TYPE_NTFS) ntfsDamage(fs);
        reached_.insert(info->root_inum);
        visited_.insert(info->root_inum);
        FsEntry root;
        root.fs = fs;
        root.path = "/";
        root.id = info->root_inum;
        root.kind = FsEntryKind::Folder;
        root.recordLost = true;
        if (TSK_FS_FILE* file = tsk_fs_file_open_meta(info, nullptr, info->root_inum)) {
            root = entryOf(fs, file, info->root_inum, "/");
            root.path = "/";
            tsk_fs_file_close(file);
        }
        tsk_error_reset();
        if (!emit(root)) return;
        walkFolder(fs, info->root_inum, "", "/", 0);
        if (!stop_) walkNameless(fs);
        // The walk lists one of an ISO 9660 volume's trees; the other's lost sectors are damage
        // too, though no name the walk gave is missing for them.
        for (FsDamage d : isoBlankFolders_) {
            bool told = false;
            for (const FsDamage& w : walkDamage_)
                told |= w.fs == fs && !w.bytes.intersect(d.bytes).empty();
            if (told) continue;
            d.fs = fs;
            walkDamage_.push_back(d);
        }
    }

    // Walks the folder dir, named path ("" for the root), its entries named prefix + "/" + name.
    void walkFolder(int fs, uint64_t dir, const std::string& prefix, const std::string& shown,
                    int depth) {
        if (stop_ || depth > kMaxDepth) return;
        TSK_FS_INFO* info = fs_[fs];
        std::vector<std::pair<uint64_t, std::string>> names;
        bool damaged = false;
        if (!listFolder(fs, dir, shown, names, damaged)) return;
        for (const auto& [id, name] : names) {
            if (stop_) return;
            if (name == "." || name == ".." || id == 0) continue;
            if (skipSystem(info, dir, id, name)) continue;
            const std::string path = prefix + "/" + name;
            reached_.insert(id);
            TSK_FS_FILE* file = hidden(id) ? nullptr : tsk_fs_file_open_meta(info, nullptr, id);
            tsk_error_reset();
            FsEntry e = entryOf(fs, file, id, path);
            if (file) tsk_fs_file_close(file);
            if (!emit(e)) return;
            if (e.kind != FsEntryKind::Folder || e.recordLost) continue;
            if (visited_.insert(id).second) {
                if (!underNameless_) folderPaths_[id] = path;
                walkFolder(fs, id, path, path, depth + 1);
            } else {
                walkDamage_.push_back(
                    {fs, "directory " + path + " (a folder listed before: a loop)", {}, ""});
            }
        }
    }

    // The names in folder dir: the library's listing where all the folder's blocks are rescued,
    // else those parsed from its readable sectors (ext2/3/4, FAT) or what the library still
    // gives. A folder with bytes not rescued is told as damage.
    bool listFolder(int fs, uint64_t dir, const std::string& shown,
                    std::vector<std::pair<uint64_t, std::string>>& names, bool& damaged) {
        TSK_FS_INFO* info = fs_[fs];
        // The library's folder of orphans is its own invention, not a folder of the file system;
        // and a crafted entry that leads back into it while the library fills it deadlocks it.
        if (dir == TSK_FS_ORPHANDIR_INUM(info)) return false;
        TSK_FS_FILE* file = tsk_fs_file_open_meta(info, nullptr, dir);
        if (!file || !file->meta) {
            if (file) tsk_fs_file_close(file);
            tsk_error_reset();
            walkDamage_.push_back({fs, "directory " + shown + " (its record cannot be read)",
                                   ByteRange{}, "its entries"});
            return false;
        }
        // No file system keeps a folder larger than itself or than the image it lies on; the
        // library would take hours to map the blocks of one that says it is.
        if (file->meta->size < 0 || file->meta->size > std::min(found_[fs].size, bytes_.size())) {
            tsk_fs_file_close(file);
            walkDamage_.push_back(
                {fs, "directory " + shown + " (its record says it is larger than the image)",
                 ByteRange{}, "its entries"});
            return false;
        }
        const Layout layout = locate(info, file);
        tsk_fs_file_close(file);
        // A folder whose contents start where those of a folder listed before start is that
        // folder again: a loop, crafted or broken (FAT and ISO 9660 give the two different
        // numbers, so the place tells it where the number cannot).
        for (const Run& run : layout.runs) {
            if (run.imageOff < 0) continue;
            if (!listedAt_.insert(run.imageOff).second) {
                walkDamage_.push_back(
                    {fs, "directory " + shown + " (the contents of a folder listed before: a loop)",
                     ByteRange{run.imageOff, 0}, ""});
                return false;
            }
            break;
        }
        std::vector<ByteRange> gaps;
        for (const Run& run : layout.runs) {
            if (run.sparse || run.inlined || run.imageOff < 0) continue;
            if (collectFolders_) folderAreas_.push_back({run.imageOff, run.size});
            folderStarts_.insert(run.imageOff);
            for (const ByteRange& g : bytes_.missing(run.imageOff, run.size)) gaps.push_back(g);
        }
        damaged = !gaps.empty() || !layout.whole;
        if (damaged) {
            const bool own = (IsExt(info) || IsFat(info)) && layout.whole;
            const ByteRange where = gaps.empty() ? ByteRange{} : gaps.front();
            FsDamage d{
                fs, "directory " + shown,
                gaps.empty() ? where : ByteRange::Between(gaps.front().pos, gaps.back().end()),
                own ? "the entries in its unreadable sectors" : "its entries"};
            walkDamage_.push_back(d);
            if (own) {
                if (IsExt(info))
                    parseExtFolder(info, layout, names);
                else
                    parseFatFolder(info, layout, names);
                return true;
            }
        }
        TSK_FS_DIR* list = tsk_fs_dir_open_meta(info, dir);
        if (!list) {
            tsk_error_reset();
            // Rescued whole and still not listed: its contents do not parse. (NTFS gives up a
            // listing for a record it cannot read; its records name their folders, and are found
            // by them.)
            if (!damaged && info->ftype != TSK_FS_TYPE_NTFS) {
                ByteRange where{};
                for (const Run& run : layout.runs)
                    if (run.imageOff >= 0) {
                        where = {run.imageOff, 0};
                        break;
                    }
                walkDamage_.push_back(
                    {fs, "directory " + shown + " (does not parse)", where, "its entries"});
            }
            return damaged;
        }
        const size_t count = tsk_fs_dir_getsize(list);
        for (size_t i = 0; i < count; ++i) {
            const TSK_FS_NAME* name = tsk_fs_dir_get_name(list, i);
            if (!name || !name->name) continue;
            // Deleted entries are not the files of the file system.
            if (!(name->flags & TSK_FS_NAME_FLAG_ALLOC)) continue;
            if (name->meta_addr == TSK_FS_ORPHANDIR_INUM(info)) continue;
            names.emplace_back(name->meta_addr, name->name);
        }
        tsk_fs_dir_close(list);
        tsk_error_reset();
        return true;
    }

    // The library's own files that are not the file system's: NTFS's metadata files and the
    // virtual files it adds to FAT.
    bool skipSystem(TSK_FS_INFO* info, uint64_t dir, uint64_t id, const std::string& name) {
        if (dir != info->root_inum || name.empty() || name[0] != '$') return false;
        if (info->ftype == TSK_FS_TYPE_NTFS) return id < 27;
        if (TSK_FS_TYPE_ISFAT(info->ftype)) return id + 4 > info->last_inum;
        return false;
    }

    // Reads the rescued sectors of a folder's blocks: sector-sized flags of which are readable.
    std::vector<char> readFolder(const Layout& layout, std::vector<bool>& readable) {
        int64_t size = 0;
        for (const Run& r : layout.runs) size = std::max(size, r.fileOff + r.size);
        size = std::min<int64_t>(size, 64 << 20);
        std::vector<char> data(static_cast<size_t>(size), 0);
        readable.assign(static_cast<size_t>((size + 511) / 512), false);
        for (const Run& run : layout.runs) {
            if (run.imageOff < 0 || run.fileOff >= size) continue;
            const int64_t len = std::min(run.size, size - run.fileOff);
            for (int64_t at = 0; at < len; at += 512) {
                const int64_t n = std::min<int64_t>(512, len - at);
                if (bytes_.read(run.imageOff + at, data.data() + run.fileOff + at, n))
                    readable[static_cast<size_t>((run.fileOff + at) / 512)] = true;
            }
        }
        return data;
    }

    // ext2/3/4: the entries of a folder whose blocks are partly unreadable, from the sectors that
    // are readable. An entry's chain is followed from each block's start; past an unreadable
    // sector it is found again at the next readable one, where an entry is taken only when its
    // chain ends exactly at its block's end or at another unreadable sector.
    void parseExtFolder(TSK_FS_INFO* info, const Layout& layout,
                        std::vector<std::pair<uint64_t, std::string>>& names) {
        std::vector<bool> readable;
        const std::vector<char> data = readFolder(layout, readable);
        const auto* d = reinterpret_cast<const unsigned char*>(data.data());
        const int64_t bs = info->block_size;
        auto readableAt = [&](int64_t from, int64_t to) {
            for (int64_t s = from / 512; s <= (to - 1) / 512; ++s)
                if (s < 0 || static_cast<size_t>(s) >= readable.size() || !readable[s])
                    return false;
            return true;
        };
        auto valid = [&](int64_t at, int64_t blockEnd) {
            if (at + 8 > blockEnd || !readableAt(at, at + 8)) return false;
            const uint32_t inode = Le32(d + at), recLen = Le16(d + at + 4);
            const uint32_t nameLen = d[at + 6];
            if (recLen < 8 || recLen % 4 || at + recLen > blockEnd) return false;
            if (recLen < 8 + nameLen || (inode != 0 && nameLen == 0)) return false;
            if (inode > info->last_inum) return false;
            if (inode != 0 && !readableAt(at, at + 8 + nameLen)) return false;
            for (uint32_t i = 0; inode && i < nameLen; ++i)
                if (d[at + 8 + i] == 0 || d[at + 8 + i] == '/') return false;
            return true;
        };
        auto chainFits = [&](int64_t at, int64_t blockEnd) {
            while (at < blockEnd) {
                if (!readableAt(at, at + 8)) return true;  // runs into the next bad sector
                if (!valid(at, blockEnd)) return false;
                at += Le16(d + at + 4);
            }
            return at == blockEnd;
        };
        const int64_t size = static_cast<int64_t>(data.size());
        for (int64_t block = 0; block < size; block += bs) {
            const int64_t end = std::min(block + bs, size);
            int64_t at = block;
            while (at < end) {
                if (readableAt(at, at + 8) && valid(at, end)) {
                    const uint32_t inode = Le32(d + at), recLen = Le16(d + at + 4);
                    if (inode != 0)
                        names.emplace_back(
                            inode,
                            std::string(reinterpret_cast<const char*>(d + at + 8), d[at + 6]));
                    at += recLen;
                    continue;
                }
                // Lost the chain: find it again in the next readable sector.
                int64_t sector = (at / 512 + 1) * 512;
                while (sector < end && !readable[sector / 512]) sector += 512;
                at = end;
                for (int64_t probe = sector; probe < std::min(sector + 512, end); probe += 4)
                    if (valid(probe, end) && chainFits(probe, end)) {
                        at = probe;
                        break;
                    }
                if (at == end && sector + 512 < end) at = sector + 512;
            }
        }
    }

    // FAT: the entries of a folder whose sectors are partly unreadable, from those that are
    // readable; a long name whose pieces are lost gives way to the short one.
    void parseFatFolder(TSK_FS_INFO* info, const Layout& layout,
                        std::vector<std::pair<uint64_t, std::string>>& names) {
        // The library numbers a FAT entry by its sector counted from the first sector after
        // the FATs, 16 to a 512-byte sector, from 3 on.
        unsigned char boot[512];
        if (!bytes_.read(static_cast<int64_t>(info->offset), reinterpret_cast<char*>(boot), 512))
            return;
        const int64_t sectorSize = Le16(boot + 11);
        if (sectorSize < 512 || sectorSize % 32) return;
        const int64_t perFat = Le16(boot + 22) ? Le16(boot + 22) : Le32(boot + 36);
        const int64_t firstData = Le16(boot + 14) + boot[16] * perFat;
        const int64_t perSector = sectorSize / 32;
        for (const Run& run : layout.runs) {
            if (run.imageOff < 0) continue;
            std::u16string longName;
            int longChecksum = -1;
            for (int64_t at = 0; at < run.size; at += 512) {
                unsigned char sector[512];
                if (!bytes_.read(run.imageOff + at, reinterpret_cast<char*>(sector), 512)) {
                    longName.clear();
                    longChecksum = -1;
                    continue;
                }
                const int64_t byte = run.imageOff + at - static_cast<int64_t>(info->offset);
                const int64_t first =
                    (byte / sectorSize - firstData) * perSector + 3 + (byte % sectorSize) / 32;
                for (int i = 0; i < 512 / 32; ++i) {
                    const unsigned char* e = sector + i * 32;
                    if (e[0] == 0x00) return;
                    if (e[0] == 0xE5) {
                        longName.clear();
                        continue;
                    }
                    if ((e[11] & 0x3F) == 0x0F) {
                        if (e[0] & 0x40) longName.clear();
                        std::u16string piece;
                        for (int o : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
                            const char16_t c = static_cast<char16_t>(e[o] | (e[o + 1] << 8));
                            if (c == 0 || c == 0xFFFF) break;
                            piece += c;
                        }
                        longName = piece + longName;
                        longChecksum = e[13];
                        continue;
                    }
                    if (e[11] & 0x08) {
                        longName.clear();
                        continue;
                    }
                    int sum = 0;
                    for (int k = 0; k < 11; ++k)
                        sum = ((((sum & 1) << 7) | (sum >> 1)) + e[k]) & 0xFF;
                    std::string name;
                    if (!longName.empty() && longChecksum == (sum & 0xFF)) {
                        name = Utf8(longName);
                    } else {
                        name = ShortName(e);
                    }
                    longName.clear();
                    longChecksum = -1;
                    if (name == "." || name == ".." || name.empty()) continue;
                    names.emplace_back(static_cast<uint64_t>(first + i), name);
                }
            }
        }
    }

    static std::string ShortName(const unsigned char* e) {
        std::string base(reinterpret_cast<const char*>(e), 8),
            ext(reinterpret_cast<const char*>(e + 8), 3);
        while (!base.empty() && base.back() == ' ') base.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        if (!base.empty() && base[0] == 0x05) base[0] = static_cast<char>(0xE5);
        auto lower = [](std::string& s) {
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        };
        if (e[12] & 0x08) lower(base);
        if (e[12] & 0x10) lower(ext);
        return ext.empty() ? base : base + "." + ext;
    }

    static std::string Utf8(const std::u16string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            uint32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }

    // ext2/3/4: where each group's inode table lies, read from the group descriptors; the parts
    // that are not rescued are damage, and the inodes in them are not asked of the library (it
    // would fail on each anyway).
    void extInodeTables(int fs) {
        TSK_FS_INFO* info = fs_[fs];
        extGroups_.clear();
        extAreas_.clear();
        const int64_t base = static_cast<int64_t>(info->offset);
        unsigned char sb[1024];
        if (!bytes_.read(base + 1024, reinterpret_cast<char*>(sb), 1024)) return;
        const uint32_t inodes = Le32(sb), firstDataBlock = Le32(sb + 20);
        const uint32_t perGroup = Le32(sb + 40);
        const uint32_t inodeSize = Le32(sb + 76) >= 1 ? Le16(sb + 88) : 128;
        const uint32_t incompat = Le32(sb + 96), roCompat = Le32(sb + 100);
        // A group's inodes are counted by a bitmap of one block: more is a crafted count, and
        // its inodes would be too many to keep.
        if (perGroup == 0 || perGroup > 8 * uint64_t{info->block_size}) return;
        // The library takes any inode size and then reads nothing sensible from any inode.
        if (inodeSize < 128 || inodeSize > info->block_size || (inodeSize & (inodeSize - 1))) {
            walkDamage_.push_back(
                {fs, "superblock (an inode size of " + std::to_string(inodeSize) + " bytes)",
                 ByteRange{base + 1024 + 88, 0}, "every inode"});
            return;
        }
        const bool wide = incompat & 0x80;
        const uint32_t descSize = wide ? std::clamp<uint32_t>(Le16(sb + 254), 32, 64) : 32;
        const bool checksummed = roCompat & (0x10 | 0x400);
        const int64_t bs = info->block_size;
        const uint32_t groups = (inodes + perGroup - 1) / perGroup;
        extFirstInode_ = Le32(sb + 76) >= 1 ? Le32(sb + 84) : 11;
        extPerGroup_ = perGroup;
        for (uint32_t g = 0; g < groups; ++g) {
            unsigned char gd[64] = {};
            const int64_t at = Place(Place(base, uint64_t{firstDataBlock} + 1, bs), g, descSize);
            // Descriptors past the image's end: those of a crafted count of groups, or of a file
            // system cut short. All the rest are told at once.
            if (at >= bytes_.size()) {
                walkDamage_.push_back(
                    {fs,
                     "group descriptors",
                     {at, int64_t{groups - g} * descSize},
                     "where " + RangeText("inode", g * uint64_t{perGroup} + 1, inodes) + " lie"});
                hide(g * uint64_t{perGroup} + 1, inodes);
                break;
            }
            if (!bytes_.read(at, reinterpret_cast<char*>(gd), descSize)) {
                walkDamage_.push_back(
                    {fs,
                     "group descriptors",
                     {at, descSize},
                     "where " + RangeText("inode", g * perGroup + 1, (g + 1) * perGroup) + " lie"});
                hide(g * uint64_t{perGroup} + 1, (g + 1) * uint64_t{perGroup});
                continue;
            }
            uint64_t table = Le32(gd + 8);
            if (wide) table |= static_cast<uint64_t>(Le32(gd + 0x28)) << 32;
            // The group's descriptor, bitmaps and whole inode table, for the planner: found
            // from the descriptors themselves, they need no bitmap to be read first.
            uint64_t blockBitmap = Le32(gd), inodeBitmap = Le32(gd + 4);
            if (wide) {
                blockBitmap |= static_cast<uint64_t>(Le32(gd + 0x20)) << 32;
                inodeBitmap |= static_cast<uint64_t>(Le32(gd + 0x24)) << 32;
            }
            extAreas_.push_back({at, descSize});
            for (uint64_t block : {blockBitmap, inodeBitmap})
                extAreas_.push_back({Place(base, block, bs), bs});
            extAreas_.push_back(
                {Place(base, table, bs), static_cast<int64_t>(perGroup) * inodeSize});
            uint32_t used = perGroup;
            const uint32_t flags = Le16(gd + 0x12);
            if (checksummed) {
                if (flags & 0x1)
                    used = 0;  // its inodes were never written
                else
                    used = perGroup - std::min<uint32_t>(perGroup, Le16(gd + 0x1C));
            }
            if (used == 0) continue;
            const ByteRange area{Place(base, table, bs), static_cast<int64_t>(used) * inodeSize};
            for (const ByteRange& gap : bytes_.missing(area.pos, area.size)) {
                const uint64_t first =
                    g * uint64_t{perGroup} + 1 + (gap.pos - area.pos) / inodeSize;
                const uint64_t last = std::min<uint64_t>(
                    inodes, g * uint64_t{perGroup} + 1 + (gap.end() - 1 - area.pos) / inodeSize);
                walkDamage_.push_back({fs, "inode table", gap, RangeText("inode", first, last)});
                hide(first, last);
            }
            extGroups_.push_back(
                {g, Le32(gd + 4) | (wide ? static_cast<uint64_t>(Le32(gd + 0x24)) << 32 : 0), used,
                 static_cast<bool>(flags & 0x1)});
        }
    }

    // The allocated files no name reaches (their folder unreadable), given with an empty path:
    // from the inode bitmaps on ext2/3/4, from the records of the MFT on NTFS.
    void walkNameless(int fs) {
        TSK_FS_INFO* info = fs_[fs];
        std::vector<uint64_t> lost;
        if (IsFat(info)) fatNamelessFolders(fs, lost);
        if (IsExt(info)) {
            const uint32_t perGroup = extPerGroup_;
            const int64_t firstInode = std::max<uint32_t>(11, extFirstInode_);
            for (const ExtGroup& g : extGroups_) {
                if (g.uninit) continue;
                std::vector<char> bitmap((perGroup + 7) / 8);
                const int64_t at = Place(info->offset, g.bitmap, info->block_size);
                if (!bytes_.read(at, bitmap.data(), static_cast<int64_t>(bitmap.size()))) {
                    walkDamage_.push_back({fs,
                                           "inode bitmap",
                                           {at, static_cast<int64_t>(bitmap.size())},
                                           "which of " +
                                               RangeText("inode", g.index * uint64_t{perGroup} + 1,
                                                         (g.index + 1) * uint64_t{perGroup}) +
                                               " are nameless files"});
                    continue;
                }
                for (uint32_t i = 0; i < g.used; ++i) {
                    if (!(bitmap[i / 8] & (1 << (i % 8)))) continue;
                    const uint64_t inode = g.index * uint64_t{perGroup} + i + 1;
                    if (static_cast<int64_t>(inode) < firstInode) continue;
                    if (!reached_.count(inode) && !hidden(inode)) lost.push_back(inode);
                }
            }
        } else if (info->ftype == TSK_FS_TYPE_NTFS) {
            struct Walk {
                std::vector<uint64_t>* lost;
                std::set<uint64_t>* reached;
                uint64_t last = 0;
                bool moved = false;
            } w{&lost, &reached_};
            auto cb = [](TSK_FS_FILE* file, void* ptr) -> TSK_WALK_RET_ENUM {
                auto* w = static_cast<Walk*>(ptr);
                w->last = file->meta->addr;
                w->moved = true;
                if (file->meta->addr >= 27 && !w->reached->count(file->meta->addr))
                    w->lost->push_back(file->meta->addr);
                return TSK_WALK_CONT;
            };
            // A record that cannot be read ends the library's walk: it goes on after the last
            // record it gave, and one past where it failed when it gave none.
            for (uint64_t from = info->first_inum;
                 from < info->last_inum && lost.size() < 1000000;) {
                from = pastHidden(from);
                if (from >= info->last_inum) break;
                w.moved = false;
                const uint8_t failed =
                    tsk_fs_meta_walk(info, from, info->last_inum - 1,
                                     static_cast<TSK_FS_META_FLAG_ENUM>(TSK_FS_META_FLAG_ALLOC |
                                                                        TSK_FS_META_FLAG_USED),
                                     cb, &w);
                tsk_error_reset();
                if (!failed) break;
                from = w.moved ? w.last + 1 : from + 1;
            }
        }
        // The library keeps the files of both trees of an ISO 9660 volume; those only the tree
        // it does not list still names, where the listed one lost their entries, are found here.
        if (info->ftype == TSK_FS_TYPE_ISO9660 && !isoBlankFolders_.empty())
            for (uint64_t id = info->first_inum; id < info->last_inum && id < 10000000; ++id)
                if (!reached_.count(id)) lost.push_back(id);
        if (info->ftype == TSK_FS_TYPE_ISO9660 && !isoBlankFolders_.empty())
            namedByIsoPrimary(fs, lost);
        if (info->ftype == TSK_FS_TYPE_NTFS) namedByRecords(fs, lost);
        // Nameless folders first, so that what they hold keeps its names under them; a file
        // under one is reached by its folder's walk and not given twice.
        std::vector<std::pair<uint64_t, FsEntry>> entries;
        // The entry of a record no walk reached, nameless; nothing when it cannot be opened.
        auto lostEntry = [&](uint64_t id) -> std::optional<FsEntry> {
            if (reached_.count(id)) return std::nullopt;
            TSK_FS_FILE* file = tsk_fs_file_open_meta(info, nullptr, id);
            tsk_error_reset();
            if (!file) return std::nullopt;
            FsEntry e = entryOf(fs, file, id, "");
            tsk_fs_file_close(file);
            return e;
        };
        for (uint64_t id : lost) {
            if (stop_) return;
            const std::optional<FsEntry> e = lostEntry(id);
            if (!e || e->kind != FsEntryKind::Folder) continue;
            reached_.insert(id);
            if (!emit(*e)) return;
            if (visited_.insert(id).second) {
                underNameless_ = id;
                walkFolder(fs, id, "", NamelessName(found_[fs].type, id), 1);
                underNameless_ = 0;
            }
        }
        for (uint64_t id : lost) {
            if (stop_) return;
            const std::optional<FsEntry> e = lostEntry(id);
            if (!e) continue;
            reached_.insert(id);
            if (!emit(*e)) return;
        }
    }

    // A record of an ISO 9660 folder at i of block, told by its fields given twice, in both
    // byte orders, and held whole by the map (block lies at image offset at).
    bool IsoRecord(const unsigned char* block, int64_t i, int64_t at) const {
        const unsigned char* r = block + i;
        return i + 34 <= 2048 && r[0] >= 34 && i + r[0] <= 2048 && 33 + r[32] <= r[0] &&
               bytes_.missing(at + i, r[0]).empty() && r[2] == r[9] && r[3] == r[8] &&
               r[4] == r[7] && r[5] == r[6] && r[10] == r[17] && r[11] == r[16] && r[12] == r[15] &&
               r[13] == r[14];
    }

    // The bytes of a folder starting at start to read as empty for the unrescued ones in missed:
    // from the end of the last whole record before them to the next whole record after them, so
    // that the library, which reads zeros as the padding between records, takes up the next
    // record where it starts and not in the middle of one the gap cut.
    ByteRange isoBlank(int64_t start, const ByteRange& missed) const {
        const int64_t blockAt = start + (missed.pos - start) / 2048 * 2048;
        if (missed.end() > blockAt + 2048 || blockAt + 2048 > bytes_.size()) return missed;
        unsigned char block[2048] = {};
        for (int64_t at = 0; at < 2048; at += 512)
            if (bytes_.missing(blockAt + at, 512).empty() &&
                !bytes_.read(blockAt + at, reinterpret_cast<char*>(block + at), 512))
                return missed;
        int64_t from = 0;
        while (from < missed.pos - blockAt && IsoRecord(block, from, blockAt) &&
               from + block[from] <= missed.pos - blockAt)
            from += block[from];
        int64_t to = (missed.end() - blockAt + 1) / 2 * 2;
        while (to < 2048 && !IsoRecord(block, to, blockAt)) to += 2;
        return ByteRange::Between(blockAt + from, blockAt + std::min<int64_t>(to, 2048));
    }

    // Gives the files in lost that the primary tree of an ISO 9660 volume still names (its Rock
    // Ridge names, where it has them) their paths; what it does not name stays unlisted.
    void namedByIsoPrimary(int fs, std::vector<uint64_t>& lost) {
        constexpr int64_t kBlock = 2048;
        unsigned char pvd[2048];
        if (!bytes_.read(16 * kBlock, reinterpret_cast<char*>(pvd), kBlock) || pvd[0] != 1 ||
            Le16(pvd + 128) != kBlock)
            return;
        // Where a file's contents start and their size -> its path. Empty files share places
        // with others and are told apart by nothing: they stay unnamed.
        std::map<std::pair<int64_t, int64_t>, std::string> named;
        std::set<int64_t> seen;
        size_t records = 0;
        std::function<void(int64_t, int64_t, const std::string&, int)> parse =
            [&](int64_t start, int64_t size, const std::string& prefix, int depth) {
                if (depth > kMaxDepth || !seen.insert(start).second) return;
                size = std::min<int64_t>(size, 1 << 24);
                for (int64_t b = 0; b < size; b += kBlock) {
                    unsigned char block[2048] = {};
                    const std::vector<ByteRange> gaps = bytes_.missing(start + b, kBlock);
                    if (gaps.size() == 1 && gaps[0].size == kBlock) continue;
                    // Sector by sector: what the map holds of a damaged block still names files.
                    for (int64_t at = 0; at < kBlock; at += 512)
                        if (bytes_.missing(start + b + at, 512).empty() &&
                            !bytes_.read(start + b + at, reinterpret_cast<char*>(block + at), 512))
                            std::memset(block + at, 0, 512);
                    auto missingIn = [&](int64_t from, int64_t n) {
                        return !bytes_.missing(start + b + from, n).empty();
                    };
                    // A record is told by its fields given twice, in both byte orders: after an
                    // unreadable sector the next one is searched for that way.
                    auto record = [&](int64_t i) {
                        const unsigned char* r = block + i;
                        return r[0] >= 34 && i + r[0] <= kBlock && 33 + r[32] <= r[0] &&
                               !missingIn(i, r[0]) && r[2] == r[9] && r[3] == r[8] &&
                               r[4] == r[7] && r[5] == r[6] && r[10] == r[17] && r[11] == r[16] &&
                               r[12] == r[15] && r[13] == r[14];
                    };
                    for (int64_t i = 0; i + 34 <= kBlock && ++records < 1000000;) {
                        if (missingIn(i, 1) || !record(i)) {
                            if (gaps.empty()) break;
                            i += 2;
                            continue;
                        }
                        const int64_t length = block[i];
                        const unsigned char* r = block + i;
                        i += length;
                        const int64_t nameLength = r[32];
                        if (33 + nameLength > length) continue;
                        if (nameLength == 1 && (r[33] == 0 || r[33] == 1)) continue;  // . and ..
                        std::string name(reinterpret_cast<const char*>(r + 33),
                                         static_cast<size_t>(nameLength));
                        name = name.substr(0, name.find(';'));
                        if (!name.empty() && name.back() == '.') name.pop_back();
                        std::string rock;
                        for (int64_t u = 33 + nameLength + !(nameLength & 1); u + 4 <= length;) {
                            const int64_t n = r[u + 2];
                            if (n < 4 || u + n > length) break;
                            if (r[u] == 'N' && r[u + 1] == 'M' && n > 5)
                                rock.append(reinterpret_cast<const char*>(r + u + 5),
                                            static_cast<size_t>(n - 5));
                            u += n;
                        }
                        const std::string path = prefix + "/" + (rock.empty() ? name : rock);
                        const int64_t at = Le32(r + 2) * kBlock;
                        if (r[25] & 0x02)
                            parse(at, Le32(r + 10), path, depth + 1);
                        else if (Le32(r + 10) > 0)
                            named.emplace(std::make_pair(at, int64_t{Le32(r + 10)}), path);
                    }
                }
            };
        parse(Le32(pvd + 156 + 2) * kBlock, Le32(pvd + 156 + 10), "", 0);
        TSK_FS_INFO* info = fs_[fs];
        for (uint64_t id : lost) {
            TSK_FS_FILE* file = tsk_fs_file_open_meta(info, nullptr, id);
            tsk_error_reset();
            if (!file) continue;
            const Layout layout = locate(info, file);
            auto it = named.end();
            for (const Run& run : layout.runs)
                if (run.fileOff == 0 && run.imageOff >= 0 && file->meta)
                    it = named.find({run.imageOff, file->meta->size});
            // The library keeps each folder of both trees apart: the primary tree's copies are
            // never reached by the walk, and are not nameless folders.
            if (it == named.end() || !file->meta || file->meta->type != TSK_FS_META_TYPE_REG) {
                tsk_fs_file_close(file);
                continue;
            }
            FsEntry e = entryOf(fs, file, id, it->second);
            tsk_fs_file_close(file);
            reached_.insert(id);
            if (!emit(e)) return;
        }
        lost.clear();
    }

    void hide(uint64_t first, uint64_t last) {
        if (first > last) return;
        auto it = hidden_.upper_bound(first);
        if (it != hidden_.begin() && std::prev(it)->second + 1 >= first) {
            --it;
            it->second = std::max(it->second, last);
        } else {
            it = hidden_.emplace(first, last).first;
        }
        // Swallow the runs the grown one now reaches.
        for (auto next = std::next(it); next != hidden_.end() && next->first <= it->second + 1;
             next = hidden_.erase(next))
            it->second = std::max(it->second, next->second);
    }
    // Returns id, or the first id after the run of hidden ones it is in.
    uint64_t pastHidden(uint64_t id) const {
        auto it = hidden_.upper_bound(id);
        if (it == hidden_.begin() || std::prev(it)->second < id) return id;
        return std::prev(it)->second == UINT64_MAX ? UINT64_MAX : std::prev(it)->second + 1;
    }
    bool hidden(uint64_t id) const {
        auto it = hidden_.upper_bound(id);
        return it != hidden_.begin() && std::prev(it)->second >= id;
    }

    // NTFS: a record keeps its own name and its folder's number. The records no folder listing
    // reached (a folder's index unreadable, or a listing the library gave up on) get their paths
    // from them wherever the chain of folders leads to a folder whose path is known; those are
    // given, folders first, and taken out of `lost`.
    void namedByRecords(int fs, std::vector<uint64_t>& lost) {
        TSK_FS_INFO* info = fs_[fs];
        std::map<uint64_t, std::pair<uint64_t, std::string>> own;  // id: its folder, its name
        for (uint64_t id : lost) {
            TSK_FS_FILE* file = tsk_fs_file_open_meta(info, nullptr, id);
            tsk_error_reset();
            if (!file) continue;
            std::string name;
            uint64_t parent = 0;
            if (file->meta)
                for (const TSK_FS_META_NAME_LIST* n = file->meta->name2; n; n = n->next)
                    if (std::strlen(n->name) > name.size()) {
                        name = n->name;
                        parent = n->par_inode;
                    }
            tsk_fs_file_close(file);
            if (!name.empty() && name.find('/') == std::string::npos) own[id] = {parent, name};
        }
        std::vector<std::pair<std::string, uint64_t>> named;
        for (const auto& [id, entry] : own) {
            std::vector<std::string> parts{entry.second};
            uint64_t at = entry.first;
            std::string base;
            bool found = false;
            for (int depth = 0; depth < kMaxDepth; ++depth) {
                if (at == info->root_inum) {
                    found = true;
                    break;
                }
                if (const auto known = folderPaths_.find(at); known != folderPaths_.end()) {
                    base = known->second;
                    found = true;
                    break;
                }
                const auto up = own.find(at);
                if (up == own.end()) break;
                parts.push_back(up->second.second);
                at = up->second.first;
            }
            if (!found) continue;
            std::string path = base;
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += "/" + *it;
            named.emplace_back(path, id);
        }
        std::sort(named.begin(), named.end());
        std::set<uint64_t> given;
        for (const auto& [path, id] : named) {
            if (stop_) return;
            TSK_FS_FILE* file = tsk_fs_file_open_meta(info, nullptr, id);
            tsk_error_reset();
            if (!file) continue;
            FsEntry e = entryOf(fs, file, id, path);
            tsk_fs_file_close(file);
            reached_.insert(id);
            given.insert(id);
            if (e.kind == FsEntryKind::Folder) {
                folderPaths_[id] = path;
                visited_.insert(id);
            }
            if (!emit(e)) return;
        }
        lost.erase(std::remove_if(lost.begin(), lost.end(),
                                  [&](uint64_t id) { return given.count(id) > 0; }),
                   lost.end());
    }

    // FAT: a folder whose own entry was in a lost sector of its parent still holds its "." entry
    // in its first cluster, pointing at itself. Looked for only where a folder is damaged: the
    // allocated clusters that begin so and are no folder walked are given as nameless folders,
    // known by their "." entry's number, so that what they hold keeps its names.
    void fatNamelessFolders(int fs, std::vector<uint64_t>& lost) {
        bool damagedFolder = false;
        for (const FsDamage& d : walkDamage_)
            damagedFolder |= d.fs == fs && d.what.rfind("directory ", 0) == 0;
        if (!damagedFolder) return;
        unsigned char boot[512];
        const int64_t base = found_[fs].offset;
        if (!bytes_.read(base, reinterpret_cast<char*>(boot), 512)) return;
        const FatLayout fat = fatLayout(fs);
        const int64_t sector = Le16(boot + 11), perCluster = boot[13];
        if (sector < 512 || perCluster == 0 || fat.perFat <= 0) return;
        const int64_t sectors = Le16(boot + 19) ? Le16(boot + 19) : Le32(boot + 32);
        const int64_t firstData = Le16(boot + 14) + boot[16] * (fat.perFat / sector);
        const int64_t firstCluster = firstData + (fat.rootBytes + sector - 1) / sector;
        const int64_t clusters = (sectors - firstCluster) / perCluster;
        for (int64_t c = 2; c < clusters + 2 && lost.size() < 100000; ++c) {
            // Free clusters may still hold the folders of deleted ones.
            const int64_t entryAt = fat.first + c * fat.bits / 8;
            unsigned char raw[4] = {};
            if (!bytes_.read(entryAt, reinterpret_cast<char*>(raw), fat.bits == 32 ? 4 : 2))
                continue;
            uint32_t next = fat.bits == 32 ? Le32(raw) & 0x0FFFFFFF : Le16(raw);
            if (fat.bits == 12) next = (c & 1) ? next >> 4 : next & 0xFFF;
            if (next == 0) continue;
            const int64_t at = base + (firstCluster + (c - 2) * perCluster) * sector;
            if (folderStarts_.count(at)) continue;
            unsigned char first[64];
            if (!bytes_.read(at, reinterpret_cast<char*>(first), 64)) continue;
            const uint32_t self = Le16(first + 26) | (fat.bits == 32 ? Le16(first + 20) << 16 : 0);
            const bool dot = std::memcmp(first, ".          ", 11) == 0 && (first[11] & 0x10);
            const bool dotdot = std::memcmp(first + 32, "..         ", 11) == 0;
            if (!dot || !dotdot || self != c) continue;
            const int64_t rel = at - base;
            lost.push_back(static_cast<uint64_t>((rel / sector - firstData) * (sector / 32) + 3));
        }
    }

    // The sectors of the folders that an ISO 9660 volume's path tables name and that are not
    // rescued, as blanks; false when the image holds no such volume or all of them are rescued.
    bool findIsoBlanks() {
        constexpr int64_t kSector = 2048;
        struct Folder {
            int64_t start;
            std::string path;  // as that tree names it
            bool joliet;
        };
        std::vector<Folder> folders;
        for (int64_t at = 16 * kSector; at + kSector <= bytes_.size() && at < 64 * kSector;
             at += kSector) {
            unsigned char vd[2048];
            if (!bytes_.read(at, reinterpret_cast<char*>(vd), kSector) ||
                std::memcmp(vd + 1, "CD001", 5) != 0 || vd[0] == 255)
                break;
            if (vd[0] != 1 && vd[0] != 2) continue;
            const int64_t block = Le16(vd + 128);
            const int64_t tableSize = Le32(vd + 132), tableAt = Le32(vd + 140) * block;
            if (block < 512 || tableSize <= 0 || tableSize > (1 << 24)) continue;
            std::vector<unsigned char> table(static_cast<size_t>(tableSize));
            if (!bytes_.read(tableAt, reinterpret_cast<char*>(table.data()), tableSize)) continue;
            const bool joliet = vd[0] == 2;
            std::vector<std::string> paths;  // of the table's entries, numbered from 1
            for (int64_t i = 0; i + 8 <= tableSize;) {
                const int64_t nameLength = table[i];
                if (nameLength == 0 || i + 8 + nameLength > tableSize) break;
                const size_t parent = Le16(&table[i + 6]);
                std::string name;
                for (int64_t k = 0; k < nameLength; k += joliet ? 2 : 1) {
                    const unsigned char c = table[i + 8 + k + (joliet ? 1 : 0)];
                    if (c != 0) name += static_cast<char>(c < 0x80 ? c : '?');
                }
                const std::string& above =
                    parent >= 1 && parent <= paths.size() ? paths[parent - 1] : std::string();
                paths.push_back(paths.empty() ? "" : above + "/" + name);
                folders.push_back({Le32(&table[i + 2]) * block,
                                   paths.back().empty() ? "/" : paths.back(), joliet});
                i += 8 + nameLength + (nameLength & 1);
            }
        }
        for (const Folder& f : folders) {
            const int64_t start = f.start;
            if (start <= 0 || start >= bytes_.size()) continue;
            // The folder's size is in its own first record; where that is not rescued, its
            // first block is all that is known of it.
            int64_t size = kSector;
            unsigned char self[14];
            if (bytes_.read(start, reinterpret_cast<char*>(self), sizeof self) && self[0] >= 34)
                size = std::max<int64_t>(kSector, Le32(self + 10));
            size = std::min<int64_t>({size, 1 << 24, bytes_.size() - start});
            for (const ByteRange& missed : bytes_.missing(start, size)) {
                const ByteRange gap = isoBlank(start, missed);
                blanks_.push_back(gap);
                isoBlankFolders_.push_back(
                    {-1, "directory " + f.path + (f.joliet ? " (Joliet tree)" : " (primary tree)"),
                     missed, "its entries there"});
            }
        }
        return !blanks_.empty();
    }

    struct ExtGroup {
        uint32_t index;
        uint64_t bitmap;
        uint32_t used;
        bool uninit;
    };

    RescuedBytes& bytes_;
    ExternalImage* img_;
    TSK_VS_INFO* vs_ = nullptr;
    std::vector<TSK_FS_INFO*> fs_;
    std::vector<FsFound> found_;
    std::vector<ByteRange> tableAreas_;
    std::vector<FsDamage> openDamage_, walkDamage_;
    std::vector<std::pair<uint64_t, std::unique_ptr<Layout>>> layouts_;  // of each file system
    const std::function<bool(const FsEntry&)>* walking_ = nullptr;
    bool stop_ = false;
    bool collectFolders_ = false;
    uint64_t underNameless_ = 0;  // the nameless folder being walked
    std::vector<ByteRange> folderAreas_;
    std::set<uint64_t> reached_, visited_;  // of the file system being walked
    std::set<int64_t> listedAt_;            // where the folders listed so far start
    // The inodes whose records lie in areas not rescued, as runs first -> last: a crafted count
    // of groups or inodes would make billions of them.
    std::map<uint64_t, uint64_t> hidden_;
    std::vector<ExtGroup> extGroups_;
    std::vector<ByteRange> extAreas_;  // descriptors, bitmaps and inode tables of each group
    std::vector<Mirror> mirrors_;
    std::vector<ByteRange> blanks_;
    std::vector<FsDamage> isoBlankFolders_;        // the folder each blank lies in
    std::map<uint64_t, std::string> folderPaths_;  // of the folders walked with their paths
    std::set<int64_t> folderStarts_;               // image offsets of the folders walked
    uint32_t extFirstInode_ = 11, extPerGroup_ = 0;
};

}  // namespace

std::unique_ptr<FsReader> TskReaderFactory::open(RescuedBytes& image, std::string* why) {
    auto* img = static_cast<ExternalImage*>(std::calloc(1, sizeof(ExternalImage)));
    if (!img) {
        if (why) *why = "out of memory";
        return nullptr;
    }
    img->bytes = &image;
    if (!tsk_img_open_external(img, image.size(), 512, ReadRescued, CloseNothing, StatNothing)) {
        std::free(img);
        tsk_error_reset();
        if (why) *why = "the image cannot be read";
        return nullptr;
    }
    auto reader = std::make_unique<TskReader>(image, img);
    if (!reader->open(why)) return nullptr;
    return reader;
}

}  // namespace velmora
