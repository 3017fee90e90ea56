// The smallest host of the copy engine: one file, real disk, nothing shown. For bench/run.sh.
//   velmora-bench SOURCE TARGET BLOCK_KIB
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DiskFileSystem.h"
#include "RunOptions.h"
#include "TaskRunner.h"

using namespace velmora;

namespace {

// A task list of exactly one row, so the row numbers passed in are ignored. It keeps the outcome
// the runner reports, from which main makes the exit status.
class OneRow : public TaskList {
public:
    OneRow(std::string source, std::string target)
        : source_(std::move(source)), target_(std::move(target)) {}
    // Starts as Stopped, so a run that returns without ending its row is not taken for a success.
    RowOutcome outcome = RowOutcome::Stopped;
    int rowCount() override { return 1; }
    std::string caption(int) override { return source_; }
    std::string target(int) override { return target_; }
    void rowBegins(int) override {}
    void rowEnds(int, RowOutcome ended) override { outcome = ended; }
    void clearSelection(int) override {}
    void scrollBy(int) override {}

private:
    std::string source_, target_;
};

// Accepts every progress call and does nothing, which keeps the cost of drawing out of the
// measured copy.
class NullView : public ProgressView {
public:
    void showProgress() override {}
    void hideProgress() override {}
    void setFileName(const std::string&) override {}
    void setPosition(int64_t, bool) override {}
    void showRetry(int) override {}
    void hideRetry() override {}
    void setCurrentFileRange(int64_t) override {}
    void setCurrentFilePosition(int64_t) override {}
    void setAllFilesRange(int) override {}
    void setAllFilesPosition(int) override {}
    void setTimerEnabled(bool) override {}
    void setSpeed(long double) override {}
};

class NullPause : public PauseRoutine {
public:
    // Answers at once with a default-made PauseAnswer, so no pause waits for an operator.
    PauseAnswer ask(PauseReason) override { return {}; }
};

class NullHost : public Host {
public:
    void processMessages() override {}
    void runEnded(const RunSummary&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velmora-bench SOURCE TARGET BLOCK_KIB\n");
        return 2;
    }
    const int kib = std::atoi(argv[3]);
    // The exponent of the block size, raised until 2^position reaches the size asked or position
    // is 12. 256 gives 8, while 100 is rounded up to 128 with 7. Zero, a negative number or text
    // that is no number stays at 1, which is 2 KiB.
    int position = 1;
    while (position < 12 && (1 << position) < kib) ++position;

    CopyRun run;
    OneRow tasks(argv[1], argv[2]);
    PlainLiveOptions options;
    // With position between 1 and 12, this lies between 2 KiB and 4 MiB.
    options.values.blockSize = (int64_t{1} << position) * 1024;
    NullView view;
    NullPause pause;
    NullHost host;
    DiskFileSystem files;
    SystemClock clock;
    // Built from run, clock and view, so these must be declared before it and outlive it.
    Throughput throughput(run, clock, view);
    TaskRunner runner({run, tasks, options, view, pause, host, files, clock, throughput, nullptr});
    try {
        runner.run();
    } catch (const FileError& e) {
        std::fprintf(stderr, "velmora-bench: %s\n", e.what());
        return 1;
    }
    // An outcome other than Done gives 1, the same status as a FileError; a bad command line gives
    // 2.
    return tasks.outcome == RowOutcome::Done ? 0 : 1;
}
