// A damaged disk typed as a source row and copied through the windows, sub-blocks ticked: every
// good byte comes off it, and the row's unreadable ranges are exactly the disk's bad sectors.
//
// The disk comes from the damaged-device rig (tests/device, device_windows.sh), which runs this
// test with VELMORA_DEVICE (the loop device), VELMORA_DEVICE_SECTOR (its sector size),
// VELMORA_DEVICE_EXPECTED (a file: the source with its bad sectors zeroed) and
// VELMORA_DEVICE_BAD ("POS LEN" of every bad area, whole sectors, one per line).
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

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
        const QString device = qEnvironmentVariable("VELMORA_DEVICE");
        if (device.isEmpty())
            QSKIP("no damaged device: tests/device/device_windows.sh runs this on one");
        const int sector = qEnvironmentVariableIntValue("VELMORA_DEVICE_SECTOR");
        program_.start();
        TfmMain* form = program_.form.get();
        TaskListView* list = form->lvTask;

        AnswerNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QInputDialog*>(modal);
            QVERIFY(box);
            TypeText(box->findChild<QLineEdit*>(), device);
            box->accept();
        });
        form->miAddSource->trigger();
        QCOMPARE(list->rowCount(), 1);
        const QString target = program_.dir->filePath(QStringLiteral("disk.img"));
        list->setTargetText(0, target);
        QTest::mouseClick(form->ckJiggle, Qt::LeftButton);
        form->tbJiggleSize->setValue(6);  // 64 bytes, below any sector

        BoxSeen summary;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::mouseClick(form->bnStart, Qt::LeftButton);
        QVERIFY(summary.seen);

        QCOMPARE(list->statusText(0), QStringLiteral("完成"));
        const std::string expected = velmora::test::ReadFileBytes(
            qEnvironmentVariable("VELMORA_DEVICE_EXPECTED").toStdString());
        QVERIFY(!expected.empty());
        QVERIFY2(velmora::test::ReadFileBytes(target.toStdString()) == expected, "target differs");
        const std::optional<velmora::RowDamage> record =
            form->damageReport().record(form->damageReport().recordOf(0));
        QVERIFY(record);
        QStringList lost;
        for (const velmora::ByteRange& r : record->unreadable())
            lost << QStringLiteral("%1 %2").arg(r.pos).arg(r.size);
        QCOMPARE(lost, qEnvironmentVariable("VELMORA_DEVICE_BAD")
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        QCOMPARE(program_.progress->findChild<QLabel*>(QStringLiteral("lbNotice"))->toolTip(),
                 QStringLiteral("微调定位精度提高到%1字节").arg(sector));
    }
};

VELMORA_TEST_MAIN(TestDeviceWindows)
#include "DeviceWindowsTest.moc"
