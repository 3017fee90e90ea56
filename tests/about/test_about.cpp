/*
 * Runs three Qt Test classes in one process, for the link label, the About box and the compiled-in
 * pictures, and turns their summed failures into the exit code. Clicks on links end in a spy that
 * takes the place of the shared URL opener, so their targets can be compared as data. Calls that
 * block on a modal window are answered by a ModalWatcher timer running inside that window's own
 * event loop, so a watcher has to exist before the blocking call. The application object and the
 * resources must be ready before the first test.
 */
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <QtTest>

#include "AboutSettings.h"
#include "Label_URL.h"
#include "ModalWatcher.h"
#include "Resources.h"
#include "about.h"

namespace {

// Stands in for the desktop while a test runs: records every target instead of starting a
// browser or mail program, and puts the desktop's opener back afterwards.
class OpenerSpy {
public:
    // The installed function holds this, so the spy must stay where it is until its destructor
    // puts the previous opener back. Spies that overlap must end in reverse order, which locals do
    // by themselves.
    OpenerSpy() {
        m_previous = TLabel_URL_email::SetUrlOpener([this](const QUrl& target) {
            opened.append(target);
            return true;
        });
    }
    ~OpenerSpy() { TLabel_URL_email::SetUrlOpener(m_previous); }

    // Targets in click order. A test that clicks several links clears the list between them.
    QList<QUrl> opened;

private:
    TLabel_URL_email::UrlOpener m_previous;
};

// Closes whatever modal window appears, so that a test that wrongly shows one still ends.
void CloseIt(QWidget* modal) {
    modal->close();
}

QString Utf16(const char16_t* text) {
    return QString::fromUtf16(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

class TestLabel_URL : public QObject {
    Q_OBJECT

private slots:
    void looksLikeALink();
    void handlerReplacesTheBuiltInClick();
    void emptyTargetSaysSo();
    void targetGoesToTheDesktopUnchanged_data();
    void targetGoesToTheDesktopUnchanged();
    void onlyALeftClickOnTheLabelCounts_data();
    void onlyALeftClickOnTheLabelCounts();
};

// Checks a label that has been given nothing but a parent, so all of this must come from its
// constructor.
void TestLabel_URL::looksLikeALink() {
    QWidget form;
    TLabel_URL_email link(&form);
    QCOMPARE(link.palette().color(QPalette::WindowText), QColor(Qt::blue));
    QVERIFY(link.font().underline());
    QVERIFY(!link.font().bold() && !link.font().italic() && !link.font().strikeOut());
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!link.text().isEmpty());
    QVERIFY(link.email_URL().isEmpty());
    // An empty handler means that the built-in click is in force.
    QVERIFY(!link.OnClick());
    QCOMPARE(link.focusPolicy(), Qt::NoFocus);

    // The target is kept exactly as written, blanks and letter case included.
    link.setEmail_URL(" HTTPS://Example.ORG/a b ");
    // Read once through the getter and once through the Qt property, which must agree.
    QCOMPARE(link.email_URL(), QString(" HTTPS://Example.ORG/a b "));
    QCOMPARE(link.property("email_URL").toString(), QString(" HTTPS://Example.ORG/a b "));
}

// With a handler set, a click must reach the handler alone: neither the desktop nor a message box
// may see it. Taking the handler away must bring the built-in click back.
void TestLabel_URL::handlerReplacesTheBuiltInClick() {
    OpenerSpy desktop;
    ModalWatcher boxes(CloseIt);
    QWidget form;
    auto* link = new TLabel_URL_email(&form);
    link->setEmail_URL("https://www.example.org/");
    QList<QObject*> senders;
    link->setOnClick([&](QObject* sender) { senders.append(sender); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(link, Qt::LeftButton);
    // Gives the watcher's 10 ms timer a few polls, so that a box opened without blocking would be
    // noticed as well.
    QTest::qWait(50);

    // The handler is passed the clicked label itself as the sender.
    QCOMPARE(senders, QList<QObject*>{link});
    QVERIFY(desktop.opened.isEmpty());
    QVERIFY(boxes.seen().isEmpty());

    // Without the handler the same label opens its target again.
    link->setOnClick(nullptr);
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl("https://www.example.org/")});
    // Still 1: the second click did not reach the removed handler.
    QCOMPARE(senders.size(), 1);
}

// The message box blocks inside the click, so what it shows is copied into locals from the watcher
// while it is open, and compared after it has gone.
void TestLabel_URL::emptyTargetSaysSo() {
    OpenerSpy desktop;
    QString title, text;
    QMessageBox::StandardButtons buttons;
    // Starts as something other than the expected NoIcon, so the later check passes only if the
    // icon was really read from the box.
    QMessageBox::Icon icon = QMessageBox::Information;
    ModalWatcher boxes([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            icon = box->icon();
            // Ends the box's event loop, without which the mouse click below would not return.
            box->button(QMessageBox::Ok)->click();
        } else {
            // Any other modal window is closed unread. The title then stays empty and the
            // comparison fails instead of the test hanging.
            modal->close();
        }
    });
    QWidget form;
    auto* link = new TLabel_URL_email(&form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(link, Qt::LeftButton);  // returns once the box is answered

    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(title, QString("No e-mail nor URL specified in e_mail_URL"));
    QCOMPARE(text, QString("Data Error"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QVERIFY(desktop.opened.isEmpty());
}

// The last two kinds of row carry characters that a round trip through QUrl could change: the &
// between query fields and the %20 in a subject.
void TestLabel_URL::targetGoesToTheDesktopUnchanged_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("web address") << "https://www.example.org/velmora/";
    QTest::newRow("mail address") << "mailto:velmora@example.org";
    QTest::newRow("address with a query") << "https://www.example.org/find?q=disc&lang=zh";
    QTest::newRow("mail with a subject") << "mailto:velmora@example.org?subject=Velmora%201.0";
}

void TestLabel_URL::targetGoesToTheDesktopUnchanged() {
    QFETCH(QString, target);
    OpenerSpy desktop;
    ModalWatcher boxes(CloseIt);
    QWidget form;
    auto* link = new TLabel_URL_email(&form);
    // The caption deliberately differs from the target, which shows that the click uses email_URL
    // and not the visible text.
    link->setText(QString::fromUtf16(u"主页：somewhere else entirely"));
    link->setEmail_URL(target);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(link, Qt::LeftButton);

    QCOMPARE(desktop.opened.size(), 1);
    // The default form of toString() would decode %20 to a blank, and the subject row would then
    // differ from its target though nothing was lost.
    QCOMPARE(desktop.opened.front().toString(QUrl::FullyEncoded), target);
    QVERIFY(boxes.seen().isEmpty());
}

// The gesture numbers are the case labels of the switch in the test below; clicks is how often the
// handler must run.
void TestLabel_URL::onlyALeftClickOnTheLabelCounts_data() {
    QTest::addColumn<int>("gesture");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left click") << 0 << 1;
    QTest::newRow("right click") << 1 << 0;
    QTest::newRow("pressed on the label, released outside") << 2 << 0;
    QTest::newRow("released on the label without a press") << 3 << 0;
}

// Counts handler calls for one gesture per row. The handler is set throughout, so the desktop must
// stay untouched even by the left click that counts.
void TestLabel_URL::onlyALeftClickOnTheLabelCounts() {
    QFETCH(int, gesture);
    QFETCH(int, clicks);
    OpenerSpy desktop;
    ModalWatcher boxes(CloseIt);
    QWidget form;
    form.resize(300, 100);
    auto* link = new TLabel_URL_email(&form);
    link->move(10, 10);
    int count = 0;
    link->setOnClick([&](QObject*) { ++count; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const QPoint inside = link->rect().center();
    // Relative to the label, like every position given to QTest here: 50 pixels past its right
    // edge and 30 below its bottom.
    const QPoint outside(link->width() + 50, link->height() + 30);
    switch (gesture) {
        case 0:
            QTest::mouseClick(link, Qt::LeftButton, {}, inside);
            break;
        case 1:
            QTest::mouseClick(link, Qt::RightButton, {}, inside);
            break;
        case 2:
            // Both events go to the label, as they do when the mouse is dragged off it with the
            // button held, so the label itself has to look at where the release happened.
            QTest::mousePress(link, Qt::LeftButton, {}, inside);
            QTest::mouseRelease(link, Qt::LeftButton, {}, outside);
            break;
        case 3:
            // A release alone must not count, so the position is not enough: the label has to know
            // that the press began on it.
            QTest::mouseRelease(link, Qt::LeftButton, {}, inside);
            break;
    }
    QCOMPARE(count, clicks);
    QVERIFY(desktop.opened.isEmpty());
    QVERIFY(boxes.seen().isEmpty());
}

// ---------------------------------------------------------------------------------------------

class TestfmAbout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void windowAndControls();
    void controlPlaces_data();
    void controlPlaces();
    void linksAreRightAlignedAndOpenTheirOwnTargets();
    void onlyTheButtonTakesTheFocus();
    void closesOn_data();
    void closesOn();
    void eachPressMakesAFreshBoxOverTheMainWindow();

private:
    QWidget* MainWindow();
    // Owns the one main window a test may have. Pointers handed out by MainWindow() are borrowed
    // from it.
    std::unique_ptr<QWidget> m_main;
};

// Qt Test calls this before every test function and every data row, so a main window left from the
// one before is destroyed first.
void TestfmAbout::init() {
    m_main.reset();
}

// Makes and shows a new main window, replacing the earlier one. The pointer is valid until the
// next call or the next init(). The window is larger than the 404 by 228 box that is centred over
// it.
QWidget* TestfmAbout::MainWindow() {
    m_main = std::make_unique<QWidget>();
    m_main->setWindowTitle("Velmora - a Quenthar Product");
    m_main->setGeometry(200, 150, 640, 456);
    m_main->show();
    return m_main.get();
}

// Looks at a box that is never shown, so everything checked here must be in place once the
// constructor returns.
void TestfmAbout::windowAndControls() {
    TfmAbout box;
    QCOMPARE(box.objectName(), QString("fmAbout"));
    QCOMPARE(box.windowTitle(), Utf16(u"关于我们"));
    QCOMPARE(box.size(), QSize(404, 228));
    // Minimum and maximum both equal to the size are what keep the user from resizing the box.
    QCOMPARE(box.minimumSize(), QSize(404, 228));
    QCOMPARE(box.maximumSize(), QSize(404, 228));
    const Qt::WindowFlags flags = box.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));

    QCOMPARE(box.bnOK->text(), Utf16(u"确定"));
    QVERIFY(box.bnOK->font().bold());
    QCOMPARE(box.bnOK->font().pixelSize(), 14);
    QCOMPARE(box.bnOK->palette().color(QPalette::ButtonText), QColor(0x00, 0x80, 0x00));
    QCOMPARE(box.Label1->text(), QString("Velmora"));
    QVERIFY(box.Label1->font().italic());
    QCOMPARE(box.Label1->font().pixelSize(), 32);
    QCOMPARE(box.Label1->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(box.Label5->text(), QString("Version 1.0 Build 196"));
    QCOMPARE(box.Label5->palette().color(QPalette::WindowText), QColor(0x00, 0x00, 0x80));
    for (QLabel* line : {box.Label2, box.Label3, box.Label4}) {
        QVERIFY(!line->text().isEmpty());
        QCOMPARE(line->palette().color(QPalette::WindowText), QColor(0x00, 0x80, 0x00));
        QCOMPARE(line->font().pixelSize(), 12);
    }

    // The pictures are there, in their own sizes.
    QCOMPARE(box.Image2->pixmap().deviceIndependentSize().toSize(), QSize(88, 31));
    // Sizes are taken in device-independent units, so the check holds on a scaled display too: a
    // pixmap of 176 by 62 pixels at ratio 2 still counts as 88 by 31.
    QCOMPARE(box.Image1->pixmap().deviceIndependentSize().toSize(), QSize(88, 31));
    QCOMPARE(box.Image3->pixmap().deviceIndependentSize().toSize(), QSize(64, 64));
}

void TestfmAbout::controlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");  // a width or height of 0: sized to its text
    QTest::newRow("Image2") << "Image2" << QRect(8, 8, 88, 31);
    QTest::newRow("Image1") << "Image1" << QRect(104, 8, 88, 31);
    QTest::newRow("bnOK") << "bnOK" << QRect(304, 8, 89, 33);
    QTest::newRow("Label1") << "Label1" << QRect(16, 48, 0, 0);
    QTest::newRow("Image3") << "Image3" << QRect(24, 88, 64, 64);
    QTest::newRow("Label5") << "Label5" << QRect(264, 88, 126, 12);
    QTest::newRow("Label2") << "Label2" << QRect(264, 176, 0, 0);
    QTest::newRow("Label3") << "Label3" << QRect(8, 208, 0, 0);
    QTest::newRow("Label4") << "Label4" << QRect(341, 208, 0, 0);
}

// Finds each control by its object name, so the names in the rows must match those set in the box.
// Positions are read without showing the box.
void TestfmAbout::controlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    TfmAbout box;
    auto* control = box.findChild<QWidget*>(name);
    // Stops the row when no control has that name, before the pointer is used.
    QVERIFY(control);
    QCOMPARE(control->pos(), place.topLeft());
    if (place.width() > 0) {
        QCOMPARE(control->size(), place.size());
    } else {
        // Text widths depend on the installed fonts, so such a label has only its top left corner
        // fixed and must fit inside the box. Label4 starts at 341 and so has 404 - 341 = 63 pixels
        // to the right edge.
        QCOMPARE(control->size(), control->sizeHint());
        QVERIFY(box.rect().contains(control->geometry()));
    }
}

// Checks place, look and target of each link in the real box, then ties the shown and opened
// addresses to the Debian package's own files.
void TestfmAbout::linksAreRightAlignedAndOpenTheirOwnTargets() {
    using namespace velmora::about;
    OpenerSpy desktop;
    ModalWatcher boxes(CloseIt);
    TfmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    struct Expected {
        TLabel_URL_email* link;
        int top;
        QString caption;
        QString target;
    };
    // In order from top to bottom, 16 pixels apart, which is not the order of the control names.
    // Each caption is a fixed prefix followed by the shown constant.
    const Expected links[] = {
        {box.Label_URL_email1, 128, Utf16(u"主页：") + Utf16(HomeShown), Utf16(HomeTarget)},
        {box.Label_URL_email3, 144, Utf16(u"Quenthar主页：") + Utf16(MakerShown),
         Utf16(MakerTarget)},
        {box.Label_URL_email2, 160, "Email:" + Utf16(MailShown), Utf16(MailTarget)},
    };
    for (const Expected& expected : links) {
        TLabel_URL_email* link = expected.link;
        QCOMPARE(link->text(), expected.caption);
        QCOMPARE(link->y(), expected.top);
        // The right edge is the fixed side, 10 pixels short of the box's 404. A caption 120 pixels
        // wide therefore has to start at 274.
        QCOMPARE(link->x() + link->width(), 394);
        QCOMPARE(link->size(), link->sizeHint());
        QCOMPARE(link->font().pixelSize(), 12);
        QVERIFY(link->font().underline());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!link->OnClick());

        // Emptied for each link, so the count of 1 and the target below belong to this click
        // alone.
        desktop.opened.clear();
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(desktop.opened.size(), 1);
        QCOMPARE(desktop.opened.front().toString(QUrl::FullyEncoded), expected.target);
    }
    // A link click leaves the box open; no box of ours appeared.
    QVERIFY(box.isVisible());
    QVERIFY(boxes.seen().isEmpty());
    // The two pages are files the package installs; the mail goes to the package's maintainer,
    // the one address the project answers at, so the box cannot drift from the package.
    for (const QString& page : {Utf16(HomeTarget), Utf16(MakerTarget)})
        QVERIFY2(QUrl(page).toLocalFile().startsWith("/usr/share/doc/velmora/"), qPrintable(page));
    // The path is joined at compile time from a macro, so this part needs the source tree to be
    // present when the test runs.
    QFile control(VELMORA_SOURCE_DIR "/debian/control");
    QVERIFY(control.open(QIODevice::ReadOnly));
    // MultilineOption lets ^ and $ match at each line of the file, not just at its two ends. The
    // capture is what stands between the angle brackets of the Maintainer line.
    const QString maintainer =
        QRegularExpression("^Maintainer:.*<(.+)>$", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(control.readAll()))
            .captured(1);
    // Without a match the capture is empty; failing here tells that apart from a wrong address.
    QVERIFY(!maintainer.isEmpty());
    QCOMPARE(Utf16(MailTarget), "mailto:" + maintainer);
    QCOMPARE(Utf16(MailShown), maintainer);
}

