#include "TaskListView.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <utility>

#include "ClashText.h"
#include "DamageReport.h"
#include "Paths.h"
#include "StatusTexts.h"
#include "TextConv.h"
#include "TreeRows.h"

namespace {

// The damage tooltip lists this many ranges, then says how many more there are.
constexpr size_t TooltipRanges = 20;

// Where a row keeps what the operator answered for its rescue: in the status column, whose changes
// do not count as a new source or target.
// Qt::UserRole there holds the row's outcome.
constexpr int MapRole = Qt::UserRole + 10, StartOverRole = Qt::UserRole + 11;
// The tree record of a folder row's last copy, beside them.
constexpr int TreeRole = Qt::UserRole + 12;
// In the source column: the source was a folder when it was added or edited.
constexpr int FolderRole = Qt::UserRole + 13;

// How often a folder row's status shows its count of files while it is copied.
constexpr int TreeCountMs = 250;

// Returns the local paths of a drop from a file manager; none when it holds anything else.
QStringList DroppedPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) return {};
        QString path = QDir::cleanPath(url.toLocalFile());
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

}  // namespace

TaskListView::TaskListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(4);
    setHeaderLabels({QStringLiteral("源文件"), QStringLiteral("状态"), QStringLiteral("目标"),
                     QStringLiteral("坏区字节")});
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // A click on the source path of the focused row opens the editor, as F2 does (see edit()).
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // One scroll step is one row, so that the engine's small scrolls move by whole rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    // The last column takes what is left of the list's width, so that no empty strip ends it.
    header()->setStretchLastSection(true);
    // The target gives up some width so that all four columns fit the list.
    header()->resizeSection(SourceColumn, 246);
    header()->resizeSection(StatusColumn, 80);
    header()->resizeSection(TargetColumn, 180);
    header()->resizeSection(DamageColumn, 64);
    // What a copy found belongs to the source and target it was made from.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (marking_ || (column != SourceColumn && column != TargetColumn)) return;
        showDamage(item, -1);
        // So does the map chosen for them: another target has its own.
        item->setData(StatusColumn, MapRole, QVariant());
        item->setData(StatusColumn, StartOverRole, QVariant());
        item->setData(StatusColumn, TreeRole, QVariant());
        if (column == SourceColumn) markKind(item);
    });
    // Files and folders dropped from a file manager become rows; the list's own rows do not move.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    treeCount_.setInterval(TreeCountMs);
    connect(&treeCount_, &QTimer::timeout, this, &TaskListView::showTreeCount);
}

int TaskListView::appendRow(const QString& source) {
    auto* item = new QTreeWidgetItem(this, QStringList{source, QString(), QString(), QString()});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    markKind(item);
    return indexOfTopLevelItem(item);
}

int TaskListView::appendNewRows(const QStringList& sources) {
    int added = 0;
    for (const QString& path : sources) {
        if (findCaption(path) >= 0) continue;
        appendRow(path);
        ++added;
    }
    return added;
}

bool TaskListView::isTreeRow(int row) const {
    return topLevelItem(row)->data(SourceColumn, FolderRole).toBool();
}

void TaskListView::markKind(QTreeWidgetItem* item) {
    // One look at the path itself, never inside it: the tree is listed by the run.
    const bool folder = velmora::FolderExists(velmora::FromQt(item->text(SourceColumn)));
    if (item->data(SourceColumn, FolderRole).toBool() == folder) return;
    marking_ = true;
    item->setData(SourceColumn, FolderRole, folder);
    item->setIcon(SourceColumn, folder ? style()->standardIcon(QStyle::SP_DirIcon) : QIcon());
    marking_ = false;
}

