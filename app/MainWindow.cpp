#include "MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "BlankRunLabel.h"
#include "BlockMapWindow.h"
#include "ClashText.h"
#include "DeviceDialog.h"
#include "Dialogs.h"
#include "FileDialogs.h"
#include "FileStore.h"
#include "FramePlacer.h"
#include "HurtFilesWindow.h"
#include "MessageBoxes.h"
#include "Paths.h"
#include "ProgramFolder.h"
#include "ProgressFile.h"
#include "RescueRows.h"
#include "RescueTexts.h"
#include "Resources.h"
#include "RunTexts.h"
#include "SettingsFile.h"
#include "SettingsLocation.h"
#include "SizeTable.h"
#include "TaskListView.h"
#include "TextConv.h"
#include "ThreadBridge.h"
#include "TreeTexts.h"
#include "TskReader.h"
#include "VelmoraApplication.h"
#include "WindowFont.h"
#include "about.h"

TfmMain* fmMain = nullptr;

namespace {

// Returns the lines that head every map a rescue in the windows writes.
std::vector<std::string> MapComments() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char start[32];
    std::strftime(start, sizeof start, "%Y-%m-%d %H:%M:%S", &local);
    return {"Mapfile. Created by Velmora version " VELMORA_VERSION,
            std::string("Start time:   ") + start};
}

// Returns what the box says of a settings file that is no plain text.
QString SettingsNotTextMessage(const velmora::SettingsNotText& e) {
    using Encoding = velmora::SettingsNotText::Encoding;
    QString what = QStringLiteral("其中含有 NUL 字节");
    if (e.encoding() != Encoding::Unknown) {
        what = QStringLiteral("而是 UTF-16 编码（%1，%2）")
                   .arg(e.encoding() == Encoding::Utf16LittleEndian ? QStringLiteral("小端序")
                                                                    : QStringLiteral("大端序"),
                        e.byteOrderMark() ? QStringLiteral("带字节顺序标记")
                                          : QStringLiteral("无字节顺序标记"));
    }
    return QStringLiteral(
               "设置文件 %1 不是纯文本，%2，其中的设置均未采用。\n"
               "请将它另存为 UTF-8 或 ASCII 文本（行尾为 CR LF 或 LF）后重新启动程序。")
        .arg(velmora::ToQt(e.path()), what);
}

// The designed client area: every control lies inside it.
constexpr int ContentWidth = 632;
constexpr int ContentHeight = 422;

const QColor Navy(0x00, 0x00, 0x80);
const QColor Green(0x00, 0x80, 0x00);
const QColor Blue(0x00, 0x00, 0xFF);

// A decorative column that shows the letters of its caption, separated there by blanks, one
// under the other. The pitch is twice the 16-pixel offset between the two columns, so that the
// letters of the lower column fall between those of the upper one.
class LetterColumn : public QLabel {
public:
    LetterColumn(const QString& letters, const QColor& colour, QWidget* parent)
        : QLabel(letters, parent) {
        QFont font;
        font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
        font.setPixelSize(19);
        font.setBold(true);
        setFont(font);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, colour);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        constexpr int pitch = 32;
        int top = 0;
        for (const QString& letter : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            painter.drawText(QRect(0, top, width(), fontMetrics().height()),
                             Qt::AlignHCenter | Qt::AlignTop, letter);
            top += pitch;
        }
    }
};

// A label that widens to its caption, as a size label must when the size gets more digits.
void FitWidth(QLabel* label, int designedWidth) {
    label->resize(qMax(designedWidth, label->sizeHint().width()), label->height());
}

template <class W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A group box whose frame line runs through the middle of its title, as the layout of its
// contents expects (the default style puts the frame below the title, across the first row).
QGroupBox* GroupBox(QWidget* parent, const char* name, const QString& title, int left, int top,
                    int width, int height) {
    static QStyle* const framed = QStyleFactory::create(QStringLiteral("Windows"));
    auto* box = Place(new QGroupBox(title, parent), name, left, top, width, height);
    if (framed) box->setStyle(framed);
    return box;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height) {
    return Place(new QPushButton(caption, parent), name, left, top, width, height);
}

QLabel* Label(QWidget* parent, const char* name, const QString& caption, int left, int top,
              int width, int height) {
    return Place(new QLabel(caption, parent), name, left, top, width, height);
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height) {
    return Place(new QCheckBox(caption, parent), name, left, top, width, height);
}

QLineEdit* Edit(QWidget* parent, const char* name, const QString& text, int maxLength, int left,
                int top, int width, int height) {
    auto* edit = Place(new QLineEdit(text, parent), name, left, top, width, height);
    if (maxLength > 0) edit->setMaxLength(maxLength);
    return edit;
}

QSlider* Slider(QWidget* parent, const char* name, int minimum, int maximum, int position, int left,
                int top) {
    auto* slider = Place(new QSlider(Qt::Horizontal, parent), name, left, top, 121, 28);
    slider->setRange(minimum, maximum);
    slider->setValue(position);
    slider->setTickPosition(QSlider::TicksAbove);
    slider->setTickInterval(1);
    slider->setSingleStep(1);
    slider->setPageStep(2);
    return slider;
}

