// "添加设备…": the device list opened from the task list's context menu, over a made-up sysfs.
#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "AppTest.h"
#include "DeviceDialog.h"
#include "FakeSysfs.h"
#include "MainWindow.h"
#include "TaskListView.h"

using namespace apptest;

// Drives the device dialog as a user would, with real mouse and key events, over a made-up set of
// block devices. For each test function, init() builds a new fake tree and main form, and
// cleanup() takes them down in reverse. The tests hand their steps to inDeviceList(), which opens
// the dialog through the context menu, runs the steps while it is modal and returns once it has
// closed. After that, the tests judge the outcome by the rows in the task list. Inside a dialog,
// rows are looked up by device path through row(), so the steps don't depend on their position.
class TestDeviceList : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<velmora::test::FakeSysfs> sys_;
    std::unique_ptr<TfmMain> form_;

    TaskListView* list() const { return form_->lvTask; }
    QStringList captions() const {
        QStringList out;
        for (int row = 0; row < list()->topLevelItemCount(); ++row) out << list()->captionText(row);
        return out;
    }
    // Opens the device list with a right click on the task list and "添加设备…", and calls `act`
    // with it while it runs. A dialog that `act` leaves open is cancelled.
    void inDeviceList(const std::function<void(TfmDevices*)>& act) {
        bool seen = false;
        // Registered before the menu is touched, because the dialog is modal and the steps have to
        // run while it is open. The callback holds `seen` and `act` by reference, so this function
        // waits for it below before returning.
        AnswerNextModal([&](QWidget* modal) {
            seen = true;
            auto* dialog = qobject_cast<TfmDevices*>(modal);
            // Set up ahead of the check below, so that a failed QVERIFY, which returns from the
            // lambda at once, still closes the dialog. A dialog already closed by `act` is no
            // longer visible and is left alone.
            auto closeLeftOver = qScopeGuard([modal] {
                if (modal->isVisible()) static_cast<QDialog*>(modal)->reject();
            });
            QVERIFY(dialog);
            act(dialog);
        });
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        const QPoint at(20, 20);
        // The event carries the same point twice, in viewport and in screen coordinates, and is
        // sent straight to the viewport, which receives a tree widget's mouse input.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list()->viewport(), &event);
        QMenu* menu = form_->PopupMenu;
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // The device entry must come directly after the source entry. If it were missing, indexOf
        // would give -1, which can't match, since the right side is at least 0.
        QCOMPARE(menu->actions().indexOf(form_->miAddDevice),
                 menu->actions().indexOf(form_->miAddSource) + 1);
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(form_->miAddDevice).center());
        QTRY_VERIFY(seen);
        // The dialog must be gone before the caller reads the task list, or the result of its
        // button might not be there yet.
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }
    static QTreeWidgetItem* row(TfmDevices* dialog, const QString& path) {
        // findItems searches column 0 by default, the column holding the device path. A path
        // without a row gives null, which clickRow() checks.
        const auto found = dialog->lvDevices->findItems(path, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    static void clickRow(TfmDevices* dialog, const QString& path, bool twice = false) {
        QTreeWidgetItem* item = row(dialog, path);
        QVERIFY(item);
        // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to
        // the tree widget itself.
        const QPoint at = dialog->lvDevices->visualItemRect(item).center();
        QTest::mouseClick(dialog->lvDevices->viewport(), Qt::LeftButton, {}, at);
        // A double click is a click and a second press that the system reports as double.
        if (twice) QTest::mouseDClick(dialog->lvDevices->viewport(), Qt::LeftButton, {}, at);
    }
    static void chooseAndAdd(TfmDevices* dialog, const QString& path) {
        clickRow(dialog, path);
        // A click on a disabled button does nothing, so this check makes a choice that was not
        // accepted fail here and not later as a missing row.
        QVERIFY(dialog->bnAdd->isEnabled());
        QTest::mouseClick(dialog->bnAdd, Qt::LeftButton);
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        sys_ = std::make_unique<velmora::test::FakeSysfs>();
        // A disk with a mounted partition, a plain stick, a swap disk, an image on a loop device,
        // an idle loop device and a disc drive without a disc.
        sys_->device("sdb", {{"size", "8388608\n"},
                             {"dev", "8:16\n"},
                             {"device/vendor", "ATA\n"},
                             {"device/model", "ST2000DM008\n"},
                             {"sdb1/partition", "1\n"},
                             {"sdb1/dev", "8:17\n"}});
        // Sizes count 512-byte sectors: 2048 * 512 = 1048576 bytes, shown as 1.0 MiB.
        sys_->device("sdc", {{"size", "2048\n"}, {"removable", "1\n"}, {"dev", "8:32\n"}});
        sys_->device("sdd", {{"size", "4096\n"}, {"sdd2/partition", "2\n"}});
        sys_->device("loop3", {{"size", "1\n"}, {"loop/backing_file", "/srv/images/disc.iso\n"}});
        sys_->device("loop4", {{"size", "0\n"}});
        sys_->device("sr0", {{"size", "0\n"}, {"removable", "1\n"}, {"device/model", "DVD-RW\n"}});
        // 8:17 and /dev/sdb1 both name the partition set up above; the test expects the mount on
        // the row of the whole disk, sdb.
        sys_->mountInfo("30 27 8:17 / /mnt/x rw,relatime - ext4 /dev/sdb1 rw\n");
        // The swap area is partition sdd2, and again the row of the whole disk, sdd, is expected
        // to show it.
        sys_->swaps("Filename Type Size Used Priority\n/dev/sdd2 partition 100 0 -2\n");
        form_ = std::make_unique<TfmMain>(dir_->filePath(QStringLiteral("setting.ini")));
        fmMain = form_.get();
        // Has to come before a dialog opens, so that the rows come from the made-up devices and
        // not from the machine's own.
        form_->setDeviceSources(sys_->sources());
    }
    void cleanup() {
        // The form goes first: it was given sources from sys_ and a settings path inside dir_.
        form_.reset();
        sys_.reset();
        dir_.reset();
    }

    void listsTheDevicesAndAddsTheChosenOne() {
        QCOMPARE(form_->miAddDevice->text(), QStringLiteral("添加设备…"));
        inDeviceList([&](TfmDevices* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("选择设备"));
            QVERIFY(dialog->isModal());
            QCOMPARE(dialog->parentWidget(), form_.get());
            QTreeWidget* table = dialog->lvDevices;
            QCOMPARE(table->headerItem()->text(0), QStringLiteral("设备"));
            QCOMPARE(table->headerItem()->text(1), QStringLiteral("大小"));
            QCOMPARE(table->headerItem()->text(2), QStringLiteral("型号"));
            QCOMPARE(table->headerItem()->text(3), QStringLiteral("挂载"));
            QCOMPARE(dialog->bnAdd->text(), QStringLiteral("添加"));
            QCOMPARE(dialog->bnCancel->text(), QStringLiteral("取消"));
            QCOMPARE(dialog->bnRefresh->text(), QStringLiteral("刷新"));
            // One row per device, the idle loop device left out.
            const QList<QStringList> expected = {
                {"/dev/loop3", "512 B", "/srv/images/disc.iso", ""},
                {"/dev/sdb", "4.0 GiB", "ATA ST2000DM008", "已挂载 /mnt/x"},
                {"/dev/sdc", "1.0 MiB", "", ""},
                {"/dev/sdd", "2.0 MiB", "", "交换分区"},
                {"/dev/sr0", "无介质", "DVD-RW", ""},
            };
            QCOMPARE(table->topLevelItemCount(), expected.size());
            // Compared by index, so the order counts too: loop3 comes first although it was set up
            // after the sd disks. Size 0 hides loop4 but keeps sr0, shown as having no medium.
            for (int i = 0; i < expected.size(); ++i) {
                QTreeWidgetItem* item = table->topLevelItem(i);
                QStringList cells;
                for (int c = 0; c < 4; ++c) cells << item->text(c);
                QCOMPARE(cells, expected[i]);
                // Devices in use are marked in red.
                const bool red = item->foreground(TfmDevices::UseColumn).color().red() > 150;
                // Checked both ways: sdb and sdd must be red, the other three not. A cell without
                // a colour of its own returns a default black brush, whose red part is 0.
                QCOMPARE(red, !expected[i][3].isEmpty());
            }
            // 8388608 sectors * 512 = 4294967296 bytes, the exact figure behind the rounded 4.0
            // GiB.
            QCOMPARE(row(dialog, "/dev/sdb")->toolTip(TfmDevices::SizeColumn),
                     QStringLiteral("4294967296 字节"));
            // Nothing is chosen yet; a mounted device can be chosen and added.
            QVERIFY(!dialog->bnAdd->isEnabled());
            chooseAndAdd(dialog, "/dev/sdb");
        });
        QCOMPARE(captions(), QStringList{"/dev/sdb"});
        QCOMPARE(list()->statusText(0), QString());
        QCOMPARE(list()->targetText(0), QString());
    }

    void cancelAddsNothing() {
        inDeviceList([&](TfmDevices* dialog) {
            clickRow(dialog, "/dev/sdc");
            QVERIFY(dialog->bnAdd->isEnabled());
            QTest::mouseClick(dialog->bnCancel, Qt::LeftButton);
        });
        // The button was enabled with sdc chosen, so an empty list shows that cancelling dropped a
        // valid choice.
        QVERIFY(captions().isEmpty());
        // Esc too.
        inDeviceList([&](TfmDevices* dialog) {
            clickRow(dialog, "/dev/sdc");
            QTest::keyClick(dialog->lvDevices, Qt::Key_Escape);
        });
        QVERIFY(captions().isEmpty());
    }

    void aDeviceAlreadyListedIsNotAddedTwice() {
        list()->appendRow(QStringLiteral("/dev/sdc"));
        inDeviceList([&](TfmDevices* dialog) { chooseAndAdd(dialog, "/dev/sdc"); });
        // A double click adds as well.
        inDeviceList([&](TfmDevices* dialog) { clickRow(dialog, "/dev/sdc", true); });
        inDeviceList([&](TfmDevices* dialog) { clickRow(dialog, "/dev/loop3", true); });
        // Three dialogs ran after the row was put in by hand, yet only loop3 is new; both ways of
        // adding sdc again left the single row.
        QCOMPARE(captions(), (QStringList{"/dev/sdc", "/dev/loop3"}));
    }

    void aDriveWithoutADiscCannotBeAdded() {
        inDeviceList([&](TfmDevices* dialog) {
            clickRow(dialog, "/dev/sr0");
            QVERIFY(!row(dialog, "/dev/sr0")->isSelected());
            QVERIFY(!dialog->bnAdd->isEnabled());
            clickRow(dialog, "/dev/sr0", true);
            // The double click must neither add the drive nor close the dialog, which the
            // following steps still use.
            QVERIFY(dialog->isVisible());
            // A disc goes in: "刷新" reads the list again, and the drive can be added.
            sys_->device("sr0", {{"size", "1400000\n"}});
            QTest::mouseClick(dialog->bnRefresh, Qt::LeftButton);
            // 1400000 * 512 = 716800000 bytes, and divided by 1048576 that is 683.59, rounded to
            // 683.6. The row is looked up again after the refresh, not kept from before it.
            QCOMPARE(row(dialog, "/dev/sr0")->text(TfmDevices::SizeColumn),
                     QStringLiteral("683.6 MiB"));
            chooseAndAdd(dialog, "/dev/sr0");
        });
        QCOMPARE(captions(), QStringList{"/dev/sr0"});
    }

    void worksWithTheKeyboard() {
        inDeviceList([&](TfmDevices* dialog) {
            // Focus arrives only once the window is active, so this waits for it; nothing here
            // clicks the list first.
            QTRY_COMPARE(QApplication::focusWidget(), dialog->lvDevices);
            // The first device has the focus frame and Space chooses it; Down the next one, and
            // Enter adds that.
            QTest::keyClick(dialog->lvDevices, Qt::Key_Space);
            QCOMPARE(dialog->lvDevices->selectedItems(),
                     QList<QTreeWidgetItem*>{row(dialog, "/dev/loop3")});
            QVERIFY(dialog->bnAdd->isEnabled());
            QTest::keyClick(dialog->lvDevices, Qt::Key_Down);
            QTest::keyClick(dialog->lvDevices, Qt::Key_Return);
        });
        // sdb is the second row, after loop3, so one Down from the first row leads to it. loop3,
        // chosen with Space, must not be added along with it.
        QCOMPARE(captions(), QStringList{"/dev/sdb"});
    }

    void refreshKeepsTheChoice() {
        inDeviceList([&](TfmDevices* dialog) {
            clickRow(dialog, "/dev/sdc");
            // The stick's partition gets mounted meanwhile.
            sys_->device("sdc", {{"sdc1/partition", "1\n"}, {"sdc1/dev", "8:33\n"}});
            sys_->mountInfo("31 27 8:33 / /media/stick rw - vfat /dev/sdc1 rw\n");
            QTest::mouseClick(dialog->bnRefresh, Qt::LeftButton);
            QCOMPARE(row(dialog, "/dev/sdc")->text(TfmDevices::UseColumn),
                     QStringLiteral("已挂载 /media/stick"));
            // The new mount table no longer lists sdb1, so sdb's mark must go as well: a refresh
            // drops old uses besides adding new ones.
            QCOMPARE(row(dialog, "/dev/sdb")->text(TfmDevices::UseColumn), QString());
            QVERIFY(row(dialog, "/dev/sdc")->isSelected());
            // Pressed without choosing the row again, so sdc is added only if the choice outlived
            // the refresh.
            QTest::mouseClick(dialog->bnAdd, Qt::LeftButton);
        });
        QCOMPARE(captions(), QStringList{"/dev/sdc"});
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
VELMORA_TEST_MAIN(TestDeviceList)
#include "DeviceListTest.moc"
