#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EngineInterfaces.h"
#include "Tree.h"
#include "TreeWalk.h"

namespace velmora {

// What the front ends keep of the tree rows of a run: per row its tally, its paths and the items
// that did not come whole (only those: a tree of a hundred thousand files keeps its hurt ones),
// and at each row's end its plain-text report beside the target tree. Told from the engine's
// thread, read from any.
class TreeRecord final : public TreeObserver {
public:
    struct Row {
        int row = -1;
        std::string source, target, report, maps;
        TreeTally tally;
        std::vector<TreeItem> hurt;  // the damaged files first, then the rest, each in told order
        bool ended = false;
    };
    // A report that could not be written.
    struct ReportFault {
        int row = -1;
        std::string path;
        int error = 0;
    };
    // The words of a report: `reportText` makes the whole text of a row's report (the front ends
    // give TreeReportText of texts/). Reports are written through `files`.
    TreeRecord(FileSystem& files, std::function<std::string(const Row&)> reportText);

    void treeBegins(int row, const std::string& source, const std::string& target,
                    const std::string& report, const std::string& maps) override;
    void treeItem(int row, const TreeItem& item) override;
    void treeEnds(int row, const TreeTally& tally) override;

    // Returns the row as it stands, or nothing for a row that was never a tree of this record.
    std::optional<Row> row(int row) const;
    // Returns the reports that could not be written, in order.
    std::vector<ReportFault> reportFaults() const;
    // Forgets every row and fault (a new run).
    void clear();
    // Returns a count that moves on with every change, cheap enough to poll.
    uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

private:
    struct Kept {
        Row row;
        size_t damaged = 0;  // hurt[0, damaged) are the damaged files
    };
    Kept* keptLocked(int row);
    void changed() { changes_.fetch_add(1, std::memory_order_release); }

    FileSystem& files_;
    std::function<std::string(const Row&)> reportText_;
    mutable std::mutex mutex_;
    std::vector<Kept> rows_;
    std::vector<ReportFault> faults_;
    std::atomic<uint64_t> changes_{0};
};

}  // namespace velmora
