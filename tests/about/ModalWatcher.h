#pragma once
#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers modal windows from a timer: each time a new window becomes the active modal widget,
// `answer` runs on it. The watcher keeps every window it saw, so a test can check what appeared.
class ModalWatcher {
  public:
    explicit ModalWatcher(std::function<void(QWidget*)> answer) : m_answer(std::move(answer)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }

    // Every modal window seen, in order; an entry turns null once its window is destroyed.
    const QList<QPointer<QWidget>>& seen() const { return m_seen; }

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || (!m_seen.isEmpty() && m_seen.back() == modal)) return;
        m_seen.append(modal);
        m_answer(modal);
    }

    std::function<void(QWidget*)> m_answer;
    QList<QPointer<QWidget>> m_seen;
    QTimer m_timer;
};
