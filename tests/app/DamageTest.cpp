// What the windows tell of a damaged copy: the damage column, the saved map and the block map.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolTip>
#include <memory>

#include "AppTest.h"
#include "BlockMapWindow.h"
#include "CliProcess.h"
#include "Fakes.h"
#include "MainWindow.h"
#include "PauseWindow.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::test::BadKind;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

namespace {

// Used with two meanings: in addSource the ranges are faults injected into reads, while
// ExpectedCells takes ranges of bytes that were lost. The second kind is usually wider, because a
// fault in a block costs the bytes from there to the block's end.
struct Bad {
    int64_t begin, end;  // [begin, end): reads that start here deliver nothing
};

// The map's lines without the header that names the program, its command line and start time.
QStringList MapBody(const std::string& text) {
    // Those three lines differ between two front ends or two runs. Everything else is kept in
    // order, other comment lines and the empty piece after a final newline included, so comparing
    // two bodies is a strict comparison.
    QStringList body;
    for (const QString& line : QString::fromStdString(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("# Mapfile")) ||
            line.startsWith(QLatin1String("# Command line")) ||
            line.startsWith(QLatin1String("# Start time")))
            continue;
        body << line;
    }
    return body;
}

// In a ddrescue map a line is position, size and status, and the status "-" marks a bad sector.
// Lines for finished ranges are left out, so maps of copies of different lengths can be compared
// by their damage alone.
QStringList UnreadableLines(const std::string& text) {
    QStringList lines;
    for (const QString& line : MapBody(text))
        if (line.endsWith(QLatin1String("  -"))) lines << line;
    return lines;
}

// The cells a block map must show: 'x' where a byte of the cell is in `lost`, '.' where a byte is
// at or beyond `handled`, 'r' otherwise.
QString ExpectedCells(int64_t start, int64_t end, int64_t handled, int64_t cellBytes,
                      const std::vector<Bad>& lost) {
    // With start 0 and 20-byte cells, a lost range [2148, 4096) marks cells 107 (2140-2160) to 204
    // (4080-4100). Cell 205 starts at 4100, past the end of the range, and stays unmarked.
    QString cells;
    for (int64_t at = start; at < end; at += cellBytes) {
        // The last cell is cut at the end of the range, otherwise a finished copy whose size is no
        // multiple of the cell size would end in '.'.
        const int64_t cellEnd = std::min(at + cellBytes, end);
        bool bad = false;
        // Both ranges are half-open, so the comparisons are strict: a range that merely touches
        // the cell's edge does not count as overlapping it.
        for (const Bad& b : lost) bad = bad || (b.begin < cellEnd && b.end > at);
        // Damage is tested first and wins over "not handled yet". A cell that `handled` cuts
        // through is still '.', because part of it is missing.
        cells += bad ? QLatin1Char('x') : cellEnd > handled ? QLatin1Char('.') : QLatin1Char('r');
    }
    return cells;
}

// Writes the grid in the alphabet of ExpectedCells, so that the two strings compare directly.
// States other than finished and bad sector all become '.', which means a test cannot tell them
// apart here.
QString Cells(const BlockGrid* grid) {
    QString cells;
    for (velmora::MapState s : grid->cells())
        cells += s == velmora::MapState::Finished    ? QLatin1Char('r')
                 : s == velmora::MapState::BadSector ? QLatin1Char('x')
                                                     : QLatin1Char('.');
    return cells;
}

}  // namespace

// Lets the vector travel through the test tables, where addColumn and QFETCH look types up in Qt's
// meta-type system. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<Bad>)

