/*
 * Turns the entries an FsReader walks into a list of hits or into extracted files, and opens a
 * rescued image together with its map. ListHits only counts and collects. ExtractAll walks twice:
 * the first pass gathers totals and root names, from which the output folders are chosen, and the
 * second writes. Links and the status of folders wait until that walk is over. A failure of one
 * entry is counted and told, and the work goes on; a stop from the observer ends it.
 * OpenImageWithMap checks that map and image fit before it hands out the pair.
 */
#include "FsFiles.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "EngineInterfaces.h"
#include "RescueRows.h"

namespace velmora {

namespace {

// Contents are read and written in pieces of this size: a file of many GiB needs no more memory.
constexpr int64_t kChunk = 1 << 20;

FsHit HitOf(const FsEntry& e) {
    FsHit h;
    h.fs = e.fs;
    h.path = e.path;
    h.id = e.id;
    h.kind = e.kind;
    h.size = e.size;
    h.unreadable = e.unreadableBytes();
    h.untried = e.untried;
    h.recordLost = e.recordLost;
    h.underNameless = e.underNameless;
    return h;
}

// Returns the components of path, each made safe to be a name under the extraction's folder:
// "." and ".." would climb out of it, and an empty one would name the folder above.
std::vector<std::string> SafeComponents(const std::string& path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(at, slash - at);
        at = slash + 1;
        // Leading, doubled and trailing slashes all vanish here: "/a//b/" gives "a" and "b", and
        // "/" gives no names at all, which write() takes as the root.
        if (name.empty()) continue;
        if (name == "." || name == "..") name = "_" + name;
        out.push_back(std::move(name));
    }
    return out;
}

std::string Joined(const std::string& folder, const std::vector<std::string>& names) {
    std::string out = folder;
    for (const std::string& n : names) out += "/" + n;
    return out;
}

EntryStatus StatusOf(const FsEntry& e) {
    EntryStatus s;
    s.kind = e.kind == FsEntryKind::Folder ? EntryKind::Folder
             : e.kind == FsEntryKind::Link ? EntryKind::Link
                                           : EntryKind::File;
    s.size = e.size;
    // A file system that keeps no modes (FAT, ISO 9660 without its extensions) gives the usual
    // ones: the owner may change what was extracted, everyone may read it.
    s.mode = e.mode != 0 ? (e.mode & 07777) : (e.kind == FsEntryKind::Folder ? 0755 : 0644);
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For ns = -1
    // it gives 0 s and -1 ns, which is turned into -1 s and 999999999 ns: the nanoseconds stay
    // within 0 to 999999999.
    auto split = [](int64_t ns, int64_t& sec, int64_t& nsec) {
        sec = ns / 1000000000;
        nsec = ns % 1000000000;
        if (nsec < 0) {
            nsec += 1000000000;
            --sec;
        }
    };
    split(e.mtimeNs, s.mtimeSec, s.mtimeNsec);
    split(e.atimeNs, s.atimeSec, s.atimeNsec);
    return s;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// One extraction, from the first walk to the last folder's times. Counts, chosen folder names and
// the set of folders made build up in the members, so an object serves a single run().
class Extraction {
public:
    Extraction(FsReader& reader, FileSystem& files, const std::string& dest,
               const ExtractOptions& options, ExtractObserver* observer)
        : reader_(reader), files_(files), dest_(dest), options_(options), observer_(observer) {
        while (dest_.size() > 1 && dest_.back() == '/') dest_.pop_back();
    }

    ExtractResult run() {
        const std::vector<FsFound>& found = reader_.fileSystems();
        // The first walk finds the hits and the totals, and the names at each root, so that the
        // folder of the nameless ones can be named apart from them.
        std::vector<std::set<std::string>> rootNames(found.size());
        result_.hits.fileSystems = found;
        reader_.walk([&](const FsEntry& e) {
            if (!tell()) return false;
            ++progress_.entriesTotal;
            ++result_.hits.entries;
            if (e.kind == FsEntryKind::File) {
                progress_.bytesTotal += e.size;
                result_.hits.bytes += e.size;
            }
            if (e.hit()) result_.hits.hits.push_back(HitOf(e));
            // Entries below a nameless folder are left out: they are written under the folder for
            // nameless ones, so their names cannot clash with it at the root.
            if (e.fs >= 0 && static_cast<size_t>(e.fs) < found.size() && !e.underNameless) {
                const std::vector<std::string> names = SafeComponents(e.path);
                if (names.size() == 1) rootNames[e.fs].insert(names[0]);
            }
            return true;
        });
        result_.hits.damage = reader_.damage();
        // Stopped during the first walk, nothing has been written yet, and the hit list is marked
        // as cut short.
        if (result_.stopped) {
            result_.hits.complete = false;
            return result_;
        }
        for (size_t fs = 0; fs < found.size(); ++fs) {
            std::string name = kNamelessFolder;
            // Counts up until the name is free: if the root already holds kNamelessFolder and the
            // same with "-2", the folder gets "-3".
            for (int n = 2; rootNames[fs].count(name); ++n)
                name = std::string(kNamelessFolder) + "-" + std::to_string(n);
            nameless_.push_back(name);
            const std::string folder = FsFolderName(found, static_cast<int>(fs));
            roots_.push_back(folder.empty() ? dest_ : dest_ + "/" + folder);
        }

        reader_.walk([&](const FsEntry& e) {
            // write() indexes roots_ and nameless_ by e.fs, so an entry outside the file systems
            // found must not reach it.
            if (e.fs < 0 || static_cast<size_t>(e.fs) >= found.size()) return true;
            write(e);
            ++progress_.entriesDone;
            return tell();
        });
        // Links last: a link made earlier could lead a later file's path out of the folder.
        for (const auto& [path, text, status] : links_) {
            if (result_.stopped) break;
            // Its text lies in an area the map does not hold: an empty link would be a lie.
            if (text.empty()) {
                fail(path, "the link's text is not rescued");
                continue;
            }
            if (const int error = files_.makeLink(text, path)) {
                fail(path, ErrnoText(error));
                continue;
            }
            files_.applyStatus(path, status, false);
            ++result_.links;
        }
        // Folders' times last, the deepest first: writing into a folder changes its time.
        std::sort(folders_.begin(), folders_.end(),
                  [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        for (const auto& [path, status] : folders_) files_.applyStatus(path, status, false);
        return result_;
    }

private:
    // Returns false once a stop has been asked for, and keeps doing so: stopped is set here and
    // not cleared, so a stop noticed inside writeFile also ends the walk around it. Without an
    // observer nothing stops the run.
    bool tell() {
        if (observer_ && !observer_->progress(progress_)) result_.stopped = true;
        return !result_.stopped;
    }

    void fail(const std::string& path, const std::string& why) {
        ++result_.failures;
        if (observer_) observer_->failed(path, why);
    }

    // Makes the folders that lead to path below its root; false (told) when one cannot be made.
    bool makeParents(const std::string& root, const std::vector<std::string>& names) {
        std::string at = root;
        if (const int error = files_.makeFolder(at)) {
            fail(at, ErrnoText(error));
            return false;
        }
        // The last name is left to the caller: for "a", "b", "c" this makes a and a/b. Folders in
        // made_ are not asked for again.
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            at += "/" + names[i];
            if (made_.count(at)) continue;
            if (const int error = files_.makeFolder(at)) {
                fail(at, ErrnoText(error));
                return false;
            }
            made_.insert(at);
        }
        return true;
    }

    // Places one entry below its file system's root. Parents are made first, since an entry may
    // come before its folder or lie under a nameless one that has no named place of its own.
    void write(const FsEntry& e) {
        const std::string& root = roots_[e.fs];
        std::vector<std::string> names = SafeComponents(e.path);
        // No names means one of two things: a path such as "/" is the root, while an empty path is
        // an entry whose name is lost. The latter is called after its number, so NTFS record 40
        // becomes "MFT-record-40" in the nameless folder.
        if (names.empty()) {
            if (!e.path.empty()) {  // the root itself
                if (const int error = files_.makeFolder(root)) fail(root, ErrnoText(error));
                return;
            }
            std::string word = IdWord(reader_.fileSystems()[e.fs].type);
            std::replace(word.begin(), word.end(), ' ', '-');
            names = {nameless_[e.fs], word + "-" + std::to_string(e.id)};
            ++result_.nameless;
        } else if (e.underNameless != 0) {
            // The path counts from a folder that has itself lost its name: "/docs/a" under inode
            // 12 of an ext4 goes to "inode-12/docs/a" in the nameless folder.
            std::string word = IdWord(reader_.fileSystems()[e.fs].type);
            std::replace(word.begin(), word.end(), ' ', '-');
            names.insert(names.begin(),
                         {nameless_[e.fs], word + "-" + std::to_string(e.underNameless)});
        }
        const std::string path = Joined(root, names);
        progress_.current = path;
        if (!makeParents(root, names)) return;
        switch (e.kind) {
            case FsEntryKind::Folder:
                if (const int error = files_.makeFolder(path)) {
                    fail(path, ErrnoText(error));
                    return;
                }
                made_.insert(path);
                folders_.emplace_back(path, StatusOf(e));
                ++result_.folders;
                return;
            case FsEntryKind::Link:
                // Only noted here; run() makes the links after the walk.
                links_.emplace_back(path, e.linkText, StatusOf(e));
                return;
            case FsEntryKind::File:
                writeFile(e, path);
                return;
            case FsEntryKind::Other:
                return;  // device nodes, FIFOs, sockets: nothing to rescue in them
        }
    }

    // Writes the contents under an unfinished name and renames at the end, so a stop or a failed
    // write leaves no cut file under the final name. An empty file skips the loop and is still
    // made.
    void writeFile(const FsEntry& e, const std::string& path) {
        // Its size and blocks are unknown: the hit list names it.
        if (e.recordLost) return;
        const std::string unfinished = path + kUnfinishedSuffix;
        try {
            std::unique_ptr<File> out = files_.open(unfinished, OpenMode::Create);
            std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(kChunk, e.size)));
            int64_t lastTold = progress_.bytesDone;
            for (int64_t at = 0; at < e.size;) {
                const int64_t n = std::min<int64_t>(kChunk, e.size - at);
                if (!reader_.readContents(e, at, buffer.data(), n, options_.fill)) {
                    out->close();
                    fail(path, "its contents cannot be located");
                    return;
                }
                if (out->write(buffer.data(), n) != n)
                    throw FileError("Cannot write file " + unfinished);
                at += n;
                progress_.bytesDone += n;
                result_.bytes += n;
                // Within a file the observer is told every 8 MiB: a file of 20 MiB tells at 8 and
                // 16, and the rest is told when its entry is done.
                if (progress_.bytesDone - lastTold >= 8 * kChunk) {
                    lastTold = progress_.bytesDone;
                    if (!tell()) {
                        out->close();
                        return;
                    }
                }
            }
            const EntryStatus status = StatusOf(e);
            // The open file is tried first, after the last write, which would change its time
            // again. Where it cannot take the status, the path is used once the file is closed,
            // still before the rename.
            const bool applied = out->applyStatus(status, false);
            out->close();
            if (!applied) files_.applyStatus(unfinished, status, false);
        } catch (const FileError& error) {
            fail(path, error.what());
            return;
        }
        if (const int error = files_.renameEntry(unfinished, path)) {
            fail(path, ErrnoText(error));
            return;
        }
        ++result_.files;
    }

    FsReader& reader_;
    FileSystem& files_;
    std::string dest_;
    const ExtractOptions options_;
    ExtractObserver* observer_;
    ExtractResult result_;
    ExtractProgress progress_;
    // Both are indexed by FsEntry::fs and filled between the two walks, before the first write().
    std::vector<std::string> nameless_, roots_;  // of each file system
    std::set<std::string> made_;                 // folders made so far
    std::vector<std::pair<std::string, EntryStatus>> folders_;
    // Path, link text and status of each link met.
    std::vector<std::tuple<std::string, std::string, EntryStatus>> links_;
};

}  // namespace

