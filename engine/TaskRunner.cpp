#include "TaskRunner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Conflicts.h"
#include "Paths.h"
#include "RowPlan.h"

namespace velmora {
namespace {

using WriteError = TargetWriteError;

}  // namespace

void TaskRunner::findConflicts() {
    // Rows are compared before the first byte is written: once a row has replaced a file that a
    // later row reads, or that an earlier row has just filled, those bytes are gone. Appending,
    // rows may add to one target in turn, but not the same source twice: a progress file loaded
    // while its row is still listed would append the rest of the source after itself.
    const int rows = p_.tasks.rowCount();
    std::vector<RowFiles> files;
    std::vector<TreePaths> trees;
    for (int row = 0; row < rows; ++row) {
        const std::string source = p_.tasks.caption(row);
        // A tree row writes its root folder, and the tree below it, which the tree rules
        // compare.
        const bool tree = p_.files.folderExists(source);
        const std::string target = tree ? TreeRootOf(source, p_.tasks.target(row))
                                        : TargetFile(source, p_.tasks.target(row));
        files.push_back(RowFilesOf(
            p_.files, source,
            target.empty() ? std::vector<std::string>{} : std::vector<std::string>{target}));
        trees.push_back({source, tree ? target : std::string(), tree});
    }
    Conflicting = FindConflicts(files, p_.options.now().append);
    FindTreeClashes(p_.files, trees, Conflicting);
}

void TaskRunner::run() {
    CopyRun& run = p_.run;
    const int rows = p_.tasks.rowCount();
    if (rows == 0) return;
    // Cleared before the window shows: a press on the window just shown belongs to this run.
    run.PauseRequested = false;
    p_.view.showProgress();
    p_.view.setAllFilesRange(rows);
    RetryLimit = p_.options.now().retryCount;
    run.ElapsedMs = 0;
    run.TotalBytes = 0.0;
    RaisedTold.clear();
    if (p_.damage) p_.damage->runBegins();
    p_.view.setTimerEnabled(true);
    findConflicts();

    for (int row = 0; row < rows; ++row) {
        RowEnd end;
        try {
            end = processRow(row);
        } catch (const WriteError&) {
            windUp(row, RowOutcome::TargetWriteFailed);
            throw;
        } catch (const FileError&) {
            windUp(row, RowOutcome::CannotOpen);
            throw;
        }
        if (end == RowEnd::Stopped) return;
    }

    p_.view.setTimerEnabled(false);
    p_.host.runEnded({run.TotalBytes, run.ElapsedMs});
    p_.view.hideProgress();
}

TaskRunner::RowEnd TaskRunner::processRow(int row) {
    CopyRun& run = p_.run;
    p_.throughput.openSlice();
    run.CurrentSource = p_.tasks.caption(row);
    p_.view.setFileName(run.CurrentSource);
    run.CurrentTarget = TargetFile(run.CurrentSource, p_.tasks.target(row));
    run.CurrentMap.clear();
    if (row > 7) p_.tasks.scrollBy(10);
    p_.tasks.clearSelection(row);
    p_.tasks.rowBegins(row);
    const RowRules rules = PlainRules(p_.options.now());
    BlockSize = rules.blockSize;
    BlockBuffer.assign(static_cast<size_t>(BlockSize), 0);

    if (const RowConflict& conflict = Conflicting.at(static_cast<size_t>(row));
        conflict.conflicting) {
        if (conflict.disk) p_.tasks.diskClash(row, *conflict.disk);
        if (conflict.tree) p_.tasks.treeClash(row, *conflict.tree);
        return endRow(row, RowOutcome::TargetConflict);
    }
    if (p_.files.folderExists(run.CurrentSource)) return processTree(row);
    // A FIFO, terminal or socket has no bytes at positions: it is no source.
    if (!p_.files.sourceExists(run.CurrentSource)) return endRow(row, RowOutcome::NoSource);
    try {
        SourceStream = p_.files.open(run.CurrentSource, OpenMode::Read);
        run.SourceSize = OpenedSize = SourceStream->size();
    } catch (const FileError& e) {
        p_.view.sourceNotOpened(e.what());
        return endRow(row, RowOutcome::CannotOpen);
    }

    int64_t writeStart = 0;
    if (rules.append) {
        if (!p_.files.fileExists(run.CurrentTarget))
            return endRow(row, RowOutcome::TargetFileMissing);
        openTarget(OpenMode::ReadWrite);
        writeStart = TargetStream->size();
        TargetStream->seek(writeStart);
    } else {
        if (!p_.files.folderExists(FolderPart(run.CurrentTarget)))
            return endRow(row, RowOutcome::TargetFolderMissing);
        openTarget(OpenMode::Create);
    }

    const RowRange range =
        PlanRow(run.CurrentSource, run.CurrentTarget, run.SourceSize, 1, rules).range;
    // A device that ends before the copy does is found before the source is read: the reads of
    // a failing disk are not to be spent on a copy that cannot be written.
    if (const int64_t held = TargetStream->fixedSize();
        held >= 0 && held < writeStart + range.length) {
        p_.view.rowCutShort(
            {RowCut::Kind::TargetTooSmall, run.CurrentTarget, held, writeStart + range.length});
        return endRow(row, RowOutcome::TargetTooSmall);
    }
    run.CurrentPos = range.start;
    RangeLength = range.length;
    run.SpeedMarkPos = run.CurrentPos;
    BlockCount = RangeLength / BlockSize;
    TailSize = RangeLength % BlockSize;
    FileBytesDone = 0;
    p_.view.setCurrentFileRange(RangeLength);
    if (p_.damage) p_.damage->rowBegins(row, range);

    LoopEnd loop = copyBlocks(row);
    if (loop == LoopEnd::Stopped) return RowEnd::Stopped;
    // A source that grew while it was copied has bytes the copy did not take.
    if (loop == LoopEnd::Completed && SizeNow(*SourceStream) != OpenedSize)
        loop = LoopEnd::SourceChanged;
    if (loop == LoopEnd::SourceChanged) {
        p_.view.rowCutShort(
            {RowCut::Kind::SourceChanged, run.CurrentSource, OpenedSize, SizeNow(*SourceStream)});
        run.TotalBytes += static_cast<double>(FileBytesDone);
        return endRow(row, RowOutcome::SourceChanged);
    }

    run.TotalBytes += static_cast<double>(RangeLength);
    return endRow(row, loop == LoopEnd::Skipped ? RowOutcome::Skipped : RowOutcome::Done);
}

TaskRunner::LoopEnd TaskRunner::copyBlocks(int row) {
    CopyRun& run = p_.run;
    for (BlockNo = 1; BlockNo <= BlockCount + 1; ++BlockNo) {
        if (BlockNo == BlockCount + 1) {
            if (TailSize == 0) break;
            BlockSize = TailSize;
        }
        WriteBlock = true;
        AttemptNo = 0;
        Answer answer;
        for (;;) {
            ++AttemptNo;
            SourceStream->seek(run.CurrentPos);
            p_.view.setPosition(run.CurrentPos + 1, false);
            if (p_.damage) p_.damage->reading(run.CurrentPos, BlockSize, run.CurrentPos, false);
            const int64_t delivered = SourceStream->read(BlockBuffer.data(), BlockSize);
            if (delivered == BlockSize) {
                run.CurrentPos += BlockSize;
                FileBytesDone += BlockSize;
                p_.view.hideRetry();
                answer = Answer::DealtWith;
                break;
            }
            if (sourceChanged(delivered)) return LoopEnd::SourceChanged;
            answer = failedRead(row, delivered);
            if (answer != Answer::ReadAgain) break;
            if (stopHeard(row)) {
                answer = Answer::RunStopped;
                break;
            }
        }
        if (answer == Answer::FileSkipped) return LoopEnd::Skipped;
        if (answer == Answer::RunStopped) return LoopEnd::Stopped;

        if (WriteBlock) writeBlock();
        p_.view.setCurrentFilePosition(FileBytesDone);
        if (p_.damage) p_.damage->handledTo(run.CurrentPos);
        p_.host.processMessages();
        if (p_.host.stopRequested()) {
            stopRun(row);
            return LoopEnd::Stopped;
        }

        const RunOptions options = p_.options.now();
        if (!options.segmentPause && !run.PauseRequested) continue;
        // A segment size of 0 makes no boundary; a press of Pause is then taken after this block.
        const int64_t segment = options.segmentBlocks;
        const bool boundary = segment != 0 ? BlockNo % segment == 0 : run.PauseRequested;
        if (!boundary || BlockNo > BlockCount) continue;
        const bool userPause = run.PauseRequested;
        // The press is taken with this pause; one made while the pause closes is for the next
        // boundary, and must not be cleared when the pause returns.
        run.PauseRequested = false;
        const PauseAnswer given = pauseAndAsk(userPause ? PauseReason::User : PauseReason::Segment);
        if (!userPause) p_.options.keepPausing(AutoPause::Segment, given.keepPausing);
        switch (given.choice) {
            case PauseAnswer::Choice::ChangePath:
                changeSource(given.path);
                break;
            case PauseAnswer::Choice::SkipFile:
                return LoopEnd::Skipped;
            case PauseAnswer::Choice::StopAll:
                stopRun(row);
                return LoopEnd::Stopped;
            case PauseAnswer::Choice::Continue:
                break;
        }
    }
    return LoopEnd::Completed;
}

TaskRunner::Answer TaskRunner::failedRead(int row, int64_t delivered) {
    p_.view.showRetry(AttemptNo);
    if (p_.options.now().pauseOnBad) {
        const PauseAnswer answer = pauseAndAsk(PauseReason::BadArea);
        p_.options.keepPausing(AutoPause::BadArea, answer.keepPausing);
        switch (answer.choice) {
            case PauseAnswer::Choice::ChangePath:
                changeSource(answer.path);
                AttemptNo = 0;
                return Answer::ReadAgain;
            case PauseAnswer::Choice::SkipFile:
                WriteBlock = false;
                return Answer::FileSkipped;
            case PauseAnswer::Choice::StopAll:
                stopRun(row);
                return Answer::RunStopped;
            case PauseAnswer::Choice::Continue:
                break;
        }
    }
    // An unticked retry box means one attempt, whatever the count box holds.
    const int32_t attempts = p_.options.now().retry ? RetryLimit : 1;
    if (AttemptNo < attempts) return Answer::ReadAgain;
    if (!giveUpBlock(delivered)) {
        stopRun(row);
        return Answer::RunStopped;
    }
    return Answer::DealtWith;
}

bool TaskRunner::stopHeard(int row) {
    if (!p_.host.stopRequested()) return false;
    stopRun(row);
    return true;
}

bool TaskRunner::sourceChanged(int64_t delivered) {
    // Past the end of a source that has shrunk, or gone, nothing is unreadable: there is nothing,
    // and what stood there is not filled or dropped. The bytes before it that this read delivered
    // came off the medium without error.
    if (SizeNow(*SourceStream) == OpenedSize) return false;
    if (const int64_t kept = std::clamp<int64_t>(delivered, 0, BlockSize); kept > 0) {
        const int64_t whole = BlockSize;
        BlockSize = kept;
        writeBlock();
        BlockSize = whole;
        p_.run.CurrentPos += kept;
        FileBytesDone += kept;
        p_.view.setCurrentFilePosition(FileBytesDone);
        if (p_.damage) p_.damage->handledTo(p_.run.CurrentPos);
    }
    return true;
}

bool TaskRunner::giveUpBlock(int64_t delivered) {
    CopyRun& run = p_.run;
    const RunOptions options = p_.options.now();
    if (options.badBytes == BadBytes::Fill) {
        FillByte = options.fillByte;
        // Bytes that the last read delivered came off the medium without error: keep them.
        const int64_t kept = std::clamp<int64_t>(delivered, 0, BlockSize);
        if (options.subBlocks) {
            if (!subBlockPass(kept)) return false;
        } else {
            fill(kept, BlockSize - kept);
        }
        WriteBlock = true;
    } else {
        WriteBlock = false;
        if (p_.damage) p_.damage->unreadable(run.CurrentPos, BlockSize, false);
    }
    run.CurrentPos += BlockSize;
    FileBytesDone += BlockSize;
    return true;
}

void TaskRunner::fill(int64_t offset, int64_t length) {
    if (length <= 0) return;
    fillBytes(offset, length);
    if (p_.damage) p_.damage->unreadable(p_.run.CurrentPos + offset, length, true);
}

void TaskRunner::fillBytes(int64_t offset, int64_t length) {
    std::memset(BlockBuffer.data() + offset, FillByte, static_cast<size_t>(length));
}

bool TaskRunner::subBlockPass(int64_t kept) {
    CopyRun& run = p_.run;
    SubBlockSize = p_.options.now().subBlockSize;
    // A source read directly is read in whole units: a smaller sub-block would read its unit
    // again for every piece of it, and fail as often on a bad sector.
    const int64_t unit = SourceStream->alignment();
    if (SubBlockSize < unit) {
        if (RaisedTold.insert(unit).second) p_.view.subBlockRaised(SubBlockSize, unit);
        SubBlockSize = unit;
    }
    // There the sub-blocks also lie on the source's unit boundaries, so that a bad unit costs its
    // own bytes only, wherever the range starts: `shift` is how far the block starts into one.
    const int64_t shift = unit > 1 ? run.CurrentPos % SubBlockSize : 0;
    SubBlockCount = (shift + BlockSize + SubBlockSize - 1) / SubBlockSize;
    // Every sub-block gets one read, the first and last ones shorter when the block is not a
    // whole number of them. What the block's own read delivered is not read again, so a flaky
    // second read cannot cost bytes that were already rescued.
    // A stop is heard after every read: with 1-byte sub-blocks on a slow bad area one block can
    // take hours. The block then counts as not copied, so its fills are told only at the end.
    // The attempts of the whole block are over: their count would stand beside every sub-block.
    p_.view.hideRetry();
    Unfilled.clear();
    for (int64_t k = 0; k < SubBlockCount; ++k) {
        const int64_t begin = std::max<int64_t>(k * SubBlockSize - shift, 0);
        const int64_t end = std::min((k + 1) * SubBlockSize - shift, BlockSize);
        if (end <= kept) continue;
        const int64_t from = std::max(begin, kept);
        p_.view.setPosition(run.CurrentPos + 1 + from, true);
        if (p_.damage) p_.damage->reading(run.CurrentPos, BlockSize, run.CurrentPos + from, true);
        SourceStream->seek(run.CurrentPos + from);
        const int64_t got = SourceStream->read(BlockBuffer.data() + from, end - from);
        const int64_t good = std::clamp<int64_t>(got, 0, end - from);
        if (good < end - from) {
            fillBytes(from + good, end - from - good);
            // Neighbouring failures join into one range, as the damage report shows them.
            if (!Unfilled.empty() && Unfilled.back().second == from + good) {
                Unfilled.back().second = end;
            } else {
                Unfilled.emplace_back(from + good, end);
            }
        }
        if (p_.host.stopRequested()) return false;
    }
    if (p_.damage)
        for (const auto& [from, to] : Unfilled)
            p_.damage->unreadable(run.CurrentPos + from, to - from, true);
    return true;
}

void TaskRunner::changeSource(const std::string& path) {
    // The old source is let go first: the replacement may be another path to the same medium.
    SourceStream.reset();
    SourceStream = p_.files.open(path, OpenMode::Read);
    // A replacement copy of another size is read as it is, as before; only a change from here
    // on is the source changing.
    OpenedSize = SizeNow(*SourceStream);
}

void TaskRunner::openTarget(OpenMode mode) {
    try {
        TargetStream = p_.files.open(p_.run.CurrentTarget, mode);
    } catch (const FileError&) {
        // Rows are checked against each other before the run; this catches a link made since.
        if (SourceStream &&
            p_.files.identity(p_.run.CurrentTarget) == p_.files.identity(p_.run.CurrentSource))
            throw TargetIsSource(p_.run.CurrentTarget, mode);
        throw;
    }
}

void TaskRunner::writeBlock() {
    errno = 0;
    if (TargetStream->write(BlockBuffer.data(), BlockSize) == BlockSize) return;
    const int error = errno;
    throw WriteError(WriteFailure(p_.run.CurrentTarget, error).what());
}

PauseAnswer TaskRunner::pauseAndAsk(PauseReason reason) {
    p_.view.setTimerEnabled(false);
    p_.throughput.speedSample();
    p_.throughput.closeSlice();
    PauseAnswer answer = p_.pause.ask(reason);
    p_.view.setTimerEnabled(true);
    p_.throughput.openSlice();
    return answer;
}

TaskRunner::RowEnd TaskRunner::endRow(int row, RowOutcome outcome) {
    finishTask(row, outcome);
    return RowEnd::Next;
}

void TaskRunner::finishTask(int row, RowOutcome outcome) {
    // A row done must mean the bytes are on the target's disk: a write-back error of a failing
    // stick or a full share shows only here. Taken out first, the target is never closed twice.
    if (std::unique_ptr<File> target = std::move(TargetStream)) {
        try {
            target->close();
        } catch (const FileError& e) {
            throw WriteError(e.what());
        }
    }
    if (tree_) endTree(outcome);
    p_.throughput.closeSlice();
    SourceStream.reset();
    TargetStream.reset();
    AlignedBytes().swap(BlockBuffer);
    if (p_.damage) p_.damage->rowEnds(row);
    p_.tasks.rowEnds(row, outcome);
    p_.view.setAllFilesPosition(row + 1);
}

void TaskRunner::stopRun(int row) {
    finishTask(row, RowOutcome::Stopped);
    // The timer has no run left to sample; left on it would tick behind the hidden window.
    p_.view.setTimerEnabled(false);
    p_.view.hideProgress();
}

void TaskRunner::windUp(int row, RowOutcome outcome) {
    // The row has failed already; what its target still holds is flushed as far as it goes.
    if (std::unique_ptr<File> target = std::move(TargetStream)) {
        try {
            target->close();
        } catch (const FileError&) {
        }
    }
    finishTask(row, outcome);
    p_.view.setTimerEnabled(false);
    p_.view.hideProgress();
}

}  // namespace velmora
