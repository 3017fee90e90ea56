/*
 * Fills a modal list with one row per block device and hands back the path of the row picked. The
 * constructor builds and connects the widgets, then runs the same refresh as the button, which
 * clears the list and has each device written into a fresh row. The path text in the first column
 * serves as the key: a refresh finds the earlier choice by it, and adding copies it into chosen_.
 * Selection changes decide whether the add button is enabled, so every way of adding depends on a
 * selected row.
 */
#include "DeviceDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "TextConv.h"

namespace {

const QColor InUseColour(0xC0, 0x00, 0x00);

}  // namespace

TfmDevices::TfmDevices(const velmora::BlockDeviceSources& sources, QWidget* parent)
    : QDialog(parent), sources_(sources) {
    setObjectName(QStringLiteral("fmDevices"));
    setWindowTitle(QStringLiteral("选择设备"));

    lvDevices = new QTreeWidget(this);
    lvDevices->setObjectName(QStringLiteral("lvDevices"));
    lvDevices->setHeaderLabels({QStringLiteral("设备"), QStringLiteral("大小"),
                                QStringLiteral("型号"), QStringLiteral("挂载")});
    lvDevices->setRootIsDecorated(false);
    lvDevices->setUniformRowHeights(true);
    lvDevices->setSelectionMode(QAbstractItemView::SingleSelection);
    lvDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A backing file's path is long; its middle is the part to lose, the tooltip has it whole.
    lvDevices->setTextElideMode(Qt::ElideMiddle);
    lvDevices->header()->setSectionsMovable(false);
    lvDevices->setColumnWidth(DeviceColumn, 120);
    lvDevices->setColumnWidth(SizeColumn, 90);
    lvDevices->setColumnWidth(ModelColumn, 230);

    bnRefresh = new QPushButton(QStringLiteral("刷新"), this);
    bnRefresh->setObjectName(QStringLiteral("bnRefresh"));
    // An auto-default button takes over Enter while it has the focus; with that off here and on
    // the cancel button, Enter keeps reaching the add button.
    bnRefresh->setAutoDefault(false);
    bnAdd = new QPushButton(QStringLiteral("添加"), this);
    bnAdd->setObjectName(QStringLiteral("bnAdd"));
    bnAdd->setDefault(true);
    bnCancel = new QPushButton(QStringLiteral("取消"), this);
    bnCancel->setObjectName(QStringLiteral("bnCancel"));
    bnCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bnRefresh);
    buttons->addStretch();
    buttons->addWidget(bnAdd);
    buttons->addWidget(bnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvDevices);
    layout->addLayout(buttons);
    resize(680, 300);

    connect(bnRefresh, &QPushButton::clicked, this, &TfmDevices::bnRefreshClick);
    connect(bnAdd, &QPushButton::clicked, this, &TfmDevices::bnAddClick);
    connect(bnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lvDevices, &QTreeWidget::itemSelectionChanged, this, &TfmDevices::selectionChange);
    // Enter reaches the default button "添加" by itself; a double click adds as well.
    connect(lvDevices, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // A row without a medium has no flags. Going on with it would click the button for
        // whichever row is selected at that moment.
        if (!(item->flags() & Qt::ItemIsSelectable)) return;
        // Must come before the click: bnAddClick reads the selection, not this item, and click()
        // does nothing while the button is disabled.
        lvDevices->setCurrentItem(item);
        bnAdd->click();
    });

    bnRefreshClick();
    lvDevices->setFocus();
}

void TfmDevices::bnRefreshClick() {
    // The device chosen before stays chosen, if it is still there.
    const QList<QTreeWidgetItem*> selected = lvDevices->selectedItems();
    // The text is copied out before clear(), which deletes the items the list of pointers refers
    // to.
    const QString before = selected.isEmpty() ? QString() : selected.first()->text(DeviceColumn);
    lvDevices->clear();
    for (const velmora::BlockDevice& device :
         velmora::ListBlockDevices(sources_.sysRoot, sources_.mountInfo, sources_.swaps)) {
        auto* item = new QTreeWidgetItem(lvDevices);
        fillRow(item, device);
        // A drive that has lost its medium since the last fill keeps its path but is not
        // selectable, so the choice is dropped instead of restored.
        if (item->text(DeviceColumn) == before && item->flags() & Qt::ItemIsSelectable) {
            lvDevices->setCurrentItem(item);
        }
    }
    // Called directly because a fill that selects nothing, such as the first one, need not emit a
    // selection signal, and the button would stay enabled.
    selectionChange();
}

void TfmDevices::fillRow(QTreeWidgetItem* item, const velmora::BlockDevice& device) {
    const QString path = velmora::ToQt(device.path);
    // Keep this text the bare path; marks such as read-only belong in the tooltip, since the text
    // is compared on refresh and returned as the choice.
    item->setText(DeviceColumn, path);
    QStringList kind;
    if (device.removable) kind << QStringLiteral("可移动");
    if (device.readOnly) kind << QStringLiteral("只读");
    // A removable, read-only /dev/sr0 gets the tooltip "/dev/sr0 可移动 只读"; with neither property it
    // is the path alone.
    item->setToolTip(DeviceColumn, (QStringList{path} + kind).join(QLatin1Char(' ')));
    if (device.noMedium) {
        // Nothing to read until a disc goes in; "刷新" shows it then.
        item->setText(SizeColumn, QStringLiteral("无介质"));
        item->setFlags(Qt::NoItemFlags);
    } else {
        item->setText(SizeColumn, velmora::ToQt(velmora::SizeText(device.size)));
        item->setToolTip(SizeColumn, QStringLiteral("%1 字节").arg(device.size));
    }
    item->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(ModelColumn, velmora::ToQt(device.model));
    item->setToolTip(ModelColumn, item->text(ModelColumn));
    if (device.inUse()) {
        // In use with no mount point is shown as swap; when there is a mount point, that is what
        // the row names.
        item->setText(UseColumn, device.mountPoint.empty() ? QStringLiteral("交换分区")
                                                           : QStringLiteral("已挂载 ") +
                                                                 velmora::ToQt(device.mountPoint));
        item->setToolTip(UseColumn, item->text(UseColumn));
        item->setForeground(UseColumn, InUseColour);
    }
}

void TfmDevices::selectionChange() {
    bnAdd->setEnabled(!lvDevices->selectedItems().isEmpty());
}

void TfmDevices::bnAddClick() {
    const QList<QTreeWidgetItem*> selected = lvDevices->selectedItems();
    if (selected.isEmpty()) return;
    // Stored before accept(), so the path is in place when the caller's exec() returns.
    chosen_ = selected.first()->text(DeviceColumn);
    accept();
}
