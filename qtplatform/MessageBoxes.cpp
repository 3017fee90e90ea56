#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace velmora {
namespace {

void ShowBox(QMessageBox::Icon icon, const QString& text, QWidget* parent) {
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
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(AppTitle), text,
                    QMessageBox::NoButton, parent ? parent : QApplication::activeWindow());
    box.setObjectName("QuestionBox");
    QPushButton* goOn = box.addButton(QStringLiteral("继续"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    goOn->setObjectName("bnGoOn");
    cancel->setObjectName("bnCancel");
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == goOn;
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

void ShowErrorBox(const QString& message, QWidget* parent) {
    ShowBox(QMessageBox::Critical, ErrorBoxText(message), parent);
}

}  // namespace velmora
