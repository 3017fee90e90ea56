#pragma once
#include <string>
#include <vector>

namespace velmora {

// The files of one task row, each named by its identity (FileSystem::identity), so that links
// and other spellings of one file meet.
struct RowFiles {
    std::string source;
    std::vector<std::string> written;  // every file the row writes or replaces
};

// Returns, for every row, whether running it would destroy data: a file it writes is a source of
// the run (still to be read, or just read), or a file that an earlier row writes (just filled).
// With `append`, rows may add to one file one after another, but a row may not repeat an earlier
// row's source and file: the same bytes would be appended twice.
std::vector<bool> FindConflicts(const std::vector<RowFiles>& rows, bool append);

}  // namespace velmora