// Returns the lines that tell, below a summary, which folder rows were refused as overlapping.
QString TreeClashLines(const QStringList& reasons) {
    if (reasons.isEmpty()) return {};
    return QStringLiteral("\r\n\r\n未执行的任务（文件夹与其他任务重叠）：\r\n") +
           reasons.join(QStringLiteral("\r\n"));
}

// Returns the lines that tell, below a summary, which rows were refused for the disk of a source.
QString ClashLines(const QStringList& reasons) {
    if (reasons.isEmpty()) return {};
    return QStringLiteral("\r\n\r\n未执行的任务（目标位于源设备上）：\r\n") +
           reasons.join(QStringLiteral("\r\n"));
}

}  // namespace

TfmMain::TfmMain(const QString& settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settingsPath_(settingsPath.isEmpty()
                        ? velmora::ToQt(velmora::SettingsFile(velmora::ProgramFolder()))
                        : settingsPath),
      options_(*this),
      progressFolder_(velmora::ToQt(velmora::ProgressFileFolder(velmora::ProgramFolder()))),
      filesPool_(new QThreadPool(this)) {
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Velmora - a Quenthar Product"));
    velmora::InitResources();
    createControls();
    setFontsAndColours();
    FitWidth(lbBufferSize, 48);
    FitWidth(lbJiggle, 36);
    arrangeTabOrder();
    setGlyphs();
    connectHandlers();
    resize(ContentWidth, ContentHeight);
    // Centred by its frame, on the screen it opens on.
    placer_ = new velmora::FramePlacer(this, [this](QSize outer) {
        const QScreen* screen = this->screen();
        if (!screen) return pos();
        return screen->availableGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2);
    });
    FormCreate();
}

TfmMain::~TfmMain() {
    for (const QPointer<TfmBlockMap>& map : blockMaps_) delete map.data();
    // A reading of a rescue's files uses the reader given to this window: it ends first.
    filesPool_->waitForDone();
    if (fmMain == this) fmMain = nullptr;
}

void TfmMain::attachProgress(velmora::RunWindow& window) {
    window_ = &window;
}

void TfmMain::createControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    // The holder of the layout is no control: Tab from the last button goes back to the first.
    scrollArea->setFocusPolicy(Qt::NoFocus);
    scrollArea->setWidgetResizable(false);
    scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(scrollArea);
    content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(ContentWidth, ContentHeight);
    QWidget* c = content;

    Label1 = Place(new LetterColumn(QStringLiteral("V l o a"), Blue, c), "Label1", 0, 8, 21, 345);
    Label8 = Place(new LetterColumn(QStringLiteral("e m r"), Green, c), "Label8", 0, 24, 21, 345);

    lvTask = Place(new TaskListView(c), "lvTask", 24, 8, 593, 137);
    lvTask->setToolTip(QStringLiteral("单击右键显示菜单"));
    lvTask->setContextMenuPolicy(Qt::CustomContextMenu);
    lvTask->setDamageReport(&damage_);
    lvTask->setTreeRows(&trees_);

    bnAddSource = Button(c, "bnAddSource", QStringLiteral("添加源文件"), 24, 144, 137, 25);
    bnRemoveSelected = Button(c, "bnRemoveSelected", QStringLiteral("删除所选"), 176, 144, 137, 25);
    bnSelectTarget = Button(c, "bnSelectTarget", QStringLiteral("选择目标"), 328, 144, 137, 25);
    bnSelectTarget->setToolTip(QStringLiteral("选择/更改所选择项目的目标路径（可以为文件)"));
    bnClearTask = Button(c, "bnClearTask", QStringLiteral("清空任务"), 480, 144, 137, 25);

    GroupBox1 = GroupBox(c, "GroupBox1", QStringLiteral("分段控制"), 24, 176, 595, 65);
    createGroup1();
    GroupBox2 = GroupBox(c, "GroupBox2", QStringLiteral("异常控制"), 24, 248, 595, 73);
    createGroup2();
    GroupBox3 = GroupBox(c, "GroupBox3", QStringLiteral("高级设置"), 24, 328, 595, 45);
    createGroup3();

    bnStart = Button(c, "bnStart", QStringLiteral("开始拷贝(&C)"), 24, 384, 105, 33);
    bnSaveSetting = Button(c, "bnSaveSetting", QStringLiteral("保存设置"), 144, 384, 105, 33);
    bnSaveSetting->setToolTip(QStringLiteral("保存设置以便下次进入时使用"));
    bnReadSetting = Button(c, "bnReadSetting", QStringLiteral("读取进度"), 264, 384, 105, 33);
    bnReadSetting->setToolTip(QStringLiteral("读取暂停时保存的进度"));
    bnAbout = Button(c, "bnAbout", QStringLiteral("关于..."), 384, 384, 105, 33);
    bnQuit = Button(c, "bnQuit", QStringLiteral("退出(&X)"), 504, 384, 105, 31);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    miAddSource = PopupMenu->addAction(QStringLiteral("添加单个源文件"));
    miAddSource->setObjectName(QStringLiteral("miAddSource"));
    miAddDevice = PopupMenu->addAction(QStringLiteral("添加设备…"));
    miAddDevice->setObjectName(QStringLiteral("miAddDevice"));
    miAddFolder = PopupMenu->addAction(QStringLiteral("添加文件夹…"));
    miAddFolder->setObjectName(QStringLiteral("miAddFolder"));
    miModifyTarget = PopupMenu->addAction(QStringLiteral("修改目标路径"));
    miModifyTarget->setObjectName(QStringLiteral("miModifyTarget"));
    miSaveDamageMap = PopupMenu->addAction(QStringLiteral("保存坏区图…"));
    miSaveDamageMap->setObjectName(QStringLiteral("miSaveDamageMap"));
    miBlockMap = PopupMenu->addAction(QStringLiteral("区块图"));
    miBlockMap->setObjectName(QStringLiteral("miBlockMap"));
    miHurtFiles = PopupMenu->addAction(QStringLiteral("查看受损文件…"));
    miHurtFiles->setObjectName(QStringLiteral("miHurtFiles"));
    miExtractFiles = PopupMenu->addAction(QStringLiteral("提取文件…"));
    miExtractFiles->setObjectName(QStringLiteral("miExtractFiles"));

    OpenDialog = new OpenFileDialog(this);

    scrollArea->setWidget(content);
}

