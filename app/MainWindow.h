#pragma once
#include <QString>
#include <QWidget>

#include "CopyRun.h"
#include "DiskFileSystem.h"
#include "EngineInterfaces.h"
#include "MainOptions.h"
#include "Throughput.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class FolderDialog;
class OpenFileDialog;
class TaskListView;

// The main window: the task list on top, the three option groups in the middle and the command
// buttons below, all at fixed places on a content widget that scrolls when the window is smaller.
class TfmMain : public QWidget {
    Q_OBJECT

public:
    // settingsPath: the settings file applied at creation and written by "保存设置"; empty means
    // "setting.ini" in the executable's folder.
    explicit TfmMain(const QString& settingsPath = QString(), QWidget* parent = nullptr);
    ~TfmMain() override;

    // The program's one run state, and the clock its runs are timed with.
    velmora::CopyRun& copyRun() { return run_; }
    velmora::Clock& clock() { return clock_; }
    // The option controls as the engine and the settings and progress files see them.
    velmora::OptionControls& options() { return options_; }
    const QString& settingsPath() const { return settingsPath_; }

    // The progress window that runs show, answer their pauses and account their speed.
    void attachProgress(velmora::ProgressView& view, velmora::PauseRoutine& pause,
                        velmora::Throughput& throughput);
    // The files that runs read and write; the disk unless set (tests hold reads up with it).
    void useFileSystem(velmora::FileSystem* files) { files_ = files; }

    // Controls, named as the rest of the program knows them.
    QScrollArea* scrollArea;
    QWidget* content;
    QLabel* Label1;
    QLabel* Label8;
    TaskListView* lvTask;
    QPushButton* bnAddSource;
    QPushButton* bnRemoveSelected;
    QPushButton* bnSelectTarget;
    QPushButton* bnClearTask;
    QGroupBox* GroupBox1;
    QCheckBox* ckRange;
    QLabel* Label2;
    QLineEdit* edStartPos;
    QLabel* label3;
    QLineEdit* edEndPos;
    QCheckBox* ckPartPause;
    QLabel* Label4;
    QLineEdit* edPauseSize;
    QCheckBox* ckAppendent;
    QGroupBox* GroupBox2;
    QCheckBox* ckPauseOnBad;
    QCheckBox* ckRetry;
    QLineEdit* edRetryTimes;
    QCheckBox* ckJiggle;
    QRadioButton* rbFillBad;
    QLabel* Label6;
    QLineEdit* edASC;
    QRadioButton* rbDiscardBad;
    QGroupBox* GroupBox3;
    QLabel* Label7;
    QSlider* tbBufferSize;
    QLabel* lbBufferSize;
    QLabel* Label5;
    QSlider* tbJiggleSize;
    QLabel* lbJiggle;
    QPushButton* bnStart;
    QPushButton* bnSaveSetting;
    QPushButton* bnReadSetting;
    QPushButton* bnAbout;
    QPushButton* bnQuit;
    QMenu* PopupMenu;
    QAction* miAddSource;
    QAction* miModifyTarget;
    OpenFileDialog* OpenDialog;

    // Handlers.
    void FormCreate();
    void bnAddSourceClick();
    void miAddSourceClick();
    void bnRemoveSelectedClick();
    void bnClearTaskClick();
    void bnSelectTargetClick();
    void miModifyTargetClick();
    void bnStartClick();
    void bnSaveSettingClick();
    void bnReadSettingClick();
    void bnAboutClick();
    void bnQuitClick();
    void tbBufferSizeChange();
    void tbJiggleSizeChange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    void createGroup1();
    void createGroup2();
    void createGroup3();
    void setFontsAndColours();
    void arrangeTabOrder();
    void setGlyphs();
    void connectHandlers();

    QString settingsPath_;
    velmora::CopyRun run_;
    velmora::SystemClock clock_;
    MainOptions options_;
    velmora::ProgressView* view_ = nullptr;
    velmora::PauseRoutine* pause_ = nullptr;
    velmora::Throughput* throughput_ = nullptr;
    velmora::FileSystem* files_ = nullptr;
    bool centred_ = false;
};

// The main window, for the whole life of the program.
extern TfmMain* fmMain;
