#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tree.h"

// What the folder rows of the runs found: for each tree copied, its folders, its tally and the
// entries that did not come whole. The engine tells it from its own thread, entry by entry, with
// no step on the GUI thread (a tree of 100,000 files would otherwise wait 100,000 times for the
// windows); the windows read it under the same lock. Whole files are counted, not kept.
class TreeRows final : public velmora::TreeObserver {
public:
    struct Record {
        int row = -1;  // the task row as the run knew it
        std::string source, target, report, maps;
        int64_t filesSoFar = 0;               // files ended so far, whole ones included
        std::vector<velmora::TreeItem> hurt;  // not whole, in the order told
        velmora::TreeTally tally;             // once ended
        bool ended = false;
    };

    // GUI thread, before a run starts: the records it makes are the run's.
    void runBegins();

    // velmora::TreeObserver, from the engine's thread.
    void treeBegins(int row, const std::string& source, const std::string& target,
                    const std::string& report, const std::string& maps) override;
    void treeItem(int row, const velmora::TreeItem& item) override;
    void treeEnds(int row, const velmora::TreeTally& tally) override;

    // Returns the record of the tree the run copies for `row` now or copied last, or -1.
    int recordOf(int row) const;
    // Returns a copy of a record, or nothing for an unknown id.
    std::optional<Record> record(int id) const;
    // The files ended so far of the tree being copied for `row`, or -1 when none is.
    int64_t filesSoFar(int row) const;
    // The tallies of the trees of the latest run, summed; nothing when it copied no tree.
    std::optional<velmora::TreeTally> runTally() const;

private:
    Record* going(int row);  // the record that `row` fills now, or nullptr; lock held

    mutable std::mutex mutex_;
    std::vector<Record> records_;  // every tree of every run, by id
    size_t runFirst_ = 0;          // the first record of the latest run
};
