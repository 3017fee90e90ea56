#pragma once
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <string>

#include "EngineInterfaces.h"
#include "ProgressFile.h"

namespace velmora {
class DamageReport;
}
class TreeRows;

// The task list lvTask: one row per source, with the columns "源文件", "状态", "目标" and
// "坏区字节". It is the task list the engine walks through, and the place where a loaded progress
// file puts its rows. Only the source path can be edited in place.
class TaskListView : public QTreeWidget, public velmora::TaskList, public velmora::ProgressRows {
    Q_OBJECT

public:
    enum Column { SourceColumn = 0, StatusColumn = 1, TargetColumn = 2, DamageColumn = 3 };

    explicit TaskListView(QWidget* parent = nullptr);

    using QTreeWidget::clearSelection;
    using QTreeWidget::edit;

    // Appends a row with the source as caption and empty status and target; returns its index.
    // A source that is a folder is marked with a folder's icon: the row copies its whole tree.
    int appendRow(const QString& source);
    // Appends a row for each path not in the list yet (letters compared in any case, paths of
    // this call included), as "添加源文件" does; returns how many were added.
    int appendNewRows(const QStringList& sources);
    // Whether the row's source was a folder when it was added or last edited.
    bool isTreeRow(int row) const;
    // Returns the row with exactly this caption, letters compared in any case, or -1.
    int findCaption(const QString& source) const;
    // Returns the indexes of the selected rows, lowest first.
    QList<int> selectedRows() const;
    QString captionText(int row) const;
    QString statusText(int row) const;
    QString targetText(int row) const;
    void setTargetText(int row, const QString& target);
    // The map the operator chose for the row's rescue, kept until its source or target changes;
    // empty: TARGET.map.
    void setMapPath(int row, const std::string& map);
    // The operator said to rescue into the row's target afresh, for the next run only.
    void setStartOver(int row, bool on);

    // Returns how many rows did not end "完成" (or, a folder row, "完成-…") in the latest run that
    // reached them.
    int rowsNotDone() const;

    // The record the damage column shows; a row links to its record when its copy ends.
    void setDamageReport(const velmora::DamageReport* report) { report_ = report; }
    // Returns the damage record of the row's last copy, or -1 when it has none (never copied,
    // ended before copying began, or its source or target changed since).
    int damageRecord(int row) const;

    // The record the folder rows' copies fill; a row links to its tree's record when it ends.
    void setTreeRows(const TreeRows* trees) { trees_ = trees; }
    // Returns the tree record of the row's last copy, or -1 (none, or its paths changed since).
    int treeRecord(int row) const;

    // velmora::TaskList
    int rowCount() override;
    std::string caption(int row) override;
    std::string target(int row) override;
    std::string mapPath(int row) override;
    bool startOver(int row) override;
    void rowBegins(int row) override;
    void rowEnds(int row, velmora::RowOutcome outcome) override;
    // The reason stands in the status cell's tooltip, and is kept for the end of the run.
    void diskClash(int row, const velmora::DiskClash& clash) override;
    // So does why a folder row's tree meets another tree or source of the run.
    void treeClash(int row, const velmora::TreeClash& clash) override;
    void clearSelection(int row) override;

    // Returns the reasons of the rows refused for the disk of a source since the last call, one
    // line each, and forgets them.
    QStringList takeClashReasons();
    // The same, for the folder rows refused as overlapping another row.
    QStringList takeTreeClashReasons();
    void scrollBy(int pixels) override;

    // velmora::ProgressRows
    int addRow(const std::string& source) override;
    void setRowTarget(int row, const std::string& target) override;

signals:
    // Files or folders were dropped on the list from a file manager: their local paths.
    void pathsDropped(const QStringList& paths);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showDamage(QTreeWidgetItem* item, int record);
    void markKind(QTreeWidgetItem* item);
    void showTreeCount();

    const TreeRows* trees_ = nullptr;
    QTimer treeCount_;      // while a row runs: its tree's files so far in its status
    int runningRow_ = -1;   // the row the run copies now
    bool marking_ = false;  // the source cell's icon changes: no new source

    // The last press was a plain click on the focused row while it was the only selected one.
    bool pressOnSoleFocusedRow_ = false;
    const velmora::DamageReport* report_ = nullptr;
    QStringList clashReasons_;
    QStringList treeClashReasons_;
};
