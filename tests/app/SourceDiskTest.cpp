// The disk as a whole in the windows, over real files that the file system says lie on made-up
// block devices: a rescue of a source whose file systems are mounted asks first, and a row whose
// target is on the source's disk is refused with the reason where the operator looks.
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

#include "AppTest.h"
#include "Fakes.h"
#include "MainWindow.h"
#include "ModalWatcher.h"
#include "PauseWindow.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::DeviceLink;
using velmora::DeviceReach;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

namespace {

// The real disk, with chosen paths on made-up devices.
class DevicesOnDisk : public velmora::test::PatchyFileSystem {
public:
    // Keyed by the exact path text the program asks with. A path without an entry reaches no
    // devices, so a test describes just the source and target it needs.
    std::map<std::string, DeviceReach> written, read;
    std::map<std::string, std::vector<velmora::DeviceUse>> inUse;
    // Atomic, so that opens made on another thread than the test's are counted without a data
    // race.
    std::atomic<int> opens{0};

    DeviceReach devicesWritten(const std::string& path) override { return find(written, path); }
    DeviceReach devicesRead(const std::string& path) override { return find(read, path); }
    std::vector<velmora::DeviceUse> devicesInUse(const std::string& path) override {
        const auto found = inUse.find(path);
        return found == inUse.end() ? std::vector<velmora::DeviceUse>{} : found->second;
    }
    // Counts before passing the call on, so a failed open is counted too, and 0 means that no open
    // was even tried through this disk.
    std::unique_ptr<velmora::File> open(const std::string& path, velmora::OpenMode mode) override {
        ++opens;
        return PatchyFileSystem::open(path, mode);
    }

private:
    // Looks up without inserting: operator[] would add an empty entry for each path asked about.
    // The result is a copy, so the caller holds nothing inside the map.
    static DeviceReach find(const std::map<std::string, DeviceReach>& reaches,
                            const std::string& path) {
        const auto found = reaches.find(path);
        return found == reaches.end() ? DeviceReach{} : found->second;
    }
};

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each of its data rows, so every
// case starts from a fresh folder, disk and program, with one row (row 0) that leads from source_
// to target_.
class TestSourceDisk : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    std::unique_ptr<DevicesOnDisk> disk_;
    std::string bytes_ = PatternBytes(256 * 1024, 3);
    std::string source_, target_;