void TfmMain::createGroup1() {
    QWidget* g = GroupBox1;
    ckRange = CheckBox(g, "ckRange", QStringLiteral("限制范围"), 32, 14, 97, 17);
    Label2 = Label(g, "Label2", QStringLiteral("起始位置"), 136, 16, 48, 12);
    edStartPos = Edit(g, "edStartPos", QStringLiteral("1"), 0, 200, 12, 91, 20);
    label3 = Place(new BlankRunLabel(QStringLiteral("字节 终止位置                字节"), g),
                   "label3", 296, 16, 198, 12);
    edEndPos = Edit(g, "edEndPos", QString(), 0, 376, 12, 91, 20);
    ckPartPause = CheckBox(g, "ckPartPause", QStringLiteral("分段暂停"), 32, 38, 97, 17);
    Label4 = Place(new BlankRunLabel(QStringLiteral("每段大小为       倍缓冲区大小"), g), "Label4",
                   136, 40, 174, 12);
    edPauseSize = Edit(g, "edPauseSize", QStringLiteral("1"), 8, 200, 36, 35, 20);
    ckAppendent = CheckBox(g, "ckAppendent", QStringLiteral("追加到目标文件"), 360, 36, 131, 21);
}

void TfmMain::createGroup2() {
    QWidget* g = GroupBox2;
    ckPauseOnBad = CheckBox(g, "ckPauseOnBad", QStringLiteral("遇坏区暂停"), 32, 16, 111, 21);
    ckRetry = CheckBox(g, "ckRetry", QStringLiteral("遇坏区重试 次数"), 160, 16, 113, 21);
    edRetryTimes = Edit(g, "edRetryTimes", QString(), 3, 272, 16, 51, 20);
    ckJiggle = CheckBox(g, "ckJiggle", QStringLiteral("遇坏区微调定位"), 384, 16, 105, 21);
    ckRescue = CheckBox(g, "ckRescue", QStringLiteral("抢救模式"), 512, 16, 75, 21);
    ckRescue->setToolTip(
        QStringLiteral("先读能读的区域，再回头处理坏区；目标旁的 .map 文件记录进度，可以接着做"));
    ckNoScrape = CheckBox(g, "ckNoScrape", QStringLiteral("不刮擦"), 512, 41, 75, 21);
    ckNoScrape->setToolTip(QStringLiteral(
        "抢救时不逐扇区刮擦剩下的坏区（如磁头损坏留下的带区），留在 .map 中由下次抢救处理"));
    // The only two radio buttons of the group, so they exclude each other.
    rbFillBad = Place(new QRadioButton(QStringLiteral("填充坏区"), g), "rbFillBad", 32, 41, 75, 21);
    rbFillBad->setChecked(true);
    Label6 = Label(g, "Label6", QStringLiteral("ASCII码（十进制）"), 112, 44, 121, 15);
    edASC = Edit(g, "edASC", QStringLiteral("00"), 3, 216, 41, 31, 20);
    rbDiscardBad = Place(new QRadioButton(QStringLiteral("丢弃坏区字节"), g), "rbDiscardBad", 384,
                         41, 121, 21);
}

void TfmMain::createGroup3() {
    QWidget* g = GroupBox3;
    Label7 = Label(g, "Label7", QStringLiteral("缓冲区大小"), 30, 20, 60, 12);
    tbBufferSize = Slider(g, "tbBufferSize", 1, 12, 8, 96, 12);
    lbBufferSize = Label(g, "lbBufferSize", QStringLiteral("256K字节"), 222, 20, 48, 12);
    Label5 = Label(g, "Label5", QStringLiteral("微调定位精度"), 304, 20, 72, 12);
    tbJiggleSize = Slider(g, "tbJiggleSize", 0, 10, 6, 384, 12);
    lbJiggle = Label(g, "lbJiggle", QStringLiteral("64字节"), 512, 20, 36, 12);
}