// Collects the hits and totals without writing. goOn is asked before each entry, and the one at
// which it says no is not counted; an empty goOn lets the walk run to its end.
FsHitList ListHits(FsReader& reader, const std::function<bool()>& goOn) {
    FsHitList list;
    list.fileSystems = reader.fileSystems();
    reader.walk([&](const FsEntry& e) {
        if (goOn && !goOn()) {
            list.complete = false;
            return false;
        }
        ++list.entries;
        if (e.kind == FsEntryKind::File) list.bytes += e.size;
        if (e.hit()) list.hits.push_back(HitOf(e));
        return true;
    });
    list.damage = reader.damage();
    return list;
}

std::string IdWord(const std::string& fsType) {
    if (fsType.rfind("ext", 0) == 0) return "inode";
    if (fsType == "NTFS") return "MFT record";
    return "entry";
}

std::string NamelessName(const std::string& fsType, uint64_t id) {
    return "<" + IdWord(fsType) + " " + std::to_string(id) + ">";
}

// An entry below a nameless folder shows that folder's number before its path: "/a.txt" under
// record 40 of an NTFS gives "<MFT record 40>/a.txt".
std::string HitName(const std::string& fsType, const FsHit& hit) {
    if (hit.path.empty()) return NamelessName(fsType, hit.id);
    if (hit.underNameless != 0) return NamelessName(fsType, hit.underNameless) + hit.path;
    return hit.path;
}

