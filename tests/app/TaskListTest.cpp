// The task list's seven editing operations, driven through the real dialogs.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "AppTest.h"
#include "DamageReport.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "TaskListView.h"

using namespace apptest;

// Drives the main window's task list through its buttons, menu actions and modal dialogs, then
// compares the rows that result. init() gives a test a new temporary folder and a new window, so
// rows and files do not carry over from one test to the next. A modal dialog blocks the call that
// opens it, so a test first queues its answer with AnswerNextModal or answerInputBox and then
// clicks or triggers. Once that call returns, captions() and targets() read the columns back. A
// function ending in _data supplies the cases for the test of the same name.
class TestTaskList : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Declared after dir_, so that the window is destroyed before the folder even where cleanup()
    // has not run.
    std::unique_ptr<TfmMain> form_;

    // Joins the name to the folder and creates nothing, so the result can name a file that does
    // not exist.
    QString path(const QString& name) const { return dir_->filePath(name); }
    // One byte will do, since the tests need the file to exist and do not look inside it. A failed
    // QVERIFY here returns from this helper alone; the calling test goes on, though it counts as
    // failed.
    void touch(const QString& name) {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Looked up through form_ at each call, because init() replaces the window and a kept pointer
    // would dangle.
    TaskListView* list() const { return form_->lvTask; }
    // Rows come out from top to bottom, so comparing the result also checks their order and any
    // duplicates.
    QStringList captions() const {
        QStringList out;
        for (int row = 0; row < list()->topLevelItemCount(); ++row) out << list()->captionText(row);
        return out;
    }
    QStringList targets() const {
        QStringList out;
        for (int row = 0; row < list()->topLevelItemCount(); ++row) out << list()->targetText(row);
        return out;
    }
    // Appends directly, past the dialogs and their check for duplicates, and leaves the targets
    // empty.
    void addRows(const QStringList& sources) {
        for (const QString& s : sources) list()->appendRow(s);
    }
    // Makes the selection exactly these rows and leaves the focused row where it was, which
    // clickOnARow() relies on. The rows must exist, as topLevelItem() returns null for others.
    void selectRows(const QList<int>& rows) {
        list()->clearSelection();
        for (int row : rows) list()->topLevelItem(row)->setSelected(true);
    }
    // Answers the next input box: types `typed` over the selected default, then OK or Cancel.
    void answerInputBox(const QString& typed, bool ok, QString* title = nullptr,
                        QString* prompt = nullptr, QString* shownDefault = nullptr) {
        // The lambda runs after this function has returned, so it captures by value. The pointers
        // are copied as well, so the strings they point to must live until the dialog has been
        // answered.
        AnswerNextModal([=](QWidget* modal) {
            auto* box = qobject_cast<QInputDialog*>(modal);
            QVERIFY(box);
            if (title) *title = box->windowTitle();
            if (prompt) *prompt = box->labelText();
            auto* edit = box->findChild<QLineEdit*>();
            QVERIFY(edit);
            // Read before the field is cleared below, while the default is still in it.
            if (shownDefault) *shownDefault = edit->text();
            edit->selectAll();
            edit->del();
            // With an empty `typed` the field stays cleared, which is how a test confirms an empty
            // line.
            if (!typed.isEmpty()) TypeText(edit, typed);
            ok ? box->accept() : box->reject();
        });
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // The settings path lies in the new folder, so no file exists there yet when the window is
        // built.
        form_ = std::make_unique<TfmMain>(path(QStringLiteral("setting.ini")));
        // form_ keeps ownership; the global is for use between init() and cleanup().
        fmMain = form_.get();
    }
    // The window goes first, while the folder its settings path points into still exists. Qt Test
    // calls this after a failed test too.
    void cleanup() {
        form_.reset();
        dir_.reset();
    }

    void listLooksLikeAReport() {
        QCOMPARE(list()->headerItem()->text(0), QStringLiteral("源文件"));
        QCOMPARE(list()->headerItem()->text(1), QStringLiteral("状态"));
        QCOMPARE(list()->headerItem()->text(2), QStringLiteral("目标"));
        // The widths are read before the window is shown, so they are those set at construction.
        QCOMPARE(list()->header()->sectionSize(0), 246);
        QCOMPARE(list()->header()->sectionSize(1), 80);
        QCOMPARE(list()->headerItem()->text(3), QStringLiteral("坏区字节"));
        QCOMPARE(list()->header()->sectionSize(2), 180);
        // The last column reaches the list's right edge, with a scroll bar as without one.
        form_->show();
        // The viewport gets its final width from the layout of a shown window, so the edge is not
        // measured before this.
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // Start plus width of the last column. If the first three keep 246, 80 and 180, it starts
        // at 506 and has to fill the rest of the viewport.
        const auto lastEdge = [&] {
            return list()->header()->sectionPosition(3) + list()->header()->sectionSize(3);
        };
        QCOMPARE(lastEdge(), list()->viewport()->width());
        // Enough rows to overflow the list's height and bring up the scroll bar, which narrows the
        // viewport.
        for (int i = 0; i < 20; ++i) list()->appendRow(QString::number(i));
        // The scroll bar and the new column width may arrive with later events, so both checks
        // poll.
        QTRY_VERIFY(list()->verticalScrollBar()->isVisible());
        QTRY_COMPARE(lastEdge(), list()->viewport()->width());
        list()->clear();
        QVERIFY(!list()->header()->sectionsClickable());
        QCOMPARE(list()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(list()->toolTip(), QStringLiteral("单击右键显示菜单"));
        QCOMPARE(form_->miAddSource->text(), QStringLiteral("添加单个源文件"));
        QCOMPARE(form_->miModifyTarget->text(), QStringLiteral("修改目标路径"));
    }

    void addSourcesSkipsPathsAlreadyListedInAnyCase() {
        touch("a.bin");
        touch("b.bin");
        QString filter;
        // Capturing by reference works because click() does not return until the dialog has
        // closed, while the locals are still alive.
        AnswerNextModal([&](QWidget* modal) {
            // An object name inside Qt's own file dialog; a native dialog has no such child
            // widget.
            filter = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
            AcceptFileDialog(modal, path("a.bin"));
        });
        form_->bnAddSource->click();
        QCOMPARE(filter, QStringLiteral("*.*"));
        QCOMPARE(captions(), QStringList{path("a.bin")});
        QCOMPARE(list()->statusText(0), QString());
        QCOMPARE(list()->targetText(0), QString());

        // The same file in other letters, then a pick of two that holds one already listed.
        AnswerNextModal([&](QWidget* modal) { AcceptFileDialog(modal, path("A.BIN")); });
        // On a case-sensitive file system A.BIN names no file here, yet it counts as the a.bin
        // already listed. The row keeps the spelling that came first.
        form_->bnAddSource->click();
        QCOMPARE(captions(), QStringList{path("a.bin")});
        // Qt's file dialog reads quoted names separated by blanks as a multiple pick. Of these
        // three, a.bin is listed already and B.bin repeats b.bin in other letters, so the list
        // grows from one row to two.
        AnswerNextModal(
            [&](QWidget* modal) { AcceptFileDialog(modal, "\"a.bin\" \"b.bin\" \"B.bin\""); });
        // The quoted names are relative, so the dialog has to show this folder for them to be
        // found.
        form_->OpenDialog->setDirectory(dir_->path());
        form_->bnAddSource->click();
        QCOMPARE(captions().size(), 2);
        QVERIFY(captions().contains(path("b.bin")));

        AnswerNextModal([&](QWidget* modal) { Reject(modal); });
        form_->bnAddSource->click();
        QCOMPARE(captions().size(), 2);
    }

    // No file is created first: being listed does not depend on the source being there.
    void addSourcesTakesANameThatDoesNotExist() {
        AnswerNextModal([&](QWidget* modal) { AcceptFileDialog(modal, path("not-there.iso")); });
        form_->bnAddSource->click();
        QCOMPARE(captions(), QStringList{path("not-there.iso")});
    }

    void addOnePath_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("rows");
        const QString chinese = QStringLiteral("/媒体/光盘/资料.dat");
        QTest::newRow("chinese path kept as typed") << chinese << true << QStringList{chinese};
        // Three blanks are not trimmed away; it is the empty string that counts as no input.
        QTest::newRow("blanks make a row")
            << QStringLiteral("   ") << true << QStringList{QStringLiteral("   ")};
        QTest::newRow("empty line adds nothing") << QString() << true << QStringList{};
        QTest::newRow("cancel adds nothing") << QStringLiteral("/x") << false << QStringList{};
    }
    void addOnePath() {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(QStringList, rows);
        // Starts as "unset" so that the comparison with an empty string proves the box was opened
        // and its field read. An empty start would pass without that.
        QString title, prompt, shownDefault = QStringLiteral("unset");
        answerInputBox(typed, ok, &title, &prompt, &shownDefault);
        form_->miAddSource->trigger();
        QCOMPARE(title, QStringLiteral("请输入单个文件路径"));
        QCOMPARE(prompt, QStringLiteral("文件全路径   "));
        QCOMPARE(shownDefault, QString());
        QCOMPARE(captions(), rows);
    }

    // Unlike bnAddSource, this action does not compare the path with the rows already listed, and
    // it leaves a relative name relative.
    void addOnePathTwiceGivesTwoRowsWithoutAnyCheck() {
        for (int i = 0; i < 2; ++i) {
            // One queued answer serves one dialog, so it is queued again for the second round.
            answerInputBox(QStringLiteral("relative/name"), true);
            form_->miAddSource->trigger();
        }
        QCOMPARE(captions(),
                 (QStringList{QStringLiteral("relative/name"), QStringLiteral("relative/name")}));
    }

    // Of 300 characters typed, the 45 past the limit are dropped; the row is still added with the
    // first 255.
    void inputBoxTakesAtMost255Characters() {
        AnswerNextModal([&](QWidget* modal) {
            auto* edit = modal->findChild<QLineEdit*>();
            QTest::keyClicks(edit, QString(300, QLatin1Char('x')));
            static_cast<QDialog*>(modal)->accept();
        });
        form_->miAddSource->trigger();
        QCOMPARE(captions(), QStringList{QString(255, QLatin1Char('x'))});
    }

    void inPlaceEditingChangesOnlyTheSourceColumn() {
        addRows({path("a.bin"), path("b.bin")});
        list()->setCurrentItem(list()->topLevelItem(0));
        const QModelIndex target = list()->model()->index(0, TaskListView::TargetColumn);
        const QModelIndex status = list()->model()->index(0, TaskListView::StatusColumn);
        list()->edit(target);
        list()->edit(status);
        // An open editor would be a QLineEdit inside the viewport, so finding none shows that both
        // edit() calls were refused.
        QVERIFY(!list()->viewport()->findChild<QLineEdit*>());

        // Edited to the path of the other row: accepted with no check.
        list()->edit(list()->model()->index(0, TaskListView::SourceColumn));
        auto* editor = list()->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        // The editor opens holding the old path, which must go before the new one is typed.
        editor->selectAll();
        editor->del();
        TypeText(editor, path("b.bin"));
        QTest::keyClick(editor, Qt::Key_Return);
        // Qt's delegate commits after Return through a queued call, so the new text appears once
        // events have run.
        QVERIFY(WaitFor([&] { return list()->captionText(0) == path("b.bin"); }));
        QCOMPARE(captions(), (QStringList{path("b.bin"), path("b.bin")}));

        // Esc abandons an edit.
        list()->edit(list()->model()->index(1, TaskListView::SourceColumn));
        editor = list()->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        TypeText(editor, QStringLiteral("zzz"));
        QTest::keyClick(editor, Qt::Key_Escape);
        // Gives a queued commit time to arrive; without the wait, a wrongly saved "zzz" could go
        // unseen.
        QTest::qWait(20);
        QCOMPARE(list()->captionText(1), path("b.bin"));
    }

    // Qt greys out the OK button of its file dialogs for a typed name that does not exist, while
    // Enter still takes it; the program's dialogs take such names on purpose.
    void okButtonTakesATypedNameThatDoesNotExist_data() {
        // `button` is the object name of the button that opens the dialog, and `column` is the
        // cell of row 0 where the accepted path should land.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("column");
        QTest::newRow("添加源文件") << "bnAddSource"
                                    << "not-there.iso" << int(TaskListView::SourceColumn);
        QTest::newRow("选择目标") << "bnSelectTarget"
                                  << "new-target.iso" << int(TaskListView::TargetColumn);
    }
    void okButtonTakesATypedNameThatDoesNotExist() {
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(int, column);
        // A target needs a row to go to, while adding a source makes its own.
        if (column == TaskListView::TargetColumn) addRows({"a"});
        const QString cwd = QDir::currentPath();
        // The target dialog opens at the current folder and the source dialog is steered through
        // OpenDialog. Setting both makes the typed relative name resolve inside the temporary
        // folder.
        QDir::setCurrent(dir_->path());
        form_->OpenDialog->setDirectory(dir_->path());
        form_->show();
        bool okEnabled = false;
        AnswerNextModal([&](QWidget* modal) {
            auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* box = modal->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QAbstractButton* ok = box ? box->button(QDialogButtonBox::Open) : nullptr;
            // The dialog must be closed here too, so that the click that opened it can return.
            // okEnabled stays false, which then fails the test.
            if (!edit || !ok) return Reject(modal);
            QTest::keyClicks(edit, typed);
            // Read after typing, which is what could grey the button out, and before the click,
            // which a greyed button would ignore.
            okEnabled = ok->isEnabled();
            QTest::mouseClick(ok, Qt::LeftButton);
            if (modal->isVisible()) Reject(modal);  // not taken: end the dialog, the test fails
        });
        QTest::mouseClick(form_->findChild<QPushButton*>(button), Qt::LeftButton);
        // The current folder belongs to the whole process. It is restored before the checks,
        // because a failed one returns at once and would leave later tests in a deleted folder.
        QDir::setCurrent(cwd);
        QVERIFY(okEnabled);
        // If no row was added, topLevelItem(0) is null; the empty string then fails the comparison
        // instead of crashing the test.
        QCOMPARE(list()->topLevelItem(0) ? list()->topLevelItem(0)->text(column) : QString(),
                 path(typed));
        // Accepting a name must not create the file.
        QVERIFY(!QFile::exists(path(typed)));
    }

    // A plain click singles out the clicked row; only a click on the focused row that is already
    // the only selected one opens the editor.
    void clickOnARow_data() {
        // The click lands on row 1 in each case; `selected` and `focused` describe the list just
        // before it.
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("focused");
        QTest::addColumn<bool>("editorOpens");
        QTest::newRow("unfocused row of a multi-selection") << QList<int>{0, 1, 2} << 0 << false;
        QTest::newRow("focused row of a multi-selection") << QList<int>{0, 1, 2} << 1 << false;
        QTest::newRow("only selected row, focus elsewhere") << QList<int>{1} << 0 << false;
        QTest::newRow("focused, only selected row") << QList<int>{1} << 1 << true;
    }
    void clickOnARow() {
        QFETCH(QList<int>, selected);
        QFETCH(int, focused);
        QFETCH(bool, editorOpens);
        addRows({"a", "b", "c"});
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // NoUpdate moves the focus and leaves the selection alone, so the two can be set
        // independently. setCurrentItem() would select the row as well.
        list()->selectionModel()->setCurrentIndex(list()->model()->index(focused, 0),
                                                  QItemSelectionModel::NoUpdate);
        selectRows(selected);
        const QRect row1 = list()->visualItemRect(list()->topLevelItem(1));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(row1.left() + 40, row1.center().y()));
        // An editor opens after the double-click interval.
        QTest::qWait(QApplication::doubleClickInterval() + 150);
        // Looked for after the full wait, so null means that no editor opened, not that it is
        // still to come.
        auto* editor = list()->viewport()->findChild<QLineEdit*>();
        QCOMPARE(editor != nullptr && editor->isVisible(), editorOpens);
        QCOMPARE(list()->selectedRows(), QList<int>{1});
        // Closes the editor before its row is removed below.
        if (editor) QTest::keyClick(editor, Qt::Key_Escape);

        // "删除所选" then removes the clicked row only.
        form_->bnRemoveSelected->click();
        // Holds even for the cases that began with three selected rows, since the click reduced
        // the selection to row 1.
        QCOMPARE(captions(), (QStringList{"a", "c"}));
    }

    void removeSelected_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("left");
        // Catches removal by stale row numbers: taking out row 1 first moves "c" up to row 1, so
        // removing row 2 next would delete "d" and leave "a", "c".
        QTest::newRow("two in the middle") << QList<int>{1, 2} << QStringList{"a", "d"};
        QTest::newRow("first and last") << QList<int>{0, 3} << QStringList{"b", "c"};
        // Here a stale number would fall off the end: once row 2 is gone, there is no row 3.
        QTest::newRow("adjacent at the end") << QList<int>{2, 3} << QStringList{"a", "b"};
        QTest::newRow("every row") << QList<int>{0, 1, 2, 3} << QStringList{};
        // No selection removes nothing, whereas choosing a target with no selection applies to the
        // whole list.
        QTest::newRow("none") << QList<int>{} << QStringList{"a", "b", "c", "d"};
    }
    void removeSelected() {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, left);
        addRows({"a", "b", "c", "d"});
        selectRows(selected);
        form_->bnRemoveSelected->click();
        QCOMPARE(captions(), left);
    }

    void clearTaskEmptiesTheList() {
        addRows({"a", "b"});
        // Gives one row a result first, so that a used list is cleared and not just a fresh one.
        list()->rowEnds(0, velmora::RowOutcome::Done);
        form_->bnClearTask->click();
        QCOMPARE(list()->topLevelItemCount(), 0);
        // Clearing takes the rows and must leave the columns.
        QCOMPARE(list()->columnCount(), 4);
    }

    void selectTargetGivesAnExistingFolderATrailingSlash() {
        addRows({"a", "b", "c"});
        selectRows({0, 2});
        // The folder has to exist before it is picked: the slash is added for an existing folder,
        // while a missing one such as /no/such/folder is stored as typed.
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
        AnswerNextModal([&](QWidget* modal) { AcceptFileDialog(modal, path("out")); });
        form_->bnSelectTarget->click();
        // One pick fills both selected rows, and row 1, not selected, keeps its empty target.
        QCOMPARE(targets(), (QStringList{path("out") + "/", QString(), path("out") + "/"}));
        QCOMPARE(list()->statusText(0), QString());
    }

    void selectTargetTakesTypedPathsThatDoNotExist_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");  // "%1" stands for the folder the dialog shows
        QTest::newRow("absolute, missing") << "/no/such/folder"
                                           << "/no/such/folder";
        // A bare name is stored as a full path, resolved against the folder the dialog shows.
        QTest::newRow("a file name in the shown folder") << "new.iso"
                                                         << "%1/new.iso";
        // This path and the next already end in a slash, so no second one may be added: "/" must
        // not become "//".
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("existing folder with slash") << "%1/"
                                                    << "%1/";
    }
    void selectTargetTakesTypedPathsThatDoNotExist() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        addRows({"a"});
        const QString cwd = QDir::currentPath();
        // The dialog starts at the current folder, so this decides where "new.iso" ends up.
        QDir::setCurrent(dir_->path());
        QString shownFolder;
        AnswerNextModal([&](QWidget* modal) {
            shownFolder = static_cast<QFileDialog*>(modal)->directory().absolutePath();
            // replace() changes a string in place, hence the copy. Unlike arg(), it accepts a text
            // without "%1" and gives no warning.
            AcceptFileDialog(modal, QString(typed).replace("%1", dir_->path()));
        });
        form_->bnSelectTarget->click();
        QDir::setCurrent(cwd);
        QCOMPARE(shownFolder, QDir(dir_->path()).absolutePath());  // opens at the current folder
        QCOMPARE(list()->targetText(0), QString(expected).replace("%1", dir_->path()));
    }

    void selectTargetWithNoSelectionSelectsAll() {
        addRows({"a", "b"});
        list()->setTargetText(0, "old");
        // Cancelling keeps the targets as they were, but both rows stay selected afterwards.
        AnswerNextModal([&](QWidget* modal) { Reject(modal); });
        form_->bnSelectTarget->click();
        QCOMPARE(list()->selectedRows(), (QList<int>{0, 1}));
        QCOMPARE(targets(), (QStringList{"old", QString()}));

        // The first round left both rows selected; without this, the second would not start from
        // an empty selection.
        list()->clearSelection();
        AnswerNextModal([&](QWidget* modal) { AcceptFileDialog(modal, "/tmp/t.img"); });
        form_->bnSelectTarget->click();
        QCOMPARE(targets(), (QStringList{"/tmp/t.img", "/tmp/t.img"}));
    }

    void selectTargetOnAnEmptyListStillAsks() {
        // An empty list shows no result, so this flag is the proof that the dialog appeared.
        bool asked = false;
        AnswerNextModal([&](QWidget* modal) {
            asked = true;
            AcceptFileDialog(modal, "/tmp");
        });
        form_->bnSelectTarget->click();
        QVERIFY(asked);
        QCOMPARE(list()->topLevelItemCount(), 0);
    }

    void modifyTargetChangesTheTopmostSelectedRowOnly() {
        addRows({"a", "b", "c", "d"});
        // Different targets let the default shown in the box tell which row was chosen.
        for (int row = 0; row < 4; ++row)
            list()->setTargetText(row, QStringLiteral("t%1").arg(row));
        // Row 1 is neither the first nor the last one selected here, so "t1" as the default shows
        // that position in the list decides, not the order of selection.
        selectRows({3, 1, 2});
        QString title, prompt, shownDefault;
        answerInputBox(QStringLiteral("目标/新.bin"), true, &title, &prompt, &shownDefault);
        form_->miModifyTarget->trigger();
        QCOMPARE(title, QStringLiteral("请输入目标路径，可以为文件（添加或覆盖）"));
        QCOMPARE(prompt, QStringLiteral("目标全路径   "));
        QCOMPARE(shownDefault, QStringLiteral("t1"));
        QCOMPARE(targets(), (QStringList{"t0", QStringLiteral("目标/新.bin"), "t2", "t3"}));

        // The selection still stands, so this is row 1 again. An empty line that is confirmed
        // clears the target; it is not taken as a cancel.
        answerInputBox(QString(), true);  // cleared and confirmed
        form_->miModifyTarget->trigger();
        QCOMPARE(list()->targetText(1), QString());

        // The target was just cleared, so it needs a text again for the cancel to have something
        // to preserve.
        list()->setTargetText(1, "kept");
        answerInputBox(QStringLiteral("ignored"), false);
        form_->miModifyTarget->trigger();
        QCOMPARE(list()->targetText(1), QStringLiteral("kept"));
    }

    void modifyTargetWithNoSelectionAsksNothing() {
        addRows({"a"});
        bool asked = false;
        QTimer* timer = AnswerNextModal([&](QWidget* modal) {
            asked = true;
            Reject(modal);
        });
        form_->miModifyTarget->trigger();
        // Lets a dialog that opens late still be noticed.
        QTest::qWait(50);
        QVERIFY(!asked);
        // The timer found no dialog to answer. It is ended here because its callback refers to
        // locals of this function and must not answer a later test's dialog.
        delete timer;
    }

    void readProgressAddsARowAndSetsRangeAndAppend() {
        const QString scd = path(QStringLiteral("资料.bin.scd"));
        QFile f(scd);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // UTF-8 text with CRLF line ends, and an end of range that is present but empty.
        f.write(QByteArray("Source=/media/cd/") + QStringLiteral("资料.bin").toUtf8() +
                "\r\nTarget=/home/u/out.bin\r\nRangeFrom=1048577\r\nRangeTo=\r\n");
        // Closing writes out the buffered text before the program reads the file.
        f.close();
        // Shows that reading a progress file adds a row and does not replace the list.
        addRows({"earlier"});
        QString filter;
        AnswerNextModal([&](QWidget* modal) {
            filter = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
            AcceptFileDialog(modal, scd);
        });
        form_->bnReadSetting->click();
        QCOMPARE(filter, QStringLiteral("Velmora 进度文件(*.scd)"));
        // Paths come back as written: file names here are case-sensitive.
        QCOMPARE(captions(), (QStringList{"earlier", QStringLiteral("/media/cd/资料.bin")}));
        QCOMPARE(list()->targetText(1), QStringLiteral("/home/u/out.bin"));
        QCOMPARE(form_->edStartPos->text(), QStringLiteral("1048577"));
        QCOMPARE(form_->edEndPos->text(), QString());
        // Checked although the file gives just the start: RangeFrom fills edStartPos and the empty
        // RangeTo leaves edEndPos empty.
        QVERIFY(form_->ckRange->isChecked());
        // No key in the file asks for this; reading it is enough to turn appending on.
        QVERIFY(form_->ckAppendent->isChecked());

        // Adding sources afterwards uses the all-files filter again.
        AnswerNextModal([&](QWidget* modal) {
            filter = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
            Reject(modal);
        });
        form_->bnAddSource->click();
        QCOMPARE(filter, QStringLiteral("*.*"));
    }

    // A row's events set its status and damage cells together: a row taken up again shows
    // nothing of its last copy, and a row that ends before copying shows no damage.
    void rowEventsSetStatusAndDamage() {
        velmora::DamageReport report;
        list()->setDamageReport(&report);
        // The report is a local, while the list lives until cleanup(). The guard detaches it on
        // return, including the early return of a failed QCOMPARE, and runs before the report is
        // destroyed.
        const auto detach = qScopeGuard([&] { list()->setDamageReport(nullptr); });
        addRows({"/in/a.bin"});
        QTreeWidgetItem* item = list()->topLevelItem(0);
        const auto shown = [&] {
            return QStringList{item->text(TaskListView::StatusColumn),
                               item->text(TaskListView::DamageColumn)};
        };

        // At each step below the report is told before the list, which relies on it for the damage
        // cell.
        report.runBegins();
        list()->rowBegins(0);
        report.rowBegins(0, {"/in/a.bin", "/out/a.bin", 4096, 0, 4096, false});
        // The 100 is the figure expected in the damage cell once the row has ended; while the row
        // is being copied, the cell stays blank.
        report.unreadable(512, 100, true);
        report.handledTo(4096);
        QCOMPARE(shown(), (QStringList{QStringLiteral("正在拷贝"), QString()}));
        report.rowEnds(0);
        list()->rowEnds(0, velmora::RowOutcome::Done);
        QCOMPARE(shown(), (QStringList{QStringLiteral("完成"), QStringLiteral("100")}));

        // A second run over the same row, which still shows 完成 and 100 from the first; both have
        // to go as soon as it begins.
        report.runBegins();
        list()->rowBegins(0);
        QCOMPARE(shown(), (QStringList{QStringLiteral("正在拷贝"), QString()}));
        // report.rowBegins() was not called in this run, as for a row that ends before copying.
        // The damage cell must stay blank and not bring back the 100.
        report.rowEnds(0);
        list()->rowEnds(0, velmora::RowOutcome::NoSource);
        QCOMPARE(shown(), (QStringList{QStringLiteral("无源文件"), QString()}));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so moc's output is included below, after the class
// it refers to.
VELMORA_TEST_MAIN(TestTaskList)
#include "TaskListTest.moc"
