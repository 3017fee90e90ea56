/*
 * Builds the program's modal boxes. Messages and errors meet in ShowBox, which differs between
 * them only by icon and object name, while the question sets up its own box with two buttons and
 * reads back which was clicked. Both paths test quitting() before building a box, so exec() is not
 * entered to wait for a click during shutdown.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "VelmoraApplication.h"

namespace velmora {
namespace {

void ShowBox(QMessageBox::Icon icon, const QString& text, QWidget* parent) {
    // The program is ending with no one to click OK: the text is kept in the session's log.
    if (VelmoraApplication::quitting()) {
        std::fprintf(stderr, "%s: %s\n", AppTitle, text.toLocal8Bit().constData());
        return;
    }
    // activeWindow() may be null as well; the box then has no parent.
    QMessageBox box(icon, QString::fromLatin1(AppTitle), text, QMessageBox::Ok,
                    parent ? parent : QApplication::activeWindow());
    box.setObjectName(icon == QMessageBox::Critical ? "ErrorBox" : "MessageBox");
    box.exec();
}

}  // namespace

void ShowMessage(const QString& text, QWidget* parent) {
    ShowBox(QMessageBox::NoIcon, text, parent);
}

bool AskToGoOn(const QString& text, QWidget* parent) {
    // No one is there to answer: nothing new is started.
    if (VelmoraApplication::quitting()) return false;
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(AppTitle), text,
                    QMessageBox::NoButton, parent ? parent : QApplication::activeWindow());
    box.setObjectName("QuestionBox");
    QPushButton* goOn = box.addButton(QStringLiteral("继续"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    goOn->setObjectName("bnGoOn");
    cancel->setObjectName("bnCancel");
    // Enter, Escape and closing the box all land on cancel, so going on takes a deliberate choice.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == goOn;
}

QString ErrorBoxText(const QString& message) {
    // back() needs a non-empty string, hence the order of the tests. "Disk full" ends in 108,
    // above 46, and gains the dot; "Done." (46) and "Stop!" (33) stay as they are.
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

void ShowErrorBox(const QString& message, QWidget* parent) {
    ShowBox(QMessageBox::Critical, ErrorBoxText(message), parent);
}

void ShowErrorMessage(const QString& text, QWidget* parent) {
    ShowBox(QMessageBox::Critical, text, parent);
}

}  // namespace velmora
