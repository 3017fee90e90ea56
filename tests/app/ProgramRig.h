#pragma once
// Both windows of the program, made and wired as start-up makes them, for tests that run copies.
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "MainWindow.h"
#include "PauseWindow.h"

namespace apptest {

struct Program {
    std::unique_ptr<TfmMain> form;
    std::unique_ptr<TfmPauseWindow> progress;

    // Makes the main window with its settings at settingsPath, then the progress window over its
    // run state, and shows the main window.
    void start(const QString& settingsPath) {
        form = std::make_unique<TfmMain>(settingsPath);
        fmMain = form.get();
        progress = std::make_unique<TfmPauseWindow>(form->copyRun(), form.get());
        fmPauseWindow = progress.get();
        progress->endPosText = [f = form.get()] { return f->options().values().endPos; };
        progress->openBlockMap = [f = form.get()](const QRect& keepClear) {
            f->openRunBlockMap(keepClear);
        };
        progress->progressSaved = [f = form.get()](const QString& path) {
            f->noteProgressFile(path);
        };
        form->attachProgress(*progress);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    // Ends it: everything the program held, run state included, goes.
    void end() {
        progress.reset();
        fmPauseWindow = nullptr;
        form.reset();
        fmMain = nullptr;
    }
};

// The program over a settings file in a fresh temporary folder, which the test may fill too.
struct ProgramInTempDir : Program {
    std::unique_ptr<QTemporaryDir> dir;

    void start() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        Program::start(dir->filePath(QStringLiteral("setting.ini")));
    }
    void end() {
        Program::end();
        dir.reset();
    }
};

}  // namespace apptest
