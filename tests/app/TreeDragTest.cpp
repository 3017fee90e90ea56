// Under a real X server and window manager (under_wm.sh): a folder and a file dragged with the
// mouse from another program's window onto the task list, as from a file manager, and a folder
// added through the real "添加文件夹…" dialog with typed keys.
#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "AppTest.h"
#include "MainWindow.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;

class TestTreeDrag : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    std::unique_ptr<TfmMain>& form_ = program_.form;

    QString path(const QString& name) const { return dir_->filePath(name); }
    TaskListView* list() const { return form_->lvTask; }
    QStringList captions() const {
        QStringList out;
        for (int row = 0; row < list()->topLevelItemCount(); ++row) out << list()->captionText(row);
        return out;
    }
    // Runs xdotool with `args` without waiting: a drag's loop runs in the window it starts from.
    static QProcess* xdotool(const QStringList& args) {
        auto* p = new QProcess;
        QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
        p->start(QStringLiteral("xdotool"), args);
        return p;
    }

private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") != "xcb") QSKIP("needs a real X server: run under_wm.sh");
    }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir().mkpath(path("photos/2019")));
        QVERIFY(velmora::test::WriteFileBytes(path("photos/2019/a.jpg").toStdString(), "a"));
        QVERIFY(velmora::test::WriteFileBytes(path("notes.txt").toStdString(), "n"));
        program_.start(path(QStringLiteral("setting.ini")));
        form_->activateWindow();
    }
    void cleanup() {
        program_.end();
        dir_.reset();
    }

    void aFolderDraggedFromAnotherWindowIsAFolderRow() {
        QProcess source;
        source.start(QStringLiteral(DRAG_SOURCE), {path("photos"), path("notes.txt")});
        QVERIFY(source.waitForStarted());
        QVERIFY(source.waitForReadyRead(10000));
        const QStringList at = QString::fromLocal8Bit(source.readLine()).split(' ');
        QCOMPARE(at.size(), 2);
        const QPoint from(at[0].toInt(), at[0 + 1].trimmed().toInt());
        const QPoint to = list()->viewport()->mapToGlobal(list()->viewport()->rect().center());
        const QPoint half = (from + to) / 2;
        const auto move = [](const QPoint& p) {
            return QStringList{"mousemove", QString::number(p.x()), QString::number(p.y()), "sleep",
                               "0.2"};
        };
        QStringList steps = move(from);
        steps << "mousedown"
              << "1"
              << "sleep"
              << "0.3";
        steps << move(from + QPoint(15, 15)) << move(half) << move(to) << move(to + QPoint(4, 2));
        steps << "mouseup"
              << "1";
        xdotool(steps);
        QTRY_COMPARE_WITH_TIMEOUT(captions(), (QStringList{path("photos"), path("notes.txt")}),
                                  15000);
        QVERIFY(list()->isTreeRow(0));
        QVERIFY(!list()->isTreeRow(1));
        source.kill();
        source.waitForFinished();
    }

    void addFolderThroughTheRealDialog() {
        // The menu, opened with the right button on the list, and the folder typed into the
        // dialog's name line as keys, then Enter.
        const QPoint at = list()->viewport()->mapToGlobal(QPoint(40, 40));
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.2",
                 "click", "3"});
        QMenu* menu = form_->PopupMenu;
        QTRY_VERIFY(menu->isVisible());
        QTest::qWait(300);
        // The dialog runs its own loop from the click on: it is answered from there.
        bool typed = false;
        AnswerNextModal([&](QWidget* dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("AddFolderDialog"));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            QTRY_VERIFY(dialog->isActiveWindow());
            name->setFocus();
            QTest::qWait(300);
            xdotool({"type", "--delay", "20", path("photos")});
            QTRY_COMPARE_WITH_TIMEOUT(name->text(), path("photos"), 10000);
            typed = true;
            xdotool({"key", "Return"});
        });
        const QPoint item = menu->mapToGlobal(menu->actionGeometry(form_->miAddFolder).center());
        xdotool({"mousemove", QString::number(item.x()), QString::number(item.y()), "sleep", "0.2",
                 "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(typed, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
        QTRY_COMPARE(list()->topLevelItemCount(), 1);
        QCOMPARE(captions(), QStringList{path("photos")});
        QVERIFY(list()->isTreeRow(0));
    }
};

VELMORA_TEST_MAIN(TestTreeDrag)
#include "TreeDragTest.moc"
