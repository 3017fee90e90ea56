#include "FramePlacer.h"

#include <QEvent>
#include <QWidget>

namespace velmora {

namespace {

// How often to look for the frame; how long a busy window manager may take to frame the window
// after a showing (without one no frame ever comes); and how long a frame must stay the same
// before it counts as final (a window manager may draw it in steps).
constexpr int FrameLookMs = 15;
constexpr int FrameWaitMs = 30000;
constexpr int FrameSettleMs = 1000;
// No title bar or border is wider than this, even at a large scale.
constexpr int MaxFrameEdge = 200;

}  // namespace

FramePlacer::FramePlacer(QWidget* window, std::function<QPoint(QSize)> framePos)
    : QObject(window), window_(window), framePos_(std::move(framePos)) {
    window->installEventFilter(this);
    look_.setInterval(FrameLookMs);
    connect(&look_, &QTimer::timeout, this, [this] {
        placeAgainIfFramed();
        const bool settled = !placedWithFrame_.isEmpty() && sinceChange_.hasExpired(FrameSettleMs);
        if (settled || waited_.hasExpired(FrameWaitMs)) look_.stop();
    });
}

void FramePlacer::place() {
    placedWithFrame_ = frameSize();
    window_->move(framePos_(window_->size() + placedWithFrame_.expandedTo(QSize(0, 0))));
    // The frame may come later, and not always with an event to the window (a window manager that
    // keeps the client area where it was asked to be only draws around it): look for it a while.
    waited_.start();
    sinceChange_.start();
    look_.start();
}

QSize FramePlacer::frameSize() const {
    const QRect outer = window_->frameGeometry();
    const QRect inner = window_->geometry();
    for (int edge : {inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom()}) {
        if (edge < 0 || edge > MaxFrameEdge) return QSize();
    }
    return outer.size() - inner.size();
}

void FramePlacer::placeAgainIfFramed() {
    const QSize frame = frameSize();
    if (!look_.isActive() || !frame.isValid()) return;
    const QPoint wanted = framePos_(window_->size() + frame);
    // A frame that was already known when the window was placed may still come only after it is
    // mapped, and leave the client area, not the frame, at the place: the window then sits lower
    // and further right by exactly its frame's edges. Nobody drags a window there by chance.
    const bool clientAtPlace = !frame.isEmpty() && window_->geometry().topLeft() == wanted &&
                               window_->frameGeometry().topLeft() != wanted;
    if (frame == placedWithFrame_ && !clientAtPlace) return;
    // A window manager may show a frame in steps: follow each until the wait is over. A window the
    // user drags meanwhile keeps its new place unless the frame changes again.
    placedWithFrame_ = frame;
    sinceChange_.start();
    window_->move(wanted);
}

bool FramePlacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            placeAgainIfFramed();
            break;
        case QEvent::Hide:
            look_.stop();
            break;
        default:
            break;
    }
    return false;
}

}  // namespace velmora