// Tab must have nowhere to go but the button. The search covers children at every depth, and
// comparing whole lists rules out a second focusable widget as well as a missing one.
void TestfmAbout::onlyTheButtonTakesTheFocus() {
    TfmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.activateWindow();
    QList<QWidget*> focusable;
    for (QWidget* child : box.findChildren<QWidget*>())
        if (child->focusPolicy() != Qt::NoFocus) focusable.append(child);
    QCOMPARE(focusable, QList<QWidget*>{box.bnOK});
    // Activation arrives through the event loop, so the check is repeated for a while instead of
    // being made once. The cast gives both sides the same pointer type, which the comparison
    // needs.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box.bnOK));
}

void TestfmAbout::closesOn_data() {
    QTest::addColumn<int>("key");  // 0: the close box
    QTest::newRow("Enter on the button") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on the button") << int(Qt::Key_Enter);
    QTest::newRow("Space on the button") << int(Qt::Key_Space);
    QTest::newRow("the close box") << 0;
}

// ShowModal blocks, so the key or the close comes from the watcher while the box runs. Results go
// into locals, since the box no longer exists when they are checked.
void TestfmAbout::closesOn() {
    QFETCH(int, key);
    QWidget* main = MainWindow();
    bool focusedOnOk = false;
    ModalWatcher boxes([&](QWidget* modal) {
        auto* box = qobject_cast<TfmAbout*>(modal);
        if (!box) {
            // Closes a window that is not the About box; focusedOnOk then stays false and the test
            // fails.
            modal->close();
            return;
        }
        // This asks for the focus widget within the box, which does not depend on the window being
        // active as QApplication::focusWidget() does.
        focusedOnOk = box->focusWidget() == box->bnOK;
        if (key == 0)
            box->close();
        else
            QTest::keyClick(box->bnOK, Qt::Key(key));
    });

    TfmAbout::ShowModal(main);  // returns only when the box has closed

    QCOMPARE(boxes.seen().size(), 1);
    QVERIFY(boxes.seen().front().isNull());  // destroyed as soon as it closed
    QVERIFY(focusedOnOk);
    QVERIFY(!QApplication::activeModalWidget());
}

