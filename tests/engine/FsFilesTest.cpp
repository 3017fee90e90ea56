// The image as its map holds it, the hit list and the extraction, over a reader faked in the test:
// what reaches the disk, and where.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "DiskFileSystem.h"
#include "Fakes.h"
#include "FsFiles.h"
#include "TempDir.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// A read is answered whole or refused. The map is Finished but for [1000, 1024), [3000, 3100) and
// [3100, 3150), and one byte inside a hole is enough to refuse: 0+1000 ends just before the first
// hole and succeeds, 0+1001 takes in byte 1000 and fails.
TEST(RescuedImage, ServesOnlyTheBytesTheMapHoldsAsRescued) {
    FakeFileSystem files;
    files.addFile("/img", PatternBytes(4096));
    std::unique_ptr<File> file = files.open("/img", OpenMode::Read);
    BlockMap map(4096, MapState::Finished);
    map.mark(1000, 24, MapState::BadSector);
    map.mark(3000, 100, MapState::NotTried);
    map.mark(3100, 50, MapState::NotTrimmed);
    std::unique_ptr<RescuedBytes> bytes = RescuedImage(*file, map);
    char out[4096];
    struct Case {
        const char* name;
        int64_t pos, size;
        bool reads;
    } cases[] = {
        {"rescued bytes", 0, 1000, true},
        {"one bad byte at the end", 0, 1001, false},
        {"an untried byte", 2999, 2, false},
        {"a trimmed area is not rescued either", 3120, 1, false},
        {"past the map", 4000, 200, false},
        {"a negative start", -1, 10, false},
    };
    // The buffer is compared only where the read is due to succeed; what a refused read leaves in
    // it is not part of the contract checked here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytes->read(c.pos, out, c.size), c.reads);
        if (c.reads) {
            EXPECT_EQ(std::string(out, c.size), PatternBytes(4096).substr(c.pos, c.size));
        }
    }
    // Missing means any state but Finished, so neighbouring holes of different states come back as
    // one range: 3000+100 not tried and 3100+50 not trimmed give 3000+150.
    EXPECT_EQ(bytes->missing(0, 4096), (std::vector<ByteRange>{{1000, 24}, {3000, 150}}));
    // Bytes beyond the map count as missing: of 4000 to 4200 the map covers up to 4096, which
    // leaves 104.
    EXPECT_EQ(bytes->missing(4000, 200), (std::vector<ByteRange>{{4096, 104}}));
    // Only NotTried counts here. The 24 bad and the 50 not trimmed bytes were met by a read
    // already, so they are missing but not untried.
    EXPECT_EQ(bytes->untried(0, 4096), 100);
    EXPECT_EQ(bytes->untried(4090, 10), 4);  // past the map nothing is tried
    // The map is looked at on each call: a rescue going on.
    map.mark(1000, 24, MapState::Finished);
    // This range spans the hole at 1000 that refused 0+1001 above. The same object serves it now,
    // so it refers to the caller's map and file, and both must outlive it.
    EXPECT_TRUE(bytes->read(0, out, 2000));
}

// The map calls all 2000 bytes Finished but the file holds 1000. The read of 900+200 passes the
// map and finds only 100 bytes in the file, and a short read must be a refusal, not a success with
// a stale tail in the buffer.
TEST(RescuedImage, AnImageShorterThanItsMapHasNothingPastItsEnd) {
    FakeFileSystem files;
    files.addFile("/img", PatternBytes(1000));
    std::unique_ptr<File> file = files.open("/img", OpenMode::Read);
    BlockMap map(2000, MapState::Finished);
    std::unique_ptr<RescuedBytes> bytes = RescuedImage(*file, map);
    char out[2000];
    EXPECT_TRUE(bytes->read(0, out, 1000));
    EXPECT_FALSE(bytes->read(900, out, 200));
}

// A reader that walks the entries it was given and reads their contents from a string each,
// the ranges marked unreadable as the fill.
class FakeReader : public FsReader {
public:
    // One file system by default, which is extracted straight into the target folder. Tests with
    // several replace the list, and FsEntry::fs is then the index into it.
    std::vector<FsFound> found{{"ext4", 0, 1 << 20}};
    std::vector<FsEntry> entries;
    // The key is the id alone, without the file system, so ids of files must differ across all
    // file systems of one test.
    std::map<uint64_t, std::string> contents;  // by id
    std::vector<FsDamage> damageList;

