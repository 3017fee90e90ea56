// What the windows tell of a damaged copy: the damage column, the saved map and the block map.
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolTip>
#include <memory>

#include "AppTest.h"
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

struct Bad {
    int64_t begin, end;  // [begin, end): reads that start here deliver nothing
};

// The map's lines without the header that names the program, its command line and start time.
QStringList MapBody(const std::string& text) {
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

QStringList UnreadableLines(const std::string& text) {
    QStringList lines;
    for (const QString& line : MapBody(text))
        if (line.endsWith(QLatin1String("  -"))) lines << line;
    return lines;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Bad>)

class TestDamage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    std::unique_ptr<TfmMain>& form_ = program_.form;
    std::unique_ptr<TfmPauseWindow>& progress_ = program_.progress;
    std::unique_ptr<velmora::test::FakeFileSystem> files_;

    QString path(const QString& name) const { return dir_->filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }
    TaskListView* list() const { return form_->lvTask; }

    // A source in the fake file system (and the same bytes on disk), with unreadable ranges.
    void addSource(const QString& name, const std::string& bytes, const std::vector<Bad>& bad) {
        QVERIFY(WriteFileBytes(spath(name), bytes));
        files_->addFile(spath(name), bytes);
        for (const Bad& b : bad) files_->addBadRange(spath(name), b.begin, b.end, BadKind::Short);
    }
    int addRow(const QString& source, const QString& target) {
        const int row = list()->appendRow(source);
        list()->setTargetText(row, target);
        return row;
    }
    // Presses Start and confirms the summary box.
    void pressStart() {
        BoxSeen summary;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        QVERIFY(summary.seen);
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        files_ = std::make_unique<velmora::test::FakeFileSystem>();
        files_->addFolder(dir_->path().toStdString() + "/");
        program_.start(path(QStringLiteral("setting.ini")));
        form_->setFileSystem(files_.get());
        form_->tbBufferSize->setValue(1);  // 2 KiB blocks
    }
    void cleanup() {
        program_.end();
        dir_.reset();
    }

    void columnShowsTheUnreadableBytes_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("discard");
        QTest::addColumn<std::vector<Bad>>("bad");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("ranges");

        QTest::newRow("clean copy") << 10000 << false << std::vector<Bad>{} << "0" << QStringList{};
        // The short read delivers 3000 - 2048 bytes: read, not lost.
        QTest::newRow("filled after short reads")
            << 10000 << false << std::vector<Bad>{{3000, 3100}, {9000, 9001}} << "2096"
            << QStringList{"3001-4096", "9001-10000"};
        QTest::newRow("dropped block") << 10000 << true << std::vector<Bad>{{3000, 3100}} << "2048"
                                       << QStringList{"2049-4096"};
        std::vector<Bad> many;
        QStringList first20;
        for (int64_t b = 0; b < 25; ++b) {
            many.push_back({b * 4096, b * 4096 + 1});
            if (b < 20) first20 << QStringLiteral("%1-%2").arg(b * 4096 + 1).arg(b * 4096 + 2048);
        }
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
        QCOMPARE(list()->headerItem()->text(TaskListView::DamageColumn), QStringLiteral("坏区字节"));
        QVERIFY(list()->header()->sectionPosition(TaskListView::DamageColumn) +
                    list()->header()->sectionSize(TaskListView::DamageColumn) <=
                list()->viewport()->width());
        QCOMPARE(list()->topLevelItem(row)->text(TaskListView::DamageColumn), QString());
        if (discard) QTest::mouseClick(form_->rbDiscardBad, Qt::LeftButton);

        pressStart();
        QTreeWidgetItem* item = list()->topLevelItem(row);
        QCOMPARE(item->text(TaskListView::StatusColumn), QStringLiteral("完成"));
        QCOMPARE(item->text(TaskListView::DamageColumn), number);
        QCOMPARE(item->foreground(TaskListView::DamageColumn).color() == QColor(Qt::red),
                 number != QLatin1String("0"));
        const QString tip = item->toolTip(TaskListView::DamageColumn);
        if (ranges.isEmpty()) {
            QCOMPARE(tip, QString());
        } else {
            QStringList lines = tip.split(QLatin1Char('\n'));
            QCOMPARE(lines.takeFirst(), QStringLiteral("坏区（首字节-末字节，从 1 起计）："));
            QCOMPARE(lines, ranges);
        }
    }

    // Rows that did not copy stay empty, and a change of source or target clears the column.
    void columnFollowsTheRowsPaths() {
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

        list()->setTargetText(0, path("elsewhere.out"));
        list()->topLevelItem(1)->setText(TaskListView::SourceColumn, path("c.bin"));
        for (int row : {0, 1}) {
            QCOMPARE(list()->topLevelItem(row)->text(TaskListView::DamageColumn), QString());
            QCOMPARE(list()->topLevelItem(row)->toolTip(TaskListView::DamageColumn), QString());
        }
    }
};

VELMORA_TEST_MAIN(TestDamage)
#include "DamageTest.moc"
