#include "FramePlacer.h"

#include <QEvent>
#include <QWidget>

namespace velmora {

namespace {

// How long after a showing the window manager may take to frame the window, and how often to look.
constexpr int FrameWaitMs = 3000;
constexpr int FrameLookMs = 15;

}  // namespace

FramePlacer::FramePlacer(QWidget* window, std::function<QPoint()> framePos)
    : QObject(window), window_(window), framePos_(std::move(framePos)) {
    window->installEventFilter(this);
    look_.setInterval(FrameLookMs);
    connect(&look_, &QTimer::timeout, this, [this] {
        if (waited_.hasExpired(FrameWaitMs)) {
            look_.stop();
        } else {
            placeAgainIfFramed();
        }
    });
}

void FramePlacer::place() {
    window_->move(framePos_());
    placedWithFrame_ = frameSize();
    // The frame may come later, and not always with an event to the window (a window manager that
    // keeps the client area where it was asked to be only draws around it): look for it a while.
    waited_.start();
    look_.start();
}

QSize FramePlacer::frameSize() const {
    return window_->frameGeometry().size() - window_->geometry().size();
}

void FramePlacer::placeAgainIfFramed() {
    if (!look_.isActive() || frameSize() == placedWithFrame_) return;
    look_.stop();
    window_->move(framePos_());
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
