#include "Program.h"

#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

#include "FsReaderLoader.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PauseWindow.h"
#include "Resources.h"
#include "WindowFont.h"

namespace velmora {

void StartProgram(VelmoraApplication& app, const QString& settingsPath) {
    // The name, not the display name: Qt would append a display name to every window title.
    QCoreApplication::setApplicationName(QString::fromLatin1(AppTitle));
    // Docks and task bars group the windows with their menu entry: under Wayland by this name,
    // under X11 by the window class, which is the application name above (StartupWMClass).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quenthar.velmora"));
    InitResources();
    const QString icon = QStringLiteral(":/icons/velmora.svg");
    if (QFile::exists(icon)) QApplication::setWindowIcon(QIcon(icon));

    // The buttons of Qt's own dialogs and boxes ("确定", "取消") speak the program's language.
    auto* qtbase = new QTranslator(&app);
    if (qtbase->load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qtbase);
    }

    // A serif with the Simplified Chinese forms of the shared characters, also under LANG=C.
    QApplication::setFont(WindowFont());

    fmMain = new TfmMain(settingsPath);
    // For the whole program: the main window, which uses it, is deleted before it.
    static FsReaderLoader fsReaders;
    // A rescue goes on in order without it; the files' windows say it where they say why.
    fsReaders.onLoadFailure(
        [](const std::string& line) { std::fprintf(stderr, "velmora: %s\n", line.c_str()); });
    fmMain->setFsReaderFactory(&fsReaders);
    fmPauseWindow = new TfmPauseWindow(fmMain->copyRun(), fmMain);
    fmPauseWindow->endPosText = [] { return fmMain->options().values().endPos; };
    fmPauseWindow->openBlockMap = [](const QRect& keepClear) {
        fmMain->openRunBlockMap(keepClear);
    };
    fmPauseWindow->progressSaved = [](const QString& path) { fmMain->noteProgressFile(path); };
    fmMain->attachProgress(*fmPauseWindow);
    // A session that ends takes the program with it; a rescue's map must be saved on the way.
    app.catchQuitSignals([] {
        if (fmMain) fmMain->quitWithoutAsking();
    });

    fmMain->show();
}

void EndProgram() {
    delete fmPauseWindow;
    fmPauseWindow = nullptr;
    delete fmMain;
}

}  // namespace velmora
