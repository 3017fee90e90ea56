// Folders as sources in the windows: "添加文件夹…", drops from a file manager, the folder row, its
// run and the list of the files it left hurt.
#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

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
};

VELMORA_TEST_MAIN(TestTree)
#include "TreeTest.moc"
