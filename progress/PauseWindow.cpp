#include "PauseWindow.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <QtMath>
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "BlankRunLabel.h"
#include "FileDialogs.h"
#include "FileStore.h"
#include "FileStream.h"
#include "FramePlacer.h"
#include "MessageBoxes.h"
#include "Paths.h"
#include "ProgramFolder.h"
#include "ProgressFile.h"
#include "RescueTexts.h"
#include "RunTexts.h"
#include "SettingsLocation.h"
#include "SizeText.h"
#include "TextConv.h"
#include "WindowFont.h"
#ifdef VELMORA_HAS_RESOURCES
#include "Resources.h"
#endif

TfmPauseWindow* fmPauseWindow = nullptr;

namespace {

QString Size(int64_t bytes) {
    return velmora::ToQt(velmora::SizeText(bytes));
}

// Returns a rescue's pass as the window names it.
QString PassText(velmora::RescuePhase phase, int pass) {
    using velmora::RescuePhase;
    switch (phase) {
        case RescuePhase::Copy:
            return QStringLiteral("复制");
        case RescuePhase::CopyBackward:
            return QStringLiteral("反向复制");
        case RescuePhase::Trim:
            return QStringLiteral("修整");
        case RescuePhase::Scrape:
            return QStringLiteral("刮削");
        case RescuePhase::Retry:
            return QStringLiteral("重试 %1").arg(pass);
        case RescuePhase::Fill:
        case RescuePhase::Done:
            break;
    }
    return QStringLiteral("填充");
}

// Returns the reason of a pause as lbReason shows it.
QString PauseReasonText(velmora::PauseReason reason) {
    switch (reason) {
        case velmora::PauseReason::User:
            return QStringLiteral("用户暂停");
        case velmora::PauseReason::Segment:
            return QStringLiteral("分段暂停");
        case velmora::PauseReason::BadArea:
            break;
    }
    return QStringLiteral("遇到坏区暂停");
}

const QColor Navy(0, 0, 128);
const QColor Green(0, 128, 0);

// Where lbReason stands in the decision area, and where it tells of a coming pause: between the
// progress bars and the speed, where the running window shows it.
const QRect ReasonPlace(16, 128, 156, 12);
const QRect ComingReasonPlace(136, 64, 156, 12);
const QRect BlockMapButtonPlace(300, 62, 56, 17);
// Below everything else of the running window, the whole width: the figures of a rescue of many
// gibibytes need about 420 pixels.
const QRect RescueLinePlace(8, 111, 513, 12);

void SetTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(role, colour);
    w->setPalette(pal);
}

void SetBold(QWidget* w, bool bold) {
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
}

// Places a control at its designed rectangle. Text controls whose font is taller than the designed
// height (the CJK fallback fonts have tall line boxes) grow around the same centre line instead of
// clipping their descenders.
void Place(QWidget* w, int x, int y, int width, int height) {
    int h = height;
    if (qobject_cast<QLabel*>(w) || qobject_cast<QRadioButton*>(w))
        h = std::max(height, w->sizeHint().height());
    // A left-aligned caption that the stand-in font makes wider than designed is not cut off.
    if (auto* label = qobject_cast<QLabel*>(w); label && !(label->alignment() & Qt::AlignRight))
        width = std::max(width, label->sizeHint().width());
    if (qobject_cast<QRadioButton*>(w)) width = std::max(width, w->sizeHint().width());
    w->setGeometry(x, y + (height - h) / 2, width, h);
}

// Returns how far the caption of `choice` reaches past the left edge of `next`, the control
// designed to stand right of it; 0 when it ends before.
int CaptionOverlap(const QWidget* choice, const QWidget* next) {
    return std::max(0, choice->x() + choice->sizeHint().width() - next->x());
}

// A label that sizes itself to its text, keeping its designed left edge and centre line.
void AutoSize(QLabel* label, int designedTop, int designedHeight) {
    label->adjustSize();
    const int h = label->height();
    label->move(label->x(), designedTop + (designedHeight - h) / 2);
}