// Opens the box twice in a row and notes facts about each one while it is open, then compares them
// after both have closed.
void TestfmAbout::eachPressMakesAFreshBoxOverTheMainWindow() {
    QWidget* main = MainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    // Plain values copied from a living box, because the box itself is destroyed before the checks
    // run.
    struct Seen {
        bool firstGone;
        QWidget* parent;
        bool modal;
        QPoint centre;
        bool focusedOnOk;
    };
    QList<Seen> seen;
    // QPointers, so that an entry turns null by itself when its box is destroyed.
    QList<QPointer<QWidget>> boxesSoFar;
    ModalWatcher watcher([&](QWidget* modal) {
        auto* box = qobject_cast<TfmAbout*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        // Let the box settle on the screen before reading where it stands.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        // Read before this box joins the list: firstGone is false for the first box, as the list
        // is empty, and true for the second only if the first has already been destroyed.
        seen.append({!boxesSoFar.isEmpty() && boxesSoFar.front().isNull(), box->parentWidget(),
                     box->isModal(), box->frameGeometry().center(),
                     box->focusWidget() == box->bnOK});
        boxesSoFar.append(box);
        // Pressing the button ends ShowModal, so everything has to be read before this.
        box->bnOK->click();
    });

    TfmAbout::ShowModal(main);
    // Checked between the two calls: a box that was merely hidden would still be there. The null
    // entry also lets the watcher treat the second box as new, even at the same address.
    QVERIFY(watcher.seen().back().isNull());
    TfmAbout::ShowModal(main);

    QCOMPARE(seen.size(), 2);
    QVERIFY(seen[1].firstGone);  // the second box is a new one, made after the first was destroyed
    for (const Seen& box : seen) {
        QCOMPARE(box.parent, main);
        QVERIFY(box.modal);
        QVERIFY(box.focusedOnOk);
        // Halving odd sizes rounds, so the centres may differ slightly: 1 pixel off in both
        // directions passes, 2 and 1 do not.
        QVERIFY((box.centre - main->frameGeometry().center()).manhattanLength() <= 2);
    }
    // No closed box may pile up as a child of the main window.
    QVERIFY(main->findChildren<TfmAbout*>().isEmpty());
}