    const std::vector<FsFound>& fileSystems() const override { return found; }
    // Entries come in the order they were added, and the first false from the callback ends the
    // walk. Tests add a folder before what it holds.
    void walk(const std::function<bool(const FsEntry&)>& f) override {
        for (const FsEntry& e : entries)
            if (!f(e)) return;
    }
    std::vector<FsDamage> damage() const override { return damageList; }
    // Returns false for an id without contents, as for folders and links. The range asked for must
    // lie within the stored string, since offsets are not checked against its length.
    bool readContents(const FsEntry& e, int64_t offset, char* out, int64_t size,
                      unsigned char fill) override {
        const auto it = contents.find(e.id);
        if (it == contents.end()) return false;
        for (int64_t i = 0; i < size; ++i) {
            const int64_t at = offset + i;
            bool bad = false;
            // Unreadable ranges are offsets in the file, not in the image, so they are compared
            // with offset + i and not with i; a file read in pieces gets its fill in the right
            // place.
            for (const ByteRange& r : e.unreadable) bad |= r.contains(at);
            out[i] = bad ? static_cast<char>(fill) : it->second[static_cast<size_t>(at)];
        }
        return true;
    }
    std::vector<ByteRange> structureAreas() override { return {}; }
    std::vector<ByteRange> usedAreas() override { return {}; }

    // The reference returned points into the vector and holds only until the next add(), which may
    // move the entries; callers set further fields through it at once. The size is taken before
    // the bytes are moved away, and bytes given for a folder or a link are not stored.
    FsEntry& add(const std::string& path, FsEntryKind kind, uint64_t id, std::string bytes = {}) {
        FsEntry e;
        e.path = path;
        e.kind = kind;
        e.id = id;
        e.size = static_cast<int64_t>(bytes.size());
        // These differ from 0755 and 0644, which the common umask of 022 would give, so a mode
        // that was not carried over shows up.
        e.mode = kind == FsEntryKind::Folder ? 0750 : 0640;
        // Nanoseconds since the epoch: 1700000000 s and 123456789 ns. The access time differs in
        // both parts, so swapped times or a lost fraction are noticed.
        e.mtimeNs = 1700000000LL * 1000000000 + 123456789;
        e.atimeNs = 1600000000LL * 1000000000 + 5;
        if (kind == FsEntryKind::File) contents[id] = std::move(bytes);
        entries.push_back(e);
        return entries.back();
    }
};

// Collects failures as "path: reason" and asks for a stop by returning false from progress() once
// more than stopAfterBytes bytes are done. A negative limit lets the extraction run to its end.
class Stopper : public ExtractObserver {
public:
    int64_t stopAfterBytes = -1;
    std::vector<std::string> failures;
    bool progress(const ExtractProgress& p) override {
        return stopAfterBytes < 0 || p.bytesDone <= stopAfterBytes;
    }
    void failed(const std::string& path, const std::string& why) override {
        failures.push_back(path + ": " + why);
    }
};

