// Where both windows open and how tall the progress window's client area is, with whatever frame
// the window system draws. The suite runs it offscreen (no frame at all) and under a private X
// server with openbox (a real title bar, added only after a window is mapped), at 1x and 2x.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "AppTest.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::test::PatternBytes;
using velmora::test::WriteFileBytes;

namespace {

int FrameHeight(const QWidget* w) {
    return w->frameGeometry().height() - w->geometry().height();
}

// Within a pixel either way: halving an odd width or height when centring, and at 2x a frame of an
// odd number of device pixels, round.
bool Near(const QPoint& a, const QPoint& b) {
    return qAbs(a.x() - b.x()) <= 1 && qAbs(a.y() - b.y()) <= 1;
}

}  // namespace

class TestFramedWindows : public QObject {
    Q_OBJECT

    ProgramInTempDir program_;

    // Under the window manager the frame must really be there, or the test proves nothing.
    static bool expectFrame() { return qEnvironmentVariableIsSet("VELMORA_EXPECT_FRAME"); }
    // Waits until the window manager has framed the window (at once without one): as long as the
    // program's own placer waits for it, since a busy machine frames a window seconds late.
    static bool framed(QWidget* w) {
        return !expectFrame() || WaitFor([w] { return FrameHeight(w) > 0; }, 30000);
    }
    QPoint progressPlace() const {
        return program_.form->frameGeometry().topLeft() + QPoint(10, 168);
    }

private slots:
    void init() { program_.start(); }
    void cleanup() { program_.end(); }

    void mainWindowOpensCentredByItsFrame() {
        TfmMain* form = program_.form.get();
        QVERIFY(framed(form));
        const QPoint screenCentre = form->screen()->availableGeometry().center();
        QVERIFY2(WaitFor([&] { return Near(form->frameGeometry().center(), screenCentre); }),
                 qPrintable(QStringLiteral("centre %6,%7 frame %1,%2 %3x%4, frame height %5")
                                .arg(form->frameGeometry().x())
                                .arg(form->frameGeometry().y())
                                .arg(form->frameGeometry().width())
                                .arg(form->frameGeometry().height())
                                .arg(FrameHeight(form))
                                .arg(screenCentre.x())
                                .arg(screenCentre.y())));
    }

    // The first run shows the whole designed client area until the first pause, the pause shows
    // it too, and from then on the running window shows the top area only: 260 and 110 client
    // pixels whatever the frame. Its frame sits at the main window's frame + (10, 168) from the
    // first showing on.
    void progressWindowClientHeightsAndPlaceOnAnyFrame() {
        TfmMain* form = program_.form.get();
        TfmPauseWindow* progress = program_.progress.get();
        QVERIFY(WriteFileBytes(program_.dir->filePath("src.bin").toStdString(),
                               PatternBytes(64 * 1024)));
        const int row = form->lvTask->appendRow(program_.dir->filePath("src.bin"));
        form->lvTask->setTargetText(row, program_.dir->filePath("dst.bin"));
        form->tbBufferSize->setValue(1);  // 2 KiB blocks
        form->ckPartPause->setChecked(true);
        form->edPauseSize->setText("8");

        // Taken as the window is shown: the copy runs beside the windows and may reach its first
        // pause before a timer of this thread fires.
        struct ShowWatch : QObject {
            int height = 0;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Show && !height)
                    height = static_cast<QWidget*>(watched)->height();
                return false;
            }
        } firstShowing;
        progress->installEventFilter(&firstShowing);
        int pausedClient = 0, frameHeight = -1;
        bool placedWhilePaused = false;
        QTimer during;
        during.setInterval(0);
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (!progress->isVisible()) return;
            if (!fmPauseWindow->awaitingAnswer() || pausedClient) return;
            // Under a window manager the paused window's size arrives with the manager's answer
            // to its resize, a moment after the pause is taken: waited for, not sampled.
            WaitFor([&] { return progress->height() == TfmPauseWindow::DesignedClientHeight; });
            pausedClient = progress->height();
            if (framed(progress)) {
                frameHeight = FrameHeight(progress);
                placedWhilePaused = WaitFor(
                    [&] { return Near(progress->frameGeometry().topLeft(), progressPlace()); });
            }
            QTest::mouseClick(progress->findChild<QRadioButton*>("rbStopPause"), Qt::LeftButton);
            QTest::mouseClick(progress->findChild<QPushButton*>("bnContinue"), Qt::LeftButton);
        });
        during.start();
        AnswerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
        QTest::mouseClick(form->bnStart, Qt::LeftButton);
        during.stop();
        qInfo("frame height %d", frameHeight);
        progress->removeEventFilter(&firstShowing);
        QCOMPARE(firstShowing.height, TfmPauseWindow::DesignedClientHeight);
        QCOMPARE(pausedClient, TfmPauseWindow::DesignedClientHeight);
        if (expectFrame()) QVERIFY(frameHeight > 0);
        QVERIFY2(placedWhilePaused, qPrintable(QStringLiteral("frame at %1,%2, wanted %3,%4")
                                                   .arg(progress->frameGeometry().x())
                                                   .arg(progress->frameGeometry().y())
                                                   .arg(progressPlace().x())
                                                   .arg(progressPlace().y())));
        QCOMPARE(progress->height(), TfmPauseWindow::RunningClientHeight);

        // A later run: the top area only, placed anew in front of the moved main window.
        QVERIFY(WaitFor([&] { return form->isEnabled(); }));
        form->move(form->pos() + QPoint(-30, -20));
        form->ckPartPause->setChecked(false);
        int runningClient = 0;
        bool placed = false;
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (!progress->isVisible() || placed) return;
            runningClient = progress->height();
            placed =
                WaitFor([&] { return Near(progress->frameGeometry().topLeft(), progressPlace()); });
        });
        during.start();
        AnswerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
        QTest::mouseClick(form->bnStart, Qt::LeftButton);
        during.stop();
        QCOMPARE(runningClient, TfmPauseWindow::RunningClientHeight);
        QVERIFY(placed);
    }
};

VELMORA_TEST_MAIN(TestFramedWindows)
#include "FramedWindowsTest.moc"
