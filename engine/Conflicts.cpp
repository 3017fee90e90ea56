#include "Conflicts.h"

#include <set>
#include <utility>

namespace velmora {

std::vector<bool> FindConflicts(const std::vector<RowFiles>& rows, bool append) {
    std::set<std::string> sources;
    for (const RowFiles& row : rows) sources.insert(row.source);
    std::vector<bool> conflicting(rows.size(), false);
    std::set<std::string> earlier;
    std::set<std::pair<std::string, std::string>> earlierRows;  // (source, file written)
    for (size_t row = 0; row < rows.size(); ++row) {
        for (const std::string& file : rows[row].written) {
            const bool repeated = earlierRows.count({rows[row].source, file}) != 0;
            if (sources.count(file) != 0 || repeated || (!append && earlier.count(file) != 0))
                conflicting[row] = true;
        }
        for (const std::string& file : rows[row].written) {
            earlier.insert(file);
            earlierRows.insert({rows[row].source, file});
        }
    }
    return conflicting;
}

}  // namespace velmora
