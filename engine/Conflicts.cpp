#include "Conflicts.h"

#include <set>

namespace velmora {

std::vector<bool> FindConflicts(const std::vector<RowFiles>& rows, bool append) {
    std::set<std::string> sources;
    for (const RowFiles& row : rows) sources.insert(row.source);
    std::vector<bool> conflicting(rows.size(), false);
    std::set<std::string> earlier;
    for (size_t row = 0; row < rows.size(); ++row) {
        for (const std::string& file : rows[row].written)
            if (sources.count(file) != 0 || (!append && earlier.count(file) != 0))
                conflicting[row] = true;
        earlier.insert(rows[row].written.begin(), rows[row].written.end());
    }
    return conflicting;
}

}  // namespace velmora