int TaskListView::findCaption(const QString& source) const {
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (topLevelItem(row)->text(SourceColumn).compare(source, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

QList<int> TaskListView::selectedRows() const {
    QList<int> rows;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (topLevelItem(row)->isSelected()) rows.append(row);
    }
    return rows;
}

QString TaskListView::captionText(int row) const {
    return topLevelItem(row)->text(SourceColumn);
}
QString TaskListView::statusText(int row) const {
    return topLevelItem(row)->text(StatusColumn);
}
QString TaskListView::targetText(int row) const {
    return topLevelItem(row)->text(TargetColumn);
}

void TaskListView::setTargetText(int row, const QString& target) {
    topLevelItem(row)->setText(TargetColumn, target);
}

void TaskListView::setMapPath(int row, const std::string& map) {
    topLevelItem(row)->setData(StatusColumn, MapRole,
                               map.empty() ? QVariant() : QVariant(velmora::ToQt(map)));
}

void TaskListView::setStartOver(int row, bool on) {
    topLevelItem(row)->setData(StatusColumn, StartOverRole, on ? QVariant(true) : QVariant());
}

std::string TaskListView::mapPath(int row) {
    return velmora::FromQt(topLevelItem(row)->data(StatusColumn, MapRole).toString());
}

bool TaskListView::startOver(int row) {
    return topLevelItem(row)->data(StatusColumn, StartOverRole).toBool();
}

int TaskListView::rowCount() {
    return topLevelItemCount();
}

std::string TaskListView::caption(int row) {
    return velmora::FromQt(captionText(row));
}

std::string TaskListView::target(int row) {
    return velmora::FromQt(targetText(row));
}

void TaskListView::rowBegins(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    item->setText(StatusColumn, velmora::ToQt(velmora::Status::Copying));
    item->setToolTip(StatusColumn, QString());
    item->setData(StatusColumn, Qt::UserRole, QVariant());
    item->setData(StatusColumn, TreeRole, QVariant());
    // What the last copy found is no longer the row's: the new one will have its own record.
    if (report_) showDamage(item, -1);
    runningRow_ = row;
    if (trees_) treeCount_.start();
}

void TaskListView::rowEnds(int row, velmora::RowOutcome outcome) {
    treeCount_.stop();
    runningRow_ = -1;
    QTreeWidgetItem* item = topLevelItem(row);
    item->setText(StatusColumn, velmora::ToQt(velmora::StatusText(outcome)));
    item->setData(StatusColumn, Qt::UserRole, static_cast<int>(outcome));
    // The engine completes the row's record before it tells the row's end.
    if (report_) showDamage(item, report_->recordOf(row));
    if (trees_) {
        const int tree = trees_->recordOf(row);
        const std::optional<TreeRows::Record> r = trees_->record(tree);
        if (r && r->ended) {
            item->setData(StatusColumn, TreeRole, tree);
            // The tree's files have no block map of their own here: the column sums them.
            const velmora::TreeTally& t = r->tally;
            item->setText(DamageColumn, QString::number(t.unreadableBytes));
            item->setForeground(DamageColumn, t.unreadableBytes != 0 ? QBrush(Qt::red) : QBrush());
            item->setToolTip(DamageColumn,
                             t.damaged > 0
                                 ? QStringLiteral("%1 个文件有无法读取的数据").arg(t.damaged)
                                 : QString());
            // The narrow status cell cuts a tree's outcome short: its tooltip says it whole.
            QString whole = QStringLiteral("%1：共 %2 个文件，%3 个完整，%4 个有无法读取的数据")
                                .arg(item->text(StatusColumn))
                                .arg(t.files)
                                .arg(t.whole)
                                .arg(t.damaged);
            if (t.missing > 0) whole += QStringLiteral("，%1 项未能拷贝").arg(t.missing);
            item->setToolTip(StatusColumn, whole);
        }
    }
}

int TaskListView::treeRecord(int row) const {
    const QVariant id = topLevelItem(row)->data(StatusColumn, TreeRole);
    return id.isValid() ? id.toInt() : -1;
}

void TaskListView::showTreeCount() {
    if (!trees_ || runningRow_ < 0 || runningRow_ >= topLevelItemCount()) return;
    const int64_t files = trees_->filesSoFar(runningRow_);
    if (files < 0) return;
    topLevelItem(runningRow_)
        ->setText(StatusColumn, QStringLiteral("%1（已 %2 个文件）")
                                    .arg(velmora::ToQt(velmora::Status::Copying))
                                    .arg(files));
}

void TaskListView::diskClash(int row, const velmora::DiskClash& clash) {
    const QString reason = DiskClashText(clash);
    topLevelItem(row)->setToolTip(StatusColumn, reason);
    clashReasons_ << reason;
}

void TaskListView::treeClash(int row, const velmora::TreeClash& clash) {
    const QString reason = TreeClashText(captionText(row), clash);
    topLevelItem(row)->setToolTip(StatusColumn, reason);
    treeClashReasons_ << reason;
}

QStringList TaskListView::takeTreeClashReasons() {
    return std::exchange(treeClashReasons_, {});
}

QStringList TaskListView::takeClashReasons() {
    return std::exchange(clashReasons_, {});
}

int TaskListView::rowsNotDone() const {
    int count = 0;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const QVariant outcome = topLevelItem(row)->data(StatusColumn, Qt::UserRole);
        // A folder row that ended with hurt files is done too: the summary counts its files.
        if (outcome.isValid() && outcome.toInt() != static_cast<int>(velmora::RowOutcome::Done) &&
            outcome.toInt() != static_cast<int>(velmora::RowOutcome::TreeDamaged) &&
            outcome.toInt() != static_cast<int>(velmora::RowOutcome::TreeMissing))
            ++count;
    }
    return count;
}

int TaskListView::damageRecord(int row) const {
    const QVariant id = topLevelItem(row)->data(DamageColumn, Qt::UserRole);
    return id.isValid() ? id.toInt() : -1;
}

void TaskListView::showDamage(QTreeWidgetItem* item, int record) {
    const std::optional<velmora::RowDamage> found =
        report_ && record >= 0 ? report_->record(record) : std::nullopt;
    if (!found || !found->ended) {
        item->setData(DamageColumn, Qt::UserRole, QVariant());
        item->setText(DamageColumn, QString());
        item->setToolTip(DamageColumn, QString());
        return;
    }
    item->setData(DamageColumn, Qt::UserRole, record);
    const int64_t bytes = found->unreadableBytes();
    item->setText(DamageColumn, QString::number(bytes));
    item->setForeground(DamageColumn, bytes != 0 ? QBrush(Qt::red) : QBrush());
    QStringList lines;
    const std::vector<velmora::ByteRange> ranges = found->unreadable();
    if (!ranges.empty()) lines << QStringLiteral("坏区（首字节-末字节，从 1 起计）：");
    for (size_t i = 0; i < ranges.size() && i < TooltipRanges; ++i)
        lines << velmora::ToQt(velmora::RangeText(ranges[i]));
    if (ranges.size() > TooltipRanges)
        lines << QStringLiteral("……另有 %1 处").arg(ranges.size() - TooltipRanges);
    item->setToolTip(DamageColumn, lines.join(QLatin1Char('\n')));
}

void TaskListView::clearSelection(int row) {
    topLevelItem(row)->setSelected(false);
}

void TaskListView::scrollBy(int pixels) {
    if (pixels == 0) return;
    // The list moves by whole rows: any part of a row counts as one.
    const int rowHeight =
        qMax(1, topLevelItemCount() > 0 ? QTreeView::rowHeight(model()->index(0, 0))
                                        : fontMetrics().height());
    const int rows = (qAbs(pixels) + rowHeight - 1) / rowHeight;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (pixels > 0 ? rows : -rows));
}

