// The block map of a rescue: the five states of its live map, each cell the worst of its bytes,
// the read position framed, the legend and the totals; a plain copy's map as before.
#include <QAbstractButton>
#include <QHelpEvent>
#include <QLabel>
#include <string_view>

#include "AppTest.h"
#include "BlockMapWindow.h"
#include "DamageReport.h"

using velmora::BlockMap;
using velmora::DamageReport;
using velmora::MapState;

namespace {

// A map as text, one character a state, as map files write them: '?' not tried, '*' to trim,
// '/' to scrape, '-' unreadable, '+' rescued (the enum's order).
constexpr std::string_view Letters = "?*/-+";

char Letter(MapState s) {
    return Letters[static_cast<size_t>(s)];
}

MapState StateOf(char letter) {
    return static_cast<MapState>(Letters.find(letter));
}

// A map of `bytes` laid out one byte a letter from its first byte on.
BlockMap MapOf(const std::string& bytes) {
    BlockMap map(static_cast<int64_t>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) map.mark(int64_t(i), 1, StateOf(bytes[i]));
    return map;
}

QString Cells(const BlockGrid* grid) {
    QString cells;
    for (MapState s : grid->cells()) cells += QLatin1Char(Letter(s));
    return cells;
}

// The names of a legend's entries, in order.
QStringList LegendNames(const QWidget* legend) {
    QStringList names;
    for (const QLabel* label : legend->findChildren<QLabel*>())
        if (!label->text().isEmpty()) names << label->text();
    return names;
}

// The colours of a legend's filled swatches, in order.
QList<QColor> LegendColours(const QWidget* legend) {
    QList<QColor> colours;
    for (const QLabel* label : legend->findChildren<QLabel*>())
        if (label->text().isEmpty() && label->autoFillBackground())
            colours << label->palette().color(QPalette::Window);
    return colours;
}

QString CellTip(BlockGrid* grid, int cell) {
    const QPoint at = grid->cellRect(cell).center();
    QHelpEvent help(QEvent::ToolTip, at, grid->mapToGlobal(at));
    QApplication::sendEvent(grid, &help);
    return grid->cellText(cell);
}

}  // namespace

class TestBlockMap : public QObject {
    Q_OBJECT

    // A report with one row over the whole of `layout`, being rescued, reading at `reading`.
    static void Rescuing(DamageReport& report, const std::string& layout, int64_t reading,
                         int64_t rangeStart = 0) {
        velmora::RowRange range;
        range.source = "/dev/sr0";
        range.target = "/home/op/disc.iso";
        range.sourceSize = static_cast<int64_t>(layout.size());
        range.start = rangeStart;
        range.length = range.sourceSize - rangeStart;
        report.rowBegins(0, range);
        report.rescuing(MapOf(layout), {reading, 1});
    }

private slots:
    void eachCellShowsItsWorstState_data() {
        QTest::addColumn<QString>("layout");  // the map, a byte a letter
        QTest::addColumn<int>("start");       // the row's range begins here
        QTest::addColumn<QString>("cells");
        // With a range of n bytes the grid has at most 2,048 cells: a 4,096-byte map gives cells
        // of 2 bytes, so that each pair of letters below is one cell.
        const auto pairs = [](const char* cellPairs) {
            return QString::fromLatin1(cellPairs).leftJustified(4096, QLatin1Char('+'));
        };
        QTest::newRow("one state a cell")
            << pairs("++??**//--") << 0 << QStringLiteral("+?*/-").leftJustified(2048, '+');
        QTest::newRow("unreadable over everything")
            << pairs("-+-?-*-/") << 0 << QStringLiteral("----").leftJustified(2048, '+');
        QTest::newRow("to scrape over to trim, not tried, rescued")
            << pairs("/*?/+/") << 0 << QStringLiteral("///").leftJustified(2048, '+');
        QTest::newRow("to trim over not tried and rescued")
            << pairs("*??*+*") << 0 << QStringLiteral("***").leftJustified(2048, '+');
        QTest::newRow("not tried over rescued")
            << pairs("+??+") << 0 << QStringLiteral("??").leftJustified(2048, '+');
        // Cells count from the range's first byte: what lies before it is not shown.
        QTest::newRow("range past unreadable bytes")
            << (QStringLiteral("--") + pairs("?+")) << 2
            << QStringLiteral("?").leftJustified(2048, '+');
    }
    void eachCellShowsItsWorstState() {
        QFETCH(QString, layout);
        QFETCH(int, start);
        QFETCH(QString, cells);
        DamageReport report;
        Rescuing(report, layout.toStdString(), start, start);
        TfmBlockMap map(report, [] { return 0; });
        QVERIFY(map.pnBlocks->rescue());
        QCOMPARE(map.pnBlocks->cellBytes(), int64_t{2});
        QCOMPARE(Cells(map.pnBlocks), cells);
    }

