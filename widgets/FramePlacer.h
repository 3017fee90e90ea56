#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTimer>
#include <functional>

class QWidget;

namespace velmora {

// Puts a top-level window's frame (title bar and border included) at a place worked out anew at
// each showing. A window manager frames a window only after it is mapped, so at a first showing
// the frame is not yet known and Qt would place the client area there instead; the window is then
// placed again as soon as its frame shows up. Without a window manager there is no frame, and the
// first place is right.
class FramePlacer : public QObject {
public:
    // framePos returns where the frame's top-left corner goes, in screen coordinates, given the
    // window's outer size (its frame included as far as it is known).
    FramePlacer(QWidget* window, std::function<QPoint(QSize outer)> framePos);

    // Places the window; called from its show event.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The frame's share of the window's outer size; invalid while the window system reports a frame
    // that cannot be one (as it may while the window manager takes the window in).
    QSize frameSize() const;
    void placeAgainIfFramed();

    QWidget* window_;
    std::function<QPoint(QSize)> framePos_;
    QSize placedWithFrame_;      // the frame known when the window was last placed
    QTimer look_;                // runs while a frame may still come
    QElapsedTimer waited_;       // since the window was placed
    QElapsedTimer sinceChange_;  // since the frame last changed
};

}  // namespace velmora
