// Times a copy through the windows with and without an open block map, run by hand:
//   QT_QPA_PLATFORM=offscreen ./damage_speed [MiB] [KiB per block] [runs]
// Prints the best wall time of each; the block map must cost nothing measurable.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "BlockMapWindow.h"
#include "MainWindow.h"
#include "PauseWindow.h"
#include "SizeTable.h"
#include "TaskListView.h"
#include "TempDir.h"
#include "VelmoraApplication.h"

int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const int mib = argc > 1 ? std::atoi(argv[1]) : 256;
    const int kib = argc > 2 ? std::atoi(argv[2]) : 2;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    if (!velmora::test::WriteFileBytes(source.toStdString(),
                                       velmora::test::PatternBytes(size_t(mib) << 20)))
        return 1;

    TfmMain form(dir.filePath(QStringLiteral("setting.ini")));
    fmMain = &form;
    TfmPauseWindow progress(form.copyRun(), &form);
    fmPauseWindow = &progress;
    form.attachProgress(progress);
    form.show();
    // Picks the first slider step of at least kib KiB, so a size between two steps is rounded up.
    int position = 1;
    while (velmora::SizeTable(position) < kib) ++position;
    form.tbBufferSize->setValue(position);
    form.lvTask->setTargetText(form.lvTask->appendRow(source),
                               dir.filePath(QStringLiteral("t.bin")));

    QTimer answer;
    // A message box opened by the run holds up click() below until it is confirmed; this timer
    // still fires in the box's own event loop and presses OK.
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Ok)->click();
    });
    answer.start(5);
    double best[2] = {1e9, 1e9};
    for (int i = 0; i < runs; ++i) {
        // The two ways take turns within each round, so that a warming file cache or a busy
        // machine bears on both.
        for (int withMap = 0; withMap < 2; ++withMap) {
            // Opened before the clock starts and deleted after it is read, so that only the
            // copying with the map open is timed.
            TfmBlockMap* map = withMap ? form.openRunBlockMap() : nullptr;
            QElapsedTimer timer;
            timer.start();
            form.bnStart->click();
            // The clock is read as soon as click() returns, so the figure takes in the whole run
            // with the wait for the tick that confirms its box. The smallest value is kept.
            best[withMap] = std::min(best[withMap], timer.elapsed() / 1000.0);
            delete map;
        }
    }
    std::printf(
        "%d MiB in %d KiB blocks, best of %d: without block map %.3f s, with %.3f s (%.3f)\n", mib,
        kib, runs, best[0], best[1], best[1] / best[0]);
    return 0;
}
