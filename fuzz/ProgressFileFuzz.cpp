// libFuzzer target for the progress-file reader. Every input is written to a file and loaded; a
// row that comes back is then saved and loaded again, and must come back the same: the save
// refuses exactly what would not.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FormValues.h"
#include "ProgressFile.h"

namespace {

using Rows = velmora::CollectedRows;

std::string ScratchFile(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/velmora-fuzz-" + std::to_string(::getpid()) + name;
}

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "progress file round trip: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = ScratchFile(".in.scd"), again = ScratchFile(".again.scd");
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    Rows rows;
    velmora::FormValues options;
    try {
        velmora::LoadProgress(input, rows, options);
    } catch (const velmora::ProgressRefused&) {
        Check(rows.rows.empty(), "a refused file added rows");
        return 0;
    } catch (const velmora::FileError&) {
        return 0;
    }
    for (const Rows::Row& row : rows.rows) {
        const std::string end = options.endPos;
        velmora::CopyRun run;
        run.CurrentSource = row.source;
        run.CurrentTarget = row.target;
        run.CurrentPos = 41;
        if (!velmora::ProgressProblem(row.source, row.target, end).empty()) continue;
        velmora::SaveProgress(again, run, end);
        Rows back;
        velmora::FormValues backOptions;
        velmora::LoadProgress(again, back, backOptions);
        Check(back.rows.size() == 1, "one row");
        Check(back.rows[0].source == row.source, "source");
        Check(back.rows[0].target == row.target, "target");
        Check(backOptions.startPos == "42", "start");
    }
    return 0;
}
