#include "Label_URL.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>

namespace {

bool DesktopOpen(const QUrl& target) {
    return QDesktopServices::openUrl(target);
}

TLabel_URL_email::UrlOpener& Opener() {
    static TLabel_URL_email::UrlOpener opener = DesktopOpen;
    return opener;
}

}  // namespace

TLabel_URL_email::TLabel_URL_email(QWidget* owner) : QLabel(owner) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::blue);
    setPalette(colours);

    QFont face = font();
    face.setBold(false);
    face.setItalic(false);
    face.setStrikeOut(false);
    face.setUnderline(true);
    setFont(face);

    // A caption is shown as written, never read as markup.
    setTextFormat(Qt::PlainText);
    setText(tr("Visit our web site"));
    setCursor(Qt::PointingHandCursor);
}

void TLabel_URL_email::Click() {
    if (m_onClick) {
        m_onClick(this);
        return;
    }
    if (m_email_URL.isEmpty()) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf16(NoTargetTitle),
                        QString::fromUtf16(NoTargetText), QMessageBox::Ok, window());
        box.setObjectName("NoTargetBox");
        box.exec();
        return;
    }
    // The target goes to the desktop as one URL, never through a shell, so its text cannot
    // turn into a command; whether anything opened is not our concern.
    (void)Opener()(QUrl(m_email_URL));
}

TLabel_URL_email::UrlOpener TLabel_URL_email::SetUrlOpener(UrlOpener opener) {
    UrlOpener previous = std::move(Opener());
    Opener() = opener ? std::move(opener) : UrlOpener(DesktopOpen);
    return previous;
}

void TLabel_URL_email::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_pressed = true;
    QLabel::mousePressEvent(event);
}

void TLabel_URL_email::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = event->button() == Qt::LeftButton && m_pressed &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click) Click();
}
