// A damaged disk typed as a source row and copied through the windows, sub-blocks ticked: every
// good byte comes off it, and the row's unreadable ranges are exactly the disk's bad sectors. And
// the same disk rescued with "抢救模式" ticked: every good byte, and the map beside the target
// marks exactly the bad sectors unreadable.
//
// The disk comes from the damaged-device rig (tests/device, device_windows.sh), which runs this
// test with VELMORA_DEVICE (the loop device), VELMORA_DEVICE_SECTOR (its sector size),
// VELMORA_DEVICE_EXPECTED (a file: the source with its bad sectors zeroed) and
// VELMORA_DEVICE_BAD ("POS LEN" of every bad area, whole sectors, one per line).
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <utility>

#include "AppTest.h"
#include "DamageReport.h"
#include "ModalWatcher.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;

class TestDeviceWindows : public QObject {
    Q_OBJECT

    ProgramInTempDir program_;

private slots:
    void cleanup() { program_.end(); }

    void typedDiskGivesEveryGoodByte() {
        const QString target = copyTypedDisk(&TfmMain::ckJiggle);
        if (target.isEmpty()) return;
        TaskListView* list = form->lvTask;
        QCOMPARE(list->statusText(0), QStringLiteral("完成"));
        const std::optional<velmora::RowDamage> record =
            form->damageReport().record(form->damageReport().recordOf(0));
        QVERIFY(record);
        QStringList lost;
        for (const velmora::ByteRange& r : record->unreadable())
            lost << QStringLiteral("%1 %2").arg(r.pos).arg(r.size);
        QCOMPARE(lost, badSectors());
        QCOMPARE(program_.progress->findChild<QLabel*>(QStringLiteral("lbNotice"))->toolTip(),
                 QStringLiteral("微调定位精度提高到%1字节").arg(sector_));
    }