template <typename Label = QLabel>
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new Label(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const QString& text) {
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(QString::fromLatin1(name));
    return radio;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

QProgressBar* MakeBar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace

TfmPauseWindow::TfmPauseWindow(velmora::CopyRun& run, QWidget* mainWindow)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      run_(run),
      mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("fmPauseWindow"));
    setWindowTitle(QStringLiteral("Velmora - 任务进行中"));
    // The window is shown and hidden by runs; it never decides by itself that the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(velmora::WindowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    // Navy where a control works; a disabled one (退出程序 while copying) keeps the greyed text.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            pal.setColor(group, role, Navy);
    }
    setPalette(pal);
    setAutoFillBackground(true);
    setFixedSize(533, DesignedClientHeight);
    createControls();
    setGlyphs();
    // The frame, not the client area, goes to 10 right of and 168 below the main window's frame.
    placer_ = new velmora::FramePlacer(
        this, [this](QSize) { return mainWindow_ ? mainWindow_->pos() + QPoint(10, 168) : pos(); });
}

TfmPauseWindow::~TfmPauseWindow() = default;

void TfmPauseWindow::createControls() {
    // Creation order is stacking order: a later control lies above an earlier one.
    lbFileName = MakeLabel(this, "lbFileName", QStringLiteral("lbFileName"));
    SetTextColour(lbFileName, QPalette::WindowText, Green);
    SetBold(lbFileName, true);
    lbFileName->move(8, 8);
    AutoSize(lbFileName, 8, 12);

    Place(MakeLabel(this, "Label9", QStringLiteral("当前文件进度")), 8, 24, 72, 12);
    Place(MakeLabel(this, "Label10", QStringLiteral("所有文件进度")), 8, 48, 72, 12);
    auto* label3 = MakeLabel(this, "Label3", QStringLiteral("当前位置："));
    SetBold(label3, true);
    Place(label3, 368, 8, 65, 12);

    lbPos = MakeLabel(this, "lbPos", QStringLiteral("0"));
    SetBold(lbPos, true);
    lbPos->move(432, 8);
    AutoSize(lbPos, 8, 12);

    auto* label2 = MakeLabel(this, "Label2", QStringLiteral("你要选择什么操作？"));
    SetBold(label2, true);
    Place(label2, 8, 144, 117, 12);

    auto* label4 =
        MakeLabel<BlankRunLabel>(this, "Label4", QStringLiteral("速度：             KB/s"));
    Place(label4, 136, 80, 138, 12);

    lbSpeed = MakeLabel(this, "lbSpeed", QStringLiteral("0"));
    lbSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Place(lbSpeed, 168, 80, 78, 13);

    auto* label5 = MakeLabel(this, "Label5", QStringLiteral("本次操作因下列原因暂停"));
    SetBold(label5, true);
    Place(label5, 8, 112, 143, 12);

    lbReason = MakeLabel(this, "lbReason", QString());
    SetTextColour(lbReason, QPalette::WindowText, Green);
    Place(lbReason, ReasonPlace.x(), ReasonPlace.y(), ReasonPlace.width(), ReasonPlace.height());

    // Below the speed and the retry panel's text; a text too long for it ends in "…", and the
    // whole of it is the tool tip.
    lbNotice = MakeLabel(this, "lbNotice", QString());
    SetTextColour(lbNotice, QPalette::WindowText, Green);
    lbNotice->setGeometry(136, 95, 272, 14);

    lbRescue = MakeLabel(this, "lbRescue", QString());
    Place(lbRescue, RescueLinePlace.x(), RescueLinePlace.y(), RescueLinePlace.width(),
          RescueLinePlace.height());
    lbRescue->hide();

    bnContinue = MakeButton(this, "bnContinue", QStringLiteral("继续"));
    bnContinue->setGeometry(16, 70, 105, 33);
    connect(bnContinue, &QPushButton::clicked, this, &TfmPauseWindow::bnContinueClick);

    bnPause = MakeButton(this, "bnPause", QStringLiteral("暂停(&S)"));
    bnPause->setGeometry(16, 70, 105, 33);
    connect(bnPause, &QPushButton::clicked, this, &TfmPauseWindow::bnPauseClick);

    bnQuit = MakeButton(this, "bnQuit", QStringLiteral("退出程序(&X)"));
    bnQuit->setGeometry(416, 70, 107, 33);
    bnQuit->setEnabled(false);
    connect(bnQuit, &QPushButton::clicked, this, &TfmPauseWindow::bnQuitClick);

    pbCurrentFile = MakeBar(this, "pbCurrentFile");
    pbCurrentFile->setGeometry(80, 23, 441, 15);
    pbAllFiles = MakeBar(this, "pbAllFiles");
    pbAllFiles->setGeometry(80, 47, 441, 15);

    // The four choices form one group; the auto-pause pair in Panel1 forms another.
    rbIgnoreFile = MakeRadio(this, "rbIgnoreFile", QStringLiteral("略过当前文件操作"));
    Place(rbIgnoreFile, 16, 232, 129, 17);
    rbStopAll = MakeRadio(this, "rbStopAll", QStringLiteral("停止所有文件操作"));
    Place(rbStopAll, 192, 232, 121, 17);
    rbChangePath = MakeRadio(this, "rbChangePath", QStringLiteral("更换当前文件路径并继续"));
    Place(rbChangePath, 16, 208, 153, 17);

    edSource = new QLineEdit(this);
    edSource->setObjectName(QStringLiteral("edSource"));
    SetTextColour(edSource, QPalette::Text, Green);
    edSource->setGeometry(192, 208, 329, 20);

    rbContinue = MakeRadio(this, "rbContinue", QStringLiteral("按照当前设置继续拷贝"));
    rbContinue->setChecked(true);
    Place(rbContinue, 16, 184, 145, 16);

    bnSelectFile = MakeButton(this, "bnSelectFile", QString());
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(12);
    bnSelectFile->setFont(arial);
    bnSelectFile->setGeometry(168, 208, 25, 20);
    // The folder button follows the caption of its choice, and the path box gives up the width
    // that the caption took beyond its design.
    if (const int wider = CaptionOverlap(rbChangePath, bnSelectFile); wider > 0) {
        bnSelectFile->move(bnSelectFile->x() + wider, bnSelectFile->y());
        edSource->setGeometry(edSource->x() + wider, edSource->y(), edSource->width() - wider,
                              edSource->height());
    }
    connect(bnSelectFile, &QPushButton::clicked, this, &TfmPauseWindow::bnSelectFileClick);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(16, 160, 209, 17);
    rbAutoPause = MakeRadio(Panel1, "rbAutoPause", QStringLiteral("继续自动暂停"));
    rbAutoPause->setChecked(true);
    Place(rbAutoPause, 0, 0, 95, 17);
    rbStopPause = MakeRadio(Panel1, "rbStopPause", QStringLiteral("不再自动暂停"));
    Place(rbStopPause, 96, 0, 97, 17);
    rbStopPause->move(rbStopPause->x() + CaptionOverlap(rbAutoPause, rbStopPause),
                      rbStopPause->y());

    // Explicit groups: Qt's automatic grouping by parent also reaches into Panel1 and would let a
    // click on a checked choice uncheck it.
    auto* decisionGroup = new QButtonGroup(this);
    decisionGroup->setObjectName(QStringLiteral("decisionGroup"));
    for (QRadioButton* rb : {rbContinue, rbChangePath, rbIgnoreFile, rbStopAll})
        decisionGroup->addButton(rb);
    auto* autoPauseGroup = new QButtonGroup(this);
    autoPauseGroup->setObjectName(QStringLiteral("autoPauseGroup"));
    for (QRadioButton* rb : {rbAutoPause, rbStopPause}) autoPauseGroup->addButton(rb);

    bnSaveTask = MakeButton(this, "bnSaveTask", QStringLiteral("保存当前文件进度"));
    bnSaveTask->setGeometry(280, 152, 129, 33);
    connect(bnSaveTask, &QPushButton::clicked, this, &TfmPauseWindow::bnSaveTaskClick);

    pnRetry = new QWidget(this);
    pnRetry->setObjectName(QStringLiteral("pnRetry"));
    pnRetry->setGeometry(288, 74, 121, 25);
    imWarn = MakeLabel(pnRetry, "imWarn", QString());
    imWarn->setGeometry(8, 6, 16, 16);
    auto* label1 = MakeLabel<BlankRunLabel>(pnRetry, "label1", QStringLiteral("第    次尝试"));
    Place(label1, 32, 8, 72, 12);
    lbTryTimes = MakeLabel(pnRetry, "lbTryTimes", QString());
    lbTryTimes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Place(lbTryTimes, 48, 8, 17, 12);
    pnRetry->hide();

    // Not a control of the designed window: the block map opens from here during a run. It lies
    // above the retry panel's empty top strip.
    bnBlockMap = MakeButton(this, "bnBlockMap", QStringLiteral("区块图"));
    bnBlockMap->setGeometry(BlockMapButtonPlace);
    bnBlockMap->setToolTip(QStringLiteral("在旁边打开区块图，显示当前位置与微调定位进度"));
    bnBlockMap->raise();
    connect(bnBlockMap, &QPushButton::clicked, this, &TfmPauseWindow::bnBlockMapClick);

    // Keyboard order.
    QWidget* const order[] = {bnContinue, bnPause,      rbAutoPause,  rbStopPause,
                              bnSaveTask, rbContinue,   rbChangePath, bnSelectFile,
                              edSource,   rbIgnoreFile, rbStopAll,    bnQuit};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    odFile = new QFileDialog(this);
    odFile->setObjectName(QStringLiteral("odFile"));
    odFile->setAcceptMode(QFileDialog::AcceptOpen);
    odFile->setFileMode(QFileDialog::ExistingFile);
    velmora::PrepareFileDialog(odFile);
    velmora::ShowAllFiles(odFile);

    SaveDialog = new QFileDialog(this);
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    velmora::PrepareFileDialog(SaveDialog);
    SaveDialog->setNameFilter(QStringLiteral("进度文件 (*.scd)"));
    SaveDialog->setDefaultSuffix(QString());  // a name typed without ".scd" is used as typed

    Refresh = new QTimer(this);
    Refresh->setObjectName(QStringLiteral("Refresh"));
    Refresh->setInterval(RefreshMs);
    connect(Refresh, &QTimer::timeout, this, &TfmPauseWindow::paintLatest);

    miBlockMap = new QAction(QStringLiteral("区块图"), this);
    miBlockMap->setObjectName(QStringLiteral("miBlockMap"));
    connect(miBlockMap, &QAction::triggered, this, &TfmPauseWindow::bnBlockMapClick);
    addAction(miBlockMap);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TfmPauseWindow::setGlyphs() {
#ifdef VELMORA_HAS_RESOURCES
    velmora::InitResources();
#endif
    // A picture that is missing from the resources leaves its button with its caption only.
    const auto glyph = [](const char* name) {
        return QIcon(QStringLiteral(":/glyphs/") + QLatin1String(name));
    };
    bnContinue->setIcon(glyph("progress_bnContinue.svg"));
    bnPause->setIcon(glyph("progress_bnPause.svg"));
    bnQuit->setIcon(glyph("progress_bnQuit.svg"));
    bnSelectFile->setIcon(glyph("progress_bnSelectFile.svg"));
    bnSaveTask->setIcon(glyph("progress_bnSaveTask.svg"));
    imWarn->setPixmap(QIcon(QStringLiteral(":/pictures/warning.svg")).pixmap(16, 16));
}

// ---- The window's own events ----

void TfmPauseWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || !mainWindow_) return;
    mainWindow_->setEnabled(false);
    placer_->place();
    // Keeps the window above the main window it stands in front of.
    if (QWindow* own = windowHandle(); own && mainWindow_->windowHandle())
        own->setTransientParent(mainWindow_->windowHandle());
}

void TfmPauseWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !mainWindow_) return;
    mainWindow_->setEnabled(true);
}

bool TfmPauseWindow::event(QEvent* event) {
    // A box or dialog that a handler opens during an animation (a replacement of another size)
    // must not leave the window unpainted behind it.
    if (event->type() == QEvent::WindowBlocked && animating_) setUpdatesEnabled(true);
    return QWidget::event(event);
}

void TfmPauseWindow::closeEvent(QCloseEvent* event) {
    // The title bar offers no close; a window manager's close key must not end a run either.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// ---- Handlers ----

void TfmPauseWindow::bnPauseClick() {
    run_.PauseRequested = true;
    // The pause waits for the end of the block, which in a sub-block pass over a bad area can be
    // minutes away: the press is answered now.
    showPauseComing(true);
}

void TfmPauseWindow::showPauseComing(bool coming) {
    pauseComing_ = coming;
    bnPause->setEnabled(!coming);
    const QRect place = coming ? ComingReasonPlace : ReasonPlace.translated(0, rescueExtra());
    if (coming) lbReason->setText(QStringLiteral("将在本块结束后暂停"));
    Place(lbReason, place.x(), place.y(), place.width(), place.height());
}

void TfmPauseWindow::bnBlockMapClick() {
    if (!openBlockMap) return;
    // The map keeps clear of the window as a pause grows it.
    QRect frame = frameGeometry();
    frame.setHeight(frame.height() + std::max(0, DesignedClientHeight + rescueExtra() - height()));
    openBlockMap(frame);
}

void TfmPauseWindow::bnContinueClick() {
    // Pressed during the opening animation, it answers nothing: the wait has not begun.
    if (!answered_) return;
    velmora::PauseAnswer answer;
    keptPausing_ = answer.keepPausing = rbAutoPause->isChecked();
    if (rbChangePath->isChecked()) {
        int64_t size = 0;
        {
            // Opened without sharing, as a source is: the run's own source and target fail here,
            // and the error goes to the error report with the window still paused.
            velmora::FileStream replacement(velmora::FromQt(edSource->text()),
                                            velmora::OpenMode::Read);
            size = replacement.size();
        }
        if (size != run_.SourceSize) {
            velmora::ShowMessage(QStringLiteral("所选文件大小必须与源文件大小一致！"), this);
            return;
        }
        answer.choice = velmora::PauseAnswer::Choice::ChangePath;
        answer.path = velmora::FromQt(edSource->text());
    }
    if (rbIgnoreFile->isChecked()) answer.choice = velmora::PauseAnswer::Choice::SkipFile;
    if (rbStopAll->isChecked()) answer.choice = velmora::PauseAnswer::Choice::StopAll;
    finishAsk(answer);
}

void TfmPauseWindow::answerStop() {
    stopAnswered_ = true;
    // During the opening animation the wait has not begun: it is answered as it begins.
    if (!answered_) return;
    rbStopAll->setChecked(true);
    finishAsk({.choice = velmora::PauseAnswer::Choice::StopAll, .keepPausing = keptPausing_});
}

void TfmPauseWindow::bnQuitClick() {
    std::exit(0);
}

void TfmPauseWindow::bnSelectFileClick() {
    if (odFile->exec() != QDialog::Accepted) return;
    const QStringList chosen = odFile->selectedFiles();
    if (!chosen.isEmpty()) edSource->setText(chosen.first());
}

void TfmPauseWindow::bnSaveTaskClick() {
    // A rescue goes on from its map, which was saved beside the target when the pause began; a
    // progress file would resume it as a plain copy.
    if (const velmora::RunSnapshot now = latest_ ? latest_() : velmora::RunSnapshot{}; now.rescue) {
        velmora::ShowMessage(QStringLiteral("抢救进度已保存在坏区图中：") +
                                 velmora::ToQt(velmora::MapPathOf(now.target, now.map)),
                             this);
        return;
    }
    // Outside a pause the engine's thread owns the run state; where it stood after its last block
    // is read from its snapshot instead.
    const bool copying = latest_ && !inPause_;
    velmora::RunSnapshot now;
    if (copying) now = latest_();
    const int64_t range = copying ? now.rangeBytes : currentFileRange_;
    const int64_t done = copying ? now.bytesDone() : currentFileDone_;
    // After the last block of a file nothing is left to resume, and no progress file can say so: a
    // start beyond the source reads as "from the first byte", and the resumed run would append the
    // whole file to the finished target again.
    if (range > 0 && done >= range) {
        velmora::ShowMessage(QStringLiteral("当前文件已全部处理完毕，无需保存进度！"), this);
        return;
    }
    // A path that the reader would cut or take apart resumes another file, or appends to the
    // wrong target: better no progress file than that one.
    const std::string endPos = endPosText ? endPosText() : std::string();
    if (!velmora::ProgressProblem(copying ? now.source : run_.CurrentSource,
                                  copying ? now.target : run_.CurrentTarget, endPos)
             .empty()) {
        velmora::ShowMessage(
            QStringLiteral("当前文件的路径含有换行符、进度文件的关键字或超过250个字符，"
                           "保存的进度无法正确读回，未保存进度！"),
            this);
        return;
    }
    SaveDialog->setDirectory(velmora::ToQt(velmora::ProgressFileFolder(velmora::ProgramFolder())));
    SaveDialog->selectFile(
        velmora::ToQt(velmora::FileNamePart(copying ? now.source : run_.CurrentSource) + ".scd"));
    if (SaveDialog->exec() != QDialog::Accepted) return;
    const QStringList chosen = SaveDialog->selectedFiles();
    if (chosen.isEmpty()) return;
    if (copying) {
        // Taken again: the copy went on while the dialog was open.
        now = latest_();
        velmora::CopyRun at;
        at.CurrentSource = now.source;
        at.CurrentTarget = now.target;
        at.SourceSize = now.sourceSize;
        at.CurrentPos = now.position;
        velmora::SaveProgress(velmora::FromQt(chosen.first()), at, endPos);
    } else {
        velmora::SaveProgress(velmora::FromQt(chosen.first()), run_, endPos);
    }
    if (progressSaved) progressSaved(chosen.first());
    velmora::ShowMessage(QStringLiteral("已保存当前文件进度！"), this);
}

void TfmPauseWindow::follow(std::function<velmora::RunSnapshot()> latest) {
    latest_ = std::move(latest);
    if (latest_) stopAnswered_ = false;
    // Nothing of the run is shown yet but for the retry panel, which may stand from the last run.
    painted_ = velmora::RunSnapshot{};
    painted_.attempt = -1;
    // Between runs the window is hidden: the next run's first paint gives it the line it needs.
    showRescue(painted_);
    if (latest_) {
        Refresh->start();
    } else {
        Refresh->stop();
    }
}

void TfmPauseWindow::paintLatest() {
    if (!latest_) return;
    const velmora::RunSnapshot now = latest_();
    // A folder row's files are named here, each with its range, not in steps of their own.
    const bool newTreeFile = now.treeFileSerial != painted_.treeFileSerial;
    if (newTreeFile) {
        setFileName(now.treeFile);
        setCurrentFileRange(now.rangeBytes);
    }
    if (now.shownPosition != painted_.shownPosition) setPosition(now.shownPosition, false);
    if (newTreeFile || now.fileDone != painted_.fileDone) setCurrentFilePosition(now.fileDone);
    if (now.attempt != painted_.attempt) {
        if (now.attempt > 0) {
            showRetry(now.attempt);
        } else {
            hideRetry();
        }
    }
    if (now.speed != painted_.speed) setSpeedText(now.speed);
    if (now.rescue != painted_.rescue || now.phase != painted_.phase || now.pass != painted_.pass ||
        now.rescued != painted_.rescued || now.bad != painted_.bad || now.toTry != painted_.toTry ||
        now.hungSeconds != painted_.hungSeconds || rescueLine_ != now.rescue)
        showRescue(now);
    painted_ = now;
}

// ---- The pause ----

void TfmPauseWindow::setDesignedHeight(int outer) {
    // The layout was drawn for a frame of DesignedFrameHeight; the client area keeps the height it
    // has under that frame whatever the window manager draws, so that the running window never
    // shows a strip of the decision area and the paused one shows all of it.
    setFixedSize(width(), std::max(1, outer - DesignedFrameHeight));
}

void TfmPauseWindow::animateHeight(int from, int to) {
    // Every step is a resize, and a resized window repaints whole: painted at every step, the
    // animation took a second or more. It is painted once a frame and at its last step instead;
    // input is handled at every step, as before.
    constexpr int FrameMs = 16;
    QElapsedTimer sincePaint;
    sincePaint.start();
    animating_ = true;
    const int step = from <= to ? 1 : -1;
    for (int h = from;; h += step) {
        const bool paint = h == to || sincePaint.hasExpired(FrameMs);
        setUpdatesEnabled(paint);
        setDesignedHeight(h);
        QCoreApplication::processEvents();
        if (paint) sincePaint.start();
        if (h == to) break;
    }
    setUpdatesEnabled(true);
    animating_ = false;
}

void TfmPauseWindow::beginAsk(velmora::PauseReason reason,
                              std::function<void(const velmora::PauseAnswer&)> answered) {
    lbReason->setText(PauseReasonText(reason));
    lastAnswer_.reset();
    inPause_ = true;
    // A press that is still to come (this is a bad-area pause) is shown again when the pause
    // ends.
    if (pauseComing_) showPauseComing(false);
    bnPause->hide();  // uncovers bnContinue
    bnQuit->setEnabled(true);
    animateHeight(RunningHeight + rescueExtra(), PausedHeight + rescueExtra());
    // Taken only now, so that a Continue pressed during the opening animation does not answer.
    answered_ = std::move(answered);
    if (stopAnswered_) answerStop();
}

void TfmPauseWindow::finishAsk(const velmora::PauseAnswer& answer) {
    lastAnswer_ = answer;
    // The window closes the pause once the handler that answered it has returned, then gives the
    // answer.
    QMetaObject::invokeMethod(
        this,
        [this, answer, answered = std::exchange(answered_, {})] {
            if (run_.PauseRequested) showPauseComing(true);
            bnPause->show();
            bnQuit->setEnabled(false);
            animateHeight(PausedHeight + rescueExtra(), RunningHeight + rescueExtra());
            inPause_ = false;
            answered(answer);
        },
        Qt::QueuedConnection);
}

// ---- What the engine shows ----

void TfmPauseWindow::showProgress() {
    // A run starts with no speed: the last run's figure would read as this one's.
    lbSpeed->clear();
    showNotice(QString());
    show();
    raise();
    activateWindow();
    repaint();
}

void TfmPauseWindow::hideProgress() {
    // A press that no boundary was left to take ends with the run.
    if (pauseComing_) {
        showPauseComing(false);
        lbReason->clear();
    }
    hide();
}

void TfmPauseWindow::setFileName(const std::string& path) {
    lbFileName->setText(velmora::ToQt(path));
    AutoSize(lbFileName, 8, 12);
}

void TfmPauseWindow::setPosition(int64_t oneBased, bool repaintNow) {
    lbPos->setText(QString::number(oneBased));
    AutoSize(lbPos, 8, 12);
    if (repaintNow) lbPos->repaint();
}

void TfmPauseWindow::showRetry(int attempt) {
    lbTryTimes->setText(QString::number(attempt));
    pnRetry->show();
    pnRetry->repaint();
}

void TfmPauseWindow::hideRetry() {
    pnRetry->hide();
}

void TfmPauseWindow::setCurrentFileRange(int64_t maximum) {
    currentFileRange_ = maximum;
    currentFileDone_ = 0;
    // A range beyond what the bar can count is shown in coarser units.
    currentFileScale_ = maximum > INT_MAX ? maximum / INT_MAX + 1 : 1;
    // A bar whose maximum equals its minimum would show a busy animation; an empty range shows an
    // empty bar instead.
    pbCurrentFile->setRange(0, std::max(1, static_cast<int>(maximum / currentFileScale_)));
    pbCurrentFile->setValue(0);
}

void TfmPauseWindow::setCurrentFilePosition(int64_t position) {
    currentFileDone_ = position;
    pbCurrentFile->setValue(static_cast<int>(position / currentFileScale_));
}

void TfmPauseWindow::setAllFilesRange(int maximum) {
    pbAllFiles->setRange(0, std::max(1, maximum));
    pbAllFiles->setValue(0);
}

void TfmPauseWindow::setAllFilesPosition(int position) {
    pbAllFiles->setValue(position);
}

void TfmPauseWindow::setSpeed(long double kibPerSecond) {
    setSpeedText(velmora::SpeedText(kibPerSecond));
}

void TfmPauseWindow::setSpeedText(const std::string& text) {
    lbSpeed->setText(QString::fromStdString(text));
}

void TfmPauseWindow::sourceNotOpened(const std::string& reason) {
    showNotice(velmora::ToQt(reason));
}

void TfmPauseWindow::rowNotOpened(const std::string& reason, const velmora::RescueFault& fault) {
    showNotice(velmora::RescueFaultText(fault, reason));
}

void TfmPauseWindow::subBlockRaised(int64_t, int64_t used) {
    showNotice(QStringLiteral("微调定位精度提高到%1字节").arg(used));
}

namespace {

// A time as an operator plans with it, in the largest unit that keeps it above one.
QString RoughDuration(int64_t ms) {
    const double s = static_cast<double>(ms) / 1000;
    if (s < 1) return QStringLiteral("不到1秒");
    if (s < 90) return QStringLiteral("%1秒").arg(s, 0, 'f', 0);
    if (s < 90 * 60) return QStringLiteral("%1分钟").arg(s / 60, 0, 'f', 0);
    if (s < 36 * 3600) return QStringLiteral("%1小时").arg(s / 3600, 0, 'f', 1);
    return QStringLiteral("%1天").arg(s / 86400, 0, 'f', 1);
}

}  // namespace

void TfmPauseWindow::scrapeAhead(const velmora::ScrapeOutlook& o) {
    if (!o.worthTelling()) return;
    QString text = QStringLiteral("待刮擦 %1 个区域，共 %2（%3 个扇区）")
                       .arg(o.areas)
                       .arg(Size(o.bytes))
                       .arg(o.sectors);
    if (o.period > 0)
        text += QStringLiteral("，其中 %1 个是每隔 %2 出现、约 %3 的带区，像磁头损坏留下的")
                    .arg(o.banded)
                    .arg(Size(o.period), Size(o.bandSize));
    if (o.failedReadMs > 0)
        text += QStringLiteral("；按每次读取失败 %1 毫秒，约需 %2")
                    .arg(o.failedReadMs)
                    .arg(RoughDuration(o.estimateMs));
    if (o.skipped) text += QStringLiteral("；不刮擦，留在 .map 中由下次抢救处理");
    showNotice(text);
}

void TfmPauseWindow::showRescue(const velmora::RunSnapshot& now) {
    // An animation runs between fixed heights: the line comes or goes at the next paint after it.
    if (!animating_) setRescueLine(now.rescue);
    if (!now.rescue) {
        lbRescue->clear();
        return;
    }
    QString text =
        QStringLiteral("%1  已抢救 %2  无法读取 %3  待尝试 %4")
            .arg(PassText(now.phase, now.pass), Size(now.rescued), Size(now.bad), Size(now.toTry));
    if (now.hungSeconds > 0) text += QStringLiteral("  设备无响应 %1 秒").arg(now.hungSeconds);
    lbRescue->setText(text);
}

void TfmPauseWindow::setRescueLine(bool on) {
    if (on == rescueLine_) return;
    rescueLine_ = on;
    const int by = on ? RescueLineHeight : -RescueLineHeight;
    // What stands below the running window's top area is the decision area; it moves down to
    // make room, and the window grows by as much, paused or running.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!w->isWindow() && w != lbRescue && w->geometry().center().y() >= RunningClientHeight)
            w->move(w->x(), w->y() + by);
    }
    lbRescue->setVisible(on);
    setFixedSize(width(), height() + by);
}

void TfmPauseWindow::showNotice(const QString& text) {
    lbNotice->setToolTip(text);
    lbNotice->setText(lbNotice->fontMetrics().elidedText(text, Qt::ElideRight, lbNotice->width()));
}
