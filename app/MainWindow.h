#pragma once
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "BlockDevices.h"
#include "CopyRun.h"
#include "DamageReport.h"
#include "DiskFileSystem.h"
#include "EngineInterfaces.h"
#include "FsReader.h"
#include "MainOptions.h"
#include "ThreadBridge.h"
#include "TreeRows.h"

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
class QThreadPool;
struct RescueSource;
class FolderDialog;
class OpenFileDialog;
class TaskListView;
namespace velmora {
class FramePlacer;
}
class TfmBlockMap;

// The main window: the task list on top, the three option groups in the middle and the command
// buttons below, all at fixed places on a content widget that scrolls when the window is smaller.
class TfmMain : public QWidget {
    Q_OBJECT

public:
    // settingsPath: the settings file applied at creation and written by "保存设置"; empty means
    // the program's own (see SettingsLocation.h).
    explicit TfmMain(const QString& settingsPath = QString(), QWidget* parent = nullptr);
    ~TfmMain() override;

    // The program's one run state, and the clock its runs are timed with.
    velmora::CopyRun& copyRun() { return run_; }
    velmora::Clock& clock() { return clock_; }
    // The option controls as a run and the settings and progress files see them.
    MainOptions& options() { return options_; }
    const QString& settingsPath() const { return settingsPath_; }
    // What the runs found unreadable, row by row.
    const velmora::DamageReport& damageReport() const { return damage_; }
    // What the runs' folder rows found, tree by tree.
    const TreeRows& treeRows() const { return trees_; }
    // Runs read and write through `files` instead of the disk (tests); nullptr: the disk.
    void setFileSystem(velmora::FileSystem* files) { files_ = files; }
    // "添加设备…" lists the devices these files describe (tests); by default the system's.
    void setDeviceSources(const velmora::BlockDeviceSources& sources) { deviceSources_ = sources; }
    // The reader of the file systems on a rescue's image; nullptr: a rescue row has no files to
    // list or extract. It must outlive this window.
    void setFsReaderFactory(velmora::FsReaderFactory* factory) { fsReaders_ = factory; }
    // Opens a block map window of the report's record that `record` names at each refresh; with
    // `keepClear`, beside that rectangle of the screen.
    TfmBlockMap* openBlockMap(std::function<int()> record, const QRect& keepClear = QRect());
    // Opens the block map window that follows the row being copied, or brings it to the front
    // when it is open already.
    TfmBlockMap* openRunBlockMap(const QRect& keepClear = QRect());
    // Notes a progress file saved or loaded: "读取进度" starts in its folder.
    void noteProgressFile(const QString& path);
    // Ends the program without a click, as a logout or a kill asks: with no run going it closes as
    // its close box would; a run is first stopped as "停止所有文件操作" would stop it (a rescue
    // saving its map), its summary box not shown. Boxes and dialogs that are open are cancelled.
    void quitWithoutAsking();

    // The progress window that runs show and that answers their pauses.
    void attachProgress(velmora::RunWindow& window);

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
    QCheckBox* ckRescue;
    QCheckBox* ckNoScrape;  // a rescue leaves its "/" areas for a later run
    QPushButton* bnStart;
    QPushButton* bnSaveSetting;
    QPushButton* bnReadSetting;
    QPushButton* bnAbout;
    QPushButton* bnQuit;
    QMenu* PopupMenu;
    QAction* miAddSource;
    QAction* miAddDevice;
    QAction* miAddFolder;
    QAction* miModifyTarget;
    QAction* miSaveDamageMap;
    QAction* miBlockMap;
    QAction* miHurtFiles;
    QAction* miExtractFiles;
    OpenFileDialog* OpenDialog;

    // Handlers.
    void FormCreate();
    void bnAddSourceClick();
    void miAddSourceClick();
    void miAddDeviceClick();
    void miAddFolderClick();
    // Files and folders dropped on the task list, each a row unless it is in the list already.
    void lvTaskDrop(const QStringList& paths);
    void bnRemoveSelectedClick();
    void bnClearTaskClick();
    void bnSelectTargetClick();
    void miModifyTargetClick();
    void miSaveDamageMapClick();
    void miBlockMapClick();
    void miHurtFilesClick();
    void miExtractFilesClick();
    void bnStartClick();
    // Returns the summary box's text: the engine's, then how many rows did not complete and
    // what the run could not read.
    QString SummaryText(const std::string& summary) const;
    void bnSaveSettingClick();
    void bnReadSettingClick();
    void bnAboutClick();
    void bnQuitClick();
    void tbBufferSizeChange();
    void tbJiggleSizeChange();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void createGroup1();
    void createGroup2();
    void createGroup3();
    void setFontsAndColours();
    void arrangeTabOrder();
    void setGlyphs();
    void connectHandlers();
    // Asks what to do with each row of a rescue whose target holds bytes without a map, or is a
    // block device; returns false when the operator cancels, and nothing is to start.
    bool askRescueMaps(velmora::FileSystem& files, const velmora::RunOptions& options);
    // The image and map of a rescue row: its last rescue's record, or, for a row not rescued
    // since the program began, the map beside its target while the rescue mode is on. Nothing
    // for any other row.
    std::optional<RescueSource> rescueSourceOf(int row);
    bool hasRescueFiles(int row);
    // Opens the list of a rescue row's hit files.
    void showRescueFiles(int row);
    // Returns why the files of the rescue may not be written under dest, or empty.
    QString extractRefusal(velmora::FileSystem& files, const RescueSource& source, int row,
                           const QString& dest);
    void loadSettings();

    QString settingsPath_;
    velmora::CopyRun run_;
    velmora::SystemClock clock_;
    MainOptions options_;
    velmora::RunWindow* window_ = nullptr;
    velmora::FramePlacer* placer_ = nullptr;
    velmora::DamageReport damage_;
    TreeRows trees_;
    velmora::FileSystem* files_ = nullptr;
    velmora::BlockDeviceSources deviceSources_;
    QString progressFolder_;                  // where "读取进度" starts
    QList<QPointer<TfmBlockMap>> blockMaps_;  // closed with the main window, which owns the report
    QPointer<TfmBlockMap> runBlockMap_;       // the one that follows the row being copied
    bool centred_ = false;
    velmora::FsReaderFactory* fsReaders_ = nullptr;
    QThreadPool* filesPool_;  // reads and extracts a rescue's files, never on the GUI thread
};

// The main window, for the whole life of the program.
extern TfmMain* fmMain;
