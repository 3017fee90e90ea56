#include "BlockMapWindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "Paths.h"
#include "TextConv.h"

using velmora::SpanState;

BlockGrid::BlockGrid(QWidget* parent) : QWidget(parent) {
    setFixedSize(Columns * CellPixels + 1, MaxCells / Columns * CellPixels + 1);
}

void BlockGrid::setRow(const std::optional<velmora::RowDamage>& row) {
    if (!row || row->range.length <= 0) {
        start_ = end_ = 0;
        cells_.clear();
    } else {
        start_ = row->range.start;
        end_ = row->rangeEnd();
        cellBytes_ = (row->range.length + MaxCells - 1) / MaxCells;
        cells_ = velmora::CellStates(*row, cellBytes_);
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
        painter.fillRect(cellRect(static_cast<int>(i)).adjusted(1, 1, 0, 0), colourOf(cells_[i]));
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

// A coloured square and its meaning.
QWidget* LegendEntry(SpanState state, QWidget* parent) {
    auto* entry = new QWidget(parent);
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* swatch = new QLabel(entry);
    swatch->setFixedSize(12, 12);
    swatch->setAutoFillBackground(true);
    QPalette p = swatch->palette();
    p.setColor(QPalette::Window, BlockGrid::colourOf(state));
    swatch->setPalette(p);
    layout->addWidget(swatch);
    layout->addWidget(new QLabel(BlockGrid::nameOf(state), entry));
    return entry;
}

QString Bytes(int64_t n) {
    return QLocale::c().toString(static_cast<qlonglong>(n));
}

}  // namespace

TfmBlockMap::TfmBlockMap(const velmora::DamageReport& report, std::function<int()> record)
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
        legend->addWidget(LegendEntry(s, this));
    legend->addStretch();
    layout->addLayout(legend);
    lbTotals = new QLabel(this);
    lbTotals->setObjectName(QStringLiteral("lbTotals"));
    layout->addWidget(lbTotals);
    layout->setSizeConstraint(QLayout::SetFixedSize);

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
        lbTotals->clear();
        return;
    }
    lbFileName->setText(velmora::ToQt(row->range.source));
    setWindowTitle(QStringLiteral("区块图 - ") +
                   velmora::ToQt(velmora::FileNamePart(row->range.source)));
    const int64_t start = row->range.start, end = row->rangeEnd();
    const int64_t handled = std::clamp(row->handledEnd, start, end);
    const int64_t unreadable = row->unreadableBytes();
    // Unreadable bytes of the block being worked on may lie beyond the handled end.
    const int64_t read = std::max<int64_t>(0, handled - start - unreadable);
    lbTotals->setText(QStringLiteral("字节 %1-%2，每格 %3 字节\n已读取 %4 字节　坏区 %5 字节　尚未拷贝 %6 字节")
                          .arg(Bytes(start + 1), Bytes(end), Bytes(pnBlocks->cellBytes()),
                               Bytes(read), Bytes(unreadable), Bytes(end - handled)));
}
