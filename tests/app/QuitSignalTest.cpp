// The windows when the session ends under them: the program, started as its executable starts
// it, runs in a process of its own (this executable again, in its child role), and the test sends
// it SIGTERM, SIGHUP or SIGINT as a logout, a shutdown or a kill does. A rescue's map must then
// hold what was read, the target those bytes, and the process must end by itself.
#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

#include "AppTest.h"
#include "MainWindow.h"
#include "MapFile.h"
#include "PauseWindow.h"
#include "Program.h"
#include "TaskListView.h"
#include "TempDir.h"

using velmora::MapState;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

namespace {

constexpr int64_t Size = 8 << 20;
constexpr int Block64K = 6;  // tbBufferSize position

// What the child is to do once the program is up.
// "rescue", "copy", "pause", "about" or "summary" (a plain copy that ends with its summary box)
const char* const ChildRole = "VELMORA_QUIT_CHILD";

void Say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The child: the program as its main() runs it, with one row and its Start clicked (or the About
// box opened). It says on stdout when it is paused or showing the box, and the row's status as
// the program quits.
int RunChild(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const QString role = qEnvironmentVariable(ChildRole);
    velmora::StartProgram(app, qEnvironmentVariable("VELMORA_QUIT_SETTINGS"));
    TfmMain& form = *fmMain;
    form.lvTask->appendRow(qEnvironmentVariable("VELMORA_QUIT_SOURCE"));
    form.lvTask->setTargetText(0, qEnvironmentVariable("VELMORA_QUIT_TARGET"));
    form.ckRescue->setChecked(role != QStringLiteral("copy") && role != QStringLiteral("summary"));
    form.tbBufferSize->setValue(Block64K);
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [&form] { Say(QStringLiteral("row ") + form.lvTask->statusText(0)); });

    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Paused, the operator has opened the dialog that picks another source path.
        if (role == QStringLiteral("pause") && fmPauseWindow->awaitingAnswer() &&
            !QApplication::activeModalWidget()) {
            Say(QStringLiteral("paused"));
            QTimer::singleShot(0, [] {
                fmPauseWindow->findChild<QPushButton*>(QStringLiteral("bnSelectFile"))->click();
            });
        }
        if (role == QStringLiteral("pause") && QApplication::activeModalWidget()) {
            Say(QStringLiteral("dialog"));
            watch.stop();
        }
        if ((role == QStringLiteral("about") || role == QStringLiteral("summary")) &&
            QApplication::activeModalWidget()) {
            Say(QStringLiteral("box"));
            watch.stop();
        }
    });
    watch.start();
    QTimer::singleShot(0, [&] {
        if (role == QStringLiteral("about")) {
            form.bnAbout->click();
        } else {
            form.bnStart->click();
        }
    });
    if (role == QStringLiteral("pause")) {
        QTimer::singleShot(500, [] {
            if (auto* pause = fmPauseWindow->findChild<QPushButton*>(QStringLiteral("bnPause")))
                pause->click();
        });
    }
    const int code = app.exec();
    velmora::EndProgram();
    return code;
}

// The lines of the fault harness's read log so far.
int ReadsLogged(const QString& log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(file.readAll().count('\n'));
}

}  // namespace

class TestQuitSignals : public QObject {
    Q_OBJECT

    struct Ended {
        QString out;
        bool byItself = false;
        int code = -1;
    };

