// The reader over The Sleuth Kit on small images made by the system's tools, with hand-made maps
// marking chosen sectors: what each kind of damage costs, and that no byte the map does not hold
// as rescued is ever trusted.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "DiskFileSystem.h"
#include "FsFiles.h"
#include "FsImages.h"
#include "TempDir.h"
#include "TreeFiles.h"
#include "TskReader.h"

using namespace velmora;
using namespace velmora::test;

namespace {

constexpr int64_t kSector = 512;

int64_t SectorOf(int64_t pos) {
    return pos / kSector * kSector;
}

// An image opened with a map made from areas, and its reader.
struct Opened {
    DiskFileSystem files;
    std::unique_ptr<OpenedImage> image;
    std::unique_ptr<FsReader> reader;
    std::string why;
    std::map<std::string, FsEntry> byPath;
    std::vector<FsEntry> nameless;

    Opened(const std::string& path, const std::vector<MapArea>& areas, char rest = '+') {
        const std::string bytes = ReadFileBytes(path);
        EXPECT_TRUE(WriteFileBytes(path + ".map",
                                   MapText(static_cast<int64_t>(bytes.size()), areas, rest)));
        image = OpenImageWithMap(path, path + ".map", files);
        reader = TskReaderFactory().open(*image->bytes, &why);
        if (!reader) return;
        reader->walk([&](const FsEntry& e) {
            if (e.path.empty())
                nameless.push_back(e);
            else
                byPath[(e.fs ? std::to_string(e.fs) + ":" : "") +
                       (e.underNameless ? "<" + std::to_string(e.underNameless) + ">" : "") +
                       e.path] = e;
            return true;
        });
    }

    std::set<std::string> hitPaths() const {
        std::set<std::string> out;
        for (const auto& [path, e] : byPath)
            if (e.hit()) out.insert(path);
        return out;
    }

    std::string contents(const FsEntry& e, unsigned char fill) {
        std::string out(static_cast<size_t>(e.size), '\0');
        EXPECT_TRUE(reader->readContents(e, 0, out.data(), e.size, fill)) << e.path;
        return out;
    }
};

// A tree with files big enough to be found on an image by their bytes.
std::vector<TreeFile> Tree() {
    std::vector<TreeFile> t;
    for (int i = 0; i < 40; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "docs/document-number-%02d-with-a-long-name.txt", i);
        t.push_back({name, PatternBytes(2048 + 512 * (i % 5), 100 + i)});
    }
    t.push_back({"big.bin", PatternBytes(200 * 1024, 7)});
    t.push_back({"sub/deeper/c.bin", PatternBytes(5000, 8)});
    t.push_back({"a.txt", "hello\n"});
    t.push_back({"empty/", ""});
    return t;
}

class Ext4Reader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeTree(dir.file("tree"), Tree()));
        ::symlink("a.txt", dir.file("tree/link").c_str());
        const std::string failed = MakeExt4(image(), dir.file("tree"), 4 << 20);
        if (!failed.empty()) GTEST_SKIP() << failed;
        bytes = ReadFileBytes(image());
    }
    std::string image() const { return dir.file("ext4.img"); }
    // Returns where the byte at offset of the tree's file lies on the image.
    int64_t placeOf(const std::string& path, int64_t offset) {
        for (const TreeFile& f : Tree())
            if (f.path == path) return FindUnique(bytes, f.bytes.substr(offset, 512));
        return -1;
    }
    // Returns the inode table sector of path, as debugfs places its inode.
    int64_t inodeSector(const std::string& path) {
        const std::string out = dir.file("imap.txt");
        const std::string command = "PATH=$PATH:/sbin:/usr/sbin debugfs -R 'imap /" + path + "' " +
                                    image() + " > " + out + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) return -1;
        long long block = -1;
        unsigned offset = 0;
        const std::string text = ReadFileBytes(out);
        const size_t at = text.find("located at block ");
        if (at == std::string::npos ||
            std::sscanf(text.c_str() + at, "located at block %lld, offset 0x%x", &block, &offset) !=
                2)
            return -1;
        return SectorOf(block * 1024 + offset);
    }

    TempDir dir;
    std::string bytes;
};

