// How the windows answer while a folder row of many files is listed and copied; run by hand:
//   QT_QPA_PLATFORM=offscreen build/tests/app/tree_speed [FILES] [FOLDER]
// Makes a tree of FILES small files (default 100,000, 4 KiB each, 100 per folder) in FOLDER
// (default a temporary one), copies it through the Start button, and prints the run's time and how
// late a timer of 10 ms on the GUI thread ran at worst and at the 99th percentile: the longest the
// windows would have kept a click or a repaint waiting.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "MainWindow.h"
#include "PauseWindow.h"
#include "TaskListView.h"
#include "TempDir.h"
#include "VelmoraApplication.h"

int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;
    QTemporaryDir temp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/tree-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/tree-XXXXXX"));
    const QString tree = temp.filePath(QStringLiteral("tree"));
    const std::string bytes = velmora::test::PatternBytes(4096);
    for (int i = 0; i < count; ++i) {
        const QString sub = tree + QStringLiteral("/d%1").arg(i / 100);
        if (i % 100 == 0) QDir().mkpath(sub);
        velmora::test::WriteFileBytes((sub + QStringLiteral("/f%1").arg(i)).toStdString(), bytes);
    }
    QDir().mkpath(temp.filePath(QStringLiteral("out")));
    std::printf("tree of %d files made\n", count);

    fmMain = new TfmMain(temp.filePath(QStringLiteral("setting.ini")));
    fmPauseWindow = new TfmPauseWindow(fmMain->copyRun(), fmMain);
    fmPauseWindow->endPosText = [] { return fmMain->options().values().endPos; };
    fmMain->attachProgress(*fmPauseWindow);
    fmMain->show();
    fmMain->lvTask->appendRow(tree);
    fmMain->lvTask->setTargetText(0, temp.filePath(QStringLiteral("out")) + QLatin1Char('/'));

    // Every 10 ms the timer notes how late it came; the summary box ends the measure.
    std::vector<qint64> late;
    QElapsedTimer since;
    QElapsedTimer run;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (run.isValid()) std::printf("run: %lld ms\n", static_cast<long long>(run.elapsed()));
            run.invalidate();
            tick.stop();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        if (since.isValid()) late.push_back(since.elapsed() - 10);
        since.restart();
    });
    QTimer::singleShot(200, [&] {
        run.start();
        tick.start();
        fmMain->bnStart->click();
        std::sort(late.begin(), late.end());
        if (late.empty()) return;
        std::printf("timer ticks: %zu, late by at worst %lld ms, 99th percentile %lld ms\n",
                    late.size(), static_cast<long long>(late.back()),
                    static_cast<long long>(late[late.size() * 99 / 100]));
        std::printf("status after: %s\n", qPrintable(fmMain->lvTask->statusText(0)));
        QApplication::quit();
    });
    return app.exec();
}
