// Folders as sources in the windows: "添加文件夹…", drops from a file manager, the folder row, its
// run and the list of the files it left hurt.
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "AppTest.h"
#include "Fakes.h"
#include "HurtFilesWindow.h"
#include "MainWindow.h"
#include "PauseWindow.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

namespace {

// The real disk with chosen byte ranges unreadable and chosen folders that cannot be listed, as
// a directory block on a damaged medium.
using TreeFaults = velmora::test::PatchyFileSystem;

}  // namespace

class TestTree : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    std::unique_ptr<TfmMain>& form_ = program_.form;

    QString path(const QString& name) const { return dir_->filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }
    TaskListView* list() const { return form_->lvTask; }
    QStringList captions() const {
        QStringList out;
        for (int row = 0; row < list()->topLevelItemCount(); ++row) out << list()->captionText(row);
        return out;
    }

    // Right-clicks the task list (on `row`, or on its empty part) and clicks `action` in the menu.
    void clickInMenu(QAction* action, int row = -1) {
        QPoint at(20, list()->viewport()->height() - 5);
        if (row >= 0) {
            at = list()->visualItemRect(list()->topLevelItem(row)).center();
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        }
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list()->viewport(), &event);
        QMenu* menu = form_->PopupMenu;
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(action->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }

    // "添加文件夹…" with `typed` in the dialog's name line (empty: the dialog is cancelled).
    void addFolder(const QString& typed) {
        bool seen = false;
        AnswerNextModal([&](QWidget* modal) {
            seen = true;
            QCOMPARE(modal->objectName(), QStringLiteral("AddFolderDialog"));
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
            if (typed.isEmpty()) return Reject(modal);
            AcceptFileDialog(modal, typed);
        });
        clickInMenu(form_->miAddFolder);
        QTRY_VERIFY(seen);
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    // Sends the list a drag and drop of `urls`, as a file manager's; returns whether it was taken.
    bool drop(const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at(30, 30);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list()->viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime,
                           Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list()->viewport(), &dropped);
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    }

    // Presses Start and answers the summary box, whose text it returns.
    QString runAndReadSummary() {
        BoxSeen summary;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        [&] { QVERIFY(WaitFor([&] { return summary.seen && form_->isEnabled(); }, 30000)); }();
        return summary.text;
    }

    // Opens "查看受损文件…" from the row's menu and returns the window.
    TfmHurtFiles* openHurtFiles(int row) {
        clickInMenu(form_->miHurtFiles, row);
        TfmHurtFiles* window = nullptr;
        // A window that never shows is returned as null, which the caller's checks fail on.
        if (!QTest::qWaitFor([&] {
                window = form_->findChild<TfmHurtFiles*>();
                return window && window->isVisible();
            }))
            return nullptr;
        return window;
    }

    // A small tree: files at two depths, an empty folder.
    void makeTree(const QString& root) {
        QVERIFY(QDir().mkpath(path(root + "/sub/deeper")));
        QVERIFY(QDir().mkpath(path(root + "/empty")));
        QVERIFY(WriteFileBytes(spath(root + "/a.txt"), "alpha"));
        QVERIFY(WriteFileBytes(spath(root + "/sub/b.bin"), PatternBytes(300 * 1024 + 7)));
        QVERIFY(WriteFileBytes(spath(root + "/sub/deeper/c.dat"), "gamma"));
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        program_.start(path(QStringLiteral("setting.ini")));
    }
    void cleanup() {
        program_.end();
        dir_.reset();
    }

    void addFolderChoosesAFolderAsOneRow() {
        makeTree("photos");
        QMenu* menu = form_->PopupMenu;
        QCOMPARE(form_->miAddFolder->text(), QStringLiteral("添加文件夹…"));
        QCOMPARE(menu->actions().indexOf(form_->miAddFolder),
                 menu->actions().indexOf(form_->miAddDevice) + 1);

        addFolder(QString());
        QCOMPARE(list()->topLevelItemCount(), 0);
        addFolder(path("photos"));
        QCOMPARE(captions(), QStringList{path("photos")});
        QVERIFY(list()->isTreeRow(0));
        QVERIFY(!list()->topLevelItem(0)->icon(TaskListView::SourceColumn).isNull());
        QCOMPARE(list()->statusText(0), QString());
        QCOMPARE(list()->targetText(0), QString());
        // Chosen again, with a trailing "/": the same folder, not a second row.
        addFolder(path("photos") + "/");
        QCOMPARE(captions(), QStringList{path("photos")});
    }

    void aFolderTypedOrEditedIsAFolderRow() {
        makeTree("docs");
        QVERIFY(WriteFileBytes(spath("file.bin"), "x"));
        // Typed into "添加单个源文件".
        AnswerNextModal([&](QWidget* modal) {
            auto* edit = modal->findChild<QLineEdit*>();
            QVERIFY(edit);
            edit->setText(path("docs"));
            static_cast<QDialog*>(modal)->accept();
        });
        clickInMenu(form_->miAddSource);
        QTRY_COMPARE(list()->topLevelItemCount(), 1);
        QVERIFY(list()->isTreeRow(0));
        // A file row is none; its source edited into a folder becomes one, and back.
        list()->appendRow(path("file.bin"));
        QVERIFY(!list()->isTreeRow(1));
        QVERIFY(list()->topLevelItem(1)->icon(TaskListView::SourceColumn).isNull());
        list()->topLevelItem(1)->setText(TaskListView::SourceColumn, path("docs/sub"));
        QVERIFY(list()->isTreeRow(1));
        list()->topLevelItem(1)->setText(TaskListView::SourceColumn, path("file.bin"));
        QVERIFY(!list()->isTreeRow(1));
        QVERIFY(list()->topLevelItem(1)->icon(TaskListView::SourceColumn).isNull());
    }

    void droppedFilesAndFoldersBecomeRows() {
        makeTree("tree");
        QVERIFY(WriteFileBytes(spath("one.bin"), "1"));
        QVERIFY(WriteFileBytes(spath("two.bin"), "2"));
        list()->appendRow(path("two.bin"));
        // A folder, a file, one already listed and the same file twice: new paths once each.
        QVERIFY(drop({QUrl::fromLocalFile(path("tree")), QUrl::fromLocalFile(path("one.bin")),
                      QUrl::fromLocalFile(path("two.bin")), QUrl::fromLocalFile(path("one.bin"))}));
        QCOMPARE(captions(), (QStringList{path("two.bin"), path("tree"), path("one.bin")}));
        QVERIFY(list()->isTreeRow(1));
        QVERIFY(!list()->isTreeRow(2));
        // Only local files: a drop with a web address in it is refused whole, as is plain text.
        QVERIFY(!drop({QUrl::fromLocalFile(path("tree/a.txt")),
                       QUrl(QStringLiteral("https://example.org/x.iso"))}));
        QMimeData text;
        text.setText(path("tree/a.txt"));
        QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &text, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(list()->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QCOMPARE(list()->topLevelItemCount(), 3);
        // While a run keeps the window disabled, nothing is dropped into its list.
        form_->setEnabled(false);
        QVERIFY(!drop({QUrl::fromLocalFile(path("tree/a.txt"))}));
        form_->setEnabled(true);
        QCOMPARE(list()->topLevelItemCount(), 3);
    }

    void aWholeTreeIsCopiedIntoTheTargetFolder() {
        makeTree("album");
        QVERIFY(QDir().mkdir(path("out")));
        TreeFaults files;
        form_->setFileSystem(&files);
        addFolder(path("album"));
        list()->setTargetText(0, path("out") + "/");
        const QString summary = runAndReadSummary();
        QCOMPARE(list()->statusText(0), QStringLiteral("完成"));
        QVERIFY2(summary.contains(
                     QStringLiteral("\r\n    文件夹中共 3 个文件：3 个完整，0 个有无法读取的数据")),
                 qPrintable(summary));
        QVERIFY2(!summary.contains(QStringLiteral("查看受损文件")), qPrintable(summary));
        QVERIFY(ReadFileBytes(spath("out/album/sub/b.bin")) == PatternBytes(300 * 1024 + 7));
        QVERIFY(ReadFileBytes(spath("out/album/sub/deeper/c.dat")) == "gamma");
        QVERIFY(QFileInfo(path("out/album/empty")).isDir());
        QCOMPARE(list()->topLevelItem(0)->text(TaskListView::DamageColumn), QStringLiteral("0"));
        // Its list of hurt files is empty, and names the report beside the tree.
        TfmHurtFiles* hurt = openHurtFiles(0);
        QVERIFY(hurt);
        QCOMPARE(hurt->tvFiles->model()->rowCount(), 0);
        QVERIFY2(hurt->lbSummary->text().contains(path("out/album.report.txt")),
                 qPrintable(hurt->lbSummary->text()));
        hurt->close();
    }

    // A damaged file alone, and one with a folder that cannot be listed: the row's outcome, the
    // summary's count and the list of hurt files, the damaged file first.
    void aHurtTreeSaysWhatItLost_data() {
        QTest::addColumn<bool>("unlisted");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("counts");
        QTest::newRow("damaged file") << false << QStringLiteral("完成-部分文件有坏区")
                                      << QStringLiteral("3 个文件：2 个完整，1 个有无法读取的数据");
        QTest::newRow("unlisted folder")
            << true << QStringLiteral("完成-部分文件未能拷贝")
            << QStringLiteral("2 个文件：1 个完整，1 个有无法读取的数据，1 项未能拷贝");
    }
    void aHurtTreeSaysWhatItLost() {
        QFETCH(bool, unlisted);
        makeTree("disc");
        QVERIFY(QDir().mkdir(path("out")));
        TreeFaults files;
        files.addBadRange(spath("disc/sub/b.bin"), 10000, 11000);
        if (unlisted) files.unlisted.insert(spath("disc/sub/deeper"));
        form_->setFileSystem(&files);
        form_->tbBufferSize->setValue(3);  // blocks of 8 KiB: the one at 8192 is lost
        addFolder(path("disc"));
        list()->setTargetText(0, path("out") + "/");

        // While it runs, its status counts the files done.
        QStringList seen;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] { seen << list()->statusText(0); });
        watch.start(5);
        files.beforeRead = [] { std::this_thread::sleep_for(std::chrono::milliseconds(8)); };
        const QString summary = runAndReadSummary();
        watch.stop();
        files.beforeRead = nullptr;
        QVERIFY2(!seen.filter(QRegularExpression(QStringLiteral("^正在拷贝（已 \\d+ 个文件）$")))
                      .isEmpty(),
                 qPrintable(seen.join(',')));

        QFETCH(QString, status);
        QFETCH(QString, counts);
        QCOMPARE(list()->statusText(0), status);
        // Its row is done, with the files it lost counted below.
        QVERIFY2(!summary.contains(QStringLiteral("任务未完成")), qPrintable(summary));
        QVERIFY(list()
                    ->topLevelItem(0)
                    ->toolTip(TaskListView::StatusColumn)
                    .startsWith(status + QStringLiteral("：共 ")));
        QVERIFY2(summary.contains(QStringLiteral("文件夹中共 ") + counts +
                                  QStringLiteral("（见该任务右键菜单的“查看受损文件…”）")),
                 qPrintable(summary));
        QCOMPARE(list()->topLevelItem(0)->text(TaskListView::DamageColumn), QStringLiteral("8192"));
        const std::string copied = ReadFileBytes(spath("out/disc/sub/b.bin"));
        QCOMPARE(copied.size(), size_t{300 * 1024 + 7});
        QVERIFY(copied.substr(8192, 8192) == std::string(8192, '\0'));

        TfmHurtFiles* hurt = openHurtFiles(0);
        QVERIFY(hurt);
        QAbstractItemModel* model = hurt->tvFiles->model();
        QCOMPARE(model->rowCount(), unlisted ? 2 : 1);
        const auto cell = [&](int row, int column) {
            return model->index(row, column).data().toString();
        };
        QCOMPARE(cell(0, HurtFilesModel::PathColumn), QStringLiteral("sub/b.bin"));
        QCOMPARE(cell(0, HurtFilesModel::StatusColumn), QStringLiteral("完成"));
        QCOMPARE(cell(0, HurtFilesModel::BytesColumn), QStringLiteral("8192"));
        if (unlisted) {
            QCOMPARE(cell(1, HurtFilesModel::PathColumn), QStringLiteral("sub/deeper/"));
            QCOMPARE(cell(1, HurtFilesModel::StatusColumn), QStringLiteral("不能读取文件夹"));
            QVERIFY2(cell(1, HurtFilesModel::ReasonColumn)
                         .startsWith(QString::fromLocal8Bit(std::strerror(EIO))),
                     qPrintable(cell(1, HurtFilesModel::ReasonColumn)));
        }
        QVERIFY(hurt->lbSummary->text().contains(path("out/disc.report.txt")));
        // The run wrote the same list beside the tree.
        const std::string report = ReadFileBytes(spath("out/disc.report.txt"));
        QVERIFY2(report.find(spath("disc/sub/b.bin")) != std::string::npos, report.c_str());
        hurt->close();
        form_->setFileSystem(nullptr);
    }

    // A tree copied into itself is refused before anything is read, with why.
    void aTreeIntoItselfIsRefused() {
        makeTree("self");
        addFolder(path("self"));
        list()->setTargetText(0, path("self/sub") + "/");
        const QString summary = runAndReadSummary();
        QCOMPARE(list()->statusText(0), QStringLiteral("目标错误-与其他任务冲突"));
        const QString reason =
            path("self") + QStringLiteral("：目标位于这个文件夹之内，文件夹不能拷贝到它自己里面");
        QCOMPARE(list()->topLevelItem(0)->toolTip(TaskListView::StatusColumn), reason);
        QVERIFY2(summary.endsWith(
                     QStringLiteral("\r\n\r\n未执行的任务（文件夹与其他任务重叠）：\r\n") + reason),
                 qPrintable(summary));
        QVERIFY(!QFileInfo::exists(path("self/sub/self")));
    }

    // In rescue mode a tree is rescued file by file, each with its map in T.maps/, and asks
    // nothing about maps of its own target folder.
    void aTreeIsRescued() {
        makeTree("stick");
        QVERIFY(QDir().mkdir(path("out")));
        TreeFaults files;
        files.addBadRange(spath("stick/sub/b.bin"), 10000, 11000);
        form_->setFileSystem(&files);
        form_->ckRescue->setChecked(true);
        addFolder(path("stick"));
        list()->setTargetText(0, path("out") + "/");
        const QString summary = runAndReadSummary();
        QCOMPARE(list()->statusText(0), QStringLiteral("完成-部分文件有坏区"));
        QVERIFY2(
            summary.contains(QStringLiteral("文件夹中共 3 个文件：2 个完整，1 个有无法读取的数据")),
            qPrintable(summary));
        QVERIFY(QFileInfo(path("out/stick.maps/sub/b.bin.map")).isFile());
        const std::string copied = ReadFileBytes(spath("out/stick/sub/b.bin"));
        const std::string source = PatternBytes(300 * 1024 + 7);
        QCOMPARE(copied.size(), source.size());
        QVERIFY(copied.substr(0, 8192) == source.substr(0, 8192));
        QVERIFY(copied.substr(16384) == source.substr(16384));
        form_->setFileSystem(nullptr);
    }

    // A pause in a tree speaks of the file being copied, and its decisions act on that file.
    void pauseDecisionsActOnTheCurrentFile_data() {
        QTest::addColumn<QString>("decision");
        QTest::newRow("略过当前文件操作") << QStringLiteral("rbIgnoreFile");
        QTest::newRow("更换当前文件路径并继续") << QStringLiteral("rbChangePath");
        QTest::newRow("保存当前文件进度") << QStringLiteral("bnSaveTask");
    }
    void pauseDecisionsActOnTheCurrentFile() {
        QFETCH(QString, decision);
        makeTree("card");
        QVERIFY(QDir().mkdir(path("out")));
        const std::string good = PatternBytes(300 * 1024 + 7);
        QVERIFY(WriteFileBytes(spath("good.bin"), good));
        TreeFaults files;
        files.addBadRange(spath("card/sub/b.bin"), 10000, 11000);
        form_->setFileSystem(&files);
        form_->tbBufferSize->setValue(3);
        form_->ckPauseOnBad->setChecked(true);
        list()->appendRow(path("card"));
        list()->setTargetText(0, path("out") + "/");

        TfmPauseWindow& window = *program_.progress;
        const auto control = [&](const QString& name) { return window.findChild<QWidget*>(name); };
        QStringList pausedOn;
        QString saved;
        QTimer operatorTimer;
        bool acting = false;
        connect(&operatorTimer, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
                if (modal->objectName() == QStringLiteral("SaveDialog")) {
                    AcceptFileDialog(modal, path("card.scd"));
                    saved = path("card.scd");
                } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    box->button(QMessageBox::Ok)->click();
                }
                return;
            }
            if (!window.awaitingAnswer()) {
                acting = false;
                return;
            }
            if (acting) return;
            acting = true;
            pausedOn << window.findChild<QLabel*>(QStringLiteral("lbFileName"))->text();
            QTimer::singleShot(0, [&] {
                if (decision == QStringLiteral("bnSaveTask")) {
                    QTest::mouseClick(control("bnSaveTask"), Qt::LeftButton);
                    QTest::mouseClick(control("rbStopAll"), Qt::LeftButton);
                } else {
                    QTest::mouseClick(control(decision), Qt::LeftButton);
                    if (decision == QStringLiteral("rbChangePath"))
                        qobject_cast<QLineEdit*>(control("edSource"))->setText(path("good.bin"));
                }
                QTest::mouseClick(control("bnContinue"), Qt::LeftButton);
            });
        });
        operatorTimer.start(10);
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return form_->isEnabled() && !window.isVisible(); }, 30000));
        operatorTimer.stop();

        QCOMPARE(pausedOn, QStringList{path("card/sub/b.bin")});
        if (decision == QStringLiteral("rbIgnoreFile")) {
            // That file is left out, and the files after it are copied.
            QCOMPARE(list()->statusText(0), QStringLiteral("完成-部分文件未能拷贝"));
            QVERIFY(ReadFileBytes(spath("out/card/sub/deeper/c.dat")) == "gamma");
            TfmHurtFiles* hurt = openHurtFiles(0);
            QVERIFY(hurt);
            QCOMPARE(hurt->tvFiles->model()->rowCount(), 1);
            QCOMPARE(hurt->tvFiles->model()->index(0, HurtFilesModel::StatusColumn).data(),
                     QVariant(QStringLiteral("略过文件")));
            hurt->close();
        } else if (decision == QStringLiteral("rbChangePath")) {
            // The rest of that file comes from the replacement, whose bytes are all readable.
            QVERIFY(ReadFileBytes(spath("out/card/sub/b.bin")) == good);
            QVERIFY(ReadFileBytes(spath("out/card/sub/deeper/c.dat")) == "gamma");
        } else {
            // The progress saved is that file's, from its paused block on.
            QCOMPARE(saved, path("card.scd"));
            const QString progress = QString::fromStdString(ReadFileBytes(spath("card.scd")));
            QVERIFY2(progress.contains(QStringLiteral("Source=") + path("card/sub/b.bin")),
                     qPrintable(progress));
            QVERIFY2(progress.contains(QStringLiteral("Target=") + path("out/card/sub/b.bin")),
                     qPrintable(progress));
            QVERIFY2(progress.contains(QStringLiteral("RangeFrom=8193")), qPrintable(progress));
        }
        form_->setFileSystem(nullptr);
    }

    // 100,000 hurt entries open as fast as a few: a model over the list, no widget per entry.
    void aLongListOpensAtOnce() {
        TreeRows::Record record;
        record.source = "/media/disc";
        record.target = "/home/op/out/disc";
        record.report = "/home/op/out/disc.report.txt";
        record.ended = true;
        for (int i = 0; i < 100'000; ++i) {
            velmora::TreeItem item;
            item.source = "/media/disc/f" + std::to_string(i);
            item.status = i == 99'999 ? velmora::TreeItemStatus::Damaged
                                      : velmora::TreeItemStatus::CannotOpen;
            item.error = EIO;
            item.unreadableBytes = i == 99'999 ? 512 : 0;
            record.hurt.push_back(item);
        }
        QElapsedTimer clock;
        clock.start();
        auto* window = new TfmHurtFiles(record, 0, form_.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(0);
        const qint64 ms = clock.elapsed();
        QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
        QAbstractItemModel* model = window->tvFiles->model();
        QCOMPARE(model->rowCount(), 100'000);
        QCOMPARE(model->index(0, HurtFilesModel::PathColumn).data().toString(),
                 QStringLiteral("f99999"));
        QCOMPARE(model->index(1, HurtFilesModel::PathColumn).data().toString(),
                 QStringLiteral("f0"));
        window->close();
    }
};

VELMORA_TEST_MAIN(TestTree)
#include "TreeTest.moc"
