/*
 * Draws one report record as a grid of coloured cells in a window of its own, with a legend and
 * totals in text. On each timer tick TfmBlockMap asks record_ which record to show, fetches that
 * record from the damage report and hands it to display. BlockGrid::setRow then turns the row into
 * cell states, and paintEvent and the tooltips work from those stored states without going back to
 * the report. A plain copy and a rescue share the grid but differ in cell states, names, legend
 * and totals; the flag setRow stores decides which apply, so display must call setRow before it
 * asks the grid anything.
 */
#include "BlockMapWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "FramePlacer.h"
#include "Paths.h"
#include "TextConv.h"

using velmora::MapState;

namespace {

// The rank of a state in a rescue's cell, which shows the worst of its bytes.
int Severity(MapState state) {
    // The ranks only need to keep their order, since they are compared and never shown. A bad
    // sector leaves the switch and takes the highest rank, as would a value outside the listed
    // states.
    switch (state) {
        case MapState::Finished:
            return 0;
        case MapState::NotTried:
            return 1;
        case MapState::NotTrimmed:
            return 2;
        case MapState::NotScraped:
            return 3;
        case MapState::BadSector:
            break;
    }
    return 4;
}

// Returns a plain copy's cells as the map states they stand for.
std::vector<MapState> PlainCellStates(const velmora::RowDamage& row, int64_t cellBytes) {
    // Gives a plain copy the same cell type as a rescue, so that painting and tooltips need one
    // code path. A span state other than Read or Unreadable counts as not tried.
    std::vector<MapState> cells;
    for (velmora::SpanState s : velmora::CellStates(row, cellBytes)) {
        cells.push_back(s == velmora::SpanState::Read         ? MapState::Finished
                        : s == velmora::SpanState::Unreadable ? MapState::BadSector
                                                              : MapState::NotTried);
    }
    return cells;
}

}  // namespace

std::vector<MapState> RescueCellStates(const velmora::RowDamage& row, int64_t cellBytes,
                                       StateBytes* bytes) {
    // Cleared before the early return, so a caller that passes an array gets zeros, not old
    // counts, for an empty range.
    if (bytes) *bytes = {};
    const velmora::ByteRange range = row.rangeBytes();
    // A zero cell size would divide by zero below.
    if (cellBytes <= 0 || range.empty()) return {};
    // The count is rounded up, so a short last cell still gets an entry. Cells start at the lowest
    // rank, which lets a block of any other state raise them; bytes that no block covers therefore
    // leave their cell as Finished.
    std::vector<MapState> cells(static_cast<size_t>((range.size + cellBytes - 1) / cellBytes),
                                MapState::Finished);
    // Each block raises the cells it touches: a cell is touched by the blocks inside it and at
    // most two more, so a map of many blocks costs about one step a block.
    row.map.forEachBlock([&](const velmora::MapBlock& b) {
        const velmora::ByteRange r = range.intersect({b.pos, b.size});
        if (r.empty()) return;
        // The state's numeric value is the index, so StateBytes needs one element for each state.
        // Only the part of the block inside the range is counted.
        if (bytes) (*bytes)[static_cast<size_t>(b.status)] += r.size;
        const int rank = Severity(b.status);
        // Taken from the last byte, not the end, so a block that stops on a cell border does not
        // touch the next cell. With a range from 0 and 489-byte cells, a block of bytes 400 to 977
        // has its end at 978: 977 / 489 gives cell 1, while 978 / 489 would give cell 2.
        const int64_t last = (r.end() - 1 - range.pos) / cellBytes;
        for (int64_t cell = (r.pos - range.pos) / cellBytes; cell <= last; ++cell) {
            MapState& shown = cells[static_cast<size_t>(cell)];
            // A cell is only ever raised, so the order in which the blocks arrive does not change
            // the worst state shown, here or in a cell shared by several blocks.
            if (Severity(shown) < rank) shown = b.status;
        }
    });
    return cells;
}

BlockGrid::BlockGrid(QWidget* parent) : QWidget(parent) {
    // 2048 cells in 64 columns make 32 rows, so the widget is 513 by 257 pixels. The extra pixel
    // gives room for the position frame, which reaches one pixel past the right and bottom of its
    // cell.
    setFixedSize(Columns * CellPixels + 1, MaxCells / Columns * CellPixels + 1);
}