    // The script counts the failing device reads of this run against velmora-cli --rescue's.
    void typedDiskRescued() {
        const QString target = copyTypedDisk(&TfmMain::ckRescue);
        if (target.isEmpty()) return;
        QFile map(target + QStringLiteral(".map"));
        QVERIFY(map.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList unreadable;
        bool statusLine = true;  // the first line that is no comment: position and pass
        while (!map.atEnd()) {
            const QString line = QString::fromUtf8(map.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
            const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!std::exchange(statusLine, false) && f.size() >= 3 && f[2] == QStringLiteral("-"))
                unreadable << QStringLiteral("%1 %2")
                                  .arg(f[0].toLongLong(nullptr, 16))
                                  .arg(f[1].toLongLong(nullptr, 16));
        }
        QCOMPARE(unreadable, badSectors());
    }

    // A device as a rescue's target: Start asks where its map goes, in the program's save dialog,
    // since beside it the map would be in /dev. Cancelled, nothing starts; a file in /dev is
    // refused; a file elsewhere becomes the row's map: the device gets every good byte, the file
    // the map, and the next Start asks nothing. Run by device_target_windows.sh with
    // VELMORA_TARGET_DEVICE (a writable device of the source's size) and VELMORA_TARGET_BEFORE (a
    // file: what it holds before).
    void deviceTargetAsksWhereItsMapGoes() {
        const QString source = qEnvironmentVariable("VELMORA_DEVICE"),
                      device = qEnvironmentVariable("VELMORA_TARGET_DEVICE");
        if (source.isEmpty() || device.isEmpty())
            QSKIP("no devices: tests/device/device_target_windows.sh runs this on them");
        const std::string before = velmora::test::ReadFileBytes(
            qEnvironmentVariable("VELMORA_TARGET_BEFORE").toStdString());
        program_.start();
        form = program_.form.get();
        TaskListView* list = form->lvTask;
        list->setTargetText(list->appendRow(source), device);
        QTest::mouseClick(form->ckRescue, Qt::LeftButton);
        form->tbJiggleSize->setValue(6);

        // Presses Start, the windows that come answered in turn; returns the names of those seen.
        const auto start = [&](std::vector<std::function<void(QWidget*)>> answers) {
            size_t next = 0;
            QStringList names;  // taken as they come: a dialog is gone once answered
            ModalWatcher watcher([&](QWidget* modal) {
                names << modal->objectName();
                if (next < answers.size()) return answers[next++](modal);
                static_cast<QDialog*>(modal)->reject();
            });
            QTest::mouseClick(form->bnStart, Qt::LeftButton);
            return names;
        };
        const auto readDevice = [&] { return velmora::test::ReadFileBytes(device.toStdString()); };
        const QString inDev = QStringLiteral("/dev/velmora-test.map");

        QCOMPARE(start({[](QWidget* m) { Reject(m); }}), QStringList{"DeviceMapDialog"});
        QVERIFY(readDevice() == before);
        QVERIFY(!QFile::exists(device + QStringLiteral(".map")));

        BoxSeen box;
        QCOMPARE(start({[&](QWidget* m) { AcceptFileDialog(m, inDev); },
                        [&](QWidget* m) { ReadAndCloseBox(m, &box); }}),
                 QStringList({"DeviceMapDialog", "MessageBox"}));
        QVERIFY2(box.text.contains(QStringLiteral("/dev")), qPrintable(box.text));
        QVERIFY(!QFile::exists(inDev));
        QVERIFY(readDevice() == before);

        const QString map = program_.dir->filePath(QStringLiteral("device.map"));
        box = BoxSeen();
        QCOMPARE(start({[&](QWidget* m) { AcceptFileDialog(m, map); },
                        [&](QWidget* m) { ReadAndCloseBox(m, &box); }}),
                 QStringList({"DeviceMapDialog", "MessageBox"}));
        QCOMPARE(list->statusText(0), QStringLiteral("完成"));
        QVERIFY(readDevice() == velmora::test::ReadFileBytes(
                                    qEnvironmentVariable("VELMORA_DEVICE_EXPECTED").toStdString()));
        QVERIFY(QFile::exists(map));
        QVERIFY(!QFile::exists(device + QStringLiteral(".map")));
        QCOMPARE(list->mapPath(0), map.toStdString());

        box = BoxSeen();
        QCOMPARE(start({[&](QWidget* m) { ReadAndCloseBox(m, &box); }}), QStringList{"MessageBox"});
        QCOMPARE(list->statusText(0), QStringLiteral("完成"));
    }

    // A device too small for the disk, as the target: the plain copy ends the row, the rescue
    // refuses the run in its error box; the script sees that neither read the disk nor wrote the
    // device.
    void typedDiskIntoASmallDevice() {
        const QString device = qEnvironmentVariable("VELMORA_DEVICE");
        const QString small = qEnvironmentVariable("VELMORA_DEVICE_SMALL");
        if (device.isEmpty() || small.isEmpty())
            QSKIP("no damaged device: tests/device/device_windows.sh runs this on one");
        program_.start();
        form = program_.form.get();
        if (!typeDisk(device)) return;
        TaskListView* list = form->lvTask;
        list->setTargetText(0, small);

        BoxSeen summary;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::mouseClick(form->bnStart, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return summary.seen && !QApplication::activeModalWidget(); }));
        QCOMPARE(list->statusText(0), QStringLiteral("目标错误-设备太小"));

