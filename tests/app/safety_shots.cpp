// Screenshots of the boxes that keep a rescue from destroying data, for looking at by eye; run by
// hand under a display with a window manager:
//   tests/app/under_wm.sh build/tests/app/safety_shots /work/shots [DEVICE MOUNTED_FOLDER]
// Writes target_without_map.png (the question before rescuing into a target that holds bytes
// but has no map), map_other_size.png (a map of another source refused, in Chinese),
// summary_not_completed.png (the summary of a run in which rows failed), settings_utf16.png (a
// settings file in UTF-16 refused) and, given a device with a partition mounted at
// MOUNTED_FOLDER, source_in_use.png (the question before rescuing it) and disk_clash.png (a target
// on that partition refused, with the reason).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "MainWindow.h"
#include "Program.h"
#include "Shots.h"
#include "TaskListView.h"
#include "VelmoraApplication.h"

namespace {

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// Answers every modal box or dialog that shows until `until` returns: the first `shots` of them
// are photographed (the whole screen, the window manager's frame included) before `answer`
// closes them.
class Photographer {
public:
    Photographer(QString folder, QStringList shots)
        : folder_(std::move(folder)), shots_(std::move(shots)) {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }

private:
    void look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || busy_) return;
        busy_ = true;
        Wait(600);  // painted, and framed by the window manager
        if (!shots_.isEmpty()) {
            const QString path = folder_ + QLatin1Char('/') + shots_.takeFirst();
            QGuiApplication::primaryScreen()->grabWindow(0).save(path);
            std::printf("%s\n", qPrintable(path));
        }
        // A question is answered with its last button ("取消" where it has one); a box is closed.
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && !box->buttons().isEmpty()) {
            QAbstractButton* last = box->buttons().last();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QStringLiteral("取消")) last = b;
            last->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
        busy_ = false;
    }

    QString folder_;
    QStringList shots_;
    QTimer timer_;
    bool busy_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const QString folder = PrepareShots(argc, argv);
    const QString device = argc > 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString mounted = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const QString work = folder + QStringLiteral("/work");
    QDir().mkpath(work);
    QByteArray source(1 << 20, 'S');
    Write(work + QStringLiteral("/disc.iso"), source);
    Write(work + QStringLiteral("/image.img"), QByteArray(1 << 20, 'T'));

    // UTF-16 with its byte order mark, as a Windows editor saves it.
    QByteArray utf16("\xFF\xFE", 2);
    for (char c : QByteArray("RetryTimes=3\r\nFillByte=65\r\n")) utf16 += QByteArray(1, c) + '\0';
    Write(work + QStringLiteral("/setting.ini"), utf16);
    {
        Photographer photos(folder, {QStringLiteral("settings_utf16.png")});
        velmora::StartProgram(app, work + QStringLiteral("/setting.ini"));
        Wait(2500);
        velmora::EndProgram();
    }

    QFile::remove(work + QStringLiteral("/setting.ini"));
    velmora::StartProgram(app, work + QStringLiteral("/setting.ini"));
    TfmMain& main = *fmMain;
    Wait(800);
    TaskListView* list = main.lvTask;
    const auto start = [&](QStringList shots) {
        Photographer photos(folder, std::move(shots));
        main.bnStart->click();
        Wait(1500);
    };

    list->setTargetText(list->appendRow(work + QStringLiteral("/disc.iso")),
                        work + QStringLiteral("/image.img"));
    main.ckRescue->setChecked(true);
    start({QStringLiteral("target_without_map.png")});

    Write(work + QStringLiteral("/image.img.map"),
          "0x00000000 +\n0x00000000 0x00001000 +\n");  // a map of a 4 KiB source
    start({QStringLiteral("map_other_size.png")});
    QFile::remove(work + QStringLiteral("/image.img.map"));

    main.ckRescue->setChecked(false);
    list->appendRow(work + QStringLiteral("/missing.iso"));
    list->setTargetText(1, work + QLatin1Char('/'));
    list->setTargetText(0, work + QStringLiteral("/copy.img"));
    start({QStringLiteral("summary_not_completed.png")});
    velmora::EndProgram();

    if (!device.isEmpty()) {
        velmora::StartProgram(app, work + QStringLiteral("/setting.ini"));
        TfmMain& disk = *fmMain;
        Wait(800);
        disk.lvTask->setTargetText(disk.lvTask->appendRow(device),
                                   mounted + QStringLiteral("/disk.img"));
        const auto startDisk = [&](QStringList shots) {
            Photographer photos(folder, std::move(shots));
            disk.bnStart->click();
            Wait(1500);
        };
        disk.ckRescue->setChecked(true);
        startDisk({QStringLiteral("source_in_use.png")});
        disk.ckRescue->setChecked(false);
        startDisk({QStringLiteral("disk_clash.png")});
        velmora::EndProgram();
    }
    return 0;
}