    // Starts the program in role `role` over src and dst with reads that take readDelayMs, waits
    // until `ready` holds, sends `signal`, and waits a few seconds for the program to end by
    // itself.
    Ended runAndSignal(const QString& role, int signal, const std::function<bool(QProcess&)>& ready,
                       int readDelayMs = 30) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildRole), role);
        env.insert(QStringLiteral("VELMORA_QUIT_SOURCE"), src_);
        env.insert(QStringLiteral("VELMORA_QUIT_TARGET"), dst_);
        env.insert(QStringLiteral("VELMORA_QUIT_SETTINGS"), dir_.filePath("setting.ini"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELMORA_FAULT_LIB));
        env.insert(QStringLiteral("VELMORA_FAULT_FILE"), src_);
        env.insert(QStringLiteral("VELMORA_FAULT_RANGES"), QString());
        env.insert(QStringLiteral("VELMORA_FAULT_DELAY_US"), QString::number(readDelayMs * 1000));
        env.insert(QStringLiteral("VELMORA_FAULT_LOG"), log_);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        Ended ended;
        if (!child.waitForStarted(10000)) return ended;
        const bool wasReady = QTest::qWaitFor([&] { return ready(child); }, 30000);
        if (wasReady) ::kill(static_cast<pid_t>(child.processId()), signal);
        ended.byItself = wasReady && child.waitForFinished(8000);
        if (!ended.byItself) {
            child.kill();
            child.waitForFinished(5000);
        }
        ended.code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        ended.out = QString::fromUtf8(child.readAllStandardOutput());
        return ended;
    }
    bool readsAtLeast(int n) const { return ReadsLogged(log_) >= n; }

    // The map beside the target holds part of the source as read, and the target those bytes.
    void expectPartOfTheSourceRescued() {
        const velmora::MapFile map =
            velmora::ParseMapFile(ReadFileBytes(dst_.toStdString() + ".map"));
        QCOMPARE(map.map.size(), Size);
        const int64_t read = map.map.count(MapState::Finished, 0, Size);
        QVERIFY2(read >= 8 * 65536, qPrintable(QString::number(read)));
        QVERIFY2(read < Size, "stopped before the end");
        const std::string source = ReadFileBytes(src_.toStdString());
        const std::string target = ReadFileBytes(dst_.toStdString());
        for (const velmora::ByteRange& r : map.map.areas(MapState::Finished, 0, Size))
            QVERIFY2(target.compare(r.pos, r.size, source, r.pos, r.size) == 0,
                     qPrintable(QString::number(r.pos)));
    }

    QTemporaryDir dir_;
    QString src_, dst_, log_;

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        src_ = dir_.filePath(QStringLiteral("disk.img"));
        dst_ = dir_.filePath(QStringLiteral("disk.copy"));
        log_ = dir_.filePath(QStringLiteral("reads.log"));
        QVERIFY(WriteFileBytes(src_.toStdString(), PatternBytes(Size, 41)));
        QFile::remove(dst_);
        QFile::remove(dst_ + QStringLiteral(".map"));
        QFile::remove(log_);
    }

    void rescueStopsAndSavesItsMap_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void rescueStopsAndSavesItsMap() {
        QFETCH(int, signal);
        const Ended ended = runAndSignal(QStringLiteral("rescue"), signal,
                                         [&](QProcess&) { return readsAtLeast(10); });
        QVERIFY2(ended.byItself, qPrintable(ended.out));
        QCOMPARE(ended.code, 0);
        QCOMPARE(ended.out, QStringLiteral("row 用户停止\n"));
        expectPartOfTheSourceRescued();
    }

    // Paused at the decision area, with a dialog open over it: the dialog is cancelled and the
    // wait answered as 停止所有文件操作.
    void pausedRescueIsAnsweredAsStop() {
        QString said;
        const Ended ended = runAndSignal(QStringLiteral("pause"), SIGTERM, [&](QProcess& child) {
            said += QString::fromUtf8(child.readAllStandardOutput());
            return said.contains(QStringLiteral("dialog\n"));
        });
        QVERIFY2(ended.byItself, qPrintable(said + ended.out));
        QCOMPARE(said + ended.out, QStringLiteral("paused\ndialog\nrow 用户停止\n"));
        expectPartOfTheSourceRescued();
    }

    // A plain copy stops after the block in progress: the target holds the source's first blocks.
    void plainCopyStops() {
        const Ended ended = runAndSignal(QStringLiteral("copy"), SIGTERM,
                                         [&](QProcess&) { return readsAtLeast(10); });
        QVERIFY2(ended.byItself, qPrintable(ended.out));
        QCOMPARE(ended.out, QStringLiteral("row 用户停止\n"));
        const std::string target = ReadFileBytes(dst_.toStdString());
        QVERIFY(target.size() >= 10 * 65536 && target.size() < size_t(Size));
        QVERIFY(target.size() % 65536 == 0);
        QVERIFY(ReadFileBytes(src_.toStdString()).compare(0, target.size(), target) == 0);
    }

    // With no run going the program closes as its close box would, also with a box open; the
    // summary box that ends a run does not keep it either.
    void programClosesWithItsBoxOpen_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("row");
        QTest::newRow("About box") << QStringLiteral("about") << QString();
        QTest::newRow("summary box") << QStringLiteral("summary") << QStringLiteral("完成");
    }
    void programClosesWithItsBoxOpen() {
        QFETCH(QString, role);
        QFETCH(QString, row);
        QString said;
        const Ended ended = runAndSignal(
            role, SIGTERM,
            [&](QProcess& child) {
                said += QString::fromUtf8(child.readAllStandardOutput());
                return said.contains(QStringLiteral("box\n"));
            },
            0);
        QVERIFY2(ended.byItself, qPrintable(said + ended.out));
        QCOMPARE(ended.code, 0);
        QCOMPARE(said + ended.out, QStringLiteral("box\nrow ") + row + QLatin1Char('\n'));
        if (row.isEmpty()) {
            QVERIFY(!QFile::exists(dst_));
        } else {
            QVERIFY(ReadFileBytes(dst_.toStdString()) == ReadFileBytes(src_.toStdString()));
        }
    }
};

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty(ChildRole)) return RunChild(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    velmora::VelmoraApplication app(argc, argv);
    TestQuitSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "QuitSignalTest.moc"
