#include "about.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "AboutSettings.h"
#include "Label_URL.h"
#include "Resources.h"
#include "WindowFont.h"

namespace {

const QColor Blue(0x00, 0x00, 0xFF);
const QColor Navy(0x00, 0x00, 0x80);
const QColor Green(0x00, 0x80, 0x00);

// The box's other faces, each with the stand-in used where the original face is not installed.
QFont VerdanaFace(int pixels) {
    QFont face;
    face.setFamilies({"Verdana", "DejaVu Sans", "Noto Sans CJK SC"});
    face.setPixelSize(pixels);
    return face;
}

QFont CourierFace(int pixels) {
    QFont face;
    face.setFamilies({"Courier New", "Noto Sans Mono CJK SC"});
    face.setPixelSize(pixels);
    return face;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::ButtonText, colour);
    widget->setPalette(colours);
}

QLabel* Picture(QWidget* box, const char* name, const QString& file, const QRect& place) {
    auto* picture = new QLabel(box);
    picture->setObjectName(name);
    // Drawn for the screen's pixel density, so that the pictures stay sharp on a dense screen.
    picture->setPixmap(QIcon(file).pixmap(place.size(), qApp->devicePixelRatio()));
    picture->setGeometry(place);
    return picture;
}

QLabel* Text(QWidget* box, const char* name, const QString& text, const QColor& colour) {
    auto* label = new QLabel(text, box);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    SetTextColour(label, colour);
    return label;
}

// A link, right-aligned so that its right edge stays at the same place whatever its caption.
TLabel_URL_email* Link(QWidget* box, const char* name, const QString& caption,
                       const QString& target, int top) {
    constexpr int RightEdge = 394;
    auto* link = new TLabel_URL_email(box);
    link->setObjectName(name);
    QFont face = velmora::WindowFont(12);
    face.setUnderline(true);
    link->setFont(face);
    link->setText(caption);
    link->setEmail_URL(target);
    link->adjustSize();
    link->move(RightEdge - link->width(), top);
    return link;
}

}  // namespace

TfmAbout::TfmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    using namespace velmora::about;
    velmora::InitResources();

    setObjectName("fmAbout");
    setWindowTitle(QString::fromUtf16(u"关于我们"));
    setFixedSize(404, 228);
    setFont(velmora::WindowFont(12));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);

    Image2 = Picture(this, "Image2", ":/pictures/badge1.svg", QRect(8, 8, 88, 31));
    Image1 = Picture(this, "Image1", ":/pictures/badge2.svg", QRect(104, 8, 88, 31));

    bnOK = new QPushButton(QString::fromUtf16(u"确定"), this);
    bnOK->setObjectName("bnOK");
    bnOK->setGeometry(304, 8, 89, 33);
    QFont okFace = CourierFace(14);
    okFace.setBold(true);
    bnOK->setFont(okFace);
    SetTextColour(bnOK, Green);
    bnOK->setAutoDefault(true);
    bnOK->setDefault(true);
    connect(bnOK, &QPushButton::clicked, this, &TfmAbout::bnOKClick);

    Label1 = Text(this, "Label1", "Velmora", Blue);
    QFont nameFace = VerdanaFace(32);
    nameFace.setItalic(true);
    Label1->setFont(nameFace);
    Label1->move(16, 48);
    Label1->adjustSize();

    Image3 = Picture(this, "Image3", ":/pictures/media.svg", QRect(24, 88, 64, 64));

    Label5 = Text(this, "Label5", "Version 1.0 Build 196", Navy);
    Label5->setGeometry(264, 88, 126, 12);

    Label_URL_email1 = Link(this, "Label_URL_email1",
                            QString::fromUtf16(u"主页：") + QString::fromUtf16(HomeShown),
                            QString::fromUtf16(HomeTarget), 128);
    Label_URL_email3 = Link(this, "Label_URL_email3",
                            QString::fromUtf16(u"Quenthar主页：") + QString::fromUtf16(MakerShown),
                            QString::fromUtf16(MakerTarget), 144);
    Label_URL_email2 = Link(this, "Label_URL_email2", "Email:" + QString::fromUtf16(MailShown),
                            QString::fromUtf16(MailTarget), 160);

    Label2 = Text(this, "Label2", QString::fromUtf16(MakerLine1), Green);
    Label2->move(264, 176);
    Label3 = Text(this, "Label3", QString::fromUtf16(MakerLine2), Green);
    Label3->move(8, 208);
    Label4 = Text(this, "Label4", QString::fromUtf16(MakerLine3), Green);
    Label4->move(341, 208);
    for (QLabel* line : {Label2, Label3, Label4}) line->adjustSize();

    // Only the button takes the focus, so Enter and Space always answer it.
    bnOK->setFocus();
}

void TfmAbout::ShowModal(QWidget* mainWindow) {
    // Guarded: should the owner go first, it takes the box with it.
    QPointer<TfmAbout> fmAbout = new TfmAbout(mainWindow);
    fmAbout->exec();
    delete fmAbout.data();
}

void TfmAbout::showEvent(QShowEvent* event) {
    // Centred over the main window, client area over client area. The two frames are alike, so
    // this centres the frames as well, without the guess at the frame size that Qt makes when no
    // window manager has placed a frame yet. Kept on the screen.
    if (QWidget* owner = parentWidget()) {
        QWidget* main = owner->window();
        QRect place(main->mapToGlobal(QPoint(0, 0)) +
                        QPoint((main->width() - width()) / 2, (main->height() - height()) / 2),
                    size());
        if (QScreen* screen = main->screen()) {
            const QRect desk = screen->availableGeometry();
            place.moveLeft(std::clamp(place.left(), desk.left(),
                                      std::max(desk.left(), desk.right() - width())));
            place.moveTop(std::clamp(place.top(), desk.top(),
                                     std::max(desk.top(), desk.bottom() - height())));
        }
        setGeometry(place);
    }
    QDialog::showEvent(event);
}

void TfmAbout::bnOKClick() {
    accept();
}