class TestDamage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    // These are references to the smart pointers, not to the windows, so they stay valid when
    // program_ puts new windows there for the next test. They are initialised from program_ and
    // must therefore be declared after it.
    std::unique_ptr<TfmMain>& form_ = program_.form;
    std::unique_ptr<TfmPauseWindow>& progress_ = program_.progress;
    std::unique_ptr<velmora::test::FakeFileSystem> files_;

    // Valid between init and cleanup, while dir_ exists. The fake file system and the disk use the
    // same absolute paths, so one name serves the windows, the terminal program and the checks.
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }
    TaskListView* list() const { return form_->lvTask; }

    // A source in the fake file system (and the same bytes on disk), with unreadable ranges.
    void addSource(const QString& name, const std::string& bytes, const std::vector<Bad>& bad) {
        // The disk copy is for the terminal program and for checks that a file kept its bytes; the
        // windows read through the fake. A failed QVERIFY leaves just this helper, not the test
        // that called it.
        QVERIFY(WriteFileBytes(spath(name), bytes));
        files_->addFile(spath(name), bytes);
        // With this kind a read that runs into a bad range delivers the bytes before it. A fault
        // at byte 100 of a 2048-byte block thus costs 1948 bytes when filling, a number many
        // checks below rest on.
        for (const Bad& b : bad) files_->addBadRange(spath(name), b.begin, b.end, BadKind::Short);
    }
    int addRow(const QString& source, const QString& target) {
        const int row = list()->appendRow(source);
        list()->setTargetText(row, target);
        return row;
    }
    // Presses Start and confirms the summary box, which it keeps in summary_.
    void pressStart() {
        // Cleared so that a box from an earlier run cannot satisfy the check at the end.
        summary_ = BoxSeen();
        // Must be armed before the click: the whole run and its summary box happen inside
        // mouseClick, which does not return until the box has been closed.
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary_); });
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        QVERIFY(summary_.seen);
    }
    BoxSeen summary_;
    // Selects the row and opens the task list's context menu on it, as a right click does.
    QMenu* contextMenuOn(int row) {
        // On the status cell: a click on the source path of the current row would edit it.
        const QPoint at =
            list()->visualRect(list()->model()->index(row, TaskListView::StatusColumn)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        // The event is built by hand and carries the position twice, in viewport and in screen
        // coordinates. sendEvent returns after it was handled, so callers can look at once at
        // which entries are enabled. The menu belongs to the form and is the same object for each
        // row.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list()->viewport(), &event);
        return form_->PopupMenu;
    }
    // Chooses an entry of the open context menu with the mouse.
    void choose(QMenu* menu, QAction* action) {
        // The entry's rectangle is needed for the click, so the menu has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }
    TfmBlockMap* newestBlockMap() {
        // Stays null when no block map is visible. Qt promises no order for its top-level widgets,
        // so with two visible maps the result is arbitrary: close the first before looking for the
        // second.
        TfmBlockMap* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* map = qobject_cast<TfmBlockMap*>(w); map && map->isVisible()) found = map;
        return found;
    }

private slots:
    // Builds things in order of need: the folder, a fake file system that knows it, the program
    // with a settings path inside it, and last the program's link to the fake. The form receives a
    // raw pointer, so files_ must outlive it; cleanup leaves it alone and the next init replaces
    // it.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        files_ = std::make_unique<velmora::test::FakeFileSystem>();
        files_->addFolder(dir_->path().toStdString() + "/");
        program_.start(path(QStringLiteral("setting.ini")));
        form_->setFileSystem(files_.get());
        // The byte counts in this file assume this block size, except where
        // savedMapIsTheTerminalsMap sets another.
        form_->tbBufferSize->setValue(1);  // 2 KiB blocks
    }
    void cleanup() {
        // A block map opened from the progress window has no parent that would delete it, so
        // leftovers are removed here. This comes before the program ends, and the folder goes
        // last. topLevelWidgets returns a list of its own, so deleting inside the loop does not
        // disturb it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TfmBlockMap*>(w)) delete w;
        program_.end();
        dir_.reset();
    }

    void columnShowsTheUnreadableBytes_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("discard");
        QTest::addColumn<std::vector<Bad>>("bad");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("ranges");

        // A copy without damage shows "0", not an empty cell; empty is reserved for rows that have
        // not been copied.
        QTest::newRow("clean copy") << 10000 << false << std::vector<Bad>{} << "0" << QStringList{};
        // The short read delivers 3000 - 2048 bytes: read, not lost.
        QTest::newRow("filled after short reads")
            << 10000 << false << std::vector<Bad>{{3000, 3100}, {9000, 9001}} << "2096"
            << QStringList{"3001-4096", "9001-10000"};
        // Dropping works on whole blocks, so the 952 bytes that the short read did deliver are
        // lost too: 2048 bytes, where filling would lose 1096.
        QTest::newRow("dropped block") << 10000 << true << std::vector<Bad>{{3000, 3100}} << "2048"
                                       << QStringList{"2049-4096"};
        std::vector<Bad> many;
        QStringList first20;
        // Each fault sits on the first byte of every second 2 KiB block, so nothing of that block
        // is delivered and 2048 bytes are lost. The good block between two faults keeps the ranges
        // from joining, which leaves 25 separate ones.
        for (int64_t b = 0; b < 25; ++b) {
            many.push_back({b * 4096, b * 4096 + 1});
            if (b < 20) first20 << QStringLiteral("%1-%2").arg(b * 4096 + 1).arg(b * 4096 + 2048);
        }
        // The tooltip lists twenty ranges and then sums up the rest: 25 - 20 = 5 more.
        first20 << QStringLiteral("……另有 5 处");
        QTest::newRow("more than twenty ranges")
            << 25 * 4096 << false << many << QString::number(25 * 2048) << first20;
    }
    void columnShowsTheUnreadableBytes() {
        QFETCH(int, size);
        QFETCH(bool, discard);
        QFETCH(std::vector<Bad>, bad);
        QFETCH(QString, number);
        QFETCH(QStringList, ranges);
        addSource(QStringLiteral("src.bin"), PatternBytes(size), bad);
        const int row = addRow(path("src.bin"), path("dst.bin"));
        QCOMPARE(list()->headerItem()->text(TaskListView::DamageColumn),
                 QStringLiteral("坏区字节"));
        // The column's right edge has to lie within the viewport, so that the damage can be seen
        // without scrolling sideways.
        QVERIFY(list()->header()->sectionPosition(TaskListView::DamageColumn) +
                    list()->header()->sectionSize(TaskListView::DamageColumn) <=
                list()->viewport()->width());
        QCOMPARE(list()->topLevelItem(row)->text(TaskListView::DamageColumn), QString());
        // Without this click the new program's default applies, which fills bad areas.
        if (discard) QTest::mouseClick(form_->rbDiscardBad, Qt::LeftButton);

        pressStart();
        QTreeWidgetItem* item = list()->topLevelItem(row);
        QCOMPARE(item->text(TaskListView::StatusColumn), QStringLiteral("完成"));
        QCOMPARE(item->text(TaskListView::DamageColumn), number);
        // Compares two truth values: the number must be red when bytes were lost and must not be
        // red when none were.
        QCOMPARE(item->foreground(TaskListView::DamageColumn).color() == QColor(Qt::red),
                 number != QLatin1String("0"));
        const QString tip = item->toolTip(TaskListView::DamageColumn);
        if (ranges.isEmpty()) {
            QCOMPARE(tip, QString());
        } else {
            QStringList lines = tip.split(QLatin1Char('\n'));
            // takeFirst removes the heading, so what remains must equal the expected ranges, with
            // nothing extra and in the same order.
            QCOMPARE(lines.takeFirst(), QStringLiteral("坏区（首字节-末字节，从 1 起计）："));
            QCOMPARE(lines, ranges);
        }
    }

    // Rows that did not copy stay empty, and a change of source or target clears the column.
    void columnFollowsTheRowsPaths() {
        // The faults of both files lie in the first block, at byte 100: 2048 - 100 = 1948 bytes
        // lost. "missing.bin" is deliberately not added to the fake, so the row between them
        // fails.
        addSource(QStringLiteral("a.bin"), PatternBytes(5000), {{100, 101}});
        addSource(QStringLiteral("b.bin"), PatternBytes(5000), {{100, 101}});
        addRow(path("a.bin"), path("a.out"));
        addRow(path("missing.bin"), path("m.out"));
        addRow(path("b.bin"), path("b.out"));
        pressStart();
        QCOMPARE(list()->topLevelItem(0)->text(TaskListView::DamageColumn), QStringLiteral("1948"));
        QCOMPARE(list()->topLevelItem(1)->text(TaskListView::DamageColumn), QString());
        QCOMPARE(list()->topLevelItem(2)->text(TaskListView::DamageColumn), QStringLiteral("1948"));

        // Removing a row above keeps what the rows below it show.
        list()->topLevelItem(1)->setSelected(true);
        QTest::mouseClick(form_->bnRemoveSelected, Qt::LeftButton);
        QCOMPARE(list()->topLevelItem(1)->text(TaskListView::DamageColumn), QStringLiteral("1948"));

        // The two rows are changed in different ways, one through setTargetText and one by writing
        // the source cell directly. Both must clear the number, the tooltip and the menu entries
        // that rely on the finished copy.
        list()->setTargetText(0, path("elsewhere.out"));
        list()->topLevelItem(1)->setText(TaskListView::SourceColumn, path("c.bin"));
        for (int row : {0, 1}) {
            QCOMPARE(list()->topLevelItem(row)->text(TaskListView::DamageColumn), QString());
            QCOMPARE(list()->topLevelItem(row)->toolTip(TaskListView::DamageColumn), QString());
            QMenu* menu = contextMenuOn(row);
            QVERIFY(!form_->miSaveDamageMap->isEnabled());
            QVERIFY(!form_->miBlockMap->isEnabled());
            // The rows share one menu, so it is closed before the next one opens it.
            menu->close();
        }
    }

    // The summary box says what the run could not read, with the bytes that the damage column
    // shows; a clean run's summary is what it always was.
    void summarySaysWhatWasLost_data() {
        QTest::addColumn<bool>("discard");
        QTest::addColumn<bool>("allBad");
        QTest::addColumn<std::vector<Bad>>("bad");
        QTest::addColumn<QString>("line");
        QTest::newRow("clean run") << false << false << std::vector<Bad>{} << QString();
        // The short read gives 100 bytes of the first block, and 2048 - 100 = 1948 are filled.
        QTest::newRow("one file, filled")
            << false << false << std::vector<Bad>{{100, 101}}
            << QStringLiteral("其中 1 个文件有无法读取的数据，共 1948 字节（已填充）");
        // The short read delivered 100 bytes: kept when filling, dropped with its block.
        QTest::newRow("every block of a file, filled")
            << false << true << std::vector<Bad>{{100, 101}}
            << QStringLiteral("其中 2 个文件有无法读取的数据，共 41948 字节（已填充）");
        // All 40000 bytes of a.bin plus one whole 2048-byte block of c.bin make 42048. The last
        // block of a.bin holds just 1088 bytes and counts with that size.
        QTest::newRow("every block of a file, dropped")
            << true << true << std::vector<Bad>{{100, 101}}
            << QStringLiteral("其中 2 个文件有无法读取的数据，共 42048 字节（已丢弃）");
    }
    void summarySaysWhatWasLost() {
        QFETCH(bool, discard);
        QFETCH(bool, allBad);
        QFETCH(std::vector<Bad>, bad);
        QFETCH(QString, line);
        addSource(QStringLiteral("a.bin"), PatternBytes(40000, 1),
                  allBad ? std::vector<Bad>{{0, 40000}} : std::vector<Bad>{});
        addSource(QStringLiteral("b.bin"), PatternBytes(5000, 2), {});
        addSource(QStringLiteral("c.bin"), PatternBytes(5000, 3), bad);
        for (const char* name : {"a", "b", "c"})
            addRow(path(QStringLiteral("%1.bin").arg(name)),
                   path(QStringLiteral("%1.out").arg(name)));
        if (discard) QTest::mouseClick(form_->rbDiscardBad, Qt::LeftButton);

        pressStart();
        // The pattern is anchored at both ends, so any other extra text fails. The damage line is
        // an optional group: for a clean run it captures nothing, which compares equal to the
        // empty QString in the table.
        const QRegularExpressionMatch summary =
            QRegularExpression(
                QStringLiteral("^         任务完成！         \r\n    平均速度：[0-9.E]+KB/s"
                               "(?:\r\n    (.*))?$"))
                .match(summary_.text);
        QVERIFY2(summary.hasMatch(), qPrintable(summary_.text));
        QCOMPARE(summary.captured(1), line);
        // The count and the bytes are the damage column's.
        int damaged = 0;
        // Rebuilds the sentence from the task list, as a second check on the table's fixed
        // numbers: the box and the column have to agree with each other as well. A clean run has
        // no sentence, hence the condition below.
        qint64 column = 0;
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(list()->statusText(row), QStringLiteral("完成"));
            const qint64 bytes =
                list()->topLevelItem(row)->text(TaskListView::DamageColumn).toLongLong();
            damaged += bytes > 0;
            column += bytes;
        }
        if (damaged > 0)
            QCOMPARE(line, QStringLiteral("其中 %1 个文件有无法读取的数据，共 %2 字节%3")
                               .arg(damaged)
                               .arg(column)
                               .arg(discard ? QStringLiteral("（已丢弃）")
                                            : QStringLiteral("（已填充）")));
    }

    void savedMapIsTheTerminalsMap() {
        // The three ranges cover different cases: half a 4 KiB block, five bytes that are fewer
        // than one 64-byte step, and a range that crosses byte 90000, where the copy stops.
        const std::vector<Bad> bad{{8192 + 2048, 8192 + 4096}, {30001, 30006}, {89990, 90010}};
        addSource(QStringLiteral("src.bin"), PatternBytes(100'000), bad);
        addRow(path("src.bin"), path("dst.bin"));
        QTest::mouseClick(form_->ckRange, Qt::LeftButton);
        // Positions count from 1 and include the last byte, so this copies offsets 1000 to 89999.
        // These settings must match the arguments given to the terminal program below, or the maps
        // will differ.
        form_->edStartPos->setText(QStringLiteral("1001"));
        form_->edEndPos->setText(QStringLiteral("90000"));
        form_->tbBufferSize->setValue(2);  // 4 KiB
        QTest::mouseClick(form_->ckJiggle, Qt::LeftButton);
        form_->tbJiggleSize->setValue(6);  // 64 bytes
        pressStart();

        QString proposed;
        QStringList filters;
        AnswerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            filters = dialog->nameFilters();
            // The proposal is read before AcceptFileDialog enters a name of its own. filePath
            // joins a bare file name to the dialog's folder and returns an absolute one unchanged,
            // so either form gives a full path.
            proposed = dialog->directory().filePath(
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text());
            AcceptFileDialog(modal, path("dst.bin.map"));
        });
        QMenu* menu = contextMenuOn(0);
        QVERIFY(form_->miSaveDamageMap->isEnabled());
        choose(menu, form_->miSaveDamageMap);
        QVERIFY(WaitFor([&] { return !proposed.isEmpty(); }));
        QCOMPARE(proposed, path("dst.bin.map"));
        QCOMPARE(filters.value(0), QStringLiteral("坏区图 (*.map)"));
        const std::string windowsMap = ReadFileBytes(spath("dst.bin.map"));
        QVERIFY(windowsMap.starts_with("# Mapfile. Created by Velmora version "));

        // The terminal front end over the same file, made unreadable in the same ranges.
        std::string ranges;
        // Writes the faults as start+length instead of start and end: {30001, 30006} becomes
        // "30001+5:s".
        for (const Bad& b : bad) {
            if (!ranges.empty()) ranges += ',';
            ranges += std::to_string(b.begin) + "+" + std::to_string(b.end - b.begin) + ":s";
        }
        const velmora::test::CliResult cli =
            velmora::test::RunCli({"--maps", "--block-size", "4", "--sub-block", "64", "--range",
                                   "1001:90000", spath("src.bin"), spath("cli.bin")},
                                  {.env = velmora::test::FaultEnv(spath("src.bin"), ranges)});
        // Status 3 goes with unreadable data; the run further down, without injected faults, ends
        // with 0.
        QCOMPARE(cli.status, 3);
        QCOMPARE(MapBody(windowsMap), MapBody(ReadFileBytes(spath("cli.bin.map"))));
        // Keeps the comparison above from passing on two maps that both show no damage.
        QVERIFY(!UnreadableLines(windowsMap).isEmpty());

        // GNU ddrescue's own tool reads it, and counts the same bytes.
        if (QFile::exists(QStringLiteral("/usr/bin/ddrescuelog"))) {
            QProcess ddrescuelog;
            ddrescuelog.start(QStringLiteral("/usr/bin/ddrescuelog"), {"-t", path("dst.bin.map")});
            QVERIFY(ddrescuelog.waitForFinished(20000));
            const QString report = QString::fromLocal8Bit(ddrescuelog.readAll());
            QCOMPARE(ddrescuelog.exitCode(), 0);
            // Inside this block the name `bad` means the match and hides the vector of ranges.
            const QRegularExpressionMatch bad =
                QRegularExpression(QStringLiteral("bad-sector: +(\\d+) B")).match(report);
            QVERIFY2(bad.hasMatch(), qPrintable(report));
            QCOMPARE(bad.captured(1), list()->topLevelItem(0)->text(TaskListView::DamageColumn));
        } else {
            qWarning("ddrescuelog not installed: its reading of the map is not checked");
        }

        // The terminal front end appends the rest of the file and carries the windows' map over.
        QVERIFY(WriteFileBytes(spath("dst.bin"), files_->contents(spath("dst.bin"))));
        // The windows wrote the target into the fake alone, so it was put on disk first. The run
        // starts at byte 90001, right after the copied part, and without injected faults. It adds
        // finished bytes but no new damage, which is why only the unreadable lines are compared.
        const velmora::test::CliResult rest = velmora::test::RunCli(
            {"--maps", "--append", "--range", "90001", spath("src.bin"), spath("dst.bin")});
        QCOMPARE(rest.status, 0);
        QCOMPARE(UnreadableLines(ReadFileBytes(spath("dst.bin.map"))), UnreadableLines(windowsMap));
    }

    // A source truncated while it is copied: its row shows the outcome like any other, nothing
    // past the new end counts as unreadable, and the summary counts the row as not completed.
    void aSourceThatShrinksEndsItsRowChanged() {
        addSource(QStringLiteral("src.bin"), PatternBytes(20'000), {});
        files_->resizeAfterReads(spath("src.bin"), 2, 5'000);
        addSource(QStringLiteral("b.bin"), PatternBytes(3000, 2), {});
        addRow(path("src.bin"), path("dst.bin"));
        addRow(path("b.bin"), path("b.out"));
        form_->tbBufferSize->setValue(1);  // 2 KiB
        pressStart();
        QCOMPARE(list()->statusText(0), QStringLiteral("源文件大小已改变"));
        QCOMPARE(list()->statusText(1), QStringLiteral("完成"));
        QCOMPARE(list()->topLevelItem(0)->text(TaskListView::DamageColumn), QStringLiteral("0"));
        QVERIFY2(summary_.text.contains(QStringLiteral("其中 1 个任务未完成")),
                 qPrintable(summary_.text));
        QVERIFY(files_->contents(spath("dst.bin")) == PatternBytes(20'000).substr(0, 5'000));
    }

    // A copy that dropped unreadable blocks has a target whose bytes are not at their source
    // positions: no map of it is offered, and no file is asked for.
    void saveRefusesAMapOfADiscardingCopy() {
        addSource(QStringLiteral("src.bin"), PatternBytes(10'000), {{3000, 3001}});
        addRow(path("src.bin"), path("dst.bin"));
        form_->tbBufferSize->setValue(1);  // 2 KiB
        QTest::mouseClick(form_->rbDiscardBad, Qt::LeftButton);
        pressStart();
        QCOMPARE(files_->contents(spath("dst.bin")).size(), size_t{10'000 - 2048});
        BoxSeen box;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &box); });
        choose(contextMenuOn(0), form_->miSaveDamageMap);
        QVERIFY(WaitFor([&] { return box.seen && !QApplication::activeModalWidget(); }));
        QCOMPARE(box.text,
                 QStringLiteral(
                     "目标丢弃了无法读取的数据，与按源文件位置记录的坏区图不符，不能保存坏区图！"));
        QVERIFY(!QFile::exists(path("dst.bin.map")));
    }

    void saveRefusesTheRowsOwnFiles() {
        addSource(QStringLiteral("src.bin"), PatternBytes(5000), {});
        addRow(path("src.bin"), path("dst.bin"));
        pressStart();
        // The operator picks the source, confirms replacing it, and is told no.
        QStringList boxes;
        // A timer plays the operator here because several modal windows follow one another: the
        // file dialog, its question and the refusal. AnswerNextModal deals with one.
        bool dialogAnswered = false;
        QTimer answers;
        answers.setInterval(10);
        connect(&answers, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (qobject_cast<QFileDialog*>(modal)) {
                // From a fresh event: this timer must fire again inside the dialog's question.
                if (!dialogAnswered)
                    QTimer::singleShot(0, this,
                                       [&, modal] { AcceptFileDialog(modal, path("src.bin")); });
                // The dialog remains the active modal widget for further ticks, and this flag
                // stops them from accepting it again. The queued call captures `modal` by value,
                // since that local is gone when it runs.
                dialogAnswered = true;
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                // button() returns null when the box has no such button, which tells the replace
                // question from the plain message that follows it.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    yes->click();
                } else {
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        answers.start();
        choose(contextMenuOn(0), form_->miSaveDamageMap);
        // Waits for the boxes to close as well, since the timer's handlers use locals of this
        // test.
        QVERIFY(WaitFor([&] { return !boxes.isEmpty() && !QApplication::activeModalWidget(); }));
        QCOMPARE(boxes.last(), QStringLiteral("坏区图不能保存为任务的源文件或目标文件！"));
        QVERIFY(ReadFileBytes(spath("src.bin")) == PatternBytes(5000));
    }

    // A map that cannot be saved goes to the error report, and the file it would have replaced
    // keeps its bytes: here the folder is immutable, so no new file can be made in it.
    void saveFailureReportsWhy() {
        addSource(QStringLiteral("src.bin"), PatternBytes(5000), {{1000, 1001}});
        addRow(path("src.bin"), path("dst.bin"));
        pressStart();
        // The folder is made on the real disk. Permission bits would not stop a run as root, but
        // the immutable flag does. It still allows an existing file to be written in place, so the
        // expected error depends on the map first going to a new file.
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("locked")));
        QVERIFY(WriteFileBytes(spath("locked/old.map"), "old map"));
        const int fd = ::open(spath("locked").c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The flags are read first and one bit is added, so the folder's other flags survive. The
        // comma expression sets the bit and then yields the result of the second ioctl; && skips
        // it if the folder could not be opened or read.
        const bool locked = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                            (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (!locked) {
            if (fd >= 0) ::close(fd);
            QSKIP("inode flags cannot be set here (needs root and ext4)");
        }
        // Runs on every way out from here, including a failed check that returns early. Otherwise
        // the folder would stay immutable and the temporary directory could not be removed.
        const auto unlock = qScopeGuard([&] {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            ::close(fd);
        });
        BoxSeen error;
        bool dialogAnswered = false;
        QTimer answers;
        answers.setInterval(10);
        connect(&answers, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (qobject_cast<QFileDialog*>(modal)) {
                if (!dialogAnswered)
                    QTimer::singleShot(
                        0, this, [&, modal] { AcceptFileDialog(modal, path("locked/old.map")); });
                dialogAnswered = true;
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // The dialog's question whether to replace the file, then the error.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    // Agreeing to replace the file makes the program attempt the save; the box
                    // without a Yes button is then its error report.
                    yes->click();
                } else {
                    ReadAndCloseBox(modal, &error);
                }
            }
        });
        answers.start();
        choose(contextMenuOn(0), form_->miSaveDamageMap);
        QVERIFY(WaitFor([&] { return error.seen && !QApplication::activeModalWidget(); }));
        // "Operation not permitted" is the system's text for EPERM, which Linux gives for creating
        // an entry in an immutable folder.
        QCOMPARE(error.text, QStringLiteral("Cannot write file %1: Operation not permitted.")
                                 .arg(path("locked/old.map")));
        QCOMPARE(ReadFileBytes(spath("locked/old.map")), std::string("old map"));
    }

    // Opened from the progress window at a pause, the block map shows the run so far; it follows
    // the run to its end, and the task list's menu opens the same picture afterwards.
    void blockMapFollowsTheRun() {
        const int64_t size = 20 * 2048;
        const std::vector<Bad> bad{{2048 + 100, 2048 + 101}, {30000, 30001}};
        // What is lost: from the short read's end to the block's end, and a whole block.
        const std::vector<Bad> lost{{2048 + 100, 4096}, {30000, 30720}};
        addSource(QStringLiteral("src.bin"), PatternBytes(size), bad);
        addRow(path("src.bin"), path("dst.bin"));
        QTest::mouseClick(form_->ckPartPause, Qt::LeftButton);
        form_->edPauseSize->setText(QStringLiteral("5"));

        TfmBlockMap* map = nullptr;
        QString atPause, tip;
        bool usableWhileMainDisabled = false;
        int pauses = 0;
        bool acting = false;
        QTimer operatorTimer;
        operatorTimer.setInterval(10);
        connect(&operatorTimer, &QTimer::timeout, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                BoxSeen summary;
                ReadAndCloseBox(modal, &summary);
                return;
            }
            if (!fmPauseWindow->awaitingAnswer()) {
                acting = false;
                return;
            }
            if (acting) return;
            acting = true;
            QTimer::singleShot(0, this, [this, &acting] {
                QTest::mouseClick(progress_->findChild<QPushButton*>(QStringLiteral("bnContinue")),
                                  Qt::LeftButton);
                // The next pause may begin before this timer fires again: the animations are fast.
                acting = fmPauseWindow->awaitingAnswer();
            });
            if (++pauses > 1) return;
            auto* open = progress_->findChild<QAction*>(QStringLiteral("miBlockMap"));
            QVERIFY(open && progress_->actions().contains(open));
            QCOMPARE(progress_->contextMenuPolicy(), Qt::ActionsContextMenu);
            open->trigger();
            map = newestBlockMap();
            QVERIFY(map);
            usableWhileMainDisabled =
                !form_->isEnabled() && map->isEnabled() && map->parentWidget() == nullptr;
            QVERIFY(QTest::qWaitForWindowExposed(map));
            atPause = Cells(map->pnBlocks);
            // A tooltip on the first lost cell names its bytes.
            const int cell = static_cast<int>(lost[0].begin / map->pnBlocks->cellBytes());
            const QPoint at = map->pnBlocks->cellRect(cell).center();
            QHelpEvent help(QEvent::ToolTip, at, map->pnBlocks->mapToGlobal(at));
            QApplication::sendEvent(map->pnBlocks, &help);
            tip = QToolTip::text();
        });
        operatorTimer.start();
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        operatorTimer.stop();

        QVERIFY(map);
        QVERIFY(usableWhileMainDisabled);
        const int64_t cellBytes = map->pnBlocks->cellBytes();
        QCOMPARE(cellBytes, int64_t{20});  // 40960 bytes in at most 2048 cells
        QCOMPARE(atPause, ExpectedCells(0, size, 5 * 2048, cellBytes, {lost[0]}));
        const int64_t first = lost[0].begin / cellBytes * cellBytes;
        QCOMPARE(tip, QStringLiteral("字节 %1-%2：坏区（已填充或丢弃）")
                          .arg(first + 1)
                          .arg(first + cellBytes));

        const QString atEnd = ExpectedCells(0, size, size, cellBytes, lost);
        QTRY_COMPARE_WITH_TIMEOUT(Cells(map->pnBlocks), atEnd, 2000);
        QVERIFY(map->lbTotals->text().contains(
            QStringLiteral("已读取 %1 字节　坏区 %2 字节　尚未拷贝 0 字节")
                .arg(size - 1948 - 720)
                .arg(1948 + 720)));

        map->close();
        choose(contextMenuOn(0), form_->miBlockMap);
        TfmBlockMap* fromList = nullptr;
        QVERIFY(WaitFor([&] { return (fromList = newestBlockMap()) != nullptr; }));
        QCOMPARE(Cells(fromList->pnBlocks), atEnd);
        QCOMPARE(fromList->windowTitle(), QStringLiteral("区块图 - src.bin"));
    }
};

VELMORA_TEST_MAIN(TestDamage)
#include "DamageTest.moc"
