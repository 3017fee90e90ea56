// The plain copy of a tree row: the walk first, then the folders and links, then the files in
// the order they lie on the medium, each with the run's options; what could not be read is tried
// once more at the row's end.
#include <cerrno>

#include "Paths.h"
#include "RowPlan.h"
#include "TaskRunner.h"

namespace velmora {
// A tree that could not be put on its disk is a failed write, as a failed close of a file is.
using TreeWriteError = TargetWriteError;

TaskRunner::TaskRunner(const EngineParts& parts) : p_(parts) {}
TaskRunner::~TaskRunner() = default;

TaskRunner::RowEnd TaskRunner::processTree(int row) {
    CopyRun& run = p_.run;
    const std::string source = WithoutTrailingSlash(run.CurrentSource);
    const std::string given = p_.tasks.target(row);
    if (given.empty()) return endRow(row, RowOutcome::TargetFolderMissing);
    const std::string root = TreeRootOf(source, given);
    const std::string parent = FolderPart(root);
    if (!p_.files.folderExists(parent.empty() ? "." : parent) || p_.files.fileExists(root))
        return endRow(row, RowOutcome::TargetFolderMissing);

    tree_ = std::make_unique<TreeRow>();
    TreeRow& t = *tree_;
    t.row = row;
    t.source = source;
    t.root = root;
    t.owners = p_.files.keepsOwners();
    t.blockSize = BlockSize;
    t.damage = std::exchange(p_.damage, &t.ranges);
    if (p_.tree) p_.tree->treeBegins(row, source, root, TreeReportPath(root), "");

    if (!MakeTreeRoot(p_.files, t, {root}, [this](TreeItem item) { tellItem(std::move(item)); }))
        return endRow(row, RowOutcome::TreeMissing);

    const auto keepOn = [this] {
        p_.host.processMessages();
        return !p_.host.stopRequested();
    };
    WalkTree(p_.files, source, "", true, false, {}, t.entries, t.failures, keepOn);
    if (p_.host.stopRequested()) {
        stopRun(row);
        return RowEnd::Stopped;
    }
    if (!copyEntries(row, 0) || !retryFailures(row)) return RowEnd::Stopped;

    SettleTreeFolders(p_.files, t);
    // The files were closed without waiting for the disk: the whole tree is put there at once.
    t.synced = true;
    if (const int error = p_.files.syncFileSystem(root); error != 0)
        throw TreeWriteError(WriteFailure(root, error).what(), error);
    return endRow(row, TreeOutcome(t.tally));
}

bool TaskRunner::copyEntries(int row, size_t from) {
    TreeRow& t = *tree_;
    MakeTreeEntries(p_.files, t, from, [this](TreeItem item) { tellItem(std::move(item)); });
    for (const uint32_t i : ReadOrder(t.entries, from)) {
        if (!copyTreeFile(row, t.entries[i])) return false;
        p_.host.processMessages();
        // An empty file reads no block, so a tree of them hears a stop only here.
        if (p_.host.stopRequested()) {
            stopRun(row);
            return false;
        }
    }
    return true;
}

bool TaskRunner::copyTreeFile(int row, const TreeEntry& entry) {
    CopyRun& run = p_.run;
    TreeRow& t = *tree_;
    run.CurrentSource = TreePath(t.source, entry.rel);
    run.CurrentTarget = TreePath(t.root, entry.rel);
    p_.view.setFileName(run.CurrentSource);
    TreeItem item =
        TreeItemOf(run.CurrentSource, run.CurrentTarget, EntryKind::File, TreeItemStatus::Whole);
    item.size = entry.status.size;
    item.retried = entry.retried;
    try {
        SourceStream = p_.files.openTreeFile(run.CurrentSource, OpenMode::Read);
        run.SourceSize = OpenedSize = SourceStream->sizeAtOpen();
    } catch (const FileError& e) {
        SourceStream.reset();
        if (!t.retrying) {
            t.failures.push_back(
                FailureOf(TreeItemStatus::CannotOpen, entry.rel, e.error(), entry.status));
        } else {
            item.status = TreeItemStatus::CannotOpen;
            item.error = e.error();
            tellItem(std::move(item));
        }
        return true;
    }
    item.size = OpenedSize;
    try {
        TargetStream = p_.files.openTreeFile(run.CurrentTarget, OpenMode::Create);
    } catch (const FileError& e) {
        SourceStream.reset();
        item.status = TreeItemStatus::TargetFailed;
        item.error = e.error();
        tellItem(std::move(item));
        return true;
    }

    t.current = &entry - t.entries.data();
    BlockSize = t.blockSize;
    RangeLength = OpenedSize;
    BlockCount = RangeLength / BlockSize;
    TailSize = RangeLength % BlockSize;
    FileBytesDone = 0;
    run.CurrentPos = run.SpeedMarkPos = 0;
    p_.view.setCurrentFileRange(RangeLength);
    LoopEnd loop = copyBlocks(row);
    if (loop == LoopEnd::Stopped) return false;
    if (loop == LoopEnd::Completed && SizeNow(*SourceStream) != OpenedSize)
        loop = LoopEnd::SourceChanged;
    // The tree goes on its disk once, at its end: a flush per file would cost a small file more
    // than its copy.
    bool statusSet = false;
    if (std::unique_ptr<File> target = std::move(TargetStream)) {
        statusSet = target->applyStatus(entry.status, t.owners);
        try {
            target->closeUnflushed();
        } catch (const FileError& e) {
            throw TreeWriteError(e.what(), e.error());
        }
    }
    SourceStream.reset();
    t.current = -1;
    if (!statusSet) p_.files.applyStatus(run.CurrentTarget, entry.status, t.owners);

    item.unreadable = t.ranges.take();
    for (const ByteRange& r : item.unreadable) item.unreadableBytes += r.size;
    if (loop == LoopEnd::Skipped) {
        item.status = TreeItemStatus::Skipped;
    } else if (loop == LoopEnd::SourceChanged) {
        item.status = TreeItemStatus::SourceChanged;
    } else if (!item.unreadable.empty()) {
        item.status = TreeItemStatus::Damaged;
    }
    const int64_t done = loop == LoopEnd::SourceChanged ? FileBytesDone : RangeLength;
    run.TotalBytes += static_cast<double>(done);
    t.tally.bytes += done;
    tellItem(std::move(item));
    return true;
}

bool TaskRunner::retryFailures(int row) {
    TreeRow& t = *tree_;
    // Everything readable has been read: what failed is tried once more, and whatever it gives
    // now is copied as the rest was.
    const size_t from = t.entries.size();
    std::vector<bool> second;
    const auto tell = [this](TreeItem item) { tellItem(std::move(item)); };
    const std::vector<TreeFailure> found = GatherRetries(p_.files, t, second, tell);
    if (!copyEntries(row, from)) return false;
    TellFinalFailures(t, found, second, tell);
    return true;
}

void TaskRunner::tellItem(TreeItem item) {
    CountItem(tree_->tally, item);
    if (p_.tree) p_.tree->treeItem(tree_->row, item);
}

void TaskRunner::endTree(RowOutcome outcome) {
    TreeRow& t = *tree_;
    p_.damage = t.damage;
    int error = 0;
    if (!t.synced) {
        // A stop, or a failed write: the file under way and the failures not yet tried again
        // are told as they stand.
        if (t.current >= 0) {
            const TreeEntry& e = t.entries[static_cast<size_t>(t.current)];
            TreeItem item =
                TreeItemOf(TreePath(t.source, e.rel), TreePath(t.root, e.rel), EntryKind::File,
                           outcome == RowOutcome::Stopped ? TreeItemStatus::Stopped
                                                          : TreeItemStatus::TargetFailed);
            item.size = e.status.size;
            item.unreadable = t.ranges.take();
            for (const ByteRange& r : item.unreadable) item.unreadableBytes += r.size;
            tellItem(std::move(item));
        }
        for (const TreeFailure& f : t.failures)
            tellItem(TreeItemOf(TreePath(t.source, f.rel), TreePath(t.root, f.rel), KindOf(f),
                                f.status, f.error));
        t.failures.clear();
        for (const uint32_t i : FoldersDeepestFirst(t.entries))
            p_.files.applyStatus(TreePath(t.root, t.entries[i].rel), t.entries[i].status, t.owners);
        if (outcome == RowOutcome::Stopped) error = p_.files.syncFileSystem(t.root);
    }
    if (p_.tree) p_.tree->treeEnds(t.row, t.tally);
    const std::string root = t.root;
    tree_.reset();
    if (error != 0) throw TreeWriteError(WriteFailure(root, error).what(), error);
}

}  // namespace velmora