TEST_F(Ext4Reader, AWholeMapHitsNothingAndGivesEveryFileAsItWas) {
    Opened o(image(), {});
    ASSERT_TRUE(o.reader) << o.why;
    ASSERT_EQ(o.reader->fileSystems().size(), 1u);
    EXPECT_EQ(o.reader->fileSystems()[0].type, "ext4");
    EXPECT_EQ(o.reader->fileSystems()[0].offset, 0);
    EXPECT_TRUE(o.hitPaths().empty());
    EXPECT_TRUE(o.nameless.empty());
    EXPECT_TRUE(o.reader->damage().empty());
    for (const TreeFile& f : Tree()) {
        if (f.path.back() == '/') {
            ASSERT_TRUE(o.byPath.count("/" + f.path.substr(0, f.path.size() - 1))) << f.path;
            continue;
        }
        ASSERT_TRUE(o.byPath.count("/" + f.path)) << f.path;
        const FsEntry& e = o.byPath["/" + f.path];
        EXPECT_EQ(e.kind, FsEntryKind::File);
        EXPECT_EQ(e.mode, 0644u) << f.path;
        EXPECT_EQ(o.contents(e, 0xAA), f.bytes) << f.path;
    }
    EXPECT_EQ(o.byPath["/link"].kind, FsEntryKind::Link);
    EXPECT_EQ(o.byPath["/link"].linkText, "a.txt");
    EXPECT_EQ(o.byPath["/sub/deeper"].kind, FsEntryKind::Folder);
}

