#pragma once
// Shared helpers of the window tests: the program's own application object (so that the error
// report is the real one), and answers to modal dialogs given from a timer while they run.
#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "VelmoraApplication.h"

namespace apptest {

// Calls `answer` with the next modal widget that shows up (polling every 10 ms), once.
// Returns the timer so that a test can check it fired; it deletes itself after answering.
inline QTimer* AnswerNextModal(std::function<void(QWidget*)> answer, QWidget* skip = nullptr) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, skip] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == skip || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
    return timer;
}

// Types text into a line edit as an input method commits it (works for Chinese too).
inline void TypeText(QLineEdit* edit, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(edit, &event);
}

// Accepts a non-native file dialog with the given text in its file-name line.
inline void AcceptFileDialog(QWidget* modal, const QString& typed) {
    auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(typed);
    static_cast<QDialog*>(modal)->accept();
}

inline void Reject(QWidget* modal) {
    static_cast<QDialog*>(modal)->reject();
}

// What a message box showed.
struct BoxSeen {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString okText;
};

// Records a message box and presses its OK button.
inline void ReadAndCloseBox(QWidget* modal, BoxSeen* seen) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        static_cast<QDialog*>(modal)->reject();
        return;
    }
    seen->seen = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) seen->okText = ok->text();
    box->accept();
}

// Waits until cond() holds or the time is up; returns cond().
inline bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
    return QTest::qWaitFor(cond, ms);
}

}  // namespace apptest

// A test main that builds the program's own application object: an exception escaping a handler
// must reach the same error report as in the program.
#define VELMORA_TEST_MAIN(TestClass)                                     \
    int main(int argc, char** argv) {                                    \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))              \
            qputenv("QT_QPA_PLATFORM", "offscreen");                     \
        velmora::VelmoraApplication app(argc, argv);                     \
        QCoreApplication::setApplicationName(QStringLiteral("Velmora")); \
        TestClass test;                                                  \
        return QTest::qExec(&test, argc, argv);                          \
    }