const QColor BlockGrid::PassColour(0x70, 0xB0, 0xF0);
const QColor BlockGrid::CurrentColour(0x00, 0x00, 0x80);

// Replaces everything derived from the former row. The position, pass and byte counts are reset
// first because the branches below set them only when they apply. An absent row or one without
// length leaves no cells, and cellBytes_ then keeps its last value, which is never zero.
void BlockGrid::setRow(const std::optional<velmora::RowDamage>& row) {
    currentCell_ = -1;
    passCells_ = {0, 0};
    rescue_ = row && row->rescue;
    stateBytes_ = {};
    if (!row || row->range.length <= 0) {
        start_ = end_ = 0;
        cells_.clear();
    } else {
        start_ = row->range.start;
        end_ = row->rangeEnd();
        // Rounded up so that the cells never outnumber MaxCells. A range of 1,000,000 bytes gives
        // (1,000,000 + 2047) / 2048 = 489 bytes a cell and so 2045 cells; rounding down would give
        // 488 and 2050 cells, two more than the grid holds.
        cellBytes_ = (row->range.length + MaxCells - 1) / MaxCells;
        cells_ = rescue_ ? RescueCellStates(*row, cellBytes_, &stateBytes_)
                         : PlainCellStates(*row, cellBytes_);
        const velmora::ReadingAt& at = row->reading;
        // A position outside the range has no cell here, so neither the frame nor the pass is
        // shown for it.
        if (at.active() && at.position >= start_ && at.position < end_) {
            currentCell_ = cellOf(at.position);
            // The block may begin before the row's range, so its start is clamped first; otherwise
            // the first cell could be negative. The current cell is the exclusive end and is not
            // tinted itself.
            if (at.subBlock)
                passCells_ = {cellOf(row->rangeBytes().clamp(at.block.pos)), currentCell_};
        }
    }
    update();
}

QRect BlockGrid::cellRect(int cell) const {
    // Cells run left to right, then down: cell 130 is column 2 of row 2, so its corner is at (16,
    // 16).
    return QRect(cell % Columns * CellPixels, cell / Columns * CellPixels, CellPixels, CellPixels);
}

QString BlockGrid::cellText(int cell) const {
    // Also turns away the -1 that event() passes for a point beside the columns, and the unused
    // places after the last cell.
    if (cell < 0 || static_cast<size_t>(cell) >= cells_.size()) return QString();
    const int64_t first = start_ + cell * cellBytes_;
    // The last cell may be shorter than the others, so its end is cut at the range's end. Offsets
    // count from 0 with an exclusive end; adding 1 to the first alone gives the 1-based inclusive
    // pair, so offsets 0 to 489 read as 1-489.
    const int64_t last = std::min(first + cellBytes_, end_);
    return QStringLiteral("字节 %1-%2：%3")
        .arg(first + 1)
        .arg(last)
        .arg(nameOf(cells_[static_cast<size_t>(cell)], rescue_));
}

QColor BlockGrid::colourOf(MapState state) {
    switch (state) {
        case MapState::Finished:
            return QColor(0x20, 0xA0, 0x20);
        case MapState::BadSector:
            return QColor(0xE0, 0x10, 0x10);
        case MapState::NotTrimmed:
            return QColor(0xF0, 0xD0, 0x20);
        case MapState::NotScraped:
            return QColor(0xF0, 0x80, 0x20);
        case MapState::NotTried:
            break;
    }
    return QColor(0xC8, 0xC8, 0xC8);
}

QString BlockGrid::nameOf(MapState state, bool rescue) {
    switch (state) {
        case MapState::Finished:
            return rescue ? QStringLiteral("已抢救") : QStringLiteral("已读取");
        case MapState::BadSector:
            return rescue ? QStringLiteral("无法读取") : QStringLiteral("坏区（已填充或丢弃）");
        case MapState::NotTrimmed:
            return QStringLiteral("待修整");
        case MapState::NotScraped:
            return QStringLiteral("待刮削");
        case MapState::NotTried:
            break;
    }
    return rescue ? QStringLiteral("未尝试") : QStringLiteral("尚未拷贝");
}

void BlockGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    for (size_t i = 0; i < cells_.size(); ++i) {
        // One pixel of each cell stays background, so that neighbouring cells stay apart.
        const int cell = static_cast<int>(i);
        // The pass tint replaces only the grey of cells not tried yet; a cell already known to be
        // read or bad keeps its own colour.
        const bool passed =
            cell >= passCells_.first && cell < passCells_.second && cells_[i] == MapState::NotTried;
        painter.fillRect(cellRect(cell).adjusted(1, 1, 0, 0),
                         passed ? PassColour : colourOf(cells_[i]));
    }
    if (currentCell_ >= 0) {
        // A frame over the cell and its gap: the mark stays visible on every colour.
        painter.setPen(QPen(CurrentColour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(cellRect(currentCell_)).adjusted(1, 1, 0, 0));
    }
}

bool BlockGrid::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const QPoint at = static_cast<QHelpEvent*>(event)->pos();
    // The column must be checked here: at x = 512, the extra pixel, the sum would name the first
    // cell of the next row. A point too far down gives a number beyond the cells, which cellText
    // answers with an empty text.
    const int cell = at.x() >= 0 && at.x() < Columns * CellPixels
                         ? at.y() / CellPixels * Columns + at.x() / CellPixels
                         : -1;
    const QString text = cellText(cell);
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        // The cell's rectangle is passed along so that the tip goes away once the pointer leaves
        // that cell.
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, this,
                           cellRect(cell));
    }
    return true;
}

namespace {

// A coloured square, or a framed one, and its meaning.
QWidget* LegendEntry(const QColor& colour, const QString& text, QWidget* parent,
                     bool framed = false) {
    auto* entry = new QWidget(parent);
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* swatch = new QLabel(entry);
    swatch->setFixedSize(12, 12);
    if (framed) {
        swatch->setStyleSheet(QStringLiteral("border: 2px solid %1;").arg(colour.name()));
    } else {
        // A label does not paint its palette's window colour unless it fills its own background.
        swatch->setAutoFillBackground(true);
        QPalette p = swatch->palette();
        p.setColor(QPalette::Window, colour);
        swatch->setPalette(p);
    }
    layout->addWidget(swatch);
    layout->addWidget(new QLabel(text, entry));
    return entry;
}

// The legend of a map whose cells take `states`, named as a rescue's map or a plain copy's names
// them, then the marks that map has.
QWidget* Legend(QWidget* parent, const char* name, std::initializer_list<MapState> states,
                bool rescue) {
    auto* legend = new QWidget(parent);
    legend->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(legend);
    layout->setContentsMargins(0, 0, 0, 0);
    for (MapState s : states)
        layout->addWidget(
            LegendEntry(BlockGrid::colourOf(s), BlockGrid::nameOf(s, rescue), legend));
    // A rescue reads no block again in sub-blocks from its start: it has no such pass to show.
    if (!rescue)
        layout->addWidget(
            LegendEntry(BlockGrid::PassColour, QStringLiteral("微调定位已过"), legend));
    layout->addWidget(
        LegendEntry(BlockGrid::CurrentColour, QStringLiteral("当前位置"), legend, true));
    layout->addStretch();
    return legend;
}

// Returns where a window of `outer` size goes beside `clear` without covering it: right of it,
// else left, above or below, slid along that side to stay on `screen`; where none fits, the place
// that covers the least of it.
QPoint BesidePos(const QRect& clear, QSize outer, const QRect& screen) {
    constexpr int Gap = 8;
    // Moves a span back so that its far end stays on the screen. The near edge wins when the span
    // is too long: on a screen from 0 to 1919, a length of 600 at 1500 moves to 1320, while a
    // length of 2500 starts at 0.
    const auto slide = [&](int at, int length, int low, int high) {
        return std::max(low, std::min(at, high - length + 1));
    };
    const int top = slide(clear.top(), outer.height(), screen.top(), screen.bottom());
    const int left = slide(clear.left(), outer.width(), screen.left(), screen.right());
    const QRect places[] = {
        {QPoint(clear.right() + 1 + Gap, top), outer},
        {QPoint(clear.left() - Gap - outer.width(), top), outer},
        {QPoint(left, clear.top() - Gap - outer.height()), outer},
        {QPoint(left, clear.bottom() + 1 + Gap), outer},
    };
    QRect best;
    qint64 bestCovered = -1;
    for (const QRect& place : places) {
        QRect on = place;
        on.moveLeft(slide(on.left(), on.width(), screen.left(), screen.right()));
        on.moveTop(slide(on.top(), on.height(), screen.top(), screen.bottom()));
        const QRect covered = on.intersected(clear);
        const qint64 area = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
        // Sliding back onto the screen may push a place over the rectangle to be kept clear, so
        // the overlap is measured after the slide. The first place that is both free and wholly on
        // the screen wins, in the order of the array.
        if (area == 0 && screen.contains(on)) return on.topLeft();
        // The strict comparison keeps the earlier place on a tie, and the -1 start makes the first
        // place count whatever it covers.
        if (bestCovered < 0 || area < bestCovered) {
            best = on;
            bestCovered = area;
        }
    }
    return best.topLeft();
}

QString Bytes(int64_t n) {
    return QLocale::c().toString(static_cast<qlonglong>(n));
}

// Returns where the copy reads, and how far a sub-block pass has come through its block.
QString ReadingText(const velmora::ReadingAt& at) {
    if (!at.active()) return QString();
    QString text = QStringLiteral("当前位置：字节 %1").arg(Bytes(at.position + 1));
    // An empty block is left out, as the percentage divides by its size.
    if (at.subBlock && at.block.size > 0) {
        text += QStringLiteral("　微调定位：本块已过 %1 / %2 字节（%3%）")
                    .arg(Bytes(at.doneInBlock()), Bytes(at.block.size))
                    .arg(100.0 * double(at.doneInBlock()) / double(at.block.size), 0, 'f', 1);
    }
    return text;
}

}  // namespace

