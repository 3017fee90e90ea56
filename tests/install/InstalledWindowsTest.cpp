// The windows' settings and progress-file dialog where the program stands. installed_copy.sh runs
// this beside the installed programs, as a user who cannot write there, with
// VELMORA_EXPECT=installed; and from the build folder with VELMORA_EXPECT=own-folder.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "AppTest.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;

class TestInstalledWindows : public QObject {
    Q_OBJECT

    bool installed_ = qEnvironmentVariable("VELMORA_EXPECT") == QStringLiteral("installed");
    QString programFolder_ = QCoreApplication::applicationDirPath();
    Program program_;

    // Where the settings must be, worked out here from the environment as a user would.
    QString expectedSettings() const {
        if (!installed_) return programFolder_ + QStringLiteral("/setting.ini");
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (!config.startsWith(QLatin1Char('/')))
            config = QDir::homePath() + QStringLiteral("/.config");
        return config + QStringLiteral("/velmora/setting.ini");
    }
    QString expectedProgressFolder() const {
        return installed_ ? QDir::homePath() : programFolder_;
    }

private slots:
    void initTestCase() {
        QVERIFY2(
            installed_ || qEnvironmentVariable("VELMORA_EXPECT") == QStringLiteral("own-folder"),
            "set VELMORA_EXPECT to installed or own-folder");
        QFile::remove(expectedSettings());
    }
    void cleanup() {
        program_.end();
        if (!installed_) QFile::remove(expectedSettings());
    }

    void settingsAreSavedAndLoadedWhereTheUserCanWriteThem() {
        program_.start(QString());  // the program's own settings file, as start-up uses it
        TfmMain& form = *program_.form;
        QCOMPARE(form.settingsPath(), expectedSettings());
        QVERIFY(!form.ckRange->isChecked());  // nothing saved yet: the form defaults

        form.ckRange->setChecked(true);
        form.edStartPos->setText(QStringLiteral("77"));
        form.tbBufferSize->setValue(3);
        BoxSeen box;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &box); });
        QTest::mouseClick(form.bnSaveSetting, Qt::LeftButton);
        QVERIFY(box.seen);
        QCOMPARE(box.text, QStringLiteral("当前设置已保存为默认设置！"));
        QVERIFY(QFile::exists(expectedSettings()));
        if (installed_) {
            // The folder made on this first save is the user's alone; the program's stays clean.
            struct stat st {};
            QCOMPARE(
                ::stat(QFile::encodeName(QFileInfo(expectedSettings()).path()).constData(), &st),
                0);
            QCOMPARE(st.st_mode & 0777, 0700u);
            QVERIFY(!QFile::exists(programFolder_ + QStringLiteral("/setting.ini")));
        }

        // The next start applies them.
        program_.end();
        program_.start(QString());
        QVERIFY(program_.form->ckRange->isChecked());
        QCOMPARE(program_.form->edStartPos->text(), QStringLiteral("77"));
        QCOMPARE(program_.form->tbBufferSize->value(), 3);
    }

    void progressDialogStartsInAFolderTheUserCanWrite() {
        velmora::test::TempDir dir;
        const QString source = QString::fromStdString(dir.file("card.bin"));
        QVERIFY(velmora::test::WriteFileBytes(source.toStdString(),
                                              velmora::test::PatternBytes(3 * 2048)));
        program_.start(QString());
        TfmMain& form = *program_.form;
        const int row = form.lvTask->appendRow(source);
        form.lvTask->setTargetText(row, QString::fromStdString(dir.file("copy.bin")));
        form.tbBufferSize->setValue(1);  // 2 KiB blocks
        form.ckPartPause->setChecked(true);
        form.edPauseSize->setText(QStringLiteral("1"));

        // At the first pause: open the save dialog, note its folder, cancel it, stop the run.
        QString dialogFolder;
        bool acted = false;
        QTimer op;
        op.setInterval(10);
        connect(&op, &QTimer::timeout, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
                if (auto* d = qobject_cast<QFileDialog*>(modal))
                    dialogFolder = d->directory().absolutePath();
                static_cast<QDialog*>(modal)->reject();
                return;
            }
            if (acted || !fmPauseWindow->awaitingAnswer()) return;
            acted = true;
            QTimer::singleShot(0, this, [&] {
                TfmPauseWindow& w = *program_.progress;
                QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("bnSaveTask")),
                                  Qt::LeftButton);
                QTest::mouseClick(w.findChild<QRadioButton*>(QStringLiteral("rbStopAll")),
                                  Qt::LeftButton);
                QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("bnContinue")),
                                  Qt::LeftButton);
            });
        });
        op.start();
        QTest::mouseClick(form.bnStart, Qt::LeftButton);
        QVERIFY(
            WaitFor([&] { return form.lvTask->statusText(row) == QStringLiteral("用户停止"); }));
        QVERIFY(acted);
        QCOMPARE(dialogFolder, QDir(expectedProgressFolder()).absolutePath());
    }
};

VELMORA_TEST_MAIN(TestInstalledWindows)
#include "InstalledWindowsTest.moc"
