// velmora-cli: the copy engine from a terminal, for scripts and machines without a display.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "DiskFileSystem.h"
#include "FilesCommand.h"
#include "FormValues.h"
#include "FsReaderLoader.h"
#include "Paths.h"
#include "ProgressFile.h"
#include "RescueRows.h"
#include "RowPlan.h"
#include "RunOptions.h"
#include "SettingsFile.h"
#include "SettingsLocation.h"
#include "TaskRunner.h"
#include "Terminal.h"

using namespace velmora;
using namespace velmora::cli;

namespace {

// Returns the folder of the running executable, with its trailing "/".
std::string ExecutableFolder() {
    return FolderPart(ExecutablePath());
}

int UsageFailure(const std::string& message) {
    WriteToStderr("velmora-cli: " + Printable(message) + "\n");
    return 2;
}

int Run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine cl;
    std::string cwd;
    try {
        cwd = CurrentFolder();
        if (cwd.empty()) throw UsageError("cannot tell the current folder");
        cl = ParseCommandLine(args, cwd, &FolderExists);
    } catch (const UsageError& e) {
        return UsageFailure(e.what());
    }
    if (cl.help) {
        WriteToStdout(UsageText());
        return 0;
    }
    if (cl.version) {
        std::printf("velmora-cli %s\n", VELMORA_VERSION);
        return 0;
    }
    if (cl.listFiles || cl.extract) return RunFilesCommand(cl);

    // Everything below up to the run only reads: a bad file here ends with status 2 before
    // any target is touched.
    FormValues form;  // as the settings file and a progress file give them
    RunOptions options;
    std::string endPosText;  // what a progress file saved on a stop records as the range's end
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<Terminal::Source> kinds;  // of each row
    try {
        std::string settings = cl.settingsPath;
        if (const std::string own = SettingsFile(ExecutableFolder());
            settings.empty() && FileExists(own))
            settings = own;
        if (!settings.empty()) {
            if (!FileExists(settings)) throw UsageError("cannot read settings file " + settings);
            LoadSettings(settings, form);
        }
        if (cl.maps && !cl.rescue &&
            WithCommandLine(cl, RunOptionsOf(form)).badBytes == BadBytes::Drop)
            throw UsageError(
                MapsDiscardRefusal("discarding, which the settings file " + settings + " selects"));
        for (const std::string& source : cl.sources) rows.emplace_back(source, cl.dest);
        if (!cl.resumePath.empty()) {
            if (!FileExists(cl.resumePath))
                throw UsageError("cannot read progress file " + cl.resumePath);
            CollectedRows resumed;
            LoadProgress(cl.resumePath, resumed, form);
            for (const auto& row : resumed.rows)
                rows.emplace_back(
                    MakeAbsolute(row.source, cwd),
                    row.target.empty() ? std::string() : MakeAbsolute(row.target, cwd));
        }
        // What each source is, looked at once: a folder is a tree with -r, else refused in its
        // turn as it always was.
        for (const auto& [source, target] : rows) {
            const bool folder = FolderExists(source);
            kinds.push_back(!folder        ? Terminal::Source::File
                            : cl.recursive ? Terminal::Source::Tree
                                           : Terminal::Source::RefusedFolder);
            if (folder && cl.recursive)
                if (const auto refused = TreeRefusal(cl, source)) throw UsageError(*refused);
        }
        options = WithCommandLine(cl, RunOptionsOf(form));
        endPosText = cl.rangeGiven ? cl.rangeTo : form.endPos;
        if (!cl.progressPath.empty()) {
            if (!FolderExists(FolderPart(cl.progressPath)))
                throw UsageError("no folder for the progress file " + cl.progressPath);
            // Saving replaces the file whole: it must not be one that the run reads or writes.
            for (const auto& [source, target] : rows) {
                const std::string file = TargetFile(source, target);
                if (SameFile(cl.progressPath, source) || SameFile(cl.progressPath, file))
                    throw UsageError("the progress file " + cl.progressPath +
                                     " is a source or target of this run");
                // Known now, not after hours of copying: a file that resumes elsewhere is worse
                // than none.
                if (const std::string problem = ProgressProblem(source, file, endPosText);
                    !problem.empty())
                    throw UsageError("cannot record progress for " + source + ": " + problem +
                                     ", so a progress file would not read back");
            }
        }
        // A plain run's map is written when its row ends: found only then, a map named as a file
        // of the run would cost the copy.
        if (!cl.rescue && !cl.mapPath.empty())
            for (const auto& [source, target] : rows)
                if (SameFile(cl.mapPath, source) ||
                    SameFile(cl.mapPath, TargetFile(source, target)))
                    throw UsageError("the map " + cl.mapPath +
                                     " is a source or target of this run");
        // The refusals of a whole rescue are about files; a tree's files are looked at as the
        // tree is walked.
        std::vector<RescueTask> tasks;
        for (size_t i = 0; i < rows.size(); ++i)
            if (kinds[i] == Terminal::Source::File)
                tasks.push_back({rows[i].first, rows[i].second, cl.mapPath, cl.startOver});
        DiskFileSystem disk;
        if (cl.rescue) {
            CheckRescueRows(PlanRescue(tasks, disk), RescueSetupOf(options, {}).rules, disk);
        }
        // An old map carried over must be sound before the target is touched.
        if (cl.maps && !cl.rescue && options.append) CheckCarriedMaps(tasks, disk);
    } catch (const UsageError& e) {
        return UsageFailure(e.what());
    } catch (const FileError& e) {
        return UsageFailure(ErrorText(e));
    }
    // There is no one at the terminal to answer a pause.
    options.segmentPause = false;
    options.pauseOnBad = false;
    PlainLiveOptions live(options);