// ---------------------------------------------------------------------------------------------

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void picturesLoad_data();
    void picturesLoad();
    void mediaDrawingLetsTheBoxShowThrough();
    void glyphsMakeIcons();
};

void TestResources::picturesLoad_data() {
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QSize>("size");
    // The same names as the glyph sheet in about_shots.cpp draws. The two lists are separate, so a
    // new glyph has to be added to both.
    for (const char* name :
         {"bnAddSource", "bnRemoveSelected", "bnSelectTarget", "bnClearTask", "bnStart",
          "bnSaveSetting", "bnReadSetting", "bnAbout", "bnQuit", "progress_bnContinue",
          "progress_bnPause", "progress_bnQuit", "progress_bnSelectFile", "progress_bnSaveTask"}) {
        QTest::newRow(name) << QString(":/glyphs/%1.svg").arg(name) << QSize(16, 16);
    }
    QTest::newRow("warning") << ":/pictures/warning.svg" << QSize(16, 16);
    QTest::newRow("badge1") << ":/pictures/badge1.svg" << QSize(88, 31);
    QTest::newRow("badge2") << ":/pictures/badge2.svg" << QSize(88, 31);
    QTest::newRow("media") << ":/pictures/media.svg" << QSize(64, 64);
    QTest::newRow("icon") << ":/icons/velmora.svg" << QSize(48, 48);
}