TEST_F(Ext4Reader, ABadDataSectorHitsItsFileThereAndIsReadAsTheFill) {
    const int64_t at = placeOf("big.bin", 50 * 1024 + 512);
    ASSERT_GE(at, 0);
    Opened o(image(), {{at, kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    EXPECT_EQ(o.hitPaths(), std::set<std::string>{"/big.bin"});
    const FsEntry& e = o.byPath["/big.bin"];
    ASSERT_EQ(e.unreadable.size(), 1u);
    EXPECT_EQ(e.unreadable[0], (ByteRange{50 * 1024 + 512, kSector}));
    EXPECT_EQ(e.untried, 0);
    std::string want = Tree()[40].bytes;
    want.replace(50 * 1024 + 512, kSector, kSector, '\xAA');
    EXPECT_EQ(o.contents(e, 0xAA), want);
}

TEST_F(Ext4Reader, AnAreaAcrossTwoFilesHitsBothInTheirOwnBytes) {
    // Two neighbours on the image: the end of one and the start of the next.
    const std::string a = "docs/document-number-04-with-a-long-name.txt";  // 4096 bytes
    const std::string b = "docs/document-number-05-with-a-long-name.txt";
    const int64_t aEnd = placeOf(a, 4096 - 512), bStart = placeOf(b, 0);
    ASSERT_GE(aEnd, 0);
    if (bStart != aEnd + 512) GTEST_SKIP() << "mkfs placed the two files apart";
    Opened o(image(), {{aEnd, 2 * kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    EXPECT_EQ(o.hitPaths(), (std::set<std::string>{"/" + a, "/" + b}));
    EXPECT_EQ(o.byPath["/" + a].unreadable, (std::vector<ByteRange>{{4096 - 512, 512}}));
    EXPECT_EQ(o.byPath["/" + b].unreadable, (std::vector<ByteRange>{{0, 512}}));
}

TEST_F(Ext4Reader, ABadInodeTableSectorCostsOnlyTheInodesInIt) {
    // The library reads the image in 64 KiB windows: a window that meets the bad sector must
    // not take the inodes around it down with it.
    const std::string victim = "docs/document-number-10-with-a-long-name.txt";
    const int64_t sector = inodeSector(victim);
    if (sector < 0) GTEST_SKIP() << "debugfs could not place the inode";
    Opened o(image(), {{sector, kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    std::set<std::string> lost;
    for (const auto& [path, e] : o.byPath)
        if (e.recordLost) lost.insert(path);
    // 256-byte inodes: two to a sector, the victim's and its neighbour's.
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_TRUE(lost.count("/" + victim));
    EXPECT_EQ(o.hitPaths(), lost);
    for (const TreeFile& f : Tree()) {
        if (f.path.back() == '/' || lost.count("/" + f.path)) continue;
        EXPECT_EQ(o.contents(o.byPath["/" + f.path], 0), f.bytes) << f.path;
    }
    const std::vector<FsDamage> damage = o.reader->damage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].what, "inode table");
    EXPECT_EQ(damage[0].bytes, (ByteRange{sector, kSector}));
    std::set<uint64_t> ids;
    for (const std::string& path : lost) ids.insert(o.byPath[path].id);
    const uint64_t first = *ids.begin();
    EXPECT_EQ(*ids.rbegin(), first + 1);
    EXPECT_EQ(damage[0].hides, "inodes " + std::to_string(first) + "-" + std::to_string(first + 1));
}

TEST_F(Ext4Reader, ABadDirectorySectorKeepsTheEntriesOfItsOtherSectors) {
    // The folder's names, each an entry on the image; one sector of them unreadable.
    const int64_t named = FindUnique(bytes, "document-number-20-with-a-long-name.txt");
    ASSERT_GE(named, 0);
    const int64_t bad = SectorOf(named);
    Opened o(image(), {{bad, kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    std::set<std::string> lostNames;
    for (int i = 0; i < 40; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "document-number-%02d-with-a-long-name.txt", i);
        const int64_t at = FindUnique(bytes, name);
        ASSERT_GE(at, 0) << name;
        // The entry's 8-byte head and its name.
        const ByteRange entry{at - 8, 8 + 39};
        const bool lost = entry.overlaps({bad, kSector});
        EXPECT_EQ(o.byPath.count(std::string("/docs/") + name), lost ? 0u : 1u) << name;
        if (lost) lostNames.insert(name);
    }
    ASSERT_FALSE(lostNames.empty());
    // The files whose names were in the bad sector are still there, by their inode.
    EXPECT_EQ(o.nameless.size(), lostNames.size());
    for (const FsEntry& e : o.nameless) {
        EXPECT_TRUE(e.hit());
        EXPECT_EQ(e.kind, FsEntryKind::File);
    }
    bool told = false;
    for (const FsDamage& d : o.reader->damage())
        told |= d.what == "directory /docs" && d.bytes == ByteRange{bad, kSector};
    EXPECT_TRUE(told);
}

TEST_F(Ext4Reader, AnUntriedHalfIsNeverTrustedAndTheFullMapGivesTheTruth) {
    // The start rescued, as metadata comes first; then every other 64 KiB not tried: about
    // half the image, over folders and files alike.
    std::vector<MapArea> stripes;
    for (int64_t at = 512 * 1024 + 65536; at < static_cast<int64_t>(bytes.size()); at += 2 * 65536)
        stripes.push_back({at, 65536, '?'});
    std::set<std::string> halfHits;
    {
        Opened o(image(), stripes);
        ASSERT_TRUE(o.reader) << o.why;
        halfHits = o.hitPaths();
        int64_t untried = 0;
        for (const auto& [path, e] : o.byPath) {
            untried += e.untried;
            EXPECT_EQ(e.untried, e.unreadableBytes()) << path;
            // What the map does not hold reads as the fill, never as zeros or the image's bytes.
            if (e.kind == FsEntryKind::File && !e.unreadable.empty()) {
                const std::string got = o.contents(e, 0x5A);
                for (const ByteRange& r : e.unreadable)
                    EXPECT_EQ(got.substr(r.pos, r.size), std::string(r.size, '\x5A')) << path;
            }
        }
        EXPECT_GT(untried, 0);
    }
    // big.bin's 200 KiB cross a stripe whatever its place.
    EXPECT_TRUE(halfHits.count("/big.bin"));
    Opened full(image(), {});
    ASSERT_TRUE(full.reader);
    EXPECT_TRUE(full.hitPaths().empty());
    EXPECT_GT(halfHits.size(), full.hitPaths().size());
}

TEST_F(Ext4Reader, PartitionTablesPlaceTheFileSystem) {
    if (!HaveTool("sfdisk")) GTEST_SKIP() << "no sfdisk";
    for (const std::string label : {"dos", "gpt"}) {
        SCOPED_TRACE(label);
        const std::string disk = dir.file(label + ".img");
        std::string whole(8 << 20, '\0');
        ASSERT_TRUE(WriteFileBytes(disk, whole));
        const std::string command = "echo 'label: " + label + "\nstart=2048, size=8192, type=" +
                                    (label == "dos" ? "83" : "L") + "' | sfdisk -q " + disk +
                                    " >/dev/null 2>&1";
        ASSERT_EQ(std::system(("PATH=$PATH:/sbin:/usr/sbin " + command).c_str()), 0);
        whole = ReadFileBytes(disk);
        whole.replace(1 << 20, bytes.size(), bytes);
        ASSERT_TRUE(WriteFileBytes(disk, whole));
        const int64_t at = placeOf("big.bin", 0);
        Opened o(disk, {{(1 << 20) + at, kSector, '-'}});
        ASSERT_TRUE(o.reader) << o.why;
        ASSERT_EQ(o.reader->fileSystems().size(), 1u);
        EXPECT_EQ(o.reader->fileSystems()[0].offset, 1 << 20);
        EXPECT_EQ(o.reader->fileSystems()[0].partition,
                  (label == "dos" ? "DOS" : "GPT") + std::string(" partition 1"));
        EXPECT_EQ(o.hitPaths(), std::set<std::string>{"/big.bin"});
        // The table's own sectors are structure, ahead of the file system's.
        const std::vector<ByteRange> areas = o.reader->structureAreas();
        ASSERT_FALSE(areas.empty());
        EXPECT_EQ(areas[0].pos, 0);
    }
}

TEST_F(Ext4Reader, StructureAndUsedAreasAreSortedAndDisjointAndHoldWhatTheyName) {
    Opened o(image(), {});
    ASSERT_TRUE(o.reader);
    const std::vector<ByteRange> structure = o.reader->structureAreas();
    const std::vector<ByteRange> used = o.reader->usedAreas();
    for (const auto* list : {&structure, &used}) {
        ASSERT_FALSE(list->empty());
        for (size_t i = 1; i < list->size(); ++i) EXPECT_GT((*list)[i].pos, (*list)[i - 1].end());
    }
    auto holds = [](const std::vector<ByteRange>& list, int64_t pos) {
        for (const ByteRange& r : list)
            if (r.contains(pos)) return true;
        return false;
    };
    EXPECT_TRUE(holds(structure, 1024));                                     // the superblock
    EXPECT_TRUE(holds(structure, inodeSector("a.txt")));                     // an inode table
    EXPECT_TRUE(holds(structure, FindUnique(bytes, "document-number-07")));  // a folder's names
    EXPECT_TRUE(holds(used, placeOf("big.bin", 100 * 1024)));
    EXPECT_FALSE(holds(used, static_cast<int64_t>(bytes.size()) - 1));  // free at the end
}

TEST_F(Ext4Reader, AFolderLinkedBackIntoItsOwnTreeIsWalkedOnce) {
    const std::string command =
        "PATH=$PATH:/sbin:/usr/sbin debugfs -w -R 'ln /sub /sub/deeper/back' " + image() +
        " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "debugfs could not link";
    Opened o(image(), {});
    ASSERT_TRUE(o.reader) << o.why;
    ASSERT_TRUE(o.byPath.count("/sub/deeper/back"));
    EXPECT_EQ(o.byPath["/sub/deeper/back"].kind, FsEntryKind::Folder);
    EXPECT_FALSE(o.byPath.count("/sub/deeper/back/deeper"));
    EXPECT_EQ(o.byPath.size(), Tree().size() + 7);  // root, its folders, link, lost+found, back
}

TEST(ReaderOpen, SaysInOneLineWhyNothingCanBeRead) {
    TempDir dir;
    const std::string noise = dir.file("noise.img");
    ASSERT_TRUE(WriteFileBytes(noise, PatternBytes(1 << 20, 3)));
    struct Case {
        const char* name;
        char rest;
        const char* why;
    } cases[] = {
        {"a rescued image holding no file system", '+',
         "no file system or partition table found on the image"},
        {"nothing rescued yet", '?', "nothing of the image's start is rescued yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(noise, {}, c.rest);
        EXPECT_FALSE(o.reader);
        EXPECT_EQ(o.why, c.why);
    }
}

// A FAT image: long names, and a folder whose sectors are read one by one where one is bad.
TEST(FatReader, ABadFolderSectorKeepsTheLongNamesOfItsOtherSectors) {
    TempDir dir;
    std::vector<TreeFile> tree;
    for (int i = 0; i < 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "docs/file-%02d-long-name.txt", i);
        tree.push_back({name, PatternBytes(1500 + 100 * i, 300 + i)});
    }
    ASSERT_TRUE(MakeTree(dir.file("tree"), tree));
    const std::string image = dir.file("fat.img");
    const std::string failed = MakeVfat(image, dir.file("tree"), 8 << 20);
    if (!failed.empty()) GTEST_SKIP() << failed;
    const std::string bytes = ReadFileBytes(image);
    // A piece of the long name as its entry holds it (UTF-16, characters 6 to 11).
    auto wide = [](const std::string& s) {
        std::string out;
        for (char c : s) out += std::string{c, '\0'};
        return out;
    };
    const int64_t named = FindUnique(bytes, wide("10-lon"));
    ASSERT_GE(named, 0);
    const int64_t bad = SectorOf(named);
    const int64_t data = FindUnique(bytes, tree[3].bytes.substr(512, 512));
    ASSERT_GE(data, 0);
    Opened o(image, {{data, kSector, '-'}, {bad, kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    EXPECT_EQ(o.reader->fileSystems()[0].type.substr(0, 3), "FAT");
    EXPECT_FALSE(o.byPath.count("/docs/file-10-long-name.txt"));
    // Entries on both sides of the bad sector keep their long names and their bytes.
    for (int i : {0, 29}) {
        const std::string path = "/" + tree[i].path;
        ASSERT_TRUE(o.byPath.count(path)) << path;
        EXPECT_EQ(o.contents(o.byPath[path], 0), tree[i].bytes) << path;
    }
    int listed = 0;
    for (const TreeFile& f : tree) listed += static_cast<int>(o.byPath.count("/" + f.path));
    EXPECT_GE(listed, 30 - 16);
    EXPECT_LT(listed, 30);
    const FsEntry& hit = o.byPath["/" + tree[3].path];
    EXPECT_EQ(hit.unreadable, (std::vector<ByteRange>{{512, 512}}));
    bool told = false;
    for (const FsDamage& d : o.reader->damage()) told |= d.what == "directory /docs";
    EXPECT_TRUE(told);
}

// The other file systems through the library's own listing: a bad data sector hits its file.
TEST(OtherReaders, ABadDataSectorHitsItsFileOnIsoAndNtfs) {
    std::vector<TreeFile> tree = {{"one.bin", PatternBytes(40000, 11)},
                                  {"two.bin", PatternBytes(30000, 12)},
                                  {"small.txt", "little\n"}};
    struct Case {
        const char* type;
        const char* tool;
    } cases[] = {{"ISO9660", "genisoimage"}, {"NTFS", "mkntfs"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        if (!HaveTool(c.tool) || (std::string(c.type) == "NTFS" && !HaveTool("ntfscp"))) {
            std::printf("skipped %s: no %s\n", c.type, c.tool);
            continue;
        }
        TempDir dir;
        ASSERT_TRUE(MakeTree(dir.file("tree"), tree));
        const std::string image = dir.file("fs.img");
        const std::string failed = std::string(c.type) == "NTFS"
                                       ? MakeNtfs(image, dir.file("tree"), 8 << 20)
                                       : MakeIso(image, dir.file("tree"));
        ASSERT_EQ(failed, "");
        const std::string bytes = ReadFileBytes(image);
        const int64_t at = FindUnique(bytes, tree[0].bytes.substr(4096, 512));
        ASSERT_GE(at, 0);
        Opened o(image, {{at, kSector, '-'}});
        ASSERT_TRUE(o.reader) << o.why;
        EXPECT_EQ(o.reader->fileSystems()[0].type, c.type);
        EXPECT_EQ(o.hitPaths(), std::set<std::string>{"/one.bin"});
        EXPECT_EQ(o.byPath["/one.bin"].unreadable, (std::vector<ByteRange>{{4096, 512}}));
        // The planner's areas: the file's bytes are used space, the start is structure.
        bool used = false, structure = false;
        for (const ByteRange& r : o.reader->usedAreas()) used |= r.contains(at);
        for (const ByteRange& r : o.reader->structureAreas())
            structure |= r.contains(0) || r.contains(32768);
        EXPECT_TRUE(used);
        EXPECT_TRUE(structure);
        for (const TreeFile& f : tree) {
            ASSERT_TRUE(o.byPath.count("/" + f.path)) << f.path;
            std::string want = f.bytes;
            if (f.path == "one.bin") want.replace(4096, 512, 512, '\x11');
            EXPECT_EQ(o.contents(o.byPath["/" + f.path], 0x11), want) << f.path;
        }
    }
}

}  // namespace

namespace {

// The first FAT's sectors, from the boot sector: [first, first + perFat), its copy right after.
struct FatPlace {
    int64_t first = 0, perFat = 0;
};
FatPlace FatOf(const std::string& bytes) {
    auto le16 = [&](int at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                           << 8;
    };
    return {int64_t{le16(14)} * le16(11), int64_t{le16(22)} * le16(11)};
}

TEST(FatReader, ALostFatSectorIsReadFromItsCopyAndSaidWhenBothAreLost) {
    TempDir dir;
    const std::vector<TreeFile> tree = {{"a.bin", PatternBytes(20000, 41)},
                                        {"b.bin", PatternBytes(30000, 42)}};
    ASSERT_TRUE(MakeTree(dir.file("tree"), tree));
    const std::string image = dir.file("fat.img");
    const std::string failed = MakeVfat(image, dir.file("tree"), 8 << 20);
    if (!failed.empty()) GTEST_SKIP() << failed;
    const FatPlace fat = FatOf(ReadFileBytes(image));
    ASSERT_GT(fat.perFat, 0);
    {
        Opened o(image, {});
        ASSERT_TRUE(o.reader) << o.why;
        bool first = false, copy = false;
        for (const ByteRange& r : o.reader->structureAreas()) {
            first |= r.contains(fat.first);
            copy |= r.contains(fat.first + fat.perFat);
        }
        EXPECT_TRUE(first && copy);
    }
    {
        SCOPED_TRACE("the copy rescued");
        Opened o(image, {{fat.first, kSector, '-'}});
        ASSERT_TRUE(o.reader) << o.why;
        EXPECT_TRUE(o.hitPaths().empty());
        EXPECT_TRUE(o.reader->damage().empty());
        for (const TreeFile& f : tree) EXPECT_EQ(o.contents(o.byPath["/" + f.path], 0), f.bytes);
    }
    {
        SCOPED_TRACE("both lost");
        Opened o(image, {{fat.first, kSector, '-'}, {fat.first + fat.perFat, kSector, '-'}});
        ASSERT_TRUE(o.reader) << o.why;
        const std::vector<FsDamage> damage = o.reader->damage();
        ASSERT_EQ(damage.size(), 1u);
        EXPECT_EQ(damage[0].what, "FAT");
        EXPECT_EQ(damage[0].bytes, (ByteRange{fat.first, kSector}));
        // FAT12: 512 bytes hold the entries of clusters 0 to 341, where both files lie.
        EXPECT_EQ(damage[0].hides, "the cluster chains through clusters 0-341");
        EXPECT_EQ(o.hitPaths(), (std::set<std::string>{"/a.bin", "/b.bin"}));
        for (const TreeFile& f : tree) {
            const FsEntry& e = o.byPath["/" + f.path];
            EXPECT_EQ(e.unreadableBytes(), e.size) << f.path;
            EXPECT_EQ(o.contents(e, 0x77), std::string(e.size, '\x77')) << f.path;
        }
    }
}

TEST(NtfsReader, ALostMftSectorCostsItsRecordAndTheOthersKeepTheirNames) {
    if (!HaveTool("mkntfs") || !HaveTool("ntfscp")) GTEST_SKIP() << "no mkntfs or ntfscp";
    TempDir dir;
    const std::vector<TreeFile> tree = {{"first.bin", PatternBytes(9000, 51)},
                                        {"second.txt", "second\n"},
                                        {"third.bin", PatternBytes(7000, 53)}};
    ASSERT_TRUE(MakeTree(dir.file("tree"), tree));
    const std::string image = dir.file("ntfs.img");
    ASSERT_EQ(MakeNtfs(image, dir.file("tree"), 8 << 20), "");
    const std::string bytes = ReadFileBytes(image);
    // The record that names first.bin (its $FILE_NAME, UTF-16), apart from the folder's index.
    std::string wide;
    for (char c : std::string("first.bin")) wide += std::string{c, '\0'};
    const int64_t mft = 4096 * static_cast<int64_t>(static_cast<unsigned char>(bytes[0x30]) |
                                                    static_cast<unsigned char>(bytes[0x31]) << 8);
    ASSERT_EQ(bytes.substr(11, 2), std::string("\x00\x02", 2));  // 512-byte sectors
    int64_t record = -1;
    for (int64_t r = 24; r < 128 && record < 0; ++r) {
        const std::string one = bytes.substr(mft + r * 1024, 1024);
        if (one.rfind("FILE", 0) == 0 && one.find(wide) != std::string::npos) record = r;
    }
    if (bytes[13] != 8 || record < 0) GTEST_SKIP() << "mkntfs laid the MFT out otherwise";
    Opened o(image, {{mft + record * 1024, kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    const std::vector<FsDamage> damage = o.reader->damage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].what, "MFT");
    EXPECT_EQ(damage[0].hides, "MFT record " + std::to_string(record));
    EXPECT_FALSE(o.byPath.count("/first.bin") && !o.byPath["/first.bin"].recordLost);
    for (const char* kept : {"/second.txt", "/third.bin"}) {
        ASSERT_TRUE(o.byPath.count(kept)) << kept;
        EXPECT_FALSE(o.byPath[kept].hit()) << kept;
    }
    EXPECT_EQ(o.contents(o.byPath["/third.bin"], 0), tree[2].bytes);
}

}  // namespace

namespace {

TEST(FatReader, AFolderWhoseEntryIsLostKeepsTheNamesOfWhatItHolds) {
    TempDir dir;
    std::vector<TreeFile> tree;
    for (int i = 0; i < 12; ++i)
        tree.push_back(
            {"docs/file-" + std::to_string(i) + "-long-name.txt", PatternBytes(1000, 400 + i)});
    for (int i = 1; i <= 3; ++i)
        tree.push_back(
            {"docs/subfolder/inner-" + std::to_string(i) + ".bin", PatternBytes(3000, 500 + i)});
    ASSERT_TRUE(MakeTree(dir.file("tree"), tree));
    const std::string image = dir.file("fat.img");
    const std::string failed = MakeVfat(image, dir.file("tree"), 8 << 20);
    if (!failed.empty()) GTEST_SKIP() << failed;
    // The short entry of subfolder/ in docs/ ("SUBFOL~1"): its sector lost.
    const int64_t entry = FindUnique(ReadFileBytes(image), "SUBFOL~1");
    ASSERT_GE(entry, 0);
    Opened o(image, {{SectorOf(entry), kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    EXPECT_FALSE(o.byPath.count("/docs/subfolder"));
    ASSERT_EQ(o.nameless.size(), 1u);
    EXPECT_EQ(o.nameless[0].kind, FsEntryKind::Folder);
    const std::string under = "<" + std::to_string(o.nameless[0].id) + ">";
    for (int i = 1; i <= 3; ++i) {
        const std::string path = under + "/inner-" + std::to_string(i) + ".bin";
        ASSERT_TRUE(o.byPath.count(path)) << path;
        EXPECT_EQ(o.contents(o.byPath[path], 0), tree[11 + i].bytes) << path;
    }
}

}  // namespace

// A link whose text is too long for its inode keeps it in a block: read from there, and only
// where the map holds it (the library's own read gives zeros for a block it cannot read).
TEST(Ext4Links, ALongLinkTextIsReadFromItsBlockAndNeverTrustedWhereNotRescued) {
    TempDir dir;
    const std::string text = "../../" + std::string(150, 'x') + "/../../a.txt";
    ASSERT_TRUE(MakeTree(dir.file("tree"), {{"a.txt", "hello\n"}, {"deep/er/", ""}}));
    ASSERT_EQ(::symlink(text.c_str(), dir.file("tree/deep/er/long").c_str()), 0);
    const std::string image = dir.file("ext4.img");
    if (const std::string failed = MakeExt4(image, dir.file("tree"), 4 << 20); !failed.empty())
        GTEST_SKIP() << failed;
    {
        Opened o(image, {});
        ASSERT_TRUE(o.reader) << o.why;
        const FsEntry& e = o.byPath["/deep/er/long"];
        EXPECT_EQ(e.kind, FsEntryKind::Link);
        EXPECT_EQ(e.linkText, text);
        EXPECT_FALSE(e.hit());
    }
    const int64_t at = FindUnique(ReadFileBytes(image), text);
    ASSERT_GE(at, 0);
    Opened o(image, {{SectorOf(at), kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    const FsEntry& e = o.byPath["/deep/er/long"];
    EXPECT_EQ(e.linkText, "");
    EXPECT_TRUE(e.hit());
    EXPECT_EQ(e.unreadable, (std::vector<ByteRange>{{0, static_cast<int64_t>(text.size())}}));
}

namespace {

std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

// An ISO 9660 volume keeps each folder twice, in the primary tree (with Rock Ridge's names) and
// in the Joliet tree. The library reads every folder as it opens the volume: one unreadable
// sector in either tree must cost only that folder's entries there, told as damage, while the
// other tree still names the files.
TEST(IsoReader, AnUnreadableFolderSectorInEitherTreeKeepsTheVolumeAndItsFiles) {
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
    TempDir dir;
    std::vector<TreeFile> tree = {{"top.txt", "at the top\n"}};
    for (int i = 0; i < 24; ++i)
        tree.push_back({"folder/entry-number-" + std::to_string(i) + ".bin",
                        i == 23 ? "" : PatternBytes(3000 + 700 * i, 60 + i)});
    ASSERT_TRUE(MakeTree(dir.file("tree"), tree));
    const std::string image = dir.file("fs.iso");
    ASSERT_EQ(MakeIso(image, dir.file("tree")), "");
    const std::string bytes = ReadFileBytes(image);
    struct Case {
        const char* tree;
        std::string name;  // as that tree's record of the folder's entry keeps it
    } cases[] = {{"primary", "entry-number-3.bin"},  // Rock Ridge's name, in ASCII
                 {"Joliet", Utf16("entry-number-3.bin", true)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        const int64_t at = FindUnique(bytes, c.name);
        ASSERT_GE(at, 0);
        Opened o(image, {{SectorOf(at), kSector, '-'}});
        ASSERT_TRUE(o.reader) << o.why;
        ASSERT_EQ(o.reader->fileSystems().size(), 1u);
        EXPECT_EQ(o.reader->fileSystems()[0].type, "ISO9660");
        bool told = false;
        for (const FsDamage& d : o.reader->damage())
            told |= d.what.rfind("directory ", 0) == 0 && d.bytes.contains(SectorOf(at));
        EXPECT_TRUE(told);
        // Files hold no byte of the bad sector: none is hit, each listed is read whole, and
        // each is named where the listed tree (Joliet) still holds its entry; the primary tree
        // names some of the others (those the library keeps a record of).
        EXPECT_EQ(o.hitPaths(), std::set<std::string>{});
        EXPECT_EQ(o.nameless.size(), 0u);
        int namedByPrimary = 0;
        for (const TreeFile& f : tree) {
            const std::string name = f.path.substr(f.path.rfind('/') + 1);
            if (std::string(c.tree) == "Joliet" &&
                SectorOf(FindUnique(bytes, Utf16(name, true))) == SectorOf(at)) {
                if (o.byPath.count("/" + f.path))
                    ++namedByPrimary;
                else
                    continue;
            }
            ASSERT_TRUE(o.byPath.count("/" + f.path)) << f.path;
            EXPECT_EQ(o.contents(o.byPath["/" + f.path], 0), f.bytes) << f.path;
        }
        EXPECT_TRUE(o.byPath.count("/top.txt"));
        if (std::string(c.tree) == "Joliet") {
            EXPECT_GT(namedByPrimary, 0);
        }
    }
    // Both trees' copies of the folder hit, in sectors that hold different entries: a name the
    // listed (Joliet) copy still holds is given, also after its lost sector in the same block,
    // one the primary copy alone holds may be, always with the file's own bytes (an empty file
    // shares its place with others), and a name both lost is not given.
    const int64_t primaryBad = SectorOf(FindUnique(bytes, "entry-number-1.bin"));
    const int64_t jolietBad = SectorOf(FindUnique(bytes, Utf16("entry-number-4.bin", true)));
    Opened o(image, {{primaryBad, kSector, '-'}, {jolietBad, kSector, '-'}});
    ASSERT_TRUE(o.reader) << o.why;
    for (const TreeFile& f : tree) {
        SCOPED_TRACE(f.path);
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        const bool primaryLost = SectorOf(FindUnique(bytes, name)) == primaryBad;
        const bool jolietLost = SectorOf(FindUnique(bytes, Utf16(name, true))) == jolietBad;
        const bool named = o.byPath.count("/" + f.path) > 0;
        if (named) {
            EXPECT_EQ(o.contents(o.byPath["/" + f.path], 0), f.bytes);
        }
        if (!jolietLost) {
            EXPECT_TRUE(named);
        } else if (primaryLost) {
            EXPECT_FALSE(named);
        }
    }
    EXPECT_EQ(o.hitPaths(), std::set<std::string>{});
}

// ntfs-3g keeps a link it makes as a system file holding a mark and the text; Windows keeps one
// as a reparse point (made here through ntfs-3g's attribute for its raw data). The library gives
// both as plain files: they must come out as the links they are.
TEST(NtfsLinks, InterixAndReparsePointLinksAreLinksWithTheirText) {
    if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g")) GTEST_SKIP() << "no mkntfs or ntfs-3g";
    TempDir dir;
    const std::string image = dir.file("ntfs.img"), mount = dir.file("mnt");
    ASSERT_TRUE(MakeTree(dir.file("tree"), {{"seed.txt", "seed\n"}}));
    ASSERT_EQ(MakeNtfs(image, dir.file("tree"), 8 << 20), "");
    ASSERT_TRUE(MakeTree(mount, {{"x/", ""}}));
    if (std::system(("ntfs-3g " + image + " " + mount + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "ntfs-3g cannot mount here";
    bool made = MakeTree(mount, {{"a.txt", "hello\n"}, {"deep/er/plain.txt", "ntfs\n"}});
    made = made && ::symlink("../../a.txt", (mount + "/deep/er/interix").c_str()) == 0;
    made = made && ::symlink("deep", (mount + "/to folder").c_str()) == 0;
    // A relative symbolic link's reparse data: tag, lengths, the two names, flag 1 (relative).
    const std::string target = Utf16("..\\a.txt", false);
    std::string reparse = std::string("\x0c\x00\x00\xa0", 4);
    auto le16 = [](size_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    reparse += le16(12 + 2 * target.size()) + le16(0);
    reparse += le16(0) + le16(target.size()) + le16(target.size()) + le16(target.size());
    reparse += std::string("\x01\x00\x00\x00", 4) + target + target;
    made = made && MakeTree(mount, {{"deep/windows", ""}});
    const bool reparsed =
        made && ::setxattr((mount + "/deep/windows").c_str(), "system.ntfs_reparse_data",
                           reparse.data(), reparse.size(), 0) == 0;
    ASSERT_EQ(std::system(("umount " + mount).c_str()), 0);
    ASSERT_TRUE(made);
    Opened o(image, {});
    ASSERT_TRUE(o.reader) << o.why;
    struct Want {
        const char* path;
        const char* text;
    } wants[] = {{"/deep/er/interix", "../../a.txt"}, {"/to folder", "deep"}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.path);
        ASSERT_TRUE(o.byPath.count(w.path));
        EXPECT_EQ(o.byPath[w.path].kind, FsEntryKind::Link);
        EXPECT_EQ(o.byPath[w.path].linkText, w.text);
        EXPECT_FALSE(o.byPath[w.path].hit());
    }
    if (reparsed) {
        ASSERT_TRUE(o.byPath.count("/deep/windows"));
        EXPECT_EQ(o.byPath["/deep/windows"].kind, FsEntryKind::Link);
        EXPECT_EQ(o.byPath["/deep/windows"].linkText, "../a.txt");
    } else {
        std::printf("skipped the reparse point: ntfs-3g would not set its data\n");
    }
    // Plain files stay files, their bytes whole.
    EXPECT_EQ(o.byPath["/deep/er/plain.txt"].kind, FsEntryKind::File);
    EXPECT_EQ(o.contents(o.byPath["/deep/er/plain.txt"], 0), "ntfs\n");

    // Extracted, each link is made as a link, the one in the deep folder leading up and back in.
    DiskFileSystem files;
    const std::string out = dir.file("out");
    ASSERT_TRUE(MakeTree(out, {{"x/", ""}}));
    const ExtractResult r = ExtractAll(*o.reader, files, out, {});
    EXPECT_EQ(r.failures, 0);
    std::string text;
    ASSERT_EQ(ReadLinkText(out + "/deep/er/interix", text), 0);
    EXPECT_EQ(text, "../../a.txt");
    EXPECT_EQ(ReadFileBytes(out + "/deep/er/interix"), "hello\n");
}

}  // namespace
