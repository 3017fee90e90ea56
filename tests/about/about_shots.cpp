// Writes pictures for a look by eye: the About box as shown (about.png) and a sheet of every
// button glyph and picture, at their own size and enlarged, with sample buttons (glyphs.png).
// Usage: about_shots OUTPUT_FOLDER [MILLISECONDS_TO_STAY_ON_SCREEN]
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "Resources.h"
#include "about.h"

namespace {

// Paints into an off-screen image, glyphs in two columns first and the pictures in one row
// beneath. It needs a running QApplication for its pixmaps and fonts, and the resources registered
// beforehand. Each name is both the file under :/glyphs/ without its .svg and the caption drawn
// beside it.
void DrawGlyphSheet(const QString& file) {
    const QStringList glyphs = {"bnAddSource",
                                "bnRemoveSelected",
                                "bnSelectTarget",
                                "bnClearTask",
                                "bnStart",
                                "bnSaveSetting",
                                "bnReadSetting",
                                "bnAbout",
                                "bnQuit",
                                "progress_bnContinue",
                                "progress_bnPause",
                                "progress_bnQuit",
                                "progress_bnSelectFile",
                                "progress_bnSaveTask"};
    const int rowHeight = 72;
    // Two glyphs share a row, and the + 1 rounds an odd count up. Fourteen glyphs make 7 rows, so
    // 7 * 72 = 504 pixels plus 200 for the pictures give a sheet 704 high.
    QImage sheet(760, rowHeight * ((glyphs.size() + 1) / 2) + 200, QImage::Format_ARGB32);
    sheet.fill(QColor(0xef, 0xef, 0xef));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont face("DejaVu Sans");
    face.setPixelSize(12);
    painter.setFont(face);
    for (int i = 0; i < glyphs.size(); ++i) {
        const int x = (i % 2) * 380 + 10;
        const int y = (i / 2) * rowHeight + 10;
        // One icon is asked for three sizes, so the larger ones are rendered from the SVG instead
        // of stretched from 16 pixels. The offsets 20 and 12 put the two smaller ones around the
        // same middle, y + 28.
        const QIcon icon(QString(":/glyphs/%1.svg").arg(glyphs[i]));
        painter.drawPixmap(x, y + 20, icon.pixmap(16, 16));
        painter.drawPixmap(x + 28, y + 12, icon.pixmap(32, 32));
        painter.drawPixmap(x + 72, y, icon.pixmap(64, 64));
        painter.setPen(Qt::black);
        painter.drawText(x + 150, y + 34, glyphs[i]);
    }
    int y = rowHeight * ((glyphs.size() + 1) / 2) + 20;
    const struct {
        const char* file;
        int scale;
    } pictures[] = {{":/pictures/warning.svg", 1}, {":/pictures/warning.svg", 4},
                    {":/pictures/badge1.svg", 1},  {":/pictures/badge2.svg", 1},
                    {":/pictures/media.svg", 1},   {":/pictures/media.svg", 2},
                    {":/icons/velmora.svg", 1},    {":/icons/velmora.svg", 2}};
    int x = 10;
    for (const auto& picture : pictures) {
        // A picture that fails to load gives a null image: nothing is drawn and x moves on by the
        // 12-pixel gap alone. Otherwise the scaled width counts, so a 16-pixel picture at scale 4
        // takes 64 + 12 = 76.
        QImage image(picture.file);
        image = image.scaled(image.size() * picture.scale, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
        painter.drawImage(x, y, image);
        x += image.width() + 12;
    }
    painter.end();
    sheet.save(file);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velmora::InitResources();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // Text that is not a number also gives 0, which quits at the next turn of the event loop once
    // the pictures are written.
    const int stayMs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;

    DrawGlyphSheet(folder + "/glyphs.png");

    // A stand-in main window with sample buttons, so the box has something to stand over.
    QWidget main;
    main.setWindowTitle("Velmora - a Quenthar Product");
    main.setGeometry(40, 40, 640, 456);
    const struct {
        const char* glyph;
        const char16_t* caption;
        QRect place;
    } buttons[] = {{"bnStart", u"开始拷贝(&C)", {24, 384, 105, 33}},
                   {"bnSaveSetting", u"保存设置", {144, 384, 105, 33}},
                   {"bnReadSetting", u"读取进度", {264, 384, 105, 33}},
                   {"bnAbout", u"关于...", {384, 384, 105, 33}},
                   {"bnQuit", u"退出(&X)", {504, 384, 105, 31}},
                   {"bnAddSource", u"添加源文件", {24, 144, 137, 25}},
                   {"bnRemoveSelected", u"删除所选", {176, 144, 137, 25}},
                   {"bnSelectTarget", u"选择目标", {328, 144, 137, 25}},
                   {"bnClearTask", u"清空任务", {480, 144, 137, 25}}};
    QFont song;
    song.setFamilies({"SimSun", "Noto Serif CJK SC"});
    song.setPixelSize(12);
    main.setFont(song);
    for (const auto& b : buttons) {
        // The main window owns its buttons, and they inherit its font. An & in a caption makes the
        // following letter the Alt shortcut.
        auto* button = new QPushButton(QIcon(QString(":/glyphs/%1.svg").arg(b.glyph)),
                                       QString::fromUtf16(b.caption), &main);
        button->setGeometry(b.place);
    }
    main.show();

    // A child of the sample window, which deletes it when main returns. show() does not block, so
    // the timer below fires from app.exec().
    auto* box = new TfmAbout(&main);
    box->show();
    // The 300 ms give both windows time to be laid out and painted. Capturing by reference works
    // because folder, box and main outlive app.exec(). The stay time starts only after both files
    // are written.
    QTimer::singleShot(300, [&] {
        box->grab().save(folder + "/about.png");
        main.grab().save(folder + "/buttons.png");
        QTimer::singleShot(stayMs, &app, &QApplication::quit);
    });
    return app.exec();
}