// Loads each picture at its own size. QImageReader is used because it can say why reading failed,
// and that reason goes into the message.
void TestResources::picturesLoad() {
    QFETCH(QString, alias);
    QFETCH(QSize, size);
    QImageReader reader(alias);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(alias + ": " + reader.errorString()));
    QCOMPARE(image.size(), size);
    // Something is drawn: not every pixel is the same.
    bool varied = false;
    // Compares with the top left pixel and stops at the first difference. This catches a picture
    // that loads at the right size but comes out blank.
    for (int y = 0; y < image.height() && !varied; ++y)
        for (int x = 0; x < image.width() && !varied; ++x)
            varied = image.pixel(x, y) != image.pixel(0, 0);
    QVERIFY(varied);
}

// The corners must be fully transparent so that the background shows around the drawing. For a
// picture 64 pixels wide and high the last row and column are 63.
void TestResources::mediaDrawingLetsTheBoxShowThrough() {
    const QImage media = QImage(":/pictures/media.svg").convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!media.isNull());
    for (QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63)})
        QCOMPARE(qAlpha(media.pixel(corner)), 0);
    const QImage warning = QImage(":/pictures/warning.svg").convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(warning.pixel(0, 0)), 0);
}

void TestResources::glyphsMakeIcons() {
    // The buttons take their glyphs through QIcon, which needs the SVG icon engine.
    const QIcon icon(":/glyphs/bnStart.svg");
    QVERIFY(!icon.isNull());
    // An icon made from a file name is not null even if the file cannot be read, so only asking
    // for a pixmap proves that rendering works.
    QCOMPARE(icon.pixmap(16, 16).size(), QSize(16, 16));
    QVERIFY(!icon.pixmap(16, 16).toImage().isNull());
}

// ---------------------------------------------------------------------------------------------

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform when constructed. A
    // value already set wins, so the tests can also be run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    velmora::InitResources();
    // Summed, so that a failure in one class does not keep the next from running. Returning the
    // sum itself could mislead, as Unix keeps only 8 bits of an exit code and 256 would read as 0.
    int failures = 0;
    {
        // Each test object has its own block, so it and any main window it still owns are gone
        // before the next class starts and before the application ends.
        TestLabel_URL test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestfmAbout test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestResources test;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures == 0 ? 0 : 1;
}

#include "test_about.moc"