// The report is held by reference and must outlive the window. The window deletes itself when
// closed, so it has to be created with new and not be used after that. `record` is already called
// once during construction.
TfmBlockMap::TfmBlockMap(const velmora::DamageReport& report, std::function<int()> record,
                         const QRect& keepClear)
    : QWidget(nullptr), report_(report), record_(std::move(record)) {
    setObjectName(QStringLiteral("fmBlockMap"));
    setWindowTitle(QStringLiteral("区块图"));
    setAttribute(Qt::WA_DeleteOnClose);

    sides_ = new QHBoxLayout(this);
    auto* layout = new QVBoxLayout;
    sides_->addLayout(layout);
    lbFileName = new QLabel(this);
    lbFileName->setObjectName(QStringLiteral("lbFileName"));
    layout->addWidget(lbFileName);
    pnBlocks = new BlockGrid(this);
    pnBlocks->setObjectName(QStringLiteral("pnBlocks"));
    layout->addWidget(pnBlocks);
    pnLegend = Legend(this, "pnLegend",
                      {MapState::Finished, MapState::BadSector, MapState::NotTried}, false);
    layout->addWidget(pnLegend);
    pnRescueLegend = Legend(this, "pnRescueLegend",
                            {MapState::Finished, MapState::NotTried, MapState::NotTrimmed,
                             MapState::NotScraped, MapState::BadSector},
                            true);
    pnRescueLegend->hide();
    layout->addWidget(pnRescueLegend);
    lbReading = new QLabel(this);
    lbReading->setObjectName(QStringLiteral("lbReading"));
    layout->addWidget(lbReading);
    lbTotals = new QLabel(this);
    lbTotals->setObjectName(QStringLiteral("lbTotals"));
    layout->addWidget(lbTotals);
    // Ties the window to its layout's size hint, so it grows and shrinks by itself when a legend
    // or the files panel is shown or hidden.
    sides_->setSizeConstraint(QLayout::SetFixedSize);
    if (keepClear.isValid()) {
        placer_ = new velmora::FramePlacer(this, [this, keepClear](QSize outer) {
            // The rectangle's centre may lie on no screen; the window's own screen serves then,
            // and without one the window stays where it is.
            const QScreen* on = QGuiApplication::screenAt(keepClear.center());
            if (!on) on = screen();
            return on ? BesidePos(keepClear, outer, on->availableGeometry()) : pos();
        });
    }

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(RefreshMs);
    connect(Timer, &QTimer::timeout, this, &TfmBlockMap::TimerTimer);
    // Fills the labels and the grid before the first show, so the window has its real size when it
    // is placed.
    TimerTimer();
}