    std::string commandLine = "velmora-cli";
    for (const std::string& a : args) commandLine += " " + a;
    Terminal::Setup setup;
    setup.drawProgress = StandardErrorIsTerminal();
    const int columns = setup.drawProgress ? StandardErrorColumns() : 0;
    setup.columns = columns > 0 ? columns : 80;
    // A rescue keeps its own map, the journal; the map of a plain run must not replace it.
    setup.maps = cl.maps && !cl.rescue;
    setup.rescue = cl.rescue;
    setup.usedOnly = cl.rescue && cl.usedOnly;
    setup.progressPath = cl.progressPath;
    setup.mapComments = {std::string("Mapfile. Created by velmora-cli version ") + VELMORA_VERSION,
                         "Command line: " + commandLine, "Start time:   " + LocalTimeText()};

    CopyRun run;
    SystemClock clock;
    DiskFileSystem files;
    Terminal terminal(run, endPosText, clock, files, setup);
    for (size_t i = 0; i < rows.size(); ++i)
        terminal.addRow(rows[i].first, rows[i].second, cl.mapPath, cl.startOver, kinds[i]);

    // A file system written meanwhile makes an image that no one state of the disk ever held.
    {
        std::vector<std::string> sources;
        for (const auto& row : rows) sources.push_back(row.first);
        for (const SourceInUse& busy : SourcesInUse(sources, files))
            terminal.error(Printable(InUseText(busy)));
    }

    // A device that stops answering holds its reader in the system, and the process with it;
    // run beside a process that only waits, the command can end at once on a stop meanwhile.
    if (cl.rescue)
        for (const auto& row : rows)
            if (IsBlockDevicePath(row.first)) {
                ContinueInChildProcess();
                break;
            }
    InstallStopHandlers();
    FsReaderLoader fileSystems;
    // The rescue goes on in order without it.
    fileSystems.onLoadFailure([&terminal](const std::string& line) { terminal.error(line); });
    bool runFailed = false;
    try {
        RunTasks({run, terminal, live, terminal, terminal, terminal, files, clock,
                  terminal.throughput(), &terminal.damageReport(), &terminal},
                 options, setup.mapComments, true, &fileSystems);
        terminal.runReturned();
    } catch (const FileError& e) {
        terminal.error(Printable(ErrorText(e)));
        runFailed = true;
    }
    return terminal.exitStatus(runFailed);
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipe();
    return OutputStatus(Run(argc, argv));
}
