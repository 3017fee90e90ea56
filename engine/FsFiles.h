#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BlockMap.h"
#include "EngineInterfaces.h"
#include "FsReader.h"

// What the front ends do with the file systems of a rescue's image: the files its unreadable
// areas hit, and every file written out under a folder, without mounting the image.
namespace velmora {

// A rescue's image opened with its map, as a reader reads it.
struct OpenedImage {
    std::unique_ptr<File> file;
    BlockMap map;
    std::unique_ptr<RescuedBytes> bytes;  // over file and map
};

// Opens the image at path for reading with the map at mapPath. Throws RescueRefused (its fault
// says why) for a map that cannot be read or is broken, of a source smaller than the image, that
// records rescued bytes past the image's end (a rescue under way writes its image only up to the
// last byte read so far: shorter is no fault), or whose samples the image does not hold;
// FileError when the image cannot be opened.
std::unique_ptr<OpenedImage> OpenImageWithMap(const std::string& path, const std::string& mapPath,
                                              FileSystem& files);

// A file, folder or link with contents the map does not hold as rescued, or whose record cannot
// be read.
struct FsHit {
    int fs = 0;        // index into the file systems found
    std::string path;  // inside its file system; empty when the name is lost
    uint64_t id = 0;   // inode, MFT record or directory-entry address
    FsEntryKind kind = FsEntryKind::File;
    int64_t size = 0;
    int64_t unreadable = 0;      // bytes of its contents not rescued, the untried ones included
    int64_t untried = 0;         // of those, not tried yet: a rescue going on may still read them
    bool recordLost = false;     // its own record cannot be read: its size and contents are unknown
    uint64_t underNameless = 0;  // FsEntry's: path is inside the nameless folder of this id
};

// The hit files of an image and the damage in its file systems' structures.
struct FsHitList {
    std::vector<FsFound> fileSystems;
    std::vector<FsHit> hits;  // in the order of the walk: by file system, folders first
    std::vector<FsDamage> damage;
    int64_t entries = 0;   // entries walked
    int64_t bytes = 0;     // of the files walked
    bool complete = true;  // false when goOn ended the walk
    bool any() const { return !hits.empty() || !damage.empty(); }
};

// Walks every file system of reader and returns what is hit. goOn, when given, is asked before
// each entry; false ends the walk (the list is then not complete).
FsHitList ListHits(FsReader& reader, const std::function<bool()>& goOn = {});

// Returns the word that names an entry's id in a file system of this type: "inode" (ext2/3/4),
// "MFT record" (NTFS), "entry" (FAT, ISO 9660 and the others).
std::string IdWord(const std::string& fsType);

// Returns how a nameless entry is shown: "<inode 1234>".
std::string NamelessName(const std::string& fsType, uint64_t id);

// Returns how a hit is named to the user: its path, or for a nameless one NamelessName, followed
// by its path inside the nameless folder it lies under. Control characters are left as they are.
std::string HitName(const std::string& fsType, const FsHit& hit);

// Returns the folder under DEST that holds file system fs: empty (DEST itself) when there is
// only one, else its number from 1 and its type ("2-FAT32"), so that a user can tell them apart.
std::string FsFolderName(const std::vector<FsFound>& fileSystems, int fs);

// The folder, under a file system's own folder, that holds the entries whose names are lost,
// each named by its id ("inode-1234"); another name when the file system holds one of that name.
inline constexpr const char* kNamelessFolder = "nameless";

// Where an extraction stands, told after each entry and during long files.
struct ExtractProgress {
    int64_t entriesDone = 0, entriesTotal = 0;
    int64_t bytesDone = 0, bytesTotal = 0;  // of the files' contents
    std::string current;                    // the path under DEST being written
};

// Follows an extraction; lives on the extracting thread.
class ExtractObserver {
public:
    virtual ~ExtractObserver() = default;
    // Returns false to stop: the file being written is then left under its unfinished name
    // (kUnfinishedSuffix added), never under its own.
    virtual bool progress(const ExtractProgress& progress) = 0;
    // An entry that could not be written, with the system's reason.
    virtual void failed(const std::string& /*path*/, const std::string& /*why*/) {}
};

// A file is written under its name with this added, and renamed to its name once its last byte,
// mode and times are on it: a file cut short by a stop does not look whole.
inline constexpr const char* kUnfinishedSuffix = ".velmora-unfinished";

struct ExtractOptions {
    unsigned char fill = 0;  // written for every byte the map does not hold as rescued
};

// What an extraction wrote.
struct ExtractResult {
    int64_t files = 0, folders = 0, links = 0, nameless = 0;
    int64_t bytes = 0;     // of the files written
    int64_t failures = 0;  // entries that could not be written (told to the observer)
    bool stopped = false;
    FsHitList hits;  // what the extraction found hit, as ListHits gives it
};

// Writes every entry of every file system of reader under the folder dest (which must exist),
// with its folders, modes and times, and links, through files; nothing is written outside dest,
// whatever the names on the image say. Reads only the image, through reader.
ExtractResult ExtractAll(FsReader& reader, FileSystem& files, const std::string& dest,
                         const ExtractOptions& options, ExtractObserver* observer = nullptr);

}  // namespace velmora
