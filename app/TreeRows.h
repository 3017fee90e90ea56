#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EngineInterfaces.h"
#include "TreeRecord.h"

// What the folder rows of the runs found. The engine tells it from its own thread, entry by entry,
// with no step on the GUI thread (a tree of 100,000 files would otherwise wait 100,000 times for
// the windows): a run's TreeRecord keeps each tree's hurt entries and writes its report beside
// the target tree, and each tree that ends is kept here under its own id, so that a row's list
// of hurt files stays its own after later runs. The windows read it under the same locks.
class TreeRows final : public velmora::TreeObserver {
public:
    using Record = velmora::TreeRecord::Row;

    // GUI thread, before a run starts: its reports are written through `files`.
    void runBegins(velmora::FileSystem& files);

    // velmora::TreeObserver, from the engine's thread.
    void treeBegins(int row, const std::string& source, const std::string& target,
                    const std::string& report, const std::string& maps) override;
    void treeItem(int row, const velmora::TreeItem& item) override;
    void treeEnds(int row, const velmora::TreeTally& tally) override;

    // Returns the id of the tree the latest run copied for `row`, or -1.
    int recordOf(int row) const;
    // Returns a copy of an ended tree's record, or nothing for an unknown id.
    std::optional<Record> record(int id) const;
    // The errno of the tree's report that could not be written, or 0.
    int reportError(int id) const;
    // The files ended so far of the tree being copied for `row`, or -1 when none is.
    int64_t filesSoFar(int row) const;
    // The tallies of the trees of the latest run, summed; nothing when it copied no tree.
    std::optional<velmora::TreeTally> runTally() const;
    // The reports of the latest run that could not be written.
    std::vector<velmora::TreeRecord::ReportFault> reportFaults() const;

private:
    std::unique_ptr<velmora::TreeRecord> run_;  // the latest run's; made on the GUI thread
    std::atomic<int> going_{-1};                // the row whose tree is being copied
    std::atomic<int64_t> filesSoFar_{0};        // its files ended so far

    mutable std::mutex mutex_;
    std::vector<Record> records_;    // every tree ended, by id
    std::vector<int> reportErrors_;  // by id
    std::vector<int> runIds_;        // the ids of the latest run's
};
