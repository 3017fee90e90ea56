#pragma once
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "DamageReport.h"

class QHBoxLayout;
class QLabel;
class QTimer;
namespace velmora {
class FramePlacer;
}

// The bytes of a range in each of a map's states, by the state's value.
using StateBytes = std::array<int64_t, 5>;

// Returns the state of every `cellBytes`-byte cell of a rescue's range, the worst of its bytes in
// the order unreadable, to scrape, to trim, not tried, rescued; and, where `bytes` is given, the
// bytes of the range in each state. The map's blocks are walked once.
std::vector<velmora::MapState> RescueCellStates(const velmora::RowDamage& row, int64_t cellBytes,
                                                StateBytes* bytes = nullptr);

// The cells of a block map: the range of one row in equal spans, each painted by what happened to
// its bytes. A plain copy's cells are read, unreadable or not yet copied; a rescue's have the five
// states of its map. A tooltip names a cell's bytes and state.
class BlockGrid : public QWidget {
    Q_OBJECT

public:
    static constexpr int Columns = 64;
    static constexpr int MaxCells = Columns * 32;
    static constexpr int CellPixels = 8;

    explicit BlockGrid(QWidget* parent = nullptr);

    // Shows the row, or an empty grid when there is none.
    void setRow(const std::optional<velmora::RowDamage>& row);
    // The cells' states; a plain copy's are Finished, BadSector or NotTried.
    const std::vector<velmora::MapState>& cells() const { return cells_; }
    // Returns whether the row shown is a rescue's.
    bool rescue() const { return rescue_; }
    // The bytes of the rescue's range in each state (zero for a plain copy).
    const StateBytes& stateBytes() const { return stateBytes_; }
    int64_t cellBytes() const { return cellBytes_; }
    // Returns the cell the copy reads in, marked with a frame; -1 while it reads nowhere.
    int currentCell() const { return currentCell_; }
    // Returns the cells of the block being read in sub-blocks that the pass has left behind
    // ([first, end), empty when no pass is under way).
    std::pair<int, int> passCells() const { return passCells_; }
    // Returns the cell's place in the grid.
    QRect cellRect(int cell) const;
    // Returns the tooltip text of the cell: its bytes (1-based, inclusive) and state.
    QString cellText(int cell) const;

    static QColor colourOf(velmora::MapState state);
    // Returns the name of a state in a rescue's map, or in a plain copy's.
    static QString nameOf(velmora::MapState state, bool rescue);
    static const QColor PassColour, CurrentColour;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int cellOf(int64_t position) const {
        return static_cast<int>((position - start_) / cellBytes_);
    }

    int64_t start_ = 0, end_ = 0, cellBytes_ = 1;
    std::vector<velmora::MapState> cells_;
    bool rescue_ = false;
    StateBytes stateBytes_{};
    int currentCell_ = -1;
    std::pair<int, int> passCells_{0, 0};
};

// The block map window "区块图" of one row's copy, live while the copy goes on: it reads the damage
// report a few times a second on its own timer, so the copy never waits for it. It has no parent,
// so it stays usable while the main window is disabled during a run.
class TfmBlockMap : public QWidget {
    Q_OBJECT

public:
    // `record` returns the report's record to show, asked again at every refresh. With a
    // `keepClear` rectangle (a window's frame on the screen), the window opens beside it, never
    // over it.
    TfmBlockMap(const velmora::DamageReport& report, std::function<int()> record,
                const QRect& keepClear = QRect());

    // Often enough that the map follows a sub-block pass, read by read, a few times a second.
    static constexpr int RefreshMs = 200;

    BlockGrid* pnBlocks;
    QLabel* lbFileName;
    QLabel* lbReading;
    QLabel* lbTotals;
    QWidget* pnLegend;        // the plain copy's three states, the sub-block pass, the position
    QWidget* pnRescueLegend;  // a rescue's five states, the position
    QTimer* Timer;
    QWidget* pnFiles = nullptr;  // beside the grid while the row shown is a rescue's, when given

    // Puts `panel` (a rescue's hit files) beside the grid; the window owns it from then on.
    void setFilesPanel(QWidget* panel);
    // Reads the report when anything changed since the last look, and repaints.
    void TimerTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void display(const std::optional<velmora::RowDamage>& row);

    const velmora::DamageReport& report_;
    std::function<int()> record_;
    velmora::FramePlacer* placer_ = nullptr;  // set when the window opens beside another
    QHBoxLayout* sides_ = nullptr;            // the grid's column, then the files panel
    int shownRecord_ = -2;
    uint64_t seenChanges_ = 0;
};
