#pragma once
#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <vector>

#include "TreeRows.h"

class QLabel;
class QTableView;

// The entries of one copied tree that did not come whole, as a table: the damaged files first
// (the ones with bytes to look at), then the rest in the order the run told them. A model over the
// record's list, so that a tree with 100,000 hurt entries opens as fast as one with ten.
class HurtFilesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PathColumn, StatusColumn, BytesColumn, ReasonColumn, ColumnCount };

    explicit HurtFilesModel(const TreeRows::Record& record, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString source_;  // the tree's folder: paths are shown below it
    std::vector<velmora::TreeItem> items_;
};

// "受损文件": what a folder row's last copy left hurt, and where the run's report of it lies.
class TfmHurtFiles : public QDialog {
    Q_OBJECT

public:
    // `reportError`: the errno of the report that could not be written, or 0.
    TfmHurtFiles(const TreeRows::Record& record, int reportError, QWidget* parent = nullptr);

    QLabel* lbSummary;
    QTableView* tvFiles;
};