    void fiveColoursLegendTooltipsAndTotals() {
        DamageReport report;
        // 8 KiB in cells of 4 bytes: one cell of each state, then rescued bytes.
        std::string layout = "++++????****////----";
        layout.resize(8192, '+');
        Rescuing(report, layout, 13);
        TfmBlockMap map(report, [] { return 0; });
        map.show();
        QVERIFY(QTest::qWaitForWindowExposed(&map));
        BlockGrid* grid = map.pnBlocks;
        QCOMPARE(grid->cellBytes(), int64_t{4});
        QCOMPARE(Cells(grid).left(6), QStringLiteral("+?*/-+"));

        // Five colours apart, the plain copy's kept for rescued, unreadable and not tried.
        QCOMPARE(BlockGrid::colourOf(MapState::Finished).name(), QStringLiteral("#20a020"));
        QCOMPARE(BlockGrid::colourOf(MapState::BadSector).name(), QStringLiteral("#e01010"));
        QCOMPARE(BlockGrid::colourOf(MapState::NotTried).name(), QStringLiteral("#c8c8c8"));
        const QImage shot = grid->grab().toImage();
        QSet<QRgb> painted;
        for (int cell = 0; cell < 5; ++cell) painted << shot.pixel(grid->cellRect(cell).center());
        QCOMPARE(painted.size(), 5);

        // The rescue's legend, names and colours as the cells have them; the plain one hidden.
        QVERIFY(map.pnRescueLegend->isVisible());
        QVERIFY(!map.pnLegend->isVisible());
        QCOMPARE(LegendNames(map.pnRescueLegend),
                 (QStringList{"已抢救", "未尝试", "待修整", "待刮削", "无法读取", "当前位置"}));
        QSet<QRgb> legend;
        for (const QColor& c : LegendColours(map.pnRescueLegend)) legend << c.rgb();
        QCOMPARE(legend, painted);

        // The frame follows the read; the tooltip names the cell's state.
        QCOMPARE(grid->currentCell(), 3);
        QCOMPARE(CellTip(grid, 2), QStringLiteral("字节 9-12：待修整"));
        QCOMPARE(CellTip(grid, 3), QStringLiteral("字节 13-16：待刮削"));
        QCOMPARE(CellTip(grid, 4), QStringLiteral("字节 17-20：无法读取"));
        QCOMPARE(CellTip(grid, 1), QStringLiteral("字节 5-8：未尝试"));
        QCOMPARE(CellTip(grid, 5), QStringLiteral("字节 21-24：已抢救"));
        QCOMPARE(map.lbTotals->text(),
                 QStringLiteral("字节 1-8192，每格 4 字节\n已抢救 8176 字节　无法读取 4 字节\n"
                                "未尝试 4 字节　待修整 4 字节　待刮削 4 字节"));

        // The next look of the timer follows the rescue's map and its read.
        layout.replace(4, 4, "++--");
        report.rescuing(MapOf(layout), {4000, 512});
        map.TimerTimer();
        QCOMPARE(Cells(grid).left(6), QStringLiteral("+-*/-+"));
        QCOMPARE(grid->currentCell(), 1000);
    }

    void aPlainCopyKeepsItsThreeStates() {
        DamageReport report;
        velmora::RowRange range;
        range.source = "/media/cdrom/a.vob";
        range.sourceSize = range.length = 4096;
        report.rowBegins(0, range);
        report.unreadable(100, 10, true);
        report.handledTo(2048);
        TfmBlockMap map(report, [] { return 0; });
        map.show();
        QVERIFY(QTest::qWaitForWindowExposed(&map));
        QVERIFY(!map.pnBlocks->rescue());
        QCOMPARE(Cells(map.pnBlocks),
                 QString(50, '+') + QString(5, '-') + QString(969, '+') + QString(1024, '?'));
        QVERIFY(map.pnLegend->isVisible());
        QVERIFY(!map.pnRescueLegend->isVisible());
        QCOMPARE(LegendNames(map.pnLegend), (QStringList{"已读取", "坏区（已填充或丢弃）",
                                                         "尚未拷贝", "微调定位已过", "当前位置"}));
        QCOMPARE(map.pnBlocks->cellText(1024), QStringLiteral("字节 2049-2050：尚未拷贝"));
    }
};

VELMORA_TEST_MAIN(TestBlockMap)
#include "BlockMapTest.moc"
