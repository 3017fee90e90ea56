#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "FsFiles.h"
#include "RescueFiles.h"
#include "TreeRows.h"

class QLabel;
class QTableView;
class QThreadPool;
class QTimer;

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

// The hit files of a rescue's image as a table: first the damage in the file systems' own
// structures (with what it hides), then every file with bytes the map does not hold as rescued.
class FsHitsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PathColumn, UnreadableColumn, UntriedColumn, NoteColumn, ColumnCount };

    explicit FsHitsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Shows a new reading; the files it finds hit that the one before did not are marked new.
    void setHits(velmora::FsHitList hits);
    const velmora::FsHitList& hits() const { return hits_; }
    // Whether the file on `row` came into the list with the latest reading.
    bool isNew(int row) const;
    static const QColor NewColour;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString nameOf(const velmora::FsHit& hit) const;

    velmora::FsHitList hits_;
    bool read_ = false;      // a reading has been shown: the next one can tell new hits
    std::vector<bool> new_;  // by hit
};

// Where a panel takes its rescue from, asked on the GUI thread at each refresh.
struct RescueFilesFeed {
    std::function<uint64_t()> version;                  // moves on when the map may have changed
    std::function<std::optional<RescueSource>()> take;  // the row's image and map as they are now
};

// The file systems found on a rescue's image and its hit files, read again on a worker thread
// when its map has changed, at most every few seconds: the GUI thread never waits for the reader.
class RescueFilesPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int RefreshMs = 2000;

    RescueFilesPanel(velmora::FsReaderFactory& factory, QThreadPool& pool, RescueFilesFeed feed,
                     QWidget* parent = nullptr);

    QLabel* lbFileSystems;
    QTableView* tvFiles;
    QTimer* Timer;
    FsHitsModel* model() const { return model_; }
    // How many readings have been shown.
    int scansShown() const { return scansShown_; }

    // Reads the image again when its map changed since the last reading.
    void TimerTimer();

signals:
    void shown();

private:
    void show(const FilesScan& scan);

    RescueFilesFeed feed_;
    FilesScanner* scanner_;
    FsHitsModel* model_;
    std::optional<uint64_t> version_;  // of the map last read
    int scansShown_ = 0;
};

// "受损文件" of a rescue row: the files its unreadable areas hit, read from its image.
class TfmRescueFiles : public QDialog {
    Q_OBJECT

public:
    TfmRescueFiles(const QString& image, velmora::FsReaderFactory& factory, QThreadPool& pool,
                   RescueFilesFeed feed, QWidget* parent = nullptr);

    RescueFilesPanel* pnFiles;
};