int TaskListView::addRow(const std::string& source) {
    return appendRow(velmora::ToQt(source));
}

void TaskListView::setRowTarget(int row, const std::string& target) {
    setTargetText(row, velmora::ToQt(target));
}

bool TaskListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Only the source path is edited in place; status and target have their own ways.
    if (index.column() != SourceColumn) return false;
    // A click on a row of a multi-selection, or on a row without the focus, singles that row out
    // (the view selects it alone when no editor opens), as in every list: an editor there would
    // leave the other rows selected for "删除所选".
    if (trigger == SelectedClicked && !pressOnSoleFocusedRow_) return false;
    return QTreeWidget::edit(index, trigger, event);
}

void TaskListView::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TaskListView::dragMoveEvent(QDragMoveEvent* event) {
    if (DroppedPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TaskListView::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    // Copied, never moved: the file manager keeps its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit pathsDropped(paths);
}

void TaskListView::mousePressEvent(QMouseEvent* event) {
    // Taken before the press moves the focus and the selection.
    const QModelIndex pressed = indexAt(event->position().toPoint());
    const QModelIndex focused = currentIndex();
    pressOnSoleFocusedRow_ = event->button() == Qt::LeftButton &&
                             event->modifiers() == Qt::NoModifier && pressed.isValid() &&
                             focused.isValid() && pressed.row() == focused.row() &&
                             selectedRows() == QList<int>{pressed.row()};
    QTreeWidget::mousePressEvent(event);
}