        QTest::mouseClick(form->ckRescue, Qt::LeftButton);
        BoxSeen refusal;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &refusal); });
        QTest::mouseClick(form->bnStart, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return refusal.seen && !QApplication::activeModalWidget(); }));
        QVERIFY2(refusal.text.contains(
                     QStringLiteral("目标设备 %1 只有 1048576 字节，少于抢救要写入的 8388608 字节")
                         .arg(small)),
                 qPrintable(refusal.text));
        QVERIFY(!program_.progress->isVisible());
    }

    // A read the device holds for 60 s, during a rescue: the windows answer all through it (a
    // timer of 20 ms never waits 100 ms more), the progress window says "设备无响应 N 秒" once it
    // has hung 30 s, the map on disk is then no older than its save interval (10 s), and 暂停 then
    // "停止所有文件操作" ends the run at once with the row stopped and the map holding every byte
    // read before the hang. Once the hold is let go, nothing of the stopped run is written; the
    // next Start goes on from its map. Run by hang_windows.sh with VELMORA_DEVICE,
    // VELMORA_DEVICE_EXPECTED, VELMORA_HOLD_AT (the held read's position), VELMORA_HOLD_LOG (the
    // device's read log) and VELMORA_HOLD_RELEASE (the file that lets the hold go).
    void heldReadKeepsTheWindowsAnswering() {
        const QString device = qEnvironmentVariable("VELMORA_DEVICE");
        if (device.isEmpty() || qEnvironmentVariable("VELMORA_HOLD_LOG").isEmpty())
            QSKIP("no held device: tests/device/hang_windows.sh runs this on one");
        const int64_t heldAt = qEnvironmentVariable("VELMORA_HOLD_AT").toLongLong();
        const std::string log = qEnvironmentVariable("VELMORA_HOLD_LOG").toStdString();
        const auto logText = [&] { return velmora::test::ReadFileBytes(log); };
        program_.start();
        form = program_.form.get();
        if (!typeDisk(device)) return;
        const QString target = program_.dir->filePath(QStringLiteral("disk.img"));
        const std::string mapPath = target.toStdString() + ".map";
        form->lvTask->setTargetText(0, target);
        QTest::mouseClick(form->ckRescue, Qt::LeftButton);
        auto* rescueLine = program_.progress->findChild<QLabel*>(QStringLiteral("lbRescue"));
        QVERIFY(rescueLine);

        // Through the hang, from the GUI thread: the longest wait between two ticks, the notice,
        // the map's age then, and the press of 暂停 once the notice is there.
        QElapsedTimer clock;
        clock.start();
        qint64 heldSince = -1, lastTick = -1, longestGap = 0, stoppedAt = -1;
        QString notice;
        qint64 mapAge = -1;
        QTimer ticks;
        ticks.setInterval(20);
        connect(&ticks, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            if (heldSince < 0 && logText().find(" held\n") != std::string::npos) heldSince = now;
            if (heldSince >= 0 && lastTick >= 0 && stoppedAt < 0)
                longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
            if (notice.isEmpty() && rescueLine->text().contains(QStringLiteral("设备无响应"))) {
                notice = rescueLine->text();
                mapAge = QFileInfo(QString::fromStdString(mapPath))
                             .lastModified()
                             .msecsTo(QDateTime::currentDateTime());
                QTest::mouseClick(program_.progress->findChild<QPushButton*>("bnPause"),
                                  Qt::LeftButton);
            }
            if (fmPauseWindow->awaitingAnswer() && stoppedAt < 0) {
                stoppedAt = now;
                QTest::mouseClick(program_.progress->findChild<QRadioButton*>("rbStopAll"),
                                  Qt::LeftButton);
                QTest::mouseClick(program_.progress->findChild<QPushButton*>("bnContinue"),
                                  Qt::LeftButton);
            }
        });
        ticks.start();
        // A run that went on to its end (it did not stop) ends with its summary box.
        BoxSeen unstopped;
        QPointer<QTimer> answer =
            AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &unstopped); });
        QTest::mouseClick(form->bnStart, Qt::LeftButton);  // returns once the run has ended
        const qint64 endedAt = clock.elapsed();
        ticks.stop();
        if (answer) answer->deleteLater();
        QVERIFY2(!unstopped.seen, "the run was not stopped");

        QVERIFY2(heldSince >= 0, "no read was held");
        QVERIFY2(!notice.isEmpty(), "no notice in the progress window");
        QVERIFY2(
            QRegularExpression(QStringLiteral("设备无响应 (3[0-9]) 秒$")).match(notice).hasMatch(),
            qPrintable(notice));
        QVERIFY2(longestGap < 20 + 100, qPrintable(QString::number(longestGap)));
        QVERIFY2(mapAge >= 0 && mapAge <= 11'000, qPrintable(QString::number(mapAge)));
        QVERIFY(stoppedAt >= 0);
        QVERIFY2(endedAt - stoppedAt < 1000, qPrintable(QString::number(endedAt - stoppedAt)));
        QVERIFY2(endedAt - heldSince < 50'000, "the run ended with the hold, not before");
        QCOMPARE(form->lvTask->statusText(0), QStringLiteral("用户停止"));
        QVERIFY(!program_.progress->isVisible());
        QVERIFY(form->bnStart->isEnabled());

        const std::string expected = velmora::test::ReadFileBytes(
            qEnvironmentVariable("VELMORA_DEVICE_EXPECTED").toStdString());
        const std::string mapBytes = velmora::test::ReadFileBytes(mapPath);
        const velmora::MapFile stopped = velmora::ParseMapFile(mapBytes);
        QCOMPARE(stopped.map.count(velmora::MapState::Finished, 0, heldAt), heldAt);
        const std::string copy = velmora::test::ReadFileBytes(target.toStdString());
        QVERIFY(copy.substr(0, static_cast<size_t>(heldAt)) ==
                expected.substr(0, static_cast<size_t>(heldAt)));

        // The hold let go: the held read returns to a run that is over.
        const size_t logged = logText().size();
        QFile(qEnvironmentVariable("VELMORA_HOLD_RELEASE")).open(QIODevice::WriteOnly);
        QVERIFY(WaitFor([&] { return logText().size() > logged; }));
        QTest::qWait(500);
        QVERIFY(velmora::test::ReadFileBytes(mapPath) == mapBytes);
        QVERIFY(velmora::test::ReadFileBytes(target.toStdString()) == copy);

        const size_t before = logText().size();
        BoxSeen summary;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::mouseClick(form->bnStart, Qt::LeftButton);
        QVERIFY(summary.seen);
        QCOMPARE(form->lvTask->statusText(0), QStringLiteral("完成"));
        QVERIFY(velmora::test::ReadFileBytes(target.toStdString()) == expected);
        // Nothing read before the hang is read again.
        const std::string again = logText().substr(before);
        for (const QString& line : QString::fromStdString(again).split('\n', Qt::SkipEmptyParts))
            QVERIFY2(line.section(' ', 0, 0).toLongLong() >= heldAt, qPrintable(line));
    }

private:
    TfmMain* form = nullptr;
    int sector_ = 0;

    static QStringList badSectors() {
        return qEnvironmentVariable("VELMORA_DEVICE_BAD")
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Types the disk as the source of a new row; false (the test failed) when no row came.
    bool typeDisk(const QString& device) {
        AnswerNextModal([&](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            QVERIFY(input);
            TypeText(input->findChild<QLineEdit*>(), device);
            input->accept();
        });
        form->miAddSource->trigger();
        if (form->lvTask->rowCount() == 1) return true;
        QTest::qFail("the typed disk gave no row", __FILE__, __LINE__);
        return false;
    }

    // Types the disk as a source row, ticks box and the smallest read of 64 bytes (below any
    // sector), and copies it; returns the target, which must hold every good byte and zeros in
    // the bad sectors, or an empty text when the test skips or fails.
    QString copyTypedDisk(QCheckBox* TfmMain::*box) {
        const QString device = qEnvironmentVariable("VELMORA_DEVICE");
        if (device.isEmpty()) {
            QTest::qSkip("no damaged device: tests/device/device_windows.sh runs this on one",
                         __FILE__, __LINE__);
            return {};
        }
        sector_ = qEnvironmentVariableIntValue("VELMORA_DEVICE_SECTOR");
        program_.start();
        form = program_.form.get();
        TaskListView* list = form->lvTask;
        if (!typeDisk(device)) return {};
        const QString target = program_.dir->filePath(QStringLiteral("disk.img"));
        list->setTargetText(0, target);
        QTest::mouseClick(form->*box, Qt::LeftButton);
        form->tbJiggleSize->setValue(6);

        BoxSeen summary;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::mouseClick(form->bnStart, Qt::LeftButton);
        const std::string expected = velmora::test::ReadFileBytes(
            qEnvironmentVariable("VELMORA_DEVICE_EXPECTED").toStdString());
        if (!summary.seen || expected.empty() ||
            velmora::test::ReadFileBytes(target.toStdString()) != expected) {
            QTest::qFail("no summary, or the target differs from the good bytes", __FILE__,
                         __LINE__);
            return {};
        }
        return target;
    }
};

VELMORA_TEST_MAIN(TestDeviceWindows)
#include "DeviceWindowsTest.moc"
