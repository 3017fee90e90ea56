/*
 * Carries out the file listing and extraction from a rescued disk image. The image is opened
 * together with its map, a reader is made for its file systems, and then either the hits are
 * listed or the entries are written out to a folder. Both ways end in the same report on stdout,
 * while errors go to stderr. A stop signal is polled during the work, so a run cut short still
 * prints what it gathered.
 */
#include "FilesCommand.h"

#include <cstring>

#include "DiskFileSystem.h"
#include "FsReaderLoader.h"
#include "Printable.h"
#include "RescueRows.h"
#include "Terminal.h"

namespace velmora::cli {

namespace {

// Numbers file systems from 1 for the reader, while FsHit::fs and FsDamage::fs count from 0: index
// 0 prints as "file system 1".
std::string FoundLine(const std::vector<FsFound>& found, size_t i) {
    const FsFound& fs = found[i];
    std::string line = "file system " + std::to_string(i + 1) + ": " + fs.type + " at byte " +
                       std::to_string(fs.offset) + ", " + std::to_string(fs.size) + " bytes";
    if (!fs.partition.empty()) line += " (" + fs.partition + ")";
    return line + "\n";
}

std::string HitLine(const FsFound& fs, const FsHit& hit) {
    const std::string name = Printable(HitName(fs.type, hit));
    // With the entry's own record lost, "unknown" stands where the byte count would be, and the id
    // tells which record it was.
    if (hit.recordLost)
        return name + "\tunknown\tits " + IdWord(fs.type) + " " + std::to_string(hit.id) +
               " cannot be read\n";
    // Fields are separated by tabs; 4096 bytes missing with 512 untried gives the name, "4096" and
    // "512 not yet tried". The third field is left out at zero.
    std::string line = name + "\t" + std::to_string(hit.unreadable);
    if (hit.untried > 0) line += "\t" + std::to_string(hit.untried) + " not yet tried";
    return line + "\n";
}

// Without an image, or with no bytes missing, the untried part is dropped. Position 4096, size
// 1024 and 512 untried give "at byte 4096 (1024 bytes not rescued, 512 not yet tried)".
std::string DamageLine(const FsDamage& d, const RescuedBytes* image) {
    const int64_t untried =
        image && d.bytes.size > 0 ? image->untried(d.bytes.pos, d.bytes.size) : 0;
    // A structure that is rescued but does not parse has no bytes missing to tell.
    const bool placed = d.bytes.pos > 0 || d.bytes.size > 0;
    return "damage: " + Printable(d.what) +
           (placed ? " at byte " + std::to_string(d.bytes.pos) : "") +
           (d.bytes.size > 0
                ? " (" + std::to_string(d.bytes.size) + " bytes not rescued" +
                      (untried > 0 ? ", " + std::to_string(untried) + " not yet tried" : "") + ")"
                : "") +
           (d.hides.empty() ? "" : ": hides " + Printable(d.hides)) + "\n";
}

class StopOnSignal : public ExtractObserver {
public:
    // Returning false asks the extraction to end.
    bool progress(const ExtractProgress&) override { return !StopSignalled(); }
    // Only reports the entry; the exit status comes from the failure count in the result.
    void failed(const std::string& path, const std::string& why) override {
        WriteToStderr("velmora-cli: cannot write " + Printable(path) + ": " + Printable(why) +
                      "\n");
    }
};

}  // namespace

std::string HitListText(const FsHitList& list, const RescuedBytes* image) {
    std::string out;
    // Damage that belongs to no listed file system comes first. This test is the complement of the
    // one in the loop below, so each damage is printed exactly once.
    for (const FsDamage& d : list.damage)
        if (d.fs < 0 || static_cast<size_t>(d.fs) >= list.fileSystems.size())
            out += DamageLine(d, image);
    int64_t hits = 0, bytes = 0, untried = 0, lost = 0;
    for (size_t i = 0; i < list.fileSystems.size(); ++i) {
        out += FoundLine(list.fileSystems, i);
        for (const FsHit& hit : list.hits) {
            if (hit.fs != static_cast<int>(i)) continue;
            out += HitLine(list.fileSystems[i], hit);
            ++hits;
            bytes += hit.unreadable;
            untried += hit.untried;
            // Adds 1 for each hit whose record is lost.
            lost += hit.recordLost;
        }
        for (const FsDamage& d : list.damage)
            if (d.fs == static_cast<int>(i)) out += DamageLine(d, image);
    }
    std::string summary =
        std::to_string(hits) + " of " + std::to_string(list.entries) + " entries hit";
    if (hits > 0) {
        summary += ": " + std::to_string(bytes) + " bytes not rescued";
        if (untried > 0) summary += ", " + std::to_string(untried) + " of them not yet tried";
        if (lost > 0) summary += ", " + std::to_string(lost) + " records unreadable";
    }
    if (!list.complete) summary += " (stopped before the end)";
    return out + summary + "\n";
}

int RunFilesCommand(const CommandLine& cl) {
    DiskFileSystem files;
    std::unique_ptr<OpenedImage> image;
    const std::string cannot =
        "velmora-cli: cannot read the files of " + Printable(cl.image) + ": ";
    try {
        image = OpenImageWithMap(cl.image, cl.mapPath, files);
    } catch (const RescueRefused& e) {
        WriteToStderr(cannot + Printable(FaultText(e.fault())) + "\n");
        return 1;
    } catch (const FileError& e) {
        WriteToStderr(cannot + Printable(ErrorText(e)) + "\n");
        return 1;
    }
    FsReaderLoader factory;
    std::string why;
    // The image and the factory are declared before the reader, so they are destroyed after it.
    std::unique_ptr<FsReader> reader = factory.open(*image->bytes, &why);
    if (!reader) {
        WriteToStderr(cannot + why + "\n");
        return 1;
    }
    // Needed before either branch, since both poll StopSignalled() to end early.
    InstallStopHandlers();
    if (!cl.extract) {
        const FsHitList list = ListHits(*reader, [] { return !StopSignalled(); });
        WriteToStdout(HitListText(list, image->bytes.get()));
        return list.any() ? 3 : 0;
    }
    // A nonzero result is an error number, as strerror takes it.
    if (const int error = files.makeFolder(cl.extractDest)) {
        WriteToStderr("velmora-cli: cannot make the folder " + Printable(cl.extractDest) + ": " +
                      std::strerror(error) + "\n");
        return 1;
    }
    StopOnSignal observer;
    ExtractOptions options;
    // Without --fill the default of ExtractOptions stands.
    if (cl.fill) options.fill = *cl.fill;
    const ExtractResult result = ExtractAll(*reader, files, cl.extractDest, options, &observer);
    WriteToStdout(HitListText(result.hits, image->bytes.get()));
    std::string done = "extracted " + std::to_string(result.files) + " files (" +
                       std::to_string(result.bytes) + " bytes), " + std::to_string(result.folders) +
                       " folders, " + std::to_string(result.links) + " links";
    if (result.nameless > 0) done += ", " + std::to_string(result.nameless) + " of them nameless";
    done += " to " + Printable(cl.extractDest);
    if (result.failures > 0) done += "; " + std::to_string(result.failures) + " not written";
    if (result.stopped) done += "; stopped before the end";
    WriteToStdout(done + "\n");
    // Tested before the hits: an incomplete extraction returns 1 even when files were hit, so 3
    // means everything was written but some entries have damage.
    if (result.stopped || result.failures > 0) return 1;
    return result.hits.any() ? 3 : 0;
}

}  // namespace velmora::cli