// lstat looks at the name itself, so a link counts as existing even if its target does not.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(Extract, WritesTheTreeWithModesTimesLinksAndTheFillWhereBytesAreLost) {
    TempDir dir;
    FakeReader reader;
    reader.add("/", FsEntryKind::Folder, 2);
    reader.add("/docs", FsEntryKind::Folder, 12);
    reader.add("/docs/a.txt", FsEntryKind::File, 13, "alpha");
    FsEntry& hurt = reader.add("/docs/hurt.bin", FsEntryKind::File, 14, PatternBytes(3000));
    hurt.unreadable = {{1024, 512}};
    FsEntry& link = reader.add("/docs/to-a", FsEntryKind::Link, 15);
    link.linkText = "a.txt";
    reader.add("", FsEntryKind::File, 40, "no name");
    reader.add("", FsEntryKind::Folder, 41);
    // This entry starts as a copy of folder 41 and keeps its mode and times, so kind, id, path,
    // size and contents are all set by hand. With underNameless its path counts from that folder:
    // /kept.txt ends up as nameless/inode-41/kept.txt.
    reader.entries.push_back(reader.entries.back());
    reader.entries.back().kind = FsEntryKind::File;
    reader.entries.back().id = 42;
    reader.entries.back().path = "/kept.txt";
    reader.entries.back().underNameless = 41;
    reader.contents[42] = "kept";
    reader.entries.back().size = 4;
    DiskFileSystem files;
    Stopper observer;
    const ExtractResult r = ExtractAll(reader, files, dir.path(), {.fill = 0xEE}, &observer);
    // The message is evaluated only if the check fails, so failures[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(observer.failures.empty()) << observer.failures[0];
    EXPECT_FALSE(r.stopped);
    // The four are a.txt, hurt.bin, inode 40 and kept.txt: a file without a name counts as a file
    // as well as among the nameless.
    EXPECT_EQ(r.files, 4);
    EXPECT_EQ(r.folders, 2);
    EXPECT_EQ(r.links, 1);
    EXPECT_EQ(r.nameless, 2);
    // Looked at before it is read: a read would move its access time.
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("docs/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_atim.tv_nsec, 5);
    EXPECT_EQ(ReadFileBytes(dir.file("docs/a.txt")), "alpha");
    std::string want = PatternBytes(3000);
    // Only 1024 to 1536 becomes fill; the bytes after the hole must still stand at their own
    // offsets.
    want.replace(1024, 512, 512, '\xEE');
    EXPECT_EQ(ReadFileBytes(dir.file("docs/hurt.bin")), want);
    EXPECT_EQ(ReadFileBytes(dir.file("nameless/inode-40")), "no name");
    EXPECT_EQ(ReadFileBytes(dir.file("nameless/inode-41/kept.txt")), "kept");
    char text[64] = {};
    // readlink adds no terminating zero. The buffer is zeroed and one byte is held back, so the
    // text is terminated for the comparison.
    ASSERT_GT(::readlink(dir.file("docs/to-a").c_str(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "a.txt");
    // A folder's time is set after what it holds is written.
    ASSERT_EQ(::stat(dir.file("docs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    // The hit list of the walk comes with it: the lost bytes and the nameless ones.
    std::vector<std::string> hits;
    // kept.txt is listed although its bytes are whole, because its folder lost its name; a.txt and
    // the link are not listed.
    for (const FsHit& h : r.hits.hits) hits.push_back(HitName("ext4", h));
    EXPECT_EQ(hits, (std::vector<std::string>{"/docs/hurt.bin", "<inode 40>", "<inode 41>",
                                              "<inode 41>/kept.txt"}));
}

// Each ".." on the image becomes a folder named "_..", so /a/../../up2 is written as
// a/_../_../up2. The target is a subfolder of the temporary one, which puts anything that climbs
// out where the checks can find it.
TEST(Extract, NamesOnTheImageNeverWriteOutsideTheFolder) {
    TempDir dir;
    const std::string dest = dir.file("dest");
    ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
    FakeReader reader;
    reader.add("/../up", FsEntryKind::File, 20, "x");
    reader.add("/a/../../up2", FsEntryKind::File, 21, "y");
    // A link that leads out, then a file through it: links are made last, so the file's folder
    // is a real one and the link cannot take its place.
    FsEntry& out = reader.add("/l", FsEntryKind::Link, 22);
    // The link leads to the parent of dest: were it followed, /l/escaped would appear there as
    // "escaped", which is checked below.
    out.linkText = dir.path();
    reader.add("/l/escaped", FsEntryKind::File, 23, "z");
    reader.add("/nameless", FsEntryKind::File, 24, "a file of that name");
    reader.add("", FsEntryKind::File, 25, "lost");
    DiskFileSystem files;
    Stopper observer;
    ExtractAll(reader, files, dest, {}, &observer);
    EXPECT_FALSE(Exists(dir.file("up")));
    EXPECT_FALSE(Exists(dir.file("up2")));
    EXPECT_FALSE(Exists(dir.file("escaped")));
    EXPECT_EQ(ReadFileBytes(dest + "/_../up"), "x");
    EXPECT_EQ(ReadFileBytes(dest + "/a/_../_../up2"), "y");
    EXPECT_EQ(ReadFileBytes(dest + "/l/escaped"), "z");
    ASSERT_EQ(observer.failures.size(), 1u);  // the link, where a folder now stands
    // rfind with position 0 tests for a prefix. The path reported is the one on disk, and the
    // system's reason after it is left open.
    EXPECT_EQ(observer.failures[0].rfind(dest + "/l: ", 0), 0u) << observer.failures[0];
    // The folder of the nameless is named apart from a file of the root with its name.
    EXPECT_EQ(ReadFileBytes(dest + "/nameless"), "a file of that name");
    EXPECT_EQ(ReadFileBytes(dest + "/nameless-2/inode-25"), "lost");
}

// done.txt brings the count to 5, which the limit still allows; the first progress beyond that
// falls into big.bin and stops the run. The file is large so that progress is asked for while it
// is partly written. It is not counted in r.files, and after.txt is not begun.
TEST(Extract, AFileCutShortByAStopKeepsItsUnfinishedName) {
    TempDir dir;
    FakeReader reader;
    reader.add("/done.txt", FsEntryKind::File, 30, "whole");
    reader.add("/big.bin", FsEntryKind::File, 31, std::string(20 << 20, 'b'));
    reader.add("/after.txt", FsEntryKind::File, 32, "never");
    DiskFileSystem files;
    Stopper observer;
    observer.stopAfterBytes = 5;
    const ExtractResult r = ExtractAll(reader, files, dir.path(), {}, &observer);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.files, 1);
    EXPECT_EQ(ReadFileBytes(dir.file("done.txt")), "whole");
    EXPECT_FALSE(Exists(dir.file("big.bin")));
    EXPECT_TRUE(Exists(dir.file(std::string("big.bin") + kUnfinishedSuffix)));
    EXPECT_FALSE(Exists(dir.file("after.txt")));
}

// The folder's number is the index in found plus one, so an entry with fs 1 goes to 2-FAT32. Each
// file system has its nameless folder inside its own, and the name there follows the type: entry-7
// on FAT, inode-N on ext4. No observer is given, so extraction has to work without one.
TEST(Extract, SeveralFileSystemsGetAFolderEachNamedByNumberAndType) {
    TempDir dir;
    FakeReader reader;
    reader.found = {{"ext4", 1 << 20, 1 << 20, "DOS partition 1"},
                    {"FAT32", 2 << 20, 1 << 20, "DOS partition 2"}};
    reader.add("/one.txt", FsEntryKind::File, 12, "1");
    reader.add("/two.txt", FsEntryKind::File, 3, "2").fs = 1;
    reader.add("", FsEntryKind::File, 7, "?").fs = 1;
    DiskFileSystem files;
    ExtractAll(reader, files, dir.path(), {});
    EXPECT_EQ(ReadFileBytes(dir.file("1-ext4/one.txt")), "1");
    EXPECT_EQ(ReadFileBytes(dir.file("2-FAT32/two.txt")), "2");
    EXPECT_EQ(ReadFileBytes(dir.file("2-FAT32/nameless/entry-7")), "?");
}

// An entry is a hit if it has unreadable bytes or its record is lost: /lost has no bad range and
// is listed all the same. /ok counts among the entries walked but not among the hits.
TEST(HitList, NamesWhatIsHitAndStopsWhenAsked) {
    FakeReader reader;
    reader.add("/ok", FsEntryKind::File, 12, "fine");
    FsEntry& bad = reader.add("/bad", FsEntryKind::File, 13, "xxxx");
    bad.unreadable = {{0, 2}};
    bad.untried = 1;
    reader.add("/lost", FsEntryKind::File, 14).recordLost = true;
    reader.damageList = {{0, "inode table", {4096, 512}, "inode 14"}};
    const FsHitList all = ListHits(reader);
    ASSERT_EQ(all.hits.size(), 2u);
    EXPECT_EQ(all.hits[0].path, "/bad");
    EXPECT_EQ(all.hits[0].unreadable, 2);
    EXPECT_EQ(all.hits[0].untried, 1);
    EXPECT_TRUE(all.hits[1].recordLost);
    EXPECT_EQ(all.entries, 3);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(all.damage.size(), 1u);
    // The first question gets 1 < 2 and goes on, the second gets 2 < 2 and stops, so one entry has
    // been counted and the list is marked as incomplete.
    int asked = 0;
    const FsHitList part = ListHits(reader, [&] { return ++asked < 2; });
    EXPECT_FALSE(part.complete);
    EXPECT_EQ(part.entries, 1);
    EXPECT_EQ(NamelessName("NTFS", 77), "<MFT record 77>");
    EXPECT_EQ(NamelessName("FAT16", 9), "<entry 9>");
}

}  // namespace
