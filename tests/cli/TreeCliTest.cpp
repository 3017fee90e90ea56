// velmora-cli -r as a process on real folder trees: the tree made again as it was, and every file,
// folder or entry that did not come whole named, with the fault harness playing the damaged file
// system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "CliProcess.h"
#include "MapFile.h"
#include "Summary.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

const std::string Whole = "完成", TreeDamaged = "完成-部分文件有坏区",
                  TreeMissing = "完成-部分文件未能拷贝", Conflict = "目标错误-与其他任务冲突";

// A name as velmora-cli prints it: control characters as \xNN.
std::string Shown(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Row(const std::string& status, const std::string& source, const std::string& target) {
    return status + "\t" + Shown(source) + "\t" + Shown(target);
}

// The lines of text, in order.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Everything under a folder as lstat sees it, by path below it: kind and permission bits,
// modification time, and a file's bytes or a link's text.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) +
                           "." + std::to_string(st.st_mtim.tv_nsec) + " ";
        // A file by a hash of its bytes, so that a difference shows as one short line.
        if (S_ISREG(st.st_mode))
            what += std::to_string(std::hash<std::string>{}(ReadFileBytes(e.path())));
        if (S_ISLNK(st.st_mode)) what += fs::read_symlink(e.path()).string();
        entries[e.path().lexically_relative(root).string()] = what;
    }
    return entries;
}

void SetTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 5000}, {seconds, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class TreeCliTest : public ::testing::Test {
protected:
    TempDir dir;

    std::string file(const std::string& name, size_t size, unsigned seed = 7) {
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(WriteFileBytes(path, PatternBytes(size, seed)));
        return path;
    }

    // A tree of files in nested folders, an empty folder, links inside and out of it and one
    // leading nowhere, with modes and times of their own (the folders' set last).
    std::string makeTree() {
        const std::string root = dir.file("photos");
        file("photos/a.jpg", 300'000, 1);
        file("photos/2024/b.jpg", 70'000, 2);
        file("photos/2024/june/c.jpg", 0, 3);
        file("photos/line\nbreak.txt", 900, 4);
        fs::create_directories(root + "/empty");
        fs::create_symlink("../a.jpg", root + "/2024/to-a");
        fs::create_symlink("/etc/hostname", root + "/outside");
        fs::create_symlink("nowhere", root + "/dangling");
        ::chmod((root + "/a.jpg").c_str(), 0640);
        ::chmod((root + "/2024/b.jpg").c_str(), 0604);
        ::chmod((root + "/empty").c_str(), 0750);
        time_t t = 1'600'000'000;
        for (const char* p : {"a.jpg", "2024/b.jpg", "2024/june/c.jpg", "line\nbreak.txt",
                              "2024/to-a", "outside", "dangling", "2024/june", "2024", "empty"})
            SetTime(root + "/" + p, t += 1000);
        SetTime(root, t + 1000);
        return root;
    }
};

// The rules of cp -r for DEST: an existing folder or a name ending in "/" receives DEST/NAME, any
// other name becomes the copy; a folder that is not there is not made.
TEST_F(TreeCliTest, CopiesTheTreeAsItWas) {
    const std::string root = makeTree();
    const std::map<std::string, std::string> source = Tree(root);
    fs::create_directory(dir.file("out"));
    const struct {
        std::string dest, copy;  // copy empty: the row cannot be copied
    } cases[] = {{dir.file("out"), dir.file("out/photos")},
                 {dir.file("out") + "/", dir.file("out/photos")},
                 {dir.file("copy"), dir.file("copy")},
                 {dir.file("missing/"), ""},
                 {dir.file("missing/copy"), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        const CliResult r = RunCli({"-r", root, c.dest});
        std::string rows;
        ExpectSummaryLast(r.out, &rows);
        if (c.copy.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(Lines(rows).size(), 1u) << rows;
            EXPECT_TRUE(rows.starts_with("目标错误-文件夹不存在\t" + root + "\t")) << rows;
            EXPECT_FALSE(fs::exists(dir.file("missing")));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Tree(c.copy), source);
        // A line per file as it ends, in the order the medium gives them; then the tree's.
        std::vector<std::string> lines = Lines(rows);
        ASSERT_EQ(lines.size(), 6u) << rows;
        EXPECT_EQ(lines[4], Row(Whole, root, c.copy));
        EXPECT_EQ(lines[5],
                  "\t4 files: 4 whole, 0 with unreadable bytes; 0 files or folders not copied; "
                  "report " +
                      c.copy + ".report.txt");
        lines.resize(4);
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> files;
        for (const char* f : {"a.jpg", "2024/b.jpg", "2024/june/c.jpg", "line\nbreak.txt"})
            files.push_back(Row(Whole, root + "/" + f, c.copy + "/" + f));
        std::sort(files.begin(), files.end());
        EXPECT_EQ(lines, files);
    }
}

// A folder without -r ends as it always did, in its turn, and the message names -r; files and
// folders mix with it, and several sources need a folder to go into.
// A file's mode and times are set once its bytes are in: a read-only file still gets them, and a
// write after them would move the time and could clear the set-id bits.
TEST_F(TreeCliTest, ReadOnlyAndSetIdFilesKeepModeAndTimes) {
    const std::string root = dir.file("modes");
    const struct {
        const char* name;
        mode_t mode;
        size_t size;
    } cases[] = {{"readonly", 0444, 200'000},
                 {"owner-only", 0400, 5'000},
                 {"setuid", 04755, 9'000},
                 {"setgid", 02750, 0},
                 {"sticky", 01644, 1'000}};
    time_t t = 1'500'000'000;
    for (const auto& c : cases) {
        file(std::string("modes/") + c.name, c.size, static_cast<unsigned>(c.size));
        ASSERT_EQ(::chmod((root + "/" + c.name).c_str(), c.mode), 0) << c.name;
        SetTime(root + "/" + c.name, t += 1000);
    }
    SetTime(root, t + 1000);
    const std::map<std::string, std::string> source = Tree(root);
    const CliResult r = RunCli({"-r", root, dir.file("copy")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(dir.file("copy")), source);
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir.file("copy/") + c.name).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    }
}

TEST_F(TreeCliTest, AFolderNeedsRecursive) {
    const std::string root = makeTree(), a = file("a.bin", 5000), b = file("b.bin", 7000);
    fs::create_directory(dir.file("out"));
    const CliResult r = RunCli({a, root, b, dir.file("out/")});
    std::string rows;
    ExpectSummaryLast(r.out, &rows);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(rows), (std::vector<std::string>{Row(Whole, a, dir.file("out/a.bin")),
                                                     Row("无源文件", root, dir.file("out/photos")),
                                                     Row(Whole, b, dir.file("out/b.bin"))}));
    EXPECT_EQ(r.err,
              "velmora-cli: " + root + " is a folder: not copied (use -r to copy a folder tree)\n");
    EXPECT_FALSE(fs::exists(dir.file("out/photos")));

    const CliResult mixed = RunCli({"-r", a, root, dir.file("out")});
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_TRUE(ReadFileBytes(dir.file("out/a.bin")) == PatternBytes(5000, 7));
    EXPECT_TRUE(fs::exists(dir.file("out/photos/2024/june/c.jpg")));
}

// Options that cannot apply to a tree are refused in one line before anything is touched.
TEST_F(TreeCliTest, RefusesWhatATreeCannotTake) {
    const std::string root = makeTree(), a = file("a.bin", 5000);
    fs::create_directory(dir.file("out"));
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"-r", root, a, dir.file("nofolder")}, "with several sources DEST must be a folder"},
        {{"-r", "--rescue", "--map", dir.file("m.map"), root, dir.file("out/")},
         "--map names the map of one file and cannot be combined with -r"},
        {{"-r", "--resume", dir.file("job.scd")}, "--resume continues one file"},
        {{"--recursive", "--range", "1:100", a, root, dir.file("out/")},
         "--range cannot be applied to the folder " + root},
        {{"-r", "--append", root, dir.file("out/")}, "--append cannot be applied to the folder"},
        {{"-r", "--maps", root, dir.file("out/")}, "--maps cannot be applied to the folder"},
        {{"-r", "--rescue", "--start-over", root, dir.file("out/")},
         "--start-over cannot be applied to the folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("velmora-cli: " + c.says)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(fs::is_empty(dir.file("out")));
        EXPECT_FALSE(fs::exists(dir.file("nofolder")));
    }
}

// A damaged file of a tree gets its unreadable ranges under its line, as a file row does; the
// tree is all there, some of it unreadable.
TEST_F(TreeCliTest, ADamagedFileIsReportedWithItsRanges) {
    const std::string root = makeTree(), out = dir.file("out/photos");
    fs::create_directory(dir.file("out"));
    const CliResult r = RunCli({"-r", "--sub-block", "512", root, dir.file("out/")},
                               {.env = FaultEnv(root + "/a.jpg", "4096+1024:e")});
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string damaged = Row(Whole, root + "/a.jpg", out + "/a.jpg") +
                                "\n\tunreadable 4097-5120\n\tunreadable total 1024 bytes\n";
    EXPECT_NE(r.out.find(damaged), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find(Row(TreeDamaged, root, out) +
                   "\n\t4 files: 3 whole, 1 with unreadable bytes; 0 files or folders not copied; "
                   "report " +
                   out + ".report.txt\n"),
        std::string::npos)
        << r.out;
    std::string expected = PatternBytes(300'000, 1);
    std::fill_n(expected.begin() + 4096, 1024, '\0');
    EXPECT_TRUE(ReadFileBytes(out + "/a.jpg") == expected);
}

// What the file system does not give is named on stderr with its reason, and the rest of the
// tree is copied; a FIFO is named and never opened.
TEST_F(TreeCliTest, WhatCannotBeReadIsNamed) {
    const std::string root = makeTree(), out = dir.file("out/photos");
    fs::create_directory(dir.file("out"));
    ASSERT_EQ(::mkfifo((root + "/2024/pipe").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string variable, path, says;
        int status;
        std::set<std::string> missing;  // below the copy
    } cases[] = {
        {"folder",
         "VELMORA_FAULT_UNLISTED",
         root + "/2024",
         "cannot list folder " + root + "/2024: Input/output error",
         1,
         {"2024/b.jpg", "2024/june", "2024/june/c.jpg", "2024/to-a", "2024/pipe"}},
        {"status",
         "VELMORA_FAULT_NOSTAT",
         root + "/2024/b.jpg",
         "cannot read the status of " + root + "/2024/b.jpg: Input/output error",
         1,
         {"2024/b.jpg", "2024/pipe"}},
        {"open",
         "VELMORA_FAULT_NOOPEN",
         root + "/a.jpg",
         "cannot open " + root + "/a.jpg: Input/output error",
         1,
         {"a.jpg", "2024/pipe"}},
        {"fifo", "", "", root + "/2024/pipe is a FIFO: not copied", 0, {"2024/pipe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        std::map<std::string, std::string> env = {{"LD_PRELOAD", VELMORA_FAULT_LIB}};
        if (!c.variable.empty()) env[c.variable] = c.path;
        const CliResult r =
            RunCli({"-r", root, dir.file("out/")}, {.env = env, .timeLimitSeconds = 60});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("velmora-cli: " + c.says + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(Row(c.status == 0 ? Whole : TreeMissing, root, out) + "\n"),
                  std::string::npos)
            << r.out;
        std::set<std::string> missing;
        for (const auto& [path, what] : Tree(root))
            if (!fs::exists(fs::symlink_status(out + "/" + path))) missing.insert(path);
        EXPECT_EQ(missing, c.missing);
    }
}

// A folder of the copy that cannot be made (a file stands in its place) is named with the system's
// reason, as is what would have gone into it, and the rest of the tree is copied.
TEST_F(TreeCliTest, ATargetThatCannotBeMadeIsNamed) {
    const std::string root = makeTree(), out = dir.file("out/photos");
    fs::create_directories(out);
    ASSERT_TRUE(WriteFileBytes(out + "/2024", "a file"));
    const CliResult r = RunCli({"-r", root, dir.file("out/")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("velmora-cli: cannot create " + out + "/2024: File exists\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(Row("目标错误-不能创建", root + "/2024", out + "/2024")),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(Row(TreeMissing, root, out) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(out + "/2024"), "a file");
    EXPECT_TRUE(ReadFileBytes(out + "/a.jpg") == PatternBytes(300'000, 1));
}

// A tree that meets another tree or source of the run is refused before anything is read, with
// one line that says how; the other rows run.
TEST_F(TreeCliTest, TreesThatMeetAreRefused) {
    const std::string root = makeTree(), out = dir.file("out");
    fs::create_directory(out);
    ASSERT_EQ(RunCli({"-r", root, out}).status, 0);
    const std::string copied = out + "/photos";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> statuses;  // the rows' own lines
        std::string says;
    } cases[] = {
        {{"-r", root, root + "/2024/"},
         {Row(Conflict, root, root + "/2024/photos")},
         root + "/2024/photos is inside its own source " + root + ": not copied"},
        // Each of the two meets the other.
        {{"-r", root, copied + "/2024", out + "/"},
         {Row(Conflict, root, copied), Row(Conflict, copied + "/2024", out + "/2024")},
         copied + " would hold " + copied + "/2024, a source of this run: not copied\n" +
             "velmora-cli: " + copied + "/2024 is inside " + copied +
             ", the target of an earlier row: not copied"},
        {{"-r", copied + "/a.jpg", root, dir.file("out/")},
         {Row(Whole, copied + "/a.jpg", out + "/a.jpg"), Row(Conflict, root, copied)},
         copied + " would hold " + copied + "/a.jpg, a source of this run: not copied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velmora-cli: " + c.says + "\n");
        // The rows' own lines: neither a file of a tree's nor a count line.
        std::vector<std::string> rows;
        for (const std::string& line : Lines(r.out)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && tab != 0 &&
                !line.substr(tab + 1).starts_with(root + "/"))
                rows.push_back(line);
        }
        EXPECT_EQ(rows, c.statuses) << r.out;
    }
    EXPECT_FALSE(fs::exists(root + "/2024/photos"));
}

// A rescue never writes over files that hold bytes it has no map of, as a plain copy leaves them:
// each is named, and left as it is.
TEST_F(TreeCliTest, ARescueLeavesAPlainCopyAlone) {
    const std::string root = makeTree(), out = dir.file("out/photos");
    fs::create_directory(dir.file("out"));
    ASSERT_EQ(RunCli({"-r", root, dir.file("out/")}).status, 0);
    ASSERT_TRUE(WriteFileBytes(out + "/2024/b.jpg", "kept"));
    const CliResult r = RunCli({"-r", "--rescue", root, dir.file("out/")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("velmora-cli: " + out + "/2024/b.jpg already holds 4 bytes and has no map " +
                   out + ".maps/2024/b.jpg.map: not rescued (remove it to rescue it afresh)\n"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(Row("目标错误-不能创建", root + "/2024/b.jpg", out + "/2024/b.jpg")),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFileBytes(out + "/2024/b.jpg"), "kept");
}

// On a terminal the progress line names the file of the tree being copied, and the files ended.
TEST_F(TreeCliTest, ProgressLineShowsTheCurrentFile) {
    const std::string root = makeTree();
    fs::create_directory(dir.file("out"));
    std::map<std::string, std::string> env = FaultEnv(root + "/a.jpg", "");
    env["VELMORA_FAULT_DELAY_US"] = "5000";
    const CliResult r = RunCli({"-r", "--block-size", "4", root, dir.file("out/")},
                               {.env = env, .stderrOnTerminal = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\r\x1b[Ka.jpg "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" KB/s  files "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << r.err;
}

// A tree rescue stopped in a damaged file and run again with the same command ends as one run
// through, each file's map in NAME.maps/, and reads nothing that the stopped run rescued.
TEST_F(TreeCliTest, ARescuedTreeGoesOnWhereItStopped) {
    const std::string root = makeTree(), out = dir.file("out/photos");
    const std::string log = dir.file("reads.log"), a = root + "/a.jpg";
    fs::create_directory(dir.file("out"));
    std::map<std::string, std::string> env = FaultEnv(a, "102400+5120:e,250880+512:e");
    const std::vector<std::string> args = {"-r", "--rescue", "--block-size",
                                           "16", root,       dir.file("out/")};
    env["VELMORA_FAULT_SIGNAL_AT_READ"] = "8:15";
    const CliResult stopped = RunCli(args, {.env = env});
    EXPECT_EQ(stopped.status, 1) << stopped.err;
    EXPECT_NE(stopped.out.find(Row("用户停止", root, out) + "\n"), std::string::npos)
        << stopped.out;
    const std::string map = out + ".maps/a.jpg.map";
    ASSERT_TRUE(fs::exists(map));
    const std::vector<MapBlock> saved = ParseMapFile(ReadFileBytes(map)).map.blocks();
    ASSERT_TRUE(std::any_of(saved.begin(), saved.end(),
                            [](const MapBlock& b) { return b.status == MapState::Finished; }));

    env.erase("VELMORA_FAULT_SIGNAL_AT_READ");
    env["VELMORA_FAULT_LOG"] = log;
    const CliResult again = RunCli(args, {.env = env});
    EXPECT_EQ(again.status, 3) << again.err;
    std::string expected = PatternBytes(300'000, 1);
    std::fill_n(expected.begin() + 102400, 5120, '\0');
    std::fill_n(expected.begin() + 250880, 512, '\0');
    EXPECT_TRUE(ReadFileBytes(out + "/a.jpg") == expected);
    EXPECT_TRUE(fs::exists(out + ".maps/2024/b.jpg.map"));
    std::map<std::string, std::string> source = Tree(root), copy = Tree(out);
    source.erase("a.jpg");
    copy.erase("a.jpg");
    EXPECT_EQ(copy, source);
    std::ifstream in(log);
    int reads = 0;
    for (int64_t t, pos, count, result; in >> t >> pos >> count >> result; ++reads) {
        for (const MapBlock& b : saved) {
            if (b.status == MapState::Finished) {
                EXPECT_TRUE(pos >= b.end() || pos + count <= b.pos) << "read again at " << pos;
            }
        }
    }
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace velmora::test
