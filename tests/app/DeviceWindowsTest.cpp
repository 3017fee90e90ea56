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
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <utility>

#include "AppTest.h"
#include "DamageReport.h"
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