    TfmMain& form() { return *program_.form; }
    // The result also serves as key into the maps of disk_, so the tests put the same string into
    // the row and into the map.
    std::string spath(const char* name) const {
        return dir_->filePath(QString::fromLatin1(name)).toStdString();
    }
    // A click toggles the box, hence the check first: clicking when the state is already right
    // would turn it the wrong way. The QCOMPARE leaves just this helper; the calling test goes on,
    // though marked as failed.
    void setRescue(bool on) {
        if (form().ckRescue->isChecked() != on) QTest::mouseClick(form().ckRescue, Qt::LeftButton);
        QCOMPARE(form().ckRescue->isChecked(), on);
    }
    // Presses Start and answers every box: the question with `answer`, any other with OK.
    // Returns the texts of the boxes in order, the question's marked "?:".
    QStringList pressStart(const QString& answer = QString()) {
        QStringList seen;
        // The boxes run their own event loops inside the click on Start, so the watcher has to
        // exist before the click and answers from within those loops. It writes to `seen` by
        // reference, and the list is returned once the click is over.
        ModalWatcher watcher([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // A modal window that is no message box is dismissed and leaves no entry in the list.
            if (!box) return static_cast<QDialog*>(modal)->reject();
            if (box->objectName() == QStringLiteral("QuestionBox")) {
                QStringList buttons;
                for (QAbstractButton* b : box->buttons()) buttons << b->text();
                // The captions go into the text too, as in "?:... [继续|取消]", so one comparison
                // covers the wording, the buttons and their order.
                seen << QStringLiteral("?:") + box->text() + QStringLiteral(" [") +
                            buttons.join(QLatin1Char('|')) + QStringLiteral("]");
                // The button is found by its caption. With no match, as for the default answer,
                // the question is rejected, so an unexpected one shows up in the list instead of
                // blocking the test.
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == answer) return b->click();
                return box->reject();
            }
            seen << box->text();
            box->accept();
        });
        QTest::mouseClick(form().bnStart, Qt::LeftButton);
        return seen;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        disk_ = std::make_unique<DevicesOnDisk>();
        program_.start(dir_->filePath(QStringLiteral("setting.ini")));
        // The form gets a bare pointer while disk_ keeps ownership, so the disk must outlive the
        // form's use of it.
        form().setFileSystem(disk_.get());
        source_ = spath("disk");
        target_ = spath("disk.img");
        // Just the source is created. The target stays absent, which lets the tests take its later
        // existence as proof of writing.
        QVERIFY(WriteFileBytes(source_, bytes_));
        const int row = form().lvTask->appendRow(QString::fromStdString(source_));
        form().lvTask->setTargetText(row, QString::fromStdString(target_));
    }
    void cleanup() {
        // The program ends first because its form still points at disk_, and the folder goes last
        // because the settings file and the copied files lie in it.
        program_.end();
        disk_.reset();
        dir_.reset();
    }

    // "继续" rescues, "取消" starts nothing; a plain copy starts without a question.
    void mountedSourceAsksBeforeTheRescue_data() {
        QTest::addColumn<bool>("rescue");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("copied");
        QTest::newRow("rescue, 继续") << true << QStringLiteral("继续") << true;
        QTest::newRow("rescue, 取消") << true << QStringLiteral("取消") << false;
        QTest::newRow("plain copy") << false << QString() << true;
    }
    void mountedSourceAsksBeforeTheRescue() {
        QFETCH(bool, rescue);
        QFETCH(QString, answer);
        QFETCH(bool, copied);
        // Two uses of one source make one question: both are joined on a single line after the
        // source's path, the first worded as a mount and the second as a swap area.
        disk_->inUse[source_] = {{"/dev/fake0p1", "/media/fake"}, {"/dev/fake0p2", ""}};
        setRescue(rescue);
        const QStringList boxes = pressStart(answer);
        const QString question =
            QStringLiteral(
                "?:以下源设备正在使用中，抢救期间其内容可能改变：\n%1：/dev/fake0p1 挂载于 "
                "/media/fake，/dev/fake0p2 是正在使用的交换区\n\n是否继续抢救？ [继续|取消]")
                .arg(QString::fromStdString(source_));
        if (rescue) {
            QVERIFY(!boxes.isEmpty());
            QCOMPARE(boxes.first(), question);
        } else {
            // The devices are in use here as well, so this shows that the question depends on
            // rescue mode and not on the use alone.
            QVERIFY(boxes.isEmpty() || !boxes.first().startsWith(QStringLiteral("?:")));
        }
        if (copied) {
            // A rescue shows the question and then the summary; a plain copy shows the summary
            // alone.
            QCOMPARE(boxes.size(), rescue ? 2 : 1);
            QVERIFY(boxes.last().contains(QStringLiteral("任务完成！")));
            QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
            QVERIFY(ReadFileBytes(target_) == bytes_);
        } else {
            QCOMPARE(boxes.size(), 1);
            // Cancelling comes before any file is touched: no open, no status, no target, no
            // progress window, and the main window usable again.
            QCOMPARE(disk_->opens.load(), 0);
            QCOMPARE(form().lvTask->statusText(0), QString());
            QVERIFY(!QFile::exists(QString::fromStdString(target_)));
            QVERIFY(!program_.progress->isVisible());
            QVERIFY(form().isEnabled());
        }
    }

    // The reason is in the summary box and in the status cell's tooltip; nothing is opened.
    void targetOnTheSourceDiskShowsWhy_data() {
        QTest::addColumn<bool>("rescue");
        QTest::newRow("plain copy") << false;
        QTest::newRow("rescue") << true;
    }
    void targetOnTheSourceDiskShowsWhy() {
        QFETCH(bool, rescue);
        // The source is the whole disk 7:0, and reading it takes in its partition 259:0. The map
        // is keyed by device number; the last number is 0 for the base device itself and 1 for the
        // one linked to it.
        DeviceReach disk;
        disk.base = "7:0";
        disk.devices = {{"7:0", {"fake0", DeviceLink::Self, 0}},
                        {"259:0", {"fake0p1", DeviceLink::Partition, 1}}};
        disk_->read[source_] = disk;
        // The target is a file on a file system of 259:0, and writing it also reaches the disk 7:0
        // underneath. Both numbers are in the source's reach as well, which is the conflict.
        DeviceReach onPartition;
        onPartition.base = "259:0";
        onPartition.fileSystem = true;
        onPartition.devices = {{"259:0", {"fake0p1", DeviceLink::Self, 0}},
                               {"7:0", {"fake0", DeviceLink::Under, 1}}};
        disk_->written[target_] = onPartition;
        setRescue(rescue);
        const QStringList boxes = pressStart();
        const QString reason =
            QStringLiteral(
                "目标 %1 所在的文件系统挂载自 /dev/fake0p1，/dev/fake0p1 是源设备 %2 "
                "的分区，写入会破坏源设备，未写入")
                .arg(QString::fromStdString(target_), QString::fromStdString(source_));
        // The status cell has the general wording for conflicts; the tooltip and the summary carry
        // the particular reason.
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("目标错误-与其他任务冲突"));
        QCOMPARE(form().lvTask->topLevelItem(0)->toolTip(TaskListView::StatusColumn), reason);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains(QStringLiteral("任务完成！")), qPrintable(boxes[0]));
        QVERIFY2(
            boxes[0].endsWith(QStringLiteral("未执行的任务（目标位于源设备上）：\r\n") + reason),
            qPrintable(boxes[0]));
        QCOMPARE(disk_->opens.load(), 0);
        QVERIFY(!QFile::exists(QString::fromStdString(target_)));
        // A rescue would also keep a map beside its target, so that must be absent too.
        QVERIFY(!QFile::exists(QString::fromStdString(target_ + ".map")));
        // The next run of the row no longer carries the old reason.
        disk_->written.clear();
        // With `written` empty the target reaches no device, so the same row now runs to its end.
        // The single box is the summary: inUse has no entry here, so even the rescue asks nothing.
        QCOMPARE(pressStart().size(), 1);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
        QCOMPARE(form().lvTask->topLevelItem(0)->toolTip(TaskListView::StatusColumn), QString());
    }

    // A source file on a file system of the target device: writing the device would destroy it.
    void sourceFileOnTheTargetDeviceShowsWhy_data() { targetOnTheSourceDiskShowsWhy_data(); }
    // The reverse of the test before: now the source is the file on partition 259:0 and the target
    // is the whole disk 7:0, whose reach includes 259:0. That shared number is the conflict, and
    // the reason names the source file as what would be lost.
    void sourceFileOnTheTargetDeviceShowsWhy() {
        QFETCH(bool, rescue);
        DeviceReach onPartition;
        onPartition.base = "259:0";
        onPartition.fileSystem = true;
        onPartition.devices = {{"259:0", {"fake0p1", DeviceLink::Self, 0}}};
        disk_->read[source_] = onPartition;
        DeviceReach wholeDisk;
        wholeDisk.base = "7:0";
        wholeDisk.devices = {{"7:0", {"fake0", DeviceLink::Self, 0}},
                             {"259:0", {"fake0p1", DeviceLink::Partition, 1}}};
        disk_->written[target_] = wholeDisk;
        setRescue(rescue);
        const QStringList boxes = pressStart();
        const QString reason =
            QStringLiteral(
                "目标 %1 包含源文件 %2 所在的文件系统 /dev/fake0p1，写入会破坏源文件，未写入")
                .arg(QString::fromStdString(target_), QString::fromStdString(source_));
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("目标错误-与其他任务冲突"));
        QCOMPARE(form().lvTask->topLevelItem(0)->toolTip(TaskListView::StatusColumn), reason);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].endsWith(reason), qPrintable(boxes[0]));
        QCOMPARE(disk_->opens.load(), 0);
        QVERIFY(!QFile::exists(QString::fromStdString(target_)));
    }

    // On a real partitioned device with its first partition mounted (VELMORA_DISK, its partition
    // VELMORA_DISK_PART mounted on VELMORA_DISK_MOUNT; run by tests/device/source_disk_test.sh):
    // the system's own description gives the question and the reason.
    void realMountedDisk() {
        const QString dev = qEnvironmentVariable("VELMORA_DISK");
        const QString part = qEnvironmentVariable("VELMORA_DISK_PART");
        const QString mnt = qEnvironmentVariable("VELMORA_DISK_MOUNT");
        // VELMORA_DISK alone decides whether the test is skipped, so the other two variables must
        // be set along with it.
        if (dev.isEmpty()) QSKIP("no device given (see tests/device/source_disk_test.sh)");
        // Takes the form off disk_, so the made-up maps play no part in this test.
        form().setFileSystem(nullptr);
        const QString target = mnt + QStringLiteral("/disk.img");
        // Removes the row from init(), so that the device's row is row 0 in the checks below.
        form().lvTask->clear();
        form().lvTask->setTargetText(form().lvTask->appendRow(dev), target);
        setRescue(true);
        const QString question =
            QStringLiteral(
                "?:以下源设备正在使用中，抢救期间其内容可能改变：\n%1：%2 挂载于 %3\n\n"
                "是否继续抢救？ [继续|取消]")
                .arg(dev, part, mnt);
        // The question comes before the refusal: after "继续" the second box is the summary, which
        // ends with the reason why the row was not run.
        QStringList boxes = pressStart(QStringLiteral("继续"));
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0], question);
        const QString reason =
            QStringLiteral(
                "目标 %1 所在的文件系统挂载自 %2，%2 是源设备 %3 的分区，写入会破坏源设备，未写入")
                .arg(target, part, dev);
        QVERIFY2(boxes[1].endsWith(reason), qPrintable(boxes[1]));
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("目标错误-与其他任务冲突"));
        QCOMPARE(form().lvTask->topLevelItem(0)->toolTip(TaskListView::StatusColumn), reason);
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + QStringLiteral(".map")));
        // Elsewhere the rescue may run; "取消" starts nothing all the same.
        const QString elsewhere = QString::fromStdString(spath("whole.img"));
        form().lvTask->setTargetText(0, elsewhere);
        boxes = pressStart(QStringLiteral("取消"));
        // Exactly the question and no summary, since the cancelled run never began.
        QCOMPARE(boxes, QStringList{question});
        QVERIFY(!QFile::exists(elsewhere));
        // Still the status of the refused run above: neither the new target nor the cancelled
        // start resets it.
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("目标错误-与其他任务冲突"));
    }
};

// The .moc file has to be included below because a Q_OBJECT class defined in a .cpp file has no
// header from which its meta-object code could be built separately.
VELMORA_TEST_MAIN(TestSourceDisk)
#include "SourceDiskTest.moc"
