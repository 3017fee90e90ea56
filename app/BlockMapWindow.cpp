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

#include "FramePlacer.h"
#include "Paths.h"
#include "TextConv.h"

using velmora::SpanState;

BlockGrid::BlockGrid(QWidget* parent) : QWidget(parent) {
    setFixedSize(Columns * CellPixels + 1, MaxCells / Columns * CellPixels + 1);
}

const QColor BlockGrid::PassColour(0x70, 0xB0, 0xF0);
const QColor BlockGrid::CurrentColour(0x00, 0x00, 0x80);

void BlockGrid::setRow(const std::optional<velmora::RowDamage>& row) {
    currentCell_ = -1;
    passCells_ = {0, 0};
    if (!row || row->range.length <= 0) {
        start_ = end_ = 0;
        cells_.clear();
    } else {
        start_ = row->range.start;
        end_ = row->rangeEnd();
        cellBytes_ = (row->range.length + MaxCells - 1) / MaxCells;
        cells_ = velmora::CellStates(*row, cellBytes_);
        const velmora::ReadingAt& at = row->reading;
        if (at.active() && at.position >= start_ && at.position < end_) {
            currentCell_ = cellOf(at.position);
            if (at.subBlock)
                passCells_ = {cellOf(row->rangeBytes().clamp(at.block.pos)), currentCell_};
        }
    }
    update();
}

QRect BlockGrid::cellRect(int cell) const {
    return QRect(cell % Columns * CellPixels, cell / Columns * CellPixels, CellPixels, CellPixels);
}

QString BlockGrid::cellText(int cell) const {
    if (cell < 0 || static_cast<size_t>(cell) >= cells_.size()) return QString();
    const int64_t first = start_ + cell * cellBytes_;
    const int64_t last = std::min(first + cellBytes_, end_);
    return QStringLiteral("字节 %1-%2：%3")
        .arg(first + 1)
        .arg(last)
        .arg(nameOf(cells_[static_cast<size_t>(cell)]));
}

QColor BlockGrid::colourOf(SpanState state) {
    switch (state) {
        case SpanState::Read:
            return QColor(0x20, 0xA0, 0x20);
        case SpanState::Unreadable:
            return QColor(0xE0, 0x10, 0x10);
        case SpanState::NotYet:
            break;
    }
    return QColor(0xC8, 0xC8, 0xC8);
}

QString BlockGrid::nameOf(SpanState state) {
    switch (state) {
        case SpanState::Read:
            return QStringLiteral("已读取");
        case SpanState::Unreadable:
            return QStringLiteral("坏区（已填充或丢弃）");
        case SpanState::NotYet:
            break;
    }
    return QStringLiteral("尚未拷贝");
}

void BlockGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    for (size_t i = 0; i < cells_.size(); ++i) {
        // One pixel of each cell stays background, so that neighbouring cells stay apart.
        const int cell = static_cast<int>(i);
        const bool passed =
            cell >= passCells_.first && cell < passCells_.second && cells_[i] == SpanState::NotYet;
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
    const int cell = at.x() >= 0 && at.x() < Columns * CellPixels
                         ? at.y() / CellPixels * Columns + at.x() / CellPixels
                         : -1;
    const QString text = cellText(cell);
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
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
        swatch->setAutoFillBackground(true);
        QPalette p = swatch->palette();
        p.setColor(QPalette::Window, colour);
        swatch->setPalette(p);
    }
    layout->addWidget(swatch);
    layout->addWidget(new QLabel(text, entry));
    return entry;
}

// Returns where a window of `outer` size goes beside `clear` without covering it: right of it,
// else left, above or below, slid along that side to stay on `screen`; where none fits, the place
// that covers the least of it.
QPoint BesidePos(const QRect& clear, QSize outer, const QRect& screen) {
    constexpr int Gap = 8;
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
        if (area == 0 && screen.contains(on)) return on.topLeft();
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
    if (at.subBlock && at.block.size > 0) {
        text += QStringLiteral("　微调定位：本块已过 %1 / %2 字节（%3%）")
                    .arg(Bytes(at.doneInBlock()), Bytes(at.block.size))
                    .arg(100.0 * double(at.doneInBlock()) / double(at.block.size), 0, 'f', 1);
    }
    return text;
}

}  // namespace

TfmBlockMap::TfmBlockMap(const velmora::DamageReport& report, std::function<int()> record,
                         const QRect& keepClear)
    : QWidget(nullptr), report_(report), record_(std::move(record)) {
    setObjectName(QStringLiteral("fmBlockMap"));
    setWindowTitle(QStringLiteral("区块图"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    lbFileName = new QLabel(this);
    lbFileName->setObjectName(QStringLiteral("lbFileName"));
    layout->addWidget(lbFileName);
    pnBlocks = new BlockGrid(this);
    pnBlocks->setObjectName(QStringLiteral("pnBlocks"));
    layout->addWidget(pnBlocks);
    auto* legend = new QHBoxLayout;
    for (SpanState s : {SpanState::Read, SpanState::Unreadable, SpanState::NotYet})
        legend->addWidget(LegendEntry(BlockGrid::colourOf(s), BlockGrid::nameOf(s), this));
    legend->addWidget(LegendEntry(BlockGrid::PassColour, QStringLiteral("微调定位已过"), this));
    legend->addWidget(
        LegendEntry(BlockGrid::CurrentColour, QStringLiteral("当前位置"), this, true));
    legend->addStretch();
    layout->addLayout(legend);
    lbReading = new QLabel(this);
    lbReading->setObjectName(QStringLiteral("lbReading"));
    layout->addWidget(lbReading);
    lbTotals = new QLabel(this);
    lbTotals->setObjectName(QStringLiteral("lbTotals"));
    layout->addWidget(lbTotals);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (keepClear.isValid()) {
        placer_ = new velmora::FramePlacer(this, [this, keepClear](QSize outer) {
            const QScreen* on = QGuiApplication::screenAt(keepClear.center());
            if (!on) on = screen();
            return on ? BesidePos(keepClear, outer, on->availableGeometry()) : pos();
        });
    }

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(RefreshMs);
    connect(Timer, &QTimer::timeout, this, &TfmBlockMap::TimerTimer);
    TimerTimer();
}

void TfmBlockMap::TimerTimer() {
    const uint64_t changes = report_.changes();
    const int record = record_();
    if (record == shownRecord_ && changes == seenChanges_) return;
    seenChanges_ = changes;
    shownRecord_ = record;
    display(report_.record(record));
}

void TfmBlockMap::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (placer_ && !event->spontaneous()) placer_->place();
    TimerTimer();
    Timer->start();
}

void TfmBlockMap::hideEvent(QHideEvent* event) {
    Timer->stop();
    QWidget::hideEvent(event);
}

void TfmBlockMap::display(const std::optional<velmora::RowDamage>& row) {
    pnBlocks->setRow(row);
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
    const int64_t handled = row->rangeBytes().clamp(row->handledEnd);
    const int64_t unreadable = row->unreadableBytes();
    const int64_t read = row->map.count(velmora::MapState::Finished, start, end);
    lbTotals->setText(
        QStringLiteral("字节 %1-%2，每格 %3 字节\n已读取 %4 字节　坏区 %5 字节　尚未拷贝 %6 字节")
            .arg(Bytes(start + 1), Bytes(end), Bytes(pnBlocks->cellBytes()), Bytes(read),
                 Bytes(unreadable), Bytes(end - handled)));
}
