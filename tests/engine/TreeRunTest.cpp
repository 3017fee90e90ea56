/*
 * Runs whole folder trees through the copy engine on a real temporary disk and checks what lands
 * there, what the observer is told and the status the row ends with. A test builds its source
 * tree, plants faults by path and adds task rows before it starts the engine; TreeRun joins the
 * fake rig to the faulty disk and the observer for it. The disk's logs of opens and reads show the
 * order of work, which the finished files cannot. The last tests look at how a tree's record is
 * kept and its report written, partly with no engine at all.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "DiskFileSystem.h"
#include "Fakes.h"
#include "MapFile.h"
#include "RescueRows.h"
#include "TempDir.h"
#include "TreeRecord.h"
#include "TreeTexts.h"
#include "TreeWalk.h"

namespace velmora::test {
namespace {

// The real disk, with chosen listings, statuses and opens failing a chosen number of times
// (-1: always), and every open and read logged.
class TreeFaults : public PatchyFileSystem {
public:
    // errno, times
    std::map<std::string, std::pair<int, int>> listFails, statusFails, openFails, createFails,
        folderFails;
    // Logged before the fault tables are asked, so an open that then fails is here too, as are the
    // creates of targets.
    std::vector<std::string> opened;
    std::vector<std::string> readLog;  // "path pos count", in order

    TreeFaults() {
        // The tests split these lines again at their spaces: the path up to the first one, the
        // count after the last. A path with a space in it would break that.
        readAt = [this](const std::string& path, int64_t pos, int64_t count) {
            readLog.push_back(path + " " + std::to_string(pos) + " " + std::to_string(count));
        };
    }
    // The real listing is read first, so the entries handed over along with an error are real
    // names. A planted listing failure returns before statusFails is looked at and so uses up none
    // of its counts.
    int listFolder(const std::string& path, std::vector<FolderEntry>& entries) override {
        const int error = FileSystem::listFolder(path, entries);
        if (fails(listFails, path)) {
            // It gives what comes first, then fails, as a bad directory block does.
            std::sort(entries.begin(), entries.end(),
                      [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
            // One entry stays, the first by name, whatever order the disk lists in. Of deep.bin,
            // more.txt and zero that is deep.bin, which a test then expects to be copied just
            // once.
            if (entries.size() > 1) entries.resize(1);
            return listFails[path].first;
        }
        for (FolderEntry& e : entries) {
            const std::string full = path + "/" + e.name;
            // The folder lists well while one entry carries the error. The table is shared with
            // entryStatus: a single planted failure goes to whichever asks first, so a listing
            // that uses it up leaves the later status call to succeed.
            if (fails(statusFails, full)) e.statusError = statusFails[full].first;
        }
        return error;
    }
    int makeFolder(const std::string& path) override {
        if (fails(folderFails, path)) return folderFails[path].first;
        return FileSystem::makeFolder(path);
    }
    int entryStatus(const std::string& path, EntryStatus& status) override {
        if (fails(statusFails, path)) return statusFails[path].first;
        return FileSystem::entryStatus(path, status);
    }
    std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
        opened.push_back(path);
        // The mode is tested before fails(), which uses up a count when it matches: a create must
        // not spend a failure meant for an open.
        if (mode != OpenMode::Create && fails(openFails, path))
            throw FileError("Cannot open file " + path, openFails[path].first);
        if (mode == OpenMode::Create && fails(createFails, path))
            throw FileError("Cannot create file " + path, createFails[path].first);
        return PatchyFileSystem::open(path, mode);
    }

private:
    // Asking has a cost: a positive count goes down by one on each match, so {EIO, 1} fails once
    // and then heals. -1 is not lowered and fails for good; 0 or a path not in the table passes.
    // The entry stays in the table at 0, so a caller can still read its errno after a true.
    static bool fails(std::map<std::string, std::pair<int, int>>& table, const std::string& path) {
        const auto it = table.find(path);
        if (it == table.end() || it->second.second == 0) return false;
        if (it->second.second > 0) --it->second.second;
        return true;
    }
};

// What a tree row told.
class TreeLog : public TreeObserver {
public:
    std::vector<std::string> calls;  // "begins ROW", "ends ROW"
    std::vector<TreeItem> items;
    TreeTally tally;
    void treeBegins(int row, const std::string&, const std::string&, const std::string&,
                    const std::string&) override {
        calls.push_back("begins " + std::to_string(row));
    }
    void treeItem(int, const TreeItem& item) override { items.push_back(item); }
    void treeEnds(int row, const TreeTally& t) override {
        calls.push_back("ends " + std::to_string(row));
        tally = t;
    }
    // Matches the end of the source path, so the leading slash matters: "/a/b" does not match a
    // folder "xa/b". Gives the first match, or null. The pointer goes into items and holds only
    // until another item is told. As both lie in one vector, two such pointers compare in the
    // order the items were told.
    const TreeItem* find(const std::string& suffix) const {
        for (const TreeItem& i : items)
            if (i.source.size() >= suffix.size() &&
                i.source.compare(i.source.size() - suffix.size(), suffix.size(), suffix) == 0)
                return &i;
        return nullptr;
    }
};

struct TreeRun {
    EngineRig rig;
    TreeFaults disk;
    SystemClock clock;
    TreeLog log;
    TreeObserver* observer = &log;
    PlainLiveOptions options;
    TempDir dir;
    // Takes the rig's parts but puts in this struct's options, faulty disk, clock and observer.
    // They are built anew at each start and the observer pointer is copied then, so a test that
    // wants another observer must set it before start() or rescue().
    EngineParts parts() {
        EngineParts p = rig.parts();
        return EngineParts{p.run, p.tasks, options,      p.view,   p.pause, p.host,
                           disk,  clock,   p.throughput, p.damage, observer};
    }
    void start() { TaskRunner(parts()).run(); }
    void rescue() { RunTasks(parts(), options.values, {}); }
    std::string src(const std::string& rel = "") const {
        return rel.empty() ? dir.file("src") : dir.file("src/" + rel);
    }
    // The copy lies under the source's own name, as a target ending in a slash gives it. A test
    // with another kind of target has to spell out its paths itself.
    std::string out(const std::string& rel = "") const {
        return rel.empty() ? dir.file("out/src") : dir.file("out/src/" + rel);
    }
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the test that
    // called it goes on.
    void file(const std::string& rel, const std::string& bytes) {
        ASSERT_TRUE(WriteFileBytes(src(rel), bytes));
    }
    void folder(const std::string& rel) { ASSERT_EQ(::mkdir(src(rel).c_str(), 0755), 0); }
    // A source tree: files in nested folders, an empty folder, a link inside and a dangling one.
    void sampleTree() {
        // Parents come first, since mkdir makes one level only. The files add up to 1000 + 300000
        // + 70000 + 0 = 371000 bytes, in four folders with the root.
        folder("");
        folder("a");
        folder("a/b");
        folder("empty");
        file("top.txt", PatternBytes(1000, 1));
        file("a/mid.bin", PatternBytes(300000, 2));
        file("a/b/deep.bin", PatternBytes(70000, 3));
        file("a/b/zero", "");
        // Link texts are relative to the folder the link is in. One link has a real file behind it
        // and the other has nothing, so following either instead of copying its text would show.
        ASSERT_EQ(::symlink("a/mid.bin", src("link").c_str()), 0);
        ASSERT_EQ(::symlink("../nowhere", src("a/dangling").c_str()), 0);
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    }
};

// Uses lstat, so a link tells of itself and not of its target. A missing path leaves the struct
// zeroed, which then fails the mode checks of the caller.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

std::string LinkText(const std::string& path) {
    char buffer[256] = {};
    // readlink writes no terminating zero, so the length comes from its result. An error gives an
    // empty text, which equals none of the link texts the tests expect.
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
}

TEST(TreeRun, CopiesTheTreeWithItsFoldersLinksModesAndTimes) {
    TreeRun t;
    t.sampleTree();
    ASSERT_EQ(::chmod(t.src("a/mid.bin").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(t.src("a/b").c_str(), 0500), 0);  // read-only: its content comes first
    // The access time comes first, then the modification time. Making entries in a folder changes
    // its modification time, so the copy of a can only show 1200000000 if its times are set after
    // its content is made.
    const timespec times[2] = {{1000000000, 5}, {1200000000, 700}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.src("a/mid.bin").c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, t.src("a").c_str(), times, 0), 0);
    t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
    t.start();
    ::chmod(t.src("a/b").c_str(), 0755);

    EXPECT_EQ(t.rig.tasks.rows[0].status, "完成");
    EXPECT_EQ(t.log.calls, (std::vector<std::string>{"begins 0", "ends 0"}));
    for (const char* rel : {"top.txt", "a/mid.bin", "a/b/deep.bin", "a/b/zero"})
        EXPECT_EQ(ReadFileBytes(t.out(rel)), ReadFileBytes(t.src(rel))) << rel;
    EXPECT_TRUE(S_ISDIR(StatOf(t.out("empty")).st_mode));
    EXPECT_EQ(LinkText(t.out("link")), "a/mid.bin");
    EXPECT_EQ(LinkText(t.out("a/dangling")), "../nowhere");
    EXPECT_EQ(StatOf(t.out("a/mid.bin")).st_mode & 07777, 0640u);
    EXPECT_EQ(StatOf(t.out("a/b")).st_mode & 07777, 0500u);
    EXPECT_EQ(StatOf(t.out("a/mid.bin")).st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(StatOf(t.out("a/mid.bin")).st_mtim.tv_nsec, 700);
    EXPECT_EQ(StatOf(t.out("a")).st_mtim.tv_sec, 1200000000);
    ::chmod(t.out("a/b").c_str(), 0755);

    // Every file told, whole; links and folders counted.
    EXPECT_EQ(t.log.items.size(), 4u);
    for (const TreeItem& i : t.log.items) EXPECT_EQ(i.status, TreeItemStatus::Whole) << i.source;
    EXPECT_EQ(t.log.tally.files, 4);
    EXPECT_EQ(t.log.tally.whole, 4);
    // These are link and a/dangling: a link counts for itself, whether or not its target exists.
    EXPECT_EQ(t.log.tally.links, 2);
    EXPECT_EQ(t.log.tally.folders, 4);  // the root, a, a/b, empty
    EXPECT_EQ(t.log.tally.bytes, 371000);
    EXPECT_EQ(t.rig.run.TotalBytes, 371000.0);
    // The link was made, never followed: its target was opened once, as a file of its own.
    int midOpens = 0;
    for (const std::string& p : t.disk.opened) midOpens += p == t.src("a/mid.bin");
    EXPECT_EQ(midOpens, 1);
}

TEST(TreeRun, TargetWithoutSlashBecomesTheCopyAndBadTargetsAreRefused) {
    TreeRun t;
    t.sampleTree();
    // The folder copy does not exist but the one above it does, so the tree's root takes that
    // name: a/mid.bin lands at copy/a/mid.bin, with no src level between.
    t.rig.tasks.add(t.src(), t.dir.file("copy"));
    // Refused for its missing parent folder. The rows after it have a plain file and an empty text
    // as targets, and all three end with the same status.
    t.rig.tasks.add(t.src(), t.dir.file("nofolder/copy"));
    ASSERT_TRUE(WriteFileBytes(t.dir.file("afile"), "x"));
    t.rig.tasks.add(t.src(), t.dir.file("afile"));
    t.rig.tasks.add(t.src(), "");
    t.start();
    EXPECT_EQ(t.rig.tasks.rows[0].status, "完成");
    EXPECT_TRUE(ReadFileBytes(t.dir.file("copy/a/mid.bin")) == PatternBytes(300000, 2));
    for (int row : {1, 2, 3}) EXPECT_EQ(t.rig.tasks.rows[row].status, "目标错误-文件夹不存在");
}

TEST(TreeRun, AFifoIsToldNotCopiedAndNeverOpened) {
    TreeRun t;
    t.sampleTree();
    // Opening a FIFO to read waits for a writer, so an engine that tried it would hang here. What
    // it is has to be known without an open.
    ASSERT_EQ(::mkfifo(t.src("pipe").c_str(), 0644), 0);
    t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
    t.start();
    const TreeItem* pipe = t.log.find("/pipe");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->status, TreeItemStatus::NotCopied);
    for (const std::string& p : t.disk.opened) EXPECT_NE(p, t.src("pipe"));
    EXPECT_FALSE(t.disk.exists(t.out("pipe")));
    EXPECT_EQ(t.log.tally.notCopied, 1);
    EXPECT_EQ(t.rig.tasks.rows[0].status, "完成");  // not copied is not missing
}

// Unreadable folders, statuses and files, healing on the try at the end or not.
TEST(TreeRun, WhatFailsIsNamedAndTriedOnceMoreAtTheEnd) {
    // 1 fails the first try and lets the retry through, -1 fails both. The same faults are planted
    // in the same tree each time, so only their lasting makes the outcome differ.
    for (int times : {1, -1}) {
        SCOPED_TRACE(times == 1 ? "heals" : "stays");
        TreeRun t;
        t.sampleTree();
        t.file("a/b/more.txt", "more");
        t.file("ok.txt", "fine");  // read at once, whatever order the folders list in
        t.disk.listFails[t.src("a/b")] = {EIO, times};
        t.disk.statusFails[t.src("top.txt")] = {EIO, times};
        t.disk.openFails[t.src("a/mid.bin")] = {EACCES, times};
        t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
        t.start();

        const TreeItem* folder = t.log.find("/a/b");
        const TreeItem* status = t.log.find("/top.txt");
        const TreeItem* open = t.log.find("/a/mid.bin");
        ASSERT_TRUE(folder && status && open);
        for (const TreeItem* i : {folder, status, open}) EXPECT_TRUE(i->retried) << i->source;
        // The retries come after every readable file was read.
        const TreeItem* readable = t.log.find("/ok.txt");
        ASSERT_NE(readable, nullptr);
        EXPECT_FALSE(readable->retried);
        // Both point into one vector, so the greater pointer is the item told later.
        for (const TreeItem* i : {folder, status, open}) EXPECT_GT(i, readable) << i->source;
        if (times == 1) {
            EXPECT_EQ(folder->status, TreeItemStatus::Whole);
            EXPECT_EQ(status->status, TreeItemStatus::Whole);
            EXPECT_EQ(open->status, TreeItemStatus::Whole);
            EXPECT_TRUE(ReadFileBytes(t.out("top.txt")) == PatternBytes(1000, 1));
            EXPECT_TRUE(ReadFileBytes(t.out("a/mid.bin")) == PatternBytes(300000, 2));
            EXPECT_TRUE(ReadFileBytes(t.out("a/b/zero")) == "");
            EXPECT_TRUE(ReadFileBytes(t.out("a/b/more.txt")) == "more");
            EXPECT_EQ(t.rig.tasks.rows[0].status, "完成");
        } else {
            EXPECT_EQ(folder->status, TreeItemStatus::FolderUnread);
            EXPECT_EQ(folder->error, EIO);
            EXPECT_EQ(status->status, TreeItemStatus::StatusUnread);
            EXPECT_EQ(open->status, TreeItemStatus::CannotOpen);
            EXPECT_EQ(open->error, EACCES);
            EXPECT_FALSE(t.disk.exists(t.out("top.txt")));
            // The three are the folder, top.txt and a/mid.bin. The cut listing never showed
            // more.txt and zero, so they cannot be named and are not in the count; the folder's
            // own item stands for them.
            EXPECT_EQ(t.log.tally.missing, 3);
            EXPECT_EQ(t.rig.tasks.rows[0].status, "完成-部分文件未能拷贝");
        }
        // What the folder listed before it failed was copied, and counted once.
        EXPECT_TRUE(ReadFileBytes(t.out("a/b/deep.bin")) == PatternBytes(70000, 3));
        // The healed retry lists the folder again from the start, deep.bin included, so a file
        // copied or told a second time would make this 2.
        int deep = 0;
        for (const TreeItem& i : t.log.items) deep += i.source == t.src("a/b/deep.bin");
        EXPECT_EQ(deep, 1);
    }
}

TEST(TreeRun, TargetsThatCannotBeMadeAreNamedAndTheTreeGoesOn) {
    TreeRun t;
    t.sampleTree();
    // These are paths on the target side. The sources read well, so both failures must be put down
    // to the target, and being lasting ones they also outlive a retry.
    t.disk.createFails[t.out("top.txt")] = {EINVAL, -1};
    t.disk.folderFails[t.out("a/b")] = {EINVAL, -1};
    t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
    t.start();
    const TreeItem* top = t.log.find("/top.txt");
    const TreeItem* folder = t.log.find("/a/b");
    ASSERT_TRUE(top && folder);
    EXPECT_EQ(top->status, TreeItemStatus::TargetFailed);
    EXPECT_EQ(top->error, EINVAL);
    EXPECT_EQ(folder->status, TreeItemStatus::TargetFailed);
    // Folders that fare well show only in the tally. One that fails is told as an item, and its
    // kind sets it apart from a file with the same status.
    EXPECT_EQ(folder->kind, EntryKind::Folder);
    // What the folder held cannot be made either, and is named.
    ASSERT_NE(t.log.find("/a/b/deep.bin"), nullptr);
    EXPECT_EQ(t.log.find("/a/b/deep.bin")->status, TreeItemStatus::TargetFailed);
    EXPECT_TRUE(ReadFileBytes(t.out("a/mid.bin")) == PatternBytes(300000, 2));
    EXPECT_EQ(t.rig.tasks.rows[0].status, "完成-部分文件未能拷贝");
}

TEST(TreeRun, ADamagedFileKeepsItsRangesAndTheRowEndsDamaged) {
    TreeRun t;
    t.sampleTree();
    t.options.values.subBlocks = true;
    // With sub-blocks of 512 a bad byte costs its sector and not a larger block. The range 270000
    // to 270100 lies in sector 527, which runs from 527 * 512 = 269824 to 270336, so 512 bytes are
    // lost for 100 bad ones. The range 1024 to 1536 is a sector already and does not grow.
    t.options.values.subBlockSize = 512;
    t.disk.addBadRange(t.src("a/mid.bin"), 1024, 1536);
    t.disk.addBadRange(t.src("a/mid.bin"), 270000, 270100);
    t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
    t.start();
    const TreeItem* mid = t.log.find("/a/mid.bin");
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->status, TreeItemStatus::Damaged);
    EXPECT_EQ(mid->unreadable, (std::vector<ByteRange>{{1024, 512}, {269824, 512}}));
    EXPECT_EQ(mid->unreadableBytes, 1024);
    EXPECT_EQ(t.log.tally.damaged, 1);
    EXPECT_EQ(t.rig.tasks.rows[0].status, "完成-部分文件有坏区");
    // The damage report is not told per file: a tree's files would each keep a record.
    EXPECT_TRUE(t.rig.damage.entries.empty());
    // Unread bytes become zeros at their own offsets, so the good bytes after them stay in place
    // and the length is kept.
    std::string expect = PatternBytes(300000, 2);
    std::fill(expect.begin() + 1024, expect.begin() + 1536, '\0');
    std::fill(expect.begin() + 269824, expect.begin() + 270336, '\0');
    EXPECT_TRUE(ReadFileBytes(t.out("a/mid.bin")) == expect);
}

// A pause in a tree acts on the file being copied, whose paths the run shows.
TEST(TreeRun, PauseAnswersActOnTheCurrentFile) {
    using Choice = PauseAnswer::Choice;
    for (Choice choice : {Choice::SkipFile, Choice::ChangePath, Choice::StopAll}) {
        SCOPED_TRACE(static_cast<int>(choice));
        TreeRun t;
        t.sampleTree();
        // This holds the undamaged bytes of a/mid.bin, so after ChangePath the target must equal
        // the file as it was made, with no zeros where the bad byte is.
        ASSERT_TRUE(WriteFileBytes(t.dir.file("good.bin"), PatternBytes(300000, 2)));
        t.disk.addBadRange(t.src("a/mid.bin"), 5000, 5001);
        t.options.values.pauseOnBad = true;
        t.rig.view.replacement = t.dir.file("good.bin");
        std::string source, target;
        // The paths are taken while the run is paused, since afterwards they may tell of a later
        // file.
        t.rig.pause.answer(choice, true, [&] {
            source = t.rig.run.CurrentSource;
            target = t.rig.run.CurrentTarget;
        });
        t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
        t.start();
        EXPECT_EQ(source, t.src("a/mid.bin"));
        EXPECT_EQ(target, t.out("a/mid.bin"));
        // After ChangePath too, the item goes by its path in the tree and not by that of the
        // replacement. Each of the answers, the stop included, must still bring the ending call.
        const TreeItem* mid = t.log.find("/a/mid.bin");
        ASSERT_NE(mid, nullptr);
        EXPECT_EQ(t.log.calls.back(), "ends 0");
        if (choice == Choice::SkipFile) {
            EXPECT_EQ(mid->status, TreeItemStatus::Skipped);
            EXPECT_EQ(t.log.tally.whole, 3);  // the tree went on
            EXPECT_EQ(t.rig.tasks.rows[0].status, "完成-部分文件未能拷贝");
        } else if (choice == Choice::ChangePath) {
            EXPECT_EQ(mid->status, TreeItemStatus::Whole);
            EXPECT_TRUE(ReadFileBytes(t.out("a/mid.bin")) == PatternBytes(300000, 2));
            EXPECT_EQ(t.rig.tasks.rows[0].status, "完成");
        } else {
            EXPECT_EQ(mid->status, TreeItemStatus::Stopped);
            EXPECT_EQ(t.rig.tasks.rows[0].status, "用户停止");
            EXPECT_LT(t.log.items.size(), 4u);
        }
    }
}

// Trees that meet, by any spelling: refused before anything is read.
TEST(TreeRun, TreesThatMeetAreRefusedBeforeAnythingIsRead) {
    using Kind = TreeClash::Kind;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;  // source, target below the dir
        int row;                                                // the row refused
        Kind kind;
        std::string other;
    };
    // Why the less plain pairs meet: viaLink/a/ is src/a, so the copy would go inside src.
    // src/a/new/deeper does not exist yet, so only the existing part above it shows where it lies.
    // Copying other to src/a/ makes src/a/other, the second row's source; copying it to out/ makes
    // out/other, which holds f.txt. linkToSrc/a is src/a, where mid.bin lies. The path told as the
    // other side keeps its row's spelling: "src/" stays with its slash.
    const std::vector<Case> cases = {
        {"into itself", {{"src", "src/"}}, 0, Kind::TargetInsideSource, "src"},
        {"into itself by a link", {{"src", "viaLink/a/"}}, 0, Kind::TargetInsideSource, "src"},
        {"onto itself", {{"src", "src"}}, 0, Kind::TargetInsideSource, "src"},
        {"new root below itself",
         {{"src/", "src/a/new/deeper"}},
         0,
         Kind::TargetInsideSource,
         "src/"},
        {"source inside an earlier target",
         {{"other", "src/a/"}, {"src/a/other", "out/"}},
         1,
         Kind::SourceInsideTarget,
         "src/a/other"},
        {"target holds a later row's source",
         {{"other", "out/"}, {"out/other/f.txt", "out2"}},
         0,
         Kind::TargetHoldsSource,
         "out/other/f.txt"},
        {"target holds an earlier row's source by a link",
         {{"src/a/mid.bin", "out2"}, {"other", "linkToSrc/a"}},
         1,
         Kind::TargetHoldsSource,
         "src/a/mid.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeRun t;
        t.sampleTree();
        ASSERT_EQ(::mkdir(t.dir.file("other").c_str(), 0755), 0);
        ASSERT_TRUE(WriteFileBytes(t.dir.file("other/f.txt"), "f"));
        // The sources that lie inside another row's target are made beforehand, so that the clash
        // and not a missing source is what gets a row refused.
        ASSERT_EQ(::mkdir(t.dir.file("out/other").c_str(), 0755), 0);
        ASSERT_TRUE(WriteFileBytes(t.dir.file("out/other/f.txt"), "g"));
        ASSERT_EQ(::mkdir(t.dir.file("src/a/other").c_str(), 0755), 0);
        ASSERT_EQ(::symlink(t.src().c_str(), t.dir.file("viaLink").c_str()), 0);
        ASSERT_EQ(::symlink("src", t.dir.file("linkToSrc").c_str()), 0);
        for (const auto& [source, target] : c.rows)
            t.rig.tasks.add(t.dir.file(source), t.dir.file(target));
        t.start();
        EXPECT_EQ(t.rig.tasks.rows[static_cast<size_t>(c.row)].status, "目标错误-与其他任务冲突");
        // A source inside an earlier target is also in that target: both rows are refused.
        const auto told =
            std::find_if(t.rig.tasks.treeClashes.begin(), t.rig.tasks.treeClashes.end(),
                         [&](const auto& clash) { return clash.first == c.row; });
        ASSERT_NE(told, t.rig.tasks.treeClashes.end());
        EXPECT_EQ(told->second, (TreeClash{c.kind, t.dir.file(c.other)}));
        // This is asked only where row 0 is the one refused. In the last case row 0 has
        // src/a/mid.bin as its own source, so an open of it would prove nothing about row 1.
        for (const std::string& p : t.disk.opened)
            EXPECT_TRUE(c.row != 0 || p.find("/src/") == std::string::npos) << p;
    }
    // Trees side by side meet nothing.
    TreeRun t;
    t.sampleTree();
    t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
    // Both rows read src/a, which is no clash: a source may be shared, as neither row writes into
    // it.
    t.rig.tasks.add(t.src("a"), t.dir.file("out2"));
    t.start();
    EXPECT_TRUE(t.rig.tasks.treeClashes.empty());
    EXPECT_EQ(t.rig.tasks.rows[0].status, "完成");
    EXPECT_EQ(t.rig.tasks.rows[1].status, "完成");
}

// A tree of damaged files for a rescue: sizes in whole clusters, a bad area in each.
void DamagedTree(TreeRun& t) {
    // Bad bytes widen to sectors of 512: one.bin loses 69632 to 70144, and d/two.bin loses 512 to
    // 1536, as 1000 to 1200 touches two sectors. The one bad byte of d/three.bin lies in 99840 to
    // 100352. Whole clusters matter for SectorRead: the short last read of an uneven file could
    // pass for a sector read.
    t.folder("");
    t.folder("d");
    t.file("one.bin", PatternBytes(4 * 65536, 1));
    t.file("d/two.bin", PatternBytes(3 * 65536, 2));
    t.file("d/three.bin", PatternBytes(2 * 65536, 3));
    t.disk.addBadRange(t.src("one.bin"), 70000, 70100);
    t.disk.addBadRange(t.src("d/two.bin"), 1000, 1200);
    t.disk.addBadRange(t.src("d/three.bin"), 100000, 100001);
    ASSERT_EQ(::mkdir(t.dir.file("out").c_str(), 0755), 0);
    t.options.values.rescue = true;
}

// A read of one sector is the trim's or the scrape's; the copy passes read whole clusters.
bool SectorRead(const std::string& line) {
    return std::stoll(line.substr(line.rfind(' ') + 1)) <= 512;
}

TEST(TreeRescue, EveryFilesGoodAreasComeBeforeAnyFilesBadOnes) {
    TreeRun t;
    DamagedTree(t);
    t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
    t.rescue();
    EXPECT_EQ(t.rig.tasks.rows[0].status, "完成-部分文件有坏区");
    // Every file was read before the first sector of any was trimmed or scraped.
    size_t firstSector = t.disk.readLog.size();
    // The start value, the log's length, stands for no sector read at all. The ASSERT_LT further
    // down rules that out, since the set of paths would then prove nothing about the order.
    for (size_t k = 0; k < t.disk.readLog.size(); ++k)
        if (SectorRead(t.disk.readLog[k])) firstSector = std::min(firstSector, k);
    std::set<std::string> before;
    for (size_t k = 0; k < firstSector; ++k)
        before.insert(t.disk.readLog[k].substr(0, t.disk.readLog[k].find(' ')));
    EXPECT_EQ(before.size(), 3u);
    ASSERT_LT(firstSector, t.disk.readLog.size());
    // Each file has its map beside the tree, mirroring it; every byte but the bad sectors read.
    const TreeItem* two = t.log.find("/d/two.bin");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->status, TreeItemStatus::Damaged);
    EXPECT_EQ(two->unreadable, (std::vector<ByteRange>{{512, 1024}}));
    std::string expect = PatternBytes(3 * 65536, 2);
    std::fill(expect.begin() + 512, expect.begin() + 1536, '\0');
    EXPECT_TRUE(ReadFileBytes(t.out("d/two.bin")) == expect);
    const MapFile map = ParseMapFile(ReadFileBytes(t.dir.file("out/src.maps/d/two.bin.map")));
    // The map must agree with the copy: 1024 bytes bad and the other 196608 - 1024 = 195584
    // finished, which leaves no byte in another state.
    EXPECT_EQ(map.map.count(MapState::BadSector, 0, 3 * 65536), 1024);
    EXPECT_EQ(map.map.count(MapState::Finished, 0, 3 * 65536), 3 * 65536 - 1024);
    EXPECT_FALSE(t.disk.exists(t.out("d/two.bin.map")));
}

TEST(TreeRescue, AStoppedTreeGoesOnFromItsMapsAndReadsNoRescuedByteTwice) {
    // The stops fall at different depths of the work. A run with fewer reads than stopAt would end
    // by itself, and the status check below would then fail.
    for (int stopAt : {2, 9, 40}) {
        SCOPED_TRACE("stopped at read " + std::to_string(stopAt));
        TreeRun first;
        DamagedTree(first);
        int reads = 0;
        // The stop is asked for from inside a read, so the engine has work in hand when it comes
        // and must still leave maps that a later run can go on from.
        first.disk.beforeRead = [&] {
            if (++reads == stopAt) first.rig.host.stopAtPump = 0;
        };
        first.rig.tasks.add(first.src(), first.dir.file("out") + "/");
        first.rescue();
        EXPECT_EQ(first.rig.tasks.rows[0].status, "用户停止");
        EXPECT_EQ(first.log.calls.back(), "ends 0");

        // What the maps call rescued is never asked of the medium again.
        std::map<std::string, std::vector<ByteRange>> rescued;
        // Taken before the second run, which goes on from these same maps. A file the first run
        // did not get to may have no map: it is passed over here, and the second run may read any
        // of it.
        for (const char* rel : {"one.bin", "d/two.bin", "d/three.bin"}) {
            const std::string text = ReadFileBytes(first.dir.file("out/src.maps/") + rel + ".map");
            if (text.empty()) continue;
            const MapFile map = ParseMapFile(text);
            rescued[first.src(rel)] = map.map.areas(MapState::Finished, 0, map.map.size());
        }
        // A new engine and a new disk work on the first run's folder. Bad ranges live in the disk
        // object and not in the files, so they are set again for the same paths. The object first
        // is still needed, because the files lie in its TempDir.
        TreeRun again;
        again.disk.addBadRange(first.src("one.bin"), 70000, 70100);
        again.disk.addBadRange(first.src("d/two.bin"), 1000, 1200);
        again.disk.addBadRange(first.src("d/three.bin"), 100000, 100001);
        again.options.values.rescue = true;
        again.rig.tasks.add(first.src(), first.dir.file("out") + "/");
        again.rescue();
        EXPECT_EQ(again.rig.tasks.rows[0].status, "完成-部分文件有坏区");
        for (const std::string& line : again.disk.readLog) {
            const auto space = line.find(' ');
            const std::string path = line.substr(0, space);
            const int64_t pos = std::stoll(line.substr(space + 1));
            const int64_t count = std::stoll(line.substr(line.rfind(' ') + 1));
            // For a path without a map the lookup gives an empty list, so its reads pass
            // unchecked.
            for (const ByteRange& r : rescued[path]) EXPECT_FALSE(r.overlaps({pos, count})) << line;
        }
        EXPECT_EQ(again.log.tally.damaged, 3);
        std::string expect = PatternBytes(4 * 65536, 1);
        std::fill(expect.begin() + 69632, expect.begin() + 70144, '\0');
        EXPECT_TRUE(ReadFileBytes(first.out("one.bin")) == expect);
    }
}

TEST(TreeRecord, KeepsTheHurtItemsDamagedFirstAndWritesTheReportBesideTheTree) {
    TreeRun t;
    t.sampleTree();
    TreeRecord record(t.disk, TreeReportText);
    t.observer = &record;
    t.disk.openFails[t.src("top.txt")] = {EACCES, -1};
    // Without sub-blocks, ten bad bytes cost the whole block of 262144 they lie in. The report
    // gives it as 1-262144, counted from 1 with the last byte included.
    t.disk.addBadRange(t.src("a/mid.bin"), 0, 10);
    t.rig.tasks.add(t.src(), t.dir.file("out") + "/");
    t.start();

    const std::optional<TreeRecord::Row> row = record.row(0);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->ended);
    EXPECT_EQ(row->report, t.dir.file("out/src.report.txt"));
    EXPECT_EQ(row->tally.whole, 2);
    ASSERT_EQ(row->hurt.size(), 2u);                          // the whole files are not kept
    EXPECT_EQ(row->hurt[0].status, TreeItemStatus::Damaged);  // told after the open failure
    EXPECT_EQ(row->hurt[1].status, TreeItemStatus::CannotOpen);
    // The header's counts add up: 4 files are 2 whole, 1 damaged and 1 not copied. The hurt items
    // follow in the order of row->hurt, one line each with tabs between the fields, and a failed
    // open ends with the system's text for its errno.
    EXPECT_EQ(ReadFileBytes(t.dir.file("out/src.report.txt")),
              "源: " + t.src() + "\t目标: " + t.out() +
                  "\t文件: 4\t完整: 2\t有坏区: 1\t未能拷贝: 1\t未拷贝: 0\t不可读字节: 262144\n"
                  "完成\t" +
                  t.src("a/mid.bin") +
                  "\t262144 字节不可读: 1-262144\n"
                  "不能打开文件\t" +
                  t.src("top.txt") + "\tPermission denied\n");
    EXPECT_FALSE(t.disk.exists(t.out("src.report.txt")));  // not inside the tree
    EXPECT_TRUE(record.reportFaults().empty());
}

TEST(TreeRecord, ANameWithATabOrNewlineStaysOneLineOfTheReport) {
    TempDir dir;
    TreeRecord record(DiskFiles(), TreeReportText);
    const std::string report = dir.file("t.report.txt");
    // The record is driven by hand in the order an engine keeps: begin, items, end. The report is
    // looked at only after treeEnds.
    record.treeBegins(0, "/s", dir.file("t"), report, "");
    TreeItem item;
    // Tabs part the report's fields and newlines its lines, so inside a name they are written out
    // as \x09 and \x0A. Left raw, this one item would read as two lines.
    item.source = "/s/two\nlines\tand a tab";
    item.status = TreeItemStatus::CannotOpen;
    item.error = EIO;
    record.treeItem(0, item);
    record.treeEnds(0, {});
    const std::string text = ReadFileBytes(report);
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              "不能打开文件\t/s/two\\x0Alines\\x09and a tab\tInput/output error\n");
}

TEST(TreeRecord, AReportThatCannotBeWrittenIsKeptAsAFault) {
    TempDir dir;
    TreeRecord record(DiskFiles(), TreeReportText);
    // The folder gone is never made, so writing the report fails with ENOENT.
    const std::string report = dir.file("gone/t.report.txt");
    record.treeBegins(3, "/s", dir.file("gone/t"), report, "");
    // Taken after treeBegins, so the rise can only come from treeEnds. Whoever watches the count
    // thus has a sign to look again when a report fails.
    const uint64_t before = record.changes();
    record.treeEnds(3, {});
    EXPECT_GT(record.changes(), before);
    ASSERT_EQ(record.reportFaults().size(), 1u);
    EXPECT_EQ(record.reportFaults()[0].row, 3);
    EXPECT_EQ(record.reportFaults()[0].path, report);
    EXPECT_EQ(record.reportFaults()[0].error, ENOENT);
}

}  // namespace
}  // namespace velmora::test