void TfmBlockMap::setFilesPanel(QWidget* panel) {
    pnFiles = panel;
    panel->setParent(this);
    // As tall as the grid's column, so that the window keeps its height.
    panel->setFixedSize(560, sides_->itemAt(0)->sizeHint().height());
    sides_->addWidget(panel);
    // Giving a widget a new parent hides it, so its visibility is set last, from the row now
    // shown.
    panel->setVisible(pnBlocks->rescue());
}

void TfmBlockMap::TimerTimer() {
    // The counter is read before the record. A change that comes in between leaves an old count in
    // seenChanges_, so the next tick displays again; in the other order that change could be
    // missed.
    const uint64_t changes = report_.changes();
    const int record = record_();
    // shownRecord_ starts at -2, so a first answer of -1 still gets displayed although no change
    // has been counted.
    if (record == shownRecord_ && changes == seenChanges_) return;
    seenChanges_ = changes;
    shownRecord_ = record;
    display(report_.record(record));
}

void TfmBlockMap::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for instance on restoring a minimised
    // window; the place the user gave it is kept then.
    if (placer_ && !event->spontaneous()) placer_->place();
    // Catches up at once with what happened while the timer was stopped, instead of waiting for
    // the first tick.
    TimerTimer();
    Timer->start();
}

void TfmBlockMap::hideEvent(QHideEvent* event) {
    Timer->stop();
    QWidget::hideEvent(event);
}

void TfmBlockMap::display(const std::optional<velmora::RowDamage>& row) {
    // Must come first: the legends, the files panel and the totals below take the kind of row, the
    // cell size and the state counts from the grid.
    pnBlocks->setRow(row);
    pnLegend->setVisible(!pnBlocks->rescue());
    pnRescueLegend->setVisible(pnBlocks->rescue());
    if (pnFiles) pnFiles->setVisible(pnBlocks->rescue());
    if (!row) {
        lbFileName->clear();
        lbReading->clear();
        lbTotals->clear();
        return;
    }
    lbReading->setText(ReadingText(row->reading));
    lbFileName->setText(velmora::ToQt(row->range.source));
    setWindowTitle(QStringLiteral("区块图 - ") +
                   velmora::ToQt(velmora::FileNamePart(row->range.source)));
    const int64_t start = row->range.start, end = row->rangeEnd();
    const QString head = QStringLiteral("字节 %1-%2，每格 %3 字节")
                             .arg(Bytes(start + 1), Bytes(end), Bytes(pnBlocks->cellBytes()));
    if (pnBlocks->rescue()) {
        const auto part = [&](MapState s) {
            return QStringLiteral("%1 %2 字节")
                .arg(BlockGrid::nameOf(s, true),
                     Bytes(pnBlocks->stateBytes()[static_cast<size_t>(s)]));
        };
        lbTotals->setText(head + QStringLiteral("\n%1　%2\n%3　%4　%5")
                                     .arg(part(MapState::Finished), part(MapState::BadSector),
                                          part(MapState::NotTried), part(MapState::NotTrimmed),
                                          part(MapState::NotScraped)));
        return;
    }
    // What is left to copy is measured from the point the copy has reached, clamped to the range,
    // and not from the map's untried bytes.
    const int64_t handled = row->rangeBytes().clamp(row->handledEnd);
    const int64_t unreadable = row->unreadableBytes();
    const int64_t read = row->map.count(velmora::MapState::Finished, start, end);
    lbTotals->setText(head + QStringLiteral("\n已读取 %1 字节　坏区 %2 字节　尚未拷贝 %3 字节")
                                 .arg(Bytes(read), Bytes(unreadable), Bytes(end - handled)));
}
