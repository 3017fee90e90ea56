#pragma once
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CopyRun.h"
#include "ThreadBridge.h"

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
// run, keeps the main window disabled meanwhile, and answers the engine's pauses. The engine works
// on a thread of its own: what changes with every block is painted from its snapshots.
class TfmPauseWindow : public QWidget, public velmora::RunWindow {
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

    // Refresh period of the snapshot's values: about 30 times a second.
    static constexpr int RefreshMs = 33;
    // A rescue's figures take one more line at the foot of the top area, which grows by this much
    // and moves the decision area down with it.
    static constexpr int RescueLineHeight = 18;

    TfmPauseWindow(velmora::CopyRun& run, QWidget* mainWindow);
    ~TfmPauseWindow() override;

    // Returns the text of the main window's end-position box, stored with a saved progress.
    std::function<std::string()> endPosText;
    // Opens the block map of the run beside the screen rectangle given (the window's frame, as
    // tall as a pause makes it); offered by the 区块图 button and the window's context menu.
    std::function<void(const QRect& keepClear)> openBlockMap;
    // Told the path of each progress file saved.
    std::function<void(const QString&)> progressSaved;

    // ProgressView
    void showProgress() override;
    void hideProgress() override;
    void setFileName(const std::string& path) override;
    void setPosition(int64_t oneBased, bool repaintNow) override;
    void showRetry(int attempt) override;
    void hideRetry() override;
    void setCurrentFileRange(int64_t maximum) override;
    void setCurrentFilePosition(int64_t position) override;
    void setAllFilesRange(int maximum) override;
    void setAllFilesPosition(int position) override;
    // The speed is sampled on the engine's thread, by its clock.
    void setTimerEnabled(bool) override {}
    void setSpeed(long double kibPerSecond) override;
    // Shows text in lbSpeed as it stands.
    void setSpeedText(const std::string& text);
    void sourceNotOpened(const std::string& reason) override;
    void rowNotOpened(const std::string& reason, const velmora::RescueFault& fault) override;
    void subBlockRaised(int64_t asked, int64_t used) override;
    void scrapeAhead(const velmora::ScrapeOutlook& outlook) override;

    // RunWindow. A pause shows its reason and reveals the decision area; an accepted Continue
    // hides the area again and gives the answer.
    void beginAsk(velmora::PauseReason reason,
                  std::function<void(const velmora::PauseAnswer&)> answered) override;
    void follow(std::function<velmora::RunSnapshot()> latest) override;
    void paintLatest() override;
    void answerStop() override;
    // A pause waits for its answer: the decision area is open, and Continue gives it.
    bool awaitingAnswer() const { return static_cast<bool>(answered_); }
    // The answer of the latest pause, once it is given.
    const std::optional<velmora::PauseAnswer>& lastAnswer() const { return lastAnswer_; }

    // Handlers.
    void bnPauseClick();
    void bnBlockMapClick();
    void bnContinueClick();
    void bnQuitClick();
    void bnSelectFileClick();
    void bnSaveTaskClick();

protected:
    void showEvent(QShowEvent* event) override;  // FormShow
    void hideEvent(QHideEvent* event) override;  // FormHide
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void createControls();
    void setGlyphs();
    void setDesignedHeight(int outer);
    void animateHeight(int from, int to);
    // Takes the answer of the pause; hides the decision area and gives the answer after that.
    void finishAsk(const velmora::PauseAnswer& answer);
    void showNotice(const QString& text);
    // Shows, or stops showing, that a press of 暂停(S) waits for the end of the block.
    void showPauseComing(bool coming);
    // Shows the rescue's line with the snapshot's figures, or takes it away outside a rescue.
    void showRescue(const velmora::RunSnapshot& now);
    // Gives the top area its rescue line, or takes it away, moving what lies below.
    void setRescueLine(bool on);
    int rescueExtra() const { return rescueLine_ ? RescueLineHeight : 0; }

    velmora::CopyRun& run_;
    QWidget* mainWindow_;
    velmora::FramePlacer* placer_ = nullptr;
    int64_t currentFileScale_ = 1;                  // pbCurrentFile shows bytes divided by this
    int64_t currentFileRange_ = 0;                  // bytes in the current file's range
    int64_t currentFileDone_ = 0;                   // bytes of it handled so far
    std::function<velmora::RunSnapshot()> latest_;  // of the run followed
    velmora::RunSnapshot painted_;                  // what the window shows of it
    bool inPause_ = false;                          // from a pause's start until its answer
    std::function<void(const velmora::PauseAnswer&)> answered_;  // of the pause waiting
    std::optional<velmora::PauseAnswer> lastAnswer_;
    bool keptPausing_ = false;   // the keep-pausing choice of the last Continue
    bool stopAnswered_ = false;  // every pause of this run answers stop
    bool pauseComing_ = false;   // a press of 暂停(S) waits for its pause
    bool animating_ = false;     // inside a pause's opening or closing animation
    bool rescueLine_ = false;    // the top area shows a rescue's line

    QLabel* lbFileName = nullptr;
    QLabel* lbPos = nullptr;
    QLabel* lbSpeed = nullptr;
    QLabel* lbReason = nullptr;
    QLabel* lbNotice = nullptr;  // what the run found out that no other control shows
    QLabel* lbRescue = nullptr;  // a rescue's pass and bytes by state
    QPushButton* bnContinue = nullptr;
    QPushButton* bnPause = nullptr;
    QPushButton* bnBlockMap = nullptr;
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
    QTimer* Refresh = nullptr;
    QAction* miBlockMap = nullptr;
};

// The one progress window of the program; the start-up sets it.
extern TfmPauseWindow* fmPauseWindow;
