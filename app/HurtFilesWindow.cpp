#include "HurtFilesWindow.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "StatusTexts.h"
#include "TextConv.h"
#include "TreeTexts.h"

HurtFilesModel::HurtFilesModel(const TreeRows::Record& record, QObject* parent)
    : QAbstractTableModel(parent), source_(velmora::ToQt(record.source)), items_(record.hurt) {
    // The damaged files first: their bytes are there to be looked at; the order told within each.
    std::stable_partition(items_.begin(), items_.end(), [](const velmora::TreeItem& item) {
        return item.status == velmora::TreeItemStatus::Damaged;
    });
}

int HurtFilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int HurtFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HurtFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= items_.size()) return {};
    const velmora::TreeItem& item = items_[static_cast<size_t>(index.row())];
    if (role == Qt::TextAlignmentRole && index.column() == BytesColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == PathColumn) return velmora::ToQt(item.source);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case PathColumn: {
            // Below the tree's folder, as the summary names it; the whole path in the tooltip.
            const QString path = velmora::ToQt(item.source);
            const QString below = source_.endsWith(QLatin1Char('/')) ? source_ : source_ + '/';
            QString shown = path.startsWith(below) ? path.mid(below.size()) : path;
            if (item.kind == velmora::EntryKind::Folder) shown += QLatin1Char('/');
            return shown;
        }
        case StatusColumn:
            return velmora::ToQt(velmora::TreeItemText(item.status));
        case BytesColumn:
            return item.status == velmora::TreeItemStatus::Damaged
                       ? QVariant(QString::number(item.unreadableBytes))
                       : QVariant();
        case ReasonColumn: {
            QString reason =
                item.error != 0 ? QString::fromLocal8Bit(std::strerror(item.error)) : QString();
            if (item.retried)
                reason += (reason.isEmpty() ? QString() : QStringLiteral("；")) +
                          QStringLiteral("在最后重试过");
            return reason;
        }
    }
    return {};
}

QVariant HurtFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case PathColumn:
            return QStringLiteral("文件");
        case StatusColumn:
            return QStringLiteral("状态");
        case BytesColumn:
            return QStringLiteral("坏区字节");
        case ReasonColumn:
            return QStringLiteral("原因");
    }
    return {};
}

TfmHurtFiles::TfmHurtFiles(const TreeRows::Record& record, int reportError, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fmHurtFiles"));
    setWindowTitle(QStringLiteral("受损文件 - %1").arg(velmora::ToQt(record.source)));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);

    const velmora::TreeTally& t = record.tally;
    QString text = QStringLiteral("文件夹 %1 拷贝到 %2：共 %3 个文件，%4 个完整，%5 个有坏区")
                       .arg(velmora::ToQt(record.source), velmora::ToQt(record.target))
                       .arg(t.files)
                       .arg(t.whole)
                       .arg(t.damaged);
    if (t.missing > 0) text += QStringLiteral("，%1 项未能拷贝").arg(t.missing);
    if (t.notCopied > 0) text += QStringLiteral("，%1 个特殊文件未拷贝").arg(t.notCopied);
    text += reportError == 0
                ? QStringLiteral("。\n这份清单也已写入 %1").arg(velmora::ToQt(record.report))
                : QStringLiteral("。\n这份清单未能写入 %1：%2")
                      .arg(velmora::ToQt(record.report),
                           velmora::ToQt(velmora::TreeErrorText(reportError)));
    lbSummary = new QLabel(text, this);
    lbSummary->setObjectName(QStringLiteral("lbSummary"));
    lbSummary->setWordWrap(true);
    lbSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lbSummary);

    tvFiles = new QTableView(this);
    tvFiles->setObjectName(QStringLiteral("tvFiles"));
    tvFiles->setModel(new HurtFilesModel(record, tvFiles));
    tvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvFiles->setWordWrap(false);
    tvFiles->verticalHeader()->hide();
    // Rows of one height and columns of set widths: nothing measures 100,000 rows.
    tvFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tvFiles->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    tvFiles->horizontalHeader()->setStretchLastSection(true);
    tvFiles->setColumnWidth(HurtFilesModel::PathColumn, 300);
    tvFiles->setColumnWidth(HurtFilesModel::StatusColumn, 110);
    tvFiles->setColumnWidth(HurtFilesModel::BytesColumn, 80);
    layout->addWidget(tvFiles);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 420);
}
