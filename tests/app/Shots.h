#pragma once
// What the screenshot programs share: the program's name, Qt's own texts in Chinese, the windows'
// font, and the folder the pictures go to.
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include "WindowFont.h"

// Prepares the application as the program does; returns the folder named by the first argument
// (else the current one), made when missing.
inline QString PrepareShots(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    static QTranslator qtbase;
    if (qtbase.load(QStringLiteral("qtbase_zh_CN"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtbase);
    QApplication::setFont(velmora::WindowFont());
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    return folder;
}