// Empty for a lone file system, whose files then go straight into the destination. Otherwise the
// number comes first and keeps two of the same type apart: index 1 of type "ISO 9660" gives
// "2-ISO_9660".
std::string FsFolderName(const std::vector<FsFound>& fileSystems, int fs) {
    if (fileSystems.size() <= 1 || fs < 0 || static_cast<size_t>(fs) >= fileSystems.size())
        return {};
    std::string type = fileSystems[fs].type;
    for (char& c : type)
        if (c == '/' || c == ' ') c = '_';
    return std::to_string(fs + 1) + "-" + type;
}

std::unique_ptr<OpenedImage> OpenImageWithMap(const std::string& path, const std::string& mapPath,
                                              FileSystem& files) {
    MapFile map = LoadMapFile(mapPath, files);
    auto opened = std::make_unique<OpenedImage>();
    opened->file = files.open(path, OpenMode::Read);
    const int64_t size = SizeNow(*opened->file);
    // A rescue under way has written its target only up to the last byte it read so far.
    if (size > map.map.size())
        throw RescueRefused({.code = RescueFault::MapOfOtherSize,
                             .path = mapPath,
                             .other = path,
                             .bytes = map.map.size(),
                             .otherBytes = size});
    // A short image passes as long as it covers the last Finished range. With a map of 1000 bytes
    // and an image of 600, a last range ending at 600 is accepted and one ending at 700 is
    // refused.
    const ByteRange last = map.map.previous(MapState::Finished, 0, map.map.size());
    if (!last.empty() && last.end() > size)
        throw RescueRefused({.code = RescueFault::MapTargetShort,
                             .path = mapPath,
                             .other = path,
                             .bytes = last.end(),
                             .otherBytes = size});
    // Of the same size is not yet of the same image: the bytes it sampled when it was saved must
    // be there.
    for (const MapSample& sample : map.origin.samples) {
        uint64_t hash = 0;
        // A sample that cannot be read counts as a mismatch. A map without samples is judged by
        // the sizes alone.
        if (!files.hashBytes(path, sample.bytes.pos, sample.bytes.size, hash) ||
            hash != sample.hash)
            throw RescueRefused({.code = RescueFault::MapOfOtherTarget,
                                 .path = mapPath,
                                 .other = path,
                                 .bytes = sample.bytes.pos,
                                 .otherBytes = sample.bytes.size});
    }
    // The checks above still needed the local map; from here on it is moved from, so the image is
    // built on the opened one.
    opened->map = std::move(map.map);
    opened->bytes = RescuedImage(*opened->file, opened->map);
    return opened;
}

ExtractResult ExtractAll(FsReader& reader, FileSystem& files, const std::string& dest,
                         const ExtractOptions& options, ExtractObserver* observer) {
    return Extraction(reader, files, dest, options, observer).run();
}

}  // namespace velmora
