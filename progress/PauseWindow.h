#pragma once
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "CopyRun.h"
#include "EngineInterfaces.h"
#include "ProgressMirror.h"
#include "Throughput.h"

class QAction;
class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QLineEdit;
class QTimer;
namespace velmora {
class FramePlacer;
}

// The progress window: file, position, progress bars and speed of a run on top, and below them
// the decision area that a pause reveals by growing the window. It is shown for the length of a
// run, keeps the main window disabled meanwhile, and answers the engine's pauses.
class TfmPauseWindow : public QWidget,
                       public velmora::ProgressView,
                       public velmora::PauseRoutine,
                       public velmora::BesideRunView {
    Q_OBJECT

public:
    // The client area of the running window shows the top area only, that of the paused window
    // the decision area as well. The outer height is these plus whatever frame the window manager
    // draws; with the frame the layout was drawn for they are 136 and 286.
    static constexpr int RunningClientHeight = 110;
    static constexpr int DesignedClientHeight = 260;
    static constexpr int DesignedFrameHeight = 26;
    // Outer heights with the designed frame; the pause animates between them.
    static constexpr int RunningHeight = RunningClientHeight + DesignedFrameHeight;
    static constexpr int PausedHeight = DesignedClientHeight + DesignedFrameHeight;

    TfmPauseWindow(velmora::CopyRun& run, velmora::Clock& clock, QWidget* mainWindow);
    ~TfmPauseWindow() override;

    // The speed and timing accounting over the run, the clock and this window.
    velmora::Throughput& throughput() { return throughput_; }

    // Returns the text of the main window's end-position box, stored with a saved progress.
    std::function<std::string()> endPosText;
    // Opens the block map of the run; offered in the window's context menu.
    std::function<void()> openBlockMap;
    // Told the path of each progress file saved.
    std::function<void(const QString&)> progressSaved;

    // ProgressView
    void showProgress() override;
    void hideProgress() override;
    void setFileName(const std::string& path) override;
    void setPosition(int64_t oneBased, bool repaintNow) override;
    void setReason(const std::string& text) override;
    void showRetry(int attempt) override;
    void hideRetry() override;
    void setCurrentFileRange(int64_t maximum) override;
    void setCurrentFilePosition(int64_t position) override;
    void setAllFilesRange(int maximum) override;
    void setAllFilesPosition(int position) override;
    void setTimerEnabled(bool on) override;
    void setSpeedText(const std::string& text) override;
    std::string replacementSourcePath() override;

    // PauseRoutine: reveals the decision area, waits for an accepted Continue, hides the area.
    void waitForDecision() override;

    // BesideRunView: while set, the speed timer goes to that run, and a progress file saved
    // outside a pause is made from where it stands.
    void setBesideRun(velmora::BesideRun* run) override { besideRun_ = run; }

    // Handlers.
    void bnPauseClick();
    void bnContinueClick();
    void bnQuitClick();
    void bnSelectFileClick();
    void bnSaveTaskClick();
    void TimerTimer();

protected:
    void showEvent(QShowEvent* event) override;  // FormShow
    void hideEvent(QHideEvent* event) override;  // FormHide
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void setGlyphs();
    void setDesignedHeight(int outer);
    void animateHeight(int from, int to);

    velmora::CopyRun& run_;
    QWidget* mainWindow_;
    velmora::FramePlacer* placer_ = nullptr;
    velmora::Throughput throughput_;
    int64_t currentFileScale_ = 1;  // pbCurrentFile shows bytes divided by this
    int64_t currentFileRange_ = 0;  // bytes in the current file's range
    int64_t currentFileDone_ = 0;   // bytes of it handled so far
    velmora::BesideRun* besideRun_ = nullptr;  // a run whose engine works on another thread
    bool inPause_ = false;                     // inside waitForDecision

    QLabel* lbFileName = nullptr;
    QLabel* lbPos = nullptr;
    QLabel* lbSpeed = nullptr;
    QLabel* lbReason = nullptr;
    QPushButton* bnContinue = nullptr;
    QPushButton* bnPause = nullptr;
    QPushButton* bnQuit = nullptr;
    QProgressBar* pbCurrentFile = nullptr;
    QProgressBar* pbAllFiles = nullptr;
    QRadioButton* rbIgnoreFile = nullptr;
    QRadioButton* rbStopAll = nullptr;
    QRadioButton* rbChangePath = nullptr;
    QLineEdit* edSource = nullptr;
    QRadioButton* rbContinue = nullptr;
    QPushButton* bnSelectFile = nullptr;
    QWidget* Panel1 = nullptr;
    QRadioButton* rbAutoPause = nullptr;
    QRadioButton* rbStopPause = nullptr;
    QPushButton* bnSaveTask = nullptr;
    QWidget* pnRetry = nullptr;
    QLabel* imWarn = nullptr;
    QLabel* lbTryTimes = nullptr;
    QFileDialog* odFile = nullptr;
    QFileDialog* SaveDialog = nullptr;
    QTimer* Timer = nullptr;
    QAction* miBlockMap = nullptr;
};

// The one progress window of the program; the start-up sets it.
extern TfmPauseWindow* fmPauseWindow;
