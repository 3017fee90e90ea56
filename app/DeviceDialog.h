#pragma once
#include <QDialog>
#include <QString>

#include "BlockDevices.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "选择设备": the system's block devices, one row each with its size, model and whether it is in
// use, to pick a whole disc or disk as a source. A device in use is marked in red but can still be
// chosen; a drive without a medium cannot. It only reads the kernel's description of the devices,
// which is quick and never waits on a device, so it reads them again whenever asked.
class TfmDevices : public QDialog {
    Q_OBJECT

public:
    enum Column { DeviceColumn = 0, SizeColumn = 1, ModelColumn = 2, UseColumn = 3 };

    explicit TfmDevices(const velmora::BlockDeviceSources& sources, QWidget* parent = nullptr);

    // The path of the device chosen with "添加", once the dialog is accepted.
    QString chosenPath() const { return chosen_; }

    QTreeWidget* lvDevices;
    QPushButton* bnRefresh;
    QPushButton* bnAdd;
    QPushButton* bnCancel;

    void bnRefreshClick();
    void bnAddClick();

private:
    void fillRow(QTreeWidgetItem* item, const velmora::BlockDevice& device);
    void selectionChange();

    velmora::BlockDeviceSources sources_;
    QString chosen_;
};
