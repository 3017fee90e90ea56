// The real windows over one copy, for bench/run.sh: the main window and the progress window made
// and wired as the program's start-up makes them, on whatever display QT_QPA_PLATFORM names (the
// bench runs it on a real X server). The operator's part is played through the real controls: the
// row is put in the task list, the options are set on their controls, Start is clicked, and the
// summary box is closed with its OK button. Run by hand, never from the test suite.
//
//   velmora-windows-bench SOURCE TARGET BLOCK_KIB [SUB_BLOCK_BYTES]
//
// Prints "seconds <Start to summary>" and the summary's own text on stdout. With SUB_BLOCK_BYTES,
// a block that will not read whole is read again in sub-blocks of that size and then filled. With
// VELMORA_BENCH_BLOCK_MAP=1 a block map window that follows the run is open during the copy.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstdlib>

#include "MainWindow.h"
#include "PauseWindow.h"
#include "SizeTable.h"
#include "TaskListView.h"
#include "VelmoraApplication.h"

namespace {

// Returns the slider position whose table entry is `value`, or -1.
int Position(int value, int first, int last) {
    for (int p = first; p <= last; ++p)
        if (velmora::SizeTable(p) == value) return p;
    return -1;
}

// Notes the moment the summary box shows, and closes it with its OK button.
class SummaryCatcher : public QObject {
public:
    QElapsedTimer clock;
    qint64 shownAtMs = -1;
    QString text;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show && shownAtMs < 0) {
            shownAtMs = clock.elapsed();
            text = box->text();
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: velmora-windows-bench SOURCE TARGET BLOCK_KIB [SUB_BLOCK_BYTES]\n");
        return 2;
    }
    velmora::VelmoraApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    const int blockPosition = Position(std::atoi(argv[3]), 1, 12);
    const int subPosition = argc == 5 ? Position(std::atoi(argv[4]), 0, 10) : -1;
    if (blockPosition < 0 || (argc == 5 && subPosition < 0)) {
        std::fprintf(stderr, "velmora-windows-bench: no such block or sub-block size\n");
        return 2;
    }

    // A settings file of its own, so that one beside the build's executables is not applied.
    QTemporaryDir settings;
    auto* form = new TfmMain(settings.filePath(QStringLiteral("setting.ini")));
    fmMain = form;
    auto* progress = new TfmPauseWindow(form->copyRun(), form);
    fmPauseWindow = progress;
    progress->endPosText = [form] { return form->options().values().endPos; };
    form->attachProgress(*progress);
    form->show();
    if (!QTest::qWaitForWindowExposed(form)) return 1;

    // The task list holds full paths, as the file dialogs give them.
    const auto full = [](const char* path) {
        return QFileInfo(QString::fromLocal8Bit(path)).absoluteFilePath();
    };
    const int row = form->lvTask->appendRow(full(argv[1]));
    form->lvTask->setTargetText(row, full(argv[2]));
    form->tbBufferSize->setValue(blockPosition);
    if (subPosition >= 0) {
        form->rbFillBad->setChecked(true);
        form->ckJiggle->setChecked(true);
        form->tbJiggleSize->setValue(subPosition);
    }

    if (qEnvironmentVariableIntValue("VELMORA_BENCH_BLOCK_MAP") == 1) form->openRunBlockMap();

    SummaryCatcher summary;
    app.installEventFilter(&summary);
    summary.clock.start();
    QTest::mouseClick(form->bnStart, Qt::LeftButton);  // returns when the run has ended
    app.removeEventFilter(&summary);
    if (summary.shownAtMs < 0) {
        std::fprintf(stderr, "velmora-windows-bench: the run ended without a summary\n");
        return 1;
    }
    std::printf("seconds %.3f\n%s\n", summary.shownAtMs / 1000.0,
                summary.text.simplified().toLocal8Bit().constData());
    const bool done = form->lvTask->statusText(row) == QStringLiteral("完成");
    delete progress;
    delete form;
    return done ? 0 : 1;
}
