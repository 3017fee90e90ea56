#pragma once
// Answers modal windows from a timer, for the window tests.
#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Each time a window becomes the active modal widget, `answer` runs on it, once for as long as it
// stays shown: an answer that waits (for the window to settle, for a listing) is not run again
// meanwhile, and a dialog shown again later is answered again. The watcher keeps every window it
// answered, so a test can check what appeared.
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> answer) : m_answer(std::move(answer)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }

    // Every modal window answered, in order; an entry turns null once its window is destroyed.
    const QList<QPointer<QWidget>>& seen() const { return m_seen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched == m_answering) {
            watched->removeEventFilter(this);
            m_answering = nullptr;
        }
        return false;
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_answering) return;
        m_answering = modal;
        modal->installEventFilter(this);
        m_seen.append(modal);
        m_answer(modal);
    }

    std::function<void(QWidget*)> m_answer;
    QList<QPointer<QWidget>> m_seen;
    QPointer<QWidget> m_answering;  // answered and still shown
    QTimer m_timer;
};