void TfmMain::setFontsAndColours() {
    setFont(velmora::WindowFont());
    // Navy and green where a control works; while a run disables the window its controls keep the
    // style's greyed text, so that nothing looks usable that is not.
    constexpr QPalette::ColorGroup Working[] = {QPalette::Active, QPalette::Inactive};
    QPalette navy = palette();
    for (auto group : Working)
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            navy.setColor(group, role, Navy);
    setPalette(navy);

    QPalette green = navy;
    for (auto group : Working) green.setColor(group, QPalette::Text, Green);
    for (QLineEdit* edit : content->findChildren<QLineEdit*>()) edit->setPalette(green);
    // The selection stays visible when the list loses the focus.
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        green.setColor(QPalette::Inactive, role, green.color(QPalette::Active, role));
    }
    lvTask->setPalette(green);
    lvTask->header()->setPalette(navy);
}

void TfmMain::arrangeTabOrder() {
    const QList<QWidget*> order = {lvTask,         bnAddSource,  bnRemoveSelected,
                                   bnSelectTarget, bnClearTask,  ckRange,
                                   edStartPos,     edEndPos,     ckPartPause,
                                   edPauseSize,    ckAppendent,  ckPauseOnBad,
                                   ckRetry,        edRetryTimes, ckJiggle,
                                   ckRescue,       rbFillBad,    edASC,
                                   rbDiscardBad,   ckNoScrape,   tbBufferSize,
                                   tbJiggleSize,   bnStart,      bnSaveSetting,
                                   bnReadSetting,  bnAbout,      bnQuit};
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void TfmMain::setGlyphs() {
    // A picture that is missing leaves its button with the caption alone.
    for (QPushButton* button : {bnAddSource, bnRemoveSelected, bnSelectTarget, bnClearTask, bnStart,
                                bnSaveSetting, bnReadSetting, bnAbout, bnQuit}) {
        const QString path = QStringLiteral(":/glyphs/%1.svg").arg(button->objectName());
        if (!QFile::exists(path)) continue;
        button->setIcon(QIcon(path));
        button->setIconSize(QSize(16, 16));
    }
}

void TfmMain::connectHandlers() {
    connect(lvTask, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Only a row that has been copied has a map to save or draw.
        const QList<int> selected = lvTask->selectedRows();
        const bool copied = !selected.isEmpty() && lvTask->damageRecord(selected.first()) >= 0;
        miSaveDamageMap->setEnabled(copied);
        miBlockMap->setEnabled(copied);
        // Only a folder row that has been copied has a list of hurt files, and a rescue row
        // has the files of its image.
        const bool files = !selected.isEmpty() && hasRescueFiles(selected.first());
        miHurtFiles->setEnabled(files ||
                                (!selected.isEmpty() && lvTask->treeRecord(selected.first()) >= 0));
        miExtractFiles->setEnabled(files);
        PopupMenu->popup(lvTask->viewport()->mapToGlobal(pos));
    });
    connect(miAddSource, &QAction::triggered, this, &TfmMain::miAddSourceClick);
    connect(miAddDevice, &QAction::triggered, this, &TfmMain::miAddDeviceClick);
    connect(miAddFolder, &QAction::triggered, this, &TfmMain::miAddFolderClick);
    connect(lvTask, &TaskListView::pathsDropped, this, &TfmMain::lvTaskDrop);
    connect(miModifyTarget, &QAction::triggered, this, &TfmMain::miModifyTargetClick);
    connect(miSaveDamageMap, &QAction::triggered, this, &TfmMain::miSaveDamageMapClick);
    connect(miBlockMap, &QAction::triggered, this, &TfmMain::miBlockMapClick);
    connect(miHurtFiles, &QAction::triggered, this, &TfmMain::miHurtFilesClick);
    connect(miExtractFiles, &QAction::triggered, this, &TfmMain::miExtractFilesClick);
    connect(bnAddSource, &QPushButton::clicked, this, &TfmMain::bnAddSourceClick);
    connect(bnRemoveSelected, &QPushButton::clicked, this, &TfmMain::bnRemoveSelectedClick);
    connect(bnSelectTarget, &QPushButton::clicked, this, &TfmMain::bnSelectTargetClick);
    connect(bnClearTask, &QPushButton::clicked, this, &TfmMain::bnClearTaskClick);
    connect(bnStart, &QPushButton::clicked, this, &TfmMain::bnStartClick);
    connect(bnSaveSetting, &QPushButton::clicked, this, &TfmMain::bnSaveSettingClick);
    connect(bnReadSetting, &QPushButton::clicked, this, &TfmMain::bnReadSettingClick);
    connect(bnAbout, &QPushButton::clicked, this, &TfmMain::bnAboutClick);
    connect(bnQuit, &QPushButton::clicked, this, &TfmMain::bnQuitClick);
    connect(tbBufferSize, &QSlider::valueChanged, this, &TfmMain::tbBufferSizeChange);
    connect(tbJiggleSize, &QSlider::valueChanged, this, &TfmMain::tbJiggleSizeChange);
}

void TfmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_ || event->spontaneous()) return;
    centred_ = true;
    placer_->place();
}

void TfmMain::closeEvent(QCloseEvent* event) {
    // A run keeps this window disabled, and its close box is one of its controls: closing it would
    // end the program with the copy half done or a pause waiting for ever. The progress window's
    // Quit is the way out of a pause.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfmMain::FormCreate() {
    // A settings file that cannot be read is reported; the window still opens, with the lines read
    // before the failure applied. One that is no plain text has applied nothing.
    try {
        loadSettings();
    } catch (const velmora::SettingsNotText& e) {
        velmora::ShowMessage(SettingsNotTextMessage(e), this);
    } catch (const std::exception& e) {
        velmora::ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

void TfmMain::loadSettings() {
    // The lines read before a failure stay applied.
    velmora::FormValues values = options_.values();
    try {
        velmora::LoadSettings(velmora::FromQt(settingsPath_), values);
    } catch (...) {
        options_.show(values);
        throw;
    }
    options_.show(values);
}

void TfmMain::bnAddSourceClick() {
    OpenDialog->useAllFilesFilter();
    if (OpenDialog->exec() != QDialog::Accepted) return;
    // A path already in the list, in any letter case, is not added again; paths added earlier in
    // this loop count as well.
    lvTask->appendNewRows(OpenDialog->selectedFiles());
}

void TfmMain::miAddSourceClick() {
    const QString path = InputBox(this, QStringLiteral("请输入单个文件路径"),
                                  QStringLiteral("文件全路径   "), QString());
    if (path.isEmpty()) return;
    lvTask->appendRow(path);
}

void TfmMain::miAddDeviceClick() {
    TfmDevices dialog(deviceSources_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // A device already in the list is not added again, as with "添加源文件".
    const QString path = dialog.chosenPath();
    if (lvTask->findCaption(path) < 0) lvTask->appendRow(path);
}

void TfmMain::miAddFolderClick() {
    // The folder is chosen, not opened: its whole tree becomes one row, copied into the row's
    // target folder under the folder's own name.
    FolderDialog dialog(this);
    dialog.setObjectName(QStringLiteral("AddFolderDialog"));
    dialog.setWindowTitle(QStringLiteral("添加文件夹"));
    dialog.setDirectory(QDir::currentPath());
    if (dialog.exec() != QDialog::Accepted) return;
    QString path = QDir::cleanPath(dialog.chosenPath());
    if (path.isEmpty()) return;
    lvTask->appendNewRows({path});
}

void TfmMain::lvTaskDrop(const QStringList& paths) {
    lvTask->appendNewRows(paths);
}

void TfmMain::bnRemoveSelectedClick() {
    int row = 0;
    while (row < lvTask->topLevelItemCount()) {
        if (lvTask->topLevelItem(row)->isSelected()) {
            delete lvTask->takeTopLevelItem(row);
        } else {
            ++row;
        }
    }
}

void TfmMain::bnClearTaskClick() {
    lvTask->clear();
}

void TfmMain::bnSelectTargetClick() {
    // With nothing selected the target is for every row; that selection stays, also on Cancel.
    if (lvTask->selectedRows().isEmpty()) lvTask->selectAll();
    FolderDialog dialog(this);
    dialog.setDirectory(QDir::currentPath());
    if (dialog.exec() != QDialog::Accepted) return;
    QString path = dialog.chosenPath();
    // An existing folder is marked as one by its trailing "/"; anything else is a target file.
    if (velmora::FolderExists(velmora::FromQt(path)) && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    for (int row : lvTask->selectedRows()) lvTask->setTargetText(row, path);
}

void TfmMain::miModifyTargetClick() {
    const QList<int> selected = lvTask->selectedRows();
    if (selected.isEmpty()) return;
    const int row = selected.first();
    lvTask->setTargetText(row,
                          InputBox(this, QStringLiteral("请输入目标路径，可以为文件（添加或覆盖）"),
                                   QStringLiteral("目标全路径   "), lvTask->targetText(row)));
}

void TfmMain::bnStartClick() {
    if (!window_) return;
    // Refused before anything opens: a rescue that dropped bytes, appended or stopped at every bad
    // block would leave a target that its map does not describe.
    const velmora::RunOptions options = options_.runOptions();
    if (const std::string refusal = RescueRefusal(options); !refusal.empty()) {
        velmora::ShowMessage(QString::fromStdString(refusal), this);
        return;
    }
    velmora::DiskFileSystem disk;
    velmora::FileSystem& files = files_ ? *files_ : disk;
    // A file system written while it is rescued leaves an image of no one moment: the operator
    // decides before the first read. The device list shows such a device in red already.
    if (options.rescue) {
        std::vector<std::string> sources;
        for (int row = 0; row < lvTask->rowCount(); ++row) sources.push_back(lvTask->caption(row));
        if (const std::vector<velmora::SourceInUse> busy = velmora::SourcesInUse(sources, files);
            !busy.empty() && !velmora::AskToGoOn(InUseQuestion(busy), this))
            return;
    }
    if (options.rescue && !askRescueMaps(files, options)) return;
    // Starting over is said for this run only: once it has begun, the target has its map.
    struct StartOverOnce {
        TaskListView* list;
        ~StartOverOnce() {
            for (int row = 0; row < list->rowCount(); ++row) list->setStartOver(row, false);
        }
    } once{lvTask};
    lvTask->takeClashReasons();
    lvTask->takeTreeClashReasons();
    trees_.runBegins(files);
    // This handler returns when the run has ended, as the click of a run always has; an error that
    // ends the run (a target that cannot be opened, a failed write) has wound it up before it is
    // thrown on here to the error report. The summary box also says what the run could not read,
    // with the bytes the damage column shows, and which rows were refused for the disk of a
    // source; a run that ends before its summary says the latter in a box of its own.
    // A rescue's errors are told in Chinese; the plain copy's keep the error report's words.
    try {
        // A rescue reads the file systems of its target first: their structures, then their files.
        static velmora::TskReaderFactory fileSystems;
        // Read once the questions are answered: the controls are as the operator left them.
        velmora::RunBesideWindows(
            {run_, *lvTask, options_.runOptions(),
             [this](velmora::AutoPause kind, bool on) { options_.keepPausing(kind, on); }, *window_,
             files, clock_, &damage_,
             [this](const velmora::RunSummary& s) {
                 velmora::ShowMessage(SummaryText(velmora::SummaryMessage(s.bytes, s.elapsedMs)) +
                                      ClashLines(lvTask->takeClashReasons()) +
                                      TreeClashLines(lvTask->takeTreeClashReasons()));
             },
             MapComments(), &trees_, &fileSystems});
    } catch (const velmora::RescueError& e) {
        // A map chosen that is not the target's is forgotten: the next Start asks again.
        if (e.fault().code == velmora::RescueFault::MapOfOtherTarget)
            for (int row = 0; row < lvTask->rowCount(); ++row)
                if (lvTask->mapPath(row) == e.fault().path) lvTask->setMapPath(row, {});
        velmora::ShowErrorMessage(velmora::RescueErrorText(e), this);
    }
    if (const QStringList reasons = lvTask->takeClashReasons(); !reasons.isEmpty())
        velmora::ShowMessage(ClashLines(reasons).trimmed(), this);
    if (const QStringList reasons = lvTask->takeTreeClashReasons(); !reasons.isEmpty())
        velmora::ShowMessage(TreeClashLines(reasons).trimmed(), this);
}

bool TfmMain::askRescueMaps(velmora::FileSystem& files, const velmora::RunOptions& options) {
    std::vector<velmora::RescueTask> tasks;
    for (int row = 0; row < lvTask->rowCount(); ++row)
        tasks.push_back({lvTask->caption(row), lvTask->target(row), lvTask->mapPath(row),
                         lvTask->startOver(row)});
    const std::vector<velmora::RescueRow> rows = velmora::PlanRescue(tasks, files);
    // A device too small for its source is refused before its map is asked for.
    try {
        velmora::CheckTargetDevices(rows, velmora::RescueSetupOf(options, {}).rules, files);
    } catch (const velmora::RescueError& e) {
        velmora::ShowErrorMessage(velmora::RescueErrorText(e), this);
        return false;
    }
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const velmora::RescueRow& r = rows[static_cast<size_t>(row)];
        if (r.conflicting) continue;
        const QString target = velmora::ToQt(r.target);
        switch (velmora::MapAnswerNeeded(r, files)) {
            case velmora::MapAnswer::None:
                break;
            case velmora::MapAnswer::DeviceMap: {
                // A map beside the device would be in /dev, a file system in memory.
                QFileDialog dialog(
                    this, QStringLiteral("目标 %1 是设备：请选择另一块磁盘上保存其坏区图的文件")
                              .arg(target));
                dialog.setObjectName(QStringLiteral("DeviceMapDialog"));
                dialog.setOption(QFileDialog::DontUseNativeDialog);
                dialog.setAcceptMode(QFileDialog::AcceptSave);
                dialog.setFileMode(QFileDialog::AnyFile);
                dialog.setNameFilters(
                    {QStringLiteral("坏区图 (*.map)"), QStringLiteral("*.* (*)")});
                velmora::PrepareFileDialog(&dialog);
                if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                    return false;
                const QString map = dialog.selectedFiles().first();
                const QString folder = QFileInfo(map).absoluteDir().canonicalPath();
                if (folder == QStringLiteral("/dev") ||
                    folder.startsWith(QStringLiteral("/dev/"))) {
                    velmora::ShowMessage(
                        QStringLiteral("坏区图不能保存在 /dev 中，请选择另一块磁盘上的文件！"),
                        this);
                    return false;
                }
                lvTask->setMapPath(row, velmora::FromQt(map));
                break;
            }
            case velmora::MapAnswer::MapOrStartOver: {
                QMessageBox box(
                    QMessageBox::Question, QString::fromLatin1(velmora::AppTitle),
                    QStringLiteral("目标 %1 中已有数据，但没有它的坏区图 %2。\n"
                                   "请选择它的坏区图接着抢救，或者重新开始抢救并覆盖目标中的数据。")
                        .arg(target, velmora::ToQt(r.map)),
                    QMessageBox::NoButton, this);
                box.setObjectName(QStringLiteral("TargetWithoutMapBox"));
                QPushButton* pick =
                    box.addButton(QStringLiteral("选择坏区图…"), QMessageBox::AcceptRole);
                QPushButton* over =
                    box.addButton(QStringLiteral("重新开始"), QMessageBox::DestructiveRole);
                QPushButton* cancel =
                    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
                box.setDefaultButton(cancel);
                box.setEscapeButton(cancel);
                box.exec();
                if (box.clickedButton() == over) {
                    lvTask->setStartOver(row, true);
                    break;
                }
                if (box.clickedButton() != pick) return false;
                QFileDialog dialog(this, QStringLiteral("选择目标 %1 的坏区图").arg(target));
                dialog.setObjectName(QStringLiteral("OpenMapDialog"));
                dialog.setOption(QFileDialog::DontUseNativeDialog);
                dialog.setAcceptMode(QFileDialog::AcceptOpen);
                dialog.setFileMode(QFileDialog::ExistingFile);
                dialog.setNameFilters(
                    {QStringLiteral("坏区图 (*.map)"), QStringLiteral("*.* (*)")});
                dialog.setDirectory(QFileInfo(target).absolutePath());
                velmora::PrepareFileDialog(&dialog);
                if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                    return false;
                lvTask->setMapPath(row, velmora::FromQt(dialog.selectedFiles().first()));
                break;
            }
        }
    }
    return true;
}

QString TfmMain::SummaryText(const std::string& summary) const {
    QString text = QString::fromStdString(summary);
    // "任务完成！" says the run is over; the rows that failed are counted, or it reads as success.
    if (const int notDone = lvTask->rowsNotDone(); notDone > 0) {
        text +=
            (notDone == lvTask->topLevelItemCount()
                 ? QStringLiteral("\r\n    全部 %1 个任务均未完成，原因见任务列表的“状态”一栏。")
                 : QStringLiteral("\r\n    其中 %1 个任务未完成，原因见任务列表的“状态”一栏。"))
                .arg(notDone);
    }
    text += QString::fromStdString(velmora::LossLines(damage_.runLoss()));
    // A folder row is one row of many files: how they came is said for them all.
    if (const std::optional<velmora::TreeTally> t = trees_.runTally(); t && t->files > 0) {
        text += QStringLiteral("\r\n    文件夹中共 %1 个文件：%2 个完整，%3 个有无法读取的数据")
                    .arg(t->files)
                    .arg(t->whole)
                    .arg(t->damaged);
        if (t->missing > 0) text += QStringLiteral("，%1 项未能拷贝").arg(t->missing);
        if (t->notCopied > 0) text += QStringLiteral("，%1 个特殊文件未拷贝").arg(t->notCopied);
        if (t->damaged + t->missing > 0)
            text += QStringLiteral("（见该任务右键菜单的“查看受损文件…”）");
    }
    for (const velmora::TreeRecord::ReportFault& f : trees_.reportFaults())
        text += QStringLiteral("\r\n    受损文件清单 %1 未能写入：%2")
                    .arg(velmora::ToQt(f.path), velmora::ToQt(velmora::TreeErrorText(f.error)));
    return text;
}

void TfmMain::bnSaveSettingClick() {
    velmora::MakeUserSettingsFolder(velmora::FromQt(settingsPath_));
    velmora::SaveSettings(velmora::FromQt(settingsPath_), options_.values());
    velmora::ShowMessage(QStringLiteral("当前设置已保存为默认设置！"), this);
}

void TfmMain::bnReadSettingClick() {
    OpenDialog->useProgressFilter(progressFolder_);
    if (OpenDialog->exec() != QDialog::Accepted) return;
    const QStringList files = OpenDialog->selectedFiles();
    if (files.isEmpty()) return;
    // What was read before an I/O error is shown, as the settings file's is.
    velmora::FormValues values = options_.values();
    try {
        velmora::LoadProgress(velmora::FromQt(files.first()), *lvTask, values);
    } catch (const velmora::NotAProgressFile&) {
        // A disc image or a map chosen by mistake: the range and append boxes stay as they were.
        velmora::ShowMessage(QStringLiteral("所选文件不是有效的进度文件！"), this);
        return;
    } catch (...) {
        options_.show(values);
        throw;
    }
    options_.show(values);
    noteProgressFile(files.first());
}

void TfmMain::noteProgressFile(const QString& path) {
    progressFolder_ = QFileInfo(path).absolutePath();
}

void TfmMain::quitWithoutAsking() {
    if (velmora::VelmoraApplication::quitting()) return;  // a second signal: already on the way
    velmora::VelmoraApplication::beginQuit();
    velmora::StopRunBesideWindows();
    // Polled from whatever loop runs: a box or dialog open now, or opened while the run winds up,
    // is cancelled so that its loop returns; once the run has ended, the program closes.
    auto* ending = new QTimer(this);
    ending->setInterval(20);
    connect(ending, &QTimer::timeout, this, [this, ending] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        }
        if (velmora::RunBesideWindowsGoing()) return;
        ending->stop();
        close();
        // Also when other windows (a block map) are open, or a dialog's loop is still unwinding.
        QCoreApplication::exit(0);
    });
    ending->start();
}

void TfmMain::bnAboutClick() {
    TfmAbout::ShowModal(this);
}

void TfmMain::bnQuitClick() {
    std::exit(0);
}

void TfmMain::tbBufferSizeChange() {
    lbBufferSize->setText(QString::number(velmora::SizeTable(tbBufferSize->value())) +
                          QStringLiteral("K字节"));
    FitWidth(lbBufferSize, 48);
}

void TfmMain::tbJiggleSizeChange() {
    lbJiggle->setText(QString::number(velmora::SizeTable(tbJiggleSize->value())) +
                      QStringLiteral("字节"));
    FitWidth(lbJiggle, 36);
}

void TfmMain::miSaveDamageMapClick() {
    const QList<int> selected = lvTask->selectedRows();
    if (selected.isEmpty()) return;
    const std::optional<velmora::RowDamage> row =
        damage_.record(lvTask->damageRecord(selected.first()));
    if (!row || !row->ended) return;
    // The map gives every byte its source position; the target of a copy that left blocks out
    // holds the bytes after each gap earlier, so the map would describe another file.
    if (row->droppedBytes() > 0) {
        velmora::ShowMessage(
            QStringLiteral(
                "目标丢弃了无法读取的数据，与按源文件位置记录的坏区图不符，不能保存坏区图！"),
            this);
        return;
    }
    QFileDialog dialog(this, QStringLiteral("保存坏区图"));
    dialog.setObjectName(QStringLiteral("SaveMapDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("坏区图 (*.map)"), QStringLiteral("*.* (*)")});
    const std::string chosen = lvTask->mapPath(selected.first());
    dialog.selectFile(velmora::ToQt(velmora::MapPathOf(row->range.target, chosen)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().first();
    const std::string file = velmora::FromQt(path);

    // The map replaces the chosen file whole: never one that holds data being rescued.
    std::vector<velmora::RunRow> files{{row->range.source, row->range.target}};
    for (int r = 0; r < lvTask->rowCount(); ++r)
        files.push_back({lvTask->caption(r), lvTask->target(r)});
    const velmora::PlainMapSave saved = velmora::SavePlainMap(
        file, *row, files, {"Mapfile. Created by Velmora version " VELMORA_VERSION});
    if (saved.outcome == velmora::PlainMapSave::HitsRunFile)
        velmora::ShowMessage(QStringLiteral("坏区图不能保存为任务的源文件或目标文件！"), this);
    else if (saved.outcome == velmora::PlainMapSave::Failed)
        throw velmora::FileError("Cannot write file " + file + ": " + saved.why);
}

TfmBlockMap* TfmMain::openBlockMap(std::function<int()> record, const QRect& keepClear) {
    auto* map = new TfmBlockMap(damage_, record, keepClear);
    if (fsReaders_) {
        // Beside the grid, the files the rescue's unreadable areas hit, as the map changes.
        RescueFilesFeed feed;
        feed.version = [this] { return damage_.changes(); };
        feed.take = [this, record]() -> std::optional<RescueSource> {
            std::optional<velmora::RowDamage> row = damage_.record(record());
            if (!row || !row->rescue) return std::nullopt;
            return RescueSource{row->range.source, row->range.target, std::move(row->map)};
        };
        map->setFilesPanel(new RescueFilesPanel(*fsReaders_, *filesPool_, std::move(feed)));
    }
    blockMaps_.removeAll(nullptr);
    blockMaps_.append(map);
    map->show();
    return map;
}

TfmBlockMap* TfmMain::openRunBlockMap(const QRect& keepClear) {
    if (runBlockMap_) {
        runBlockMap_->raise();
        runBlockMap_->activateWindow();
        return runBlockMap_;
    }
    runBlockMap_ = openBlockMap([this] { return damage_.currentRecord(); }, keepClear);
    return runBlockMap_;
}

void TfmMain::miHurtFilesClick() {
    const QList<int> selected = lvTask->selectedRows();
    if (selected.isEmpty()) return;
    if (lvTask->treeRecord(selected.first()) < 0) return showRescueFiles(selected.first());
    const std::optional<TreeRows::Record> record =
        trees_.record(lvTask->treeRecord(selected.first()));
    if (!record || !record->ended) return;
    auto* window =
        new TfmHurtFiles(*record, trees_.reportError(lvTask->treeRecord(selected.first())), this);
    window->show();
}

void TfmMain::miBlockMapClick() {
    const QList<int> selected = lvTask->selectedRows();
    if (selected.isEmpty() || lvTask->damageRecord(selected.first()) < 0) return;
    // The window follows the row itself, also when rows above it are removed, and goes blank
    // when the row is removed or its paths change.
    const QPersistentModelIndex index = lvTask->model()->index(selected.first(), 0);
    openBlockMap(
        [this, index] { return index.isValid() ? lvTask->damageRecord(index.row()) : -1; });
}
