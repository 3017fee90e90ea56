// The main window's layout, option controls, settings, error report and keys.
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "AppTest.h"
#include "BlankRunLabel.h"
#include "MainWindow.h"
#include "TaskListView.h"

using namespace apptest;

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Declared after dir_ so that, if both are destroyed as members, the window goes before the
    // directory holding its settings path.
    std::unique_ptr<TfmMain> form_;

    // The directory is new for each run, so no file exists at this path until a test writes one or
    // saves the settings.
    QString settingsPath() const { return dir_->filePath(QStringLiteral("setting.ini")); }
    // The new window is fully built before the assignment destroys the old one, so both exist for
    // a moment when a test calls this again after init. fmMain is set last and therefore ends up
    // on the surviving window.
    void makeForm() {
        form_ = std::make_unique<TfmMain>(settingsPath());
        fmMain = form_.get();
    }
    // A failed QVERIFY returns from this helper alone; the calling test records the failure but
    // carries on. The file is flushed and closed when f goes out of scope, so a window made after
    // the call can read the whole content.
    void writeSettings(const QByteArray& bytes) {
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Searches all descendants, so controls inside the group boxes are found too. An unknown name
    // gives null after a warning that names it, and callers check the pointer before using it.
    QWidget* control(const QString& name) const {
        auto* w = form_->findChild<QWidget*>(name);
        if (!w) qWarning("no control %s", qPrintable(name));
        return w;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        makeForm();
    }
    void cleanup() {
        // The window is destroyed before the directory is removed, so the settings path stays
        // valid for the window's whole life.
        form_.reset();
        dir_.reset();
    }

    void windowFrame() {
        QCOMPARE(form_->objectName(), QStringLiteral("fmMain"));
        QCOMPARE(form_->windowTitle(), QStringLiteral("Velmora - a Quenthar Product"));
        QVERIFY(!(form_->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(form_->content->size(), QSize(632, 422));
    }

    void controlsSitWhereDesigned_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");  // left, top, width, height in the parent
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tip");
        auto row = [](const char* name, int l, int t, int w, int h,
                      const QString& caption = QString(), const QString& tip = QString()) {
            QTest::newRow(name) << QString::fromLatin1(name) << QRect(l, t, w, h) << caption << tip;
        };
        row("Label1", 0, 8, 21, 345, "V l o a");
        row("Label8", 0, 24, 21, 345, "e m r");
        row("lvTask", 24, 8, 593, 137, QString(), QStringLiteral("单击右键显示菜单"));
        row("bnAddSource", 24, 144, 137, 25, QStringLiteral("添加源文件"));
        row("bnRemoveSelected", 176, 144, 137, 25, QStringLiteral("删除所选"));
        row("bnSelectTarget", 328, 144, 137, 25, QStringLiteral("选择目标"),
            QStringLiteral("选择/更改所选择项目的目标路径（可以为文件)"));
        row("bnClearTask", 480, 144, 137, 25, QStringLiteral("清空任务"));
        row("GroupBox1", 24, 176, 595, 65, QStringLiteral("分段控制"));
        row("GroupBox2", 24, 248, 595, 73, QStringLiteral("异常控制"));
        row("GroupBox3", 24, 328, 595, 45, QStringLiteral("高级设置"));
        row("bnStart", 24, 384, 105, 33, QStringLiteral("开始拷贝(&C)"));
        row("bnSaveSetting", 144, 384, 105, 33, QStringLiteral("保存设置"),
            QStringLiteral("保存设置以便下次进入时使用"));
        row("bnReadSetting", 264, 384, 105, 33, QStringLiteral("读取进度"),
            QStringLiteral("读取暂停时保存的进度"));
        row("bnAbout", 384, 384, 105, 33, QStringLiteral("关于..."));
        row("bnQuit", 504, 384, 105, 31, QStringLiteral("退出(&X)"));
        row("ckRange", 32, 14, 97, 17, QStringLiteral("限制范围"));
        row("Label2", 136, 16, 48, 12, QStringLiteral("起始位置"));
        row("edStartPos", 200, 12, 91, 20, "1");
        row("label3", 296, 16, 198, 12, QStringLiteral("字节 终止位置                字节"));
        row("edEndPos", 376, 12, 91, 20, "");
        row("ckPartPause", 32, 38, 97, 17, QStringLiteral("分段暂停"));
        row("Label4", 136, 40, 174, 12, QStringLiteral("每段大小为       倍缓冲区大小"));
        row("edPauseSize", 200, 36, 35, 20, "1");
        row("ckAppendent", 360, 36, 131, 21, QStringLiteral("追加到目标文件"));
        row("ckPauseOnBad", 32, 16, 111, 21, QStringLiteral("遇坏区暂停"));
        row("ckRetry", 160, 16, 113, 21, QStringLiteral("遇坏区重试 次数"));
        row("edRetryTimes", 272, 16, 51, 20, "");
        row("ckJiggle", 384, 16, 105, 21, QStringLiteral("遇坏区微调定位"));
        row("ckRescue", 512, 16, 75, 21, QStringLiteral("抢救模式"),
            QStringLiteral(
                "先读能读的区域，再回头处理坏区；目标旁的 .map 文件记录进度，可以接着做"));
        row("ckNoScrape", 512, 41, 75, 21, QStringLiteral("不刮擦"),
            QStringLiteral("抢救时不逐扇区刮擦剩下的坏区（如磁头损坏留下的带区），留在 .map "
                           "中由下次抢救处理"));
        row("rbFillBad", 32, 41, 75, 21, QStringLiteral("填充坏区"));
        row("Label6", 112, 44, 121, 15, QStringLiteral("ASCII码（十进制）"));
        row("edASC", 216, 41, 31, 20, "00");
        row("rbDiscardBad", 384, 41, 121, 21, QStringLiteral("丢弃坏区字节"));
        row("Label7", 30, 20, 60, 12, QStringLiteral("缓冲区大小"));
        row("tbBufferSize", 96, 12, 121, 28);
        row("lbBufferSize", 222, 20, 48, 12, QStringLiteral("256K字节"));
        row("Label5", 304, 20, 72, 12, QStringLiteral("微调定位精度"));
        row("tbJiggleSize", 384, 12, 121, 28);
        row("lbJiggle", 512, 20, 36, 12, QStringLiteral("64字节"));
    }
    void controlsSitWhereDesigned() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(QString, caption);
        QFETCH(QString, tip);
        QWidget* w = control(name);
        QVERIFY(w);
        if (name.startsWith("lb")) {
            // A size label keeps its place and grows to its caption.
            QCOMPARE(w->pos(), rect.topLeft());
            QVERIFY(w->width() >= rect.width());
            QVERIFY(w->width() >= w->sizeHint().width());
        } else {
            QCOMPARE(w->geometry(), rect);
        }
        QCOMPARE(w->toolTip(), tip);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) QCOMPARE(b->text(), caption);
        if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), caption);
        if (auto* e = qobject_cast<QLineEdit*>(w)) QCOMPARE(e->text(), caption);
        if (auto* g = qobject_cast<QGroupBox*>(w)) QCOMPARE(g->title(), caption);
    }

    // The last box of its row: its caption whole, inside the group box, clear of the caption
    // before it.
    void rescueBoxFitsItsRow() {
        const QCheckBox* box = form_->ckRescue;
        QCOMPARE(box->parentWidget(), form_->GroupBox2);
        QVERIFY(box->width() >= box->sizeHint().width());
        // QRect::right() is left + width - 1, so for the designed box at 512 with width 75 it is
        // 586, and that must lie inside the group box's frame.
        QVERIFY(box->geometry().right() < form_->GroupBox2->contentsRect().right());
        const QCheckBox* before = form_->ckJiggle;
        // Uses the size hint and not the actual width of ckJiggle: the caption as drawn by the
        // current font must end before 512, even if the widget's own rectangle is narrower than
        // its text.
        QVERIFY(before->x() + before->sizeHint().width() < box->x());
    }

    void fontsAndColours() {
        const QColor navy(0, 0, 0x80), green(0, 0x80, 0);
        QCOMPARE(form_->font().pixelSize(), 12);
        QVERIFY(form_->font().families().contains(QStringLiteral("Noto Serif CJK SC")));
        QCOMPARE(form_->ckRange->palette().color(QPalette::WindowText), navy);
        QCOMPARE(form_->bnStart->palette().color(QPalette::ButtonText), navy);
        QCOMPARE(form_->edStartPos->palette().color(QPalette::Text), green);
        // The letter columns keep their own face and colours under the window's.
        QCOMPARE(form_->Label1->palette().color(QPalette::WindowText), QColor(0, 0, 0xFF));
        QCOMPARE(form_->Label8->palette().color(QPalette::WindowText), green);
        QCOMPARE(form_->Label1->font().pixelSize(), 19);
        QVERIFY(form_->Label8->font().bold());
        QCOMPARE(form_->lvTask->palette().color(QPalette::Text), green);
        // Disabled during a run, the controls draw their text greyed, as the style does.
        for (QWidget* control : std::initializer_list<QWidget*>{form_->bnStart, form_->ckRange,
                                                                form_->edStartPos, form_->lvTask}) {
            // QApplication::palette(control) is the default palette for that widget class.
            // Equality in the Disabled group shows that the window's navy and green were not set
            // for disabled controls; otherwise a disabled control would look enabled.
            for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
                QCOMPARE(control->palette().color(QPalette::Disabled, role),
                         QApplication::palette(control).color(QPalette::Disabled, role));
        }
        // The selection stays highlighted without the focus.
        QCOMPARE(form_->lvTask->palette().color(QPalette::Inactive, QPalette::Highlight),
                 form_->lvTask->palette().color(QPalette::Active, QPalette::Highlight));
        // A blank is half a character wide, so the edit boxes cover the blank runs of the captions
        // and each caption fills its label exactly.
        QCOMPARE(dynamic_cast<BlankRunLabel*>(form_->label3)->captionWidth(), 198);
        // With the 12-pixel font the eleven Chinese characters take 132 pixels and the seven
        // blanks 6 each, 42 in all, which gives 174. label3 adds up the same way: eight characters
        // and seventeen blanks make 96 + 102 = 198. Both equal the widths in the layout table.
        QCOMPARE(dynamic_cast<BlankRunLabel*>(form_->Label4)->captionWidth(), 174);
    }

    void tabOrderFollowsTheLayout() {
        const QStringList expected = {
            "lvTask",      "bnAddSource",   "bnRemoveSelected", "bnSelectTarget", "bnClearTask",
            "ckRange",     "edStartPos",    "edEndPos",         "ckPartPause",    "edPauseSize",
            "ckAppendent", "ckPauseOnBad",  "ckRetry",          "edRetryTimes",   "ckJiggle",
            "rbFillBad",   "edASC",         "rbDiscardBad",     "tbBufferSize",   "tbJiggleSize",
            "bnStart",     "bnSaveSetting", "bnReadSetting",    "bnAbout",        "bnQuit"};
        QStringList seen;
        QWidget* w = form_->lvTask;
        // The focus chain is a ring that also holds labels, containers and other helper widgets,
        // so the walk skips names that are not expected. The limit of 200 steps ends the loop if a
        // control is missing; seen is then too short and the comparison fails.
        for (int i = 0; i < 200 && seen.size() < expected.size(); ++i, w = w->nextInFocusChain()) {
            if (expected.contains(w->objectName()) && !seen.contains(w->objectName()))
                seen << w->objectName();
        }
        QCOMPARE(seen, expected);
    }

    void tabCyclesFromTheLastControlToTheFirst() {
        form_->show();
        form_->activateWindow();
        // Without an active window QApplication::focusWidget() is null, and the key clicks below
        // would have no target.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->bnQuit->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Lands on the list directly, so nothing between the last button and the list in the
        // chain, such as the scroll area, takes the focus.
        QCOMPARE(QApplication::focusWidget(), form_->lvTask);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form_->bnQuit);
    }

    void sliderLabelsFollowEveryPosition_data() {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("clamped");
        QTest::addColumn<QString>("label");
        QTest::newRow("buffer 1") << "tbBufferSize" << 1 << 1 << QStringLiteral("2K字节");
        QTest::newRow("buffer 12") << "tbBufferSize" << 12 << 12 << QStringLiteral("4096K字节");
        QTest::newRow("buffer 0 clamps to 1")
            << "tbBufferSize" << 0 << 1 << QStringLiteral("2K字节");
        QTest::newRow("buffer 99 clamps to 12")
            << "tbBufferSize" << 99 << 12 << QStringLiteral("4096K字节");
        QTest::newRow("jiggle 0") << "tbJiggleSize" << 0 << 0 << QStringLiteral("1字节");
        QTest::newRow("jiggle 10") << "tbJiggleSize" << 10 << 10 << QStringLiteral("1024字节");
        QTest::newRow("jiggle 11 clamps to 10")
            << "tbJiggleSize" << 11 << 10 << QStringLiteral("1024字节");
        QTest::newRow("jiggle -5 clamps to 0")
            << "tbJiggleSize" << -5 << 0 << QStringLiteral("1字节");
    }
    void sliderLabelsFollowEveryPosition() {
        QFETCH(QString, slider);
        QFETCH(int, position);
        QFETCH(int, clamped);
        QFETCH(QString, label);
        MainOptions& options = form_->options();
        const bool buffer = slider == "tbBufferSize";
        velmora::FormValues values = options.values();
        (buffer ? values.bufferSizePosition : values.jiggleSizePosition) = position;
        options.show(values);
        values = options.values();
        QCOMPARE(buffer ? values.bufferSizePosition : values.jiggleSizePosition, clamped);
        QLabel* shown = buffer ? form_->lbBufferSize : form_->lbJiggle;
        QCOMPARE(shown->text(), label);
        QVERIFY(shown->width() >= shown->sizeHint().width());
    }

    void sliderKeysAndUnchangedPosition() {
        QSlider* s = form_->tbBufferSize;
        QCOMPARE(s->singleStep(), 1);
        QCOMPARE(s->pageStep(), 2);
        QCOMPARE(s->tickPosition(), QSlider::TicksAbove);
        s->setFocus();
        QTest::keyClick(s, Qt::Key_Right);
        QCOMPARE(form_->lbBufferSize->text(), QStringLiteral("512K字节"));
        QTest::keyClick(s, Qt::Key_PageDown);
        QCOMPARE(s->value(), 7);
        // Setting the position it already has fires nothing: the label keeps whatever it shows.
        form_->lbBufferSize->setText(QStringLiteral("mark"));
        velmora::FormValues values = form_->options().values();
        values.bufferSizePosition = 7;
        form_->options().show(values);
        QCOMPARE(form_->lbBufferSize->text(), QStringLiteral("mark"));
    }

    void radioButtonsExcludeEachOther() {
        QVERIFY(form_->rbFillBad->isChecked());
        QTest::mouseClick(form_->rbDiscardBad, Qt::LeftButton);
        QVERIFY(form_->rbDiscardBad->isChecked());
        QVERIFY(!form_->rbFillBad->isChecked());
        QVERIFY(!form_->options().values().fillBad);
        QTest::mouseClick(form_->rbFillBad, Qt::LeftButton);
        QVERIFY(!form_->rbDiscardBad->isChecked());
        velmora::FormValues values = form_->options().values();
        values.fillBad = false;
        form_->options().show(values);
        QVERIFY(form_->rbDiscardBad->isChecked() && !form_->rbFillBad->isChecked());
        // The fine-positioning box can be ticked whatever the radio group says.
        QTest::mouseClick(form_->ckJiggle, Qt::LeftButton);
        QVERIFY(form_->ckJiggle->isChecked());
    }

    void editBoxLimits_data() {
        QTest::addColumn<QString>("name");
        // Number of characters left after 40 digits are typed. A value of 40 means that the box
        // cut nothing from this input, not that its limit is 40.
        QTest::addColumn<int>("kept");
        QTest::newRow("edASC") << "edASC" << 3;
        QTest::newRow("edRetryTimes") << "edRetryTimes" << 3;
        QTest::newRow("edPauseSize") << "edPauseSize" << 8;
        QTest::newRow("edStartPos") << "edStartPos" << 40;
        QTest::newRow("edEndPos") << "edEndPos" << 40;
    }
    void editBoxLimits() {
        QFETCH(QString, name);
        QFETCH(int, kept);
        auto* edit = qobject_cast<QLineEdit*>(control(name));
        QVERIFY(edit);
        edit->clear();
        QTest::keyClicks(edit, QString(40, QLatin1Char('9')));
        QCOMPARE(edit->text().size(), kept);
        // Any characters are taken; they are read only when a run starts.
        edit->clear();
        // QTest::keyClicks converts each character to Latin-1, which has no such character, so the
        // text is entered through TypeText instead.
        TypeText(edit, QStringLiteral("十"));
        QCOMPARE(edit->text(), QStringLiteral("十"));
    }

    void settingsFileIsAppliedAtCreation() {
        // The lines exercise the reader's tolerance: "rangeto" differs in case from the saved
        // "RangeTo", flags stand without a value, and BufferSize=99 is beyond the slider and ends
        // at 12. The file must be written before makeForm, because the settings are read while the
        // window is constructed.
        writeSettings(
            "Ranged\r\nRangeFrom=100\r\nrangeto=200\r\nDiscardBad\r\nBufferSize=99\r\nJiggleSize="
            "0\r\n"
            "JiggleOnBad\r\nRetryTimes=abc\r\n");
        makeForm();
        QVERIFY(form_->ckRange->isChecked());
        QCOMPARE(form_->edStartPos->text(), QStringLiteral("100"));
        QCOMPARE(form_->edEndPos->text(), QStringLiteral("200"));
        QVERIFY(form_->rbDiscardBad->isChecked());
        QCOMPARE(form_->tbBufferSize->value(), 12);
        QCOMPARE(form_->lbBufferSize->text(), QStringLiteral("4096K字节"));
        QCOMPARE(form_->lbJiggle->text(), QStringLiteral("1字节"));
        QVERIFY(form_->ckJiggle->isChecked());
        // The value comes back in upper case and is not checked for being a number.
        QCOMPARE(form_->edRetryTimes->text(), QStringLiteral("ABC"));
        // An option with no line in the file stays off.
        QVERIFY(!form_->ckPartPause->isChecked());
    }

    // A settings file saved as UTF-16 is refused in a box that says what it is, and not one
    // control takes a value from between its NUL bytes.
    void aSettingsFileInUtf16IsRefusedAndChangesNoControl() {
        QByteArray utf16("\xFF\xFE");
        for (const char c : QByteArray("Ranged\r\nRangeFrom=100\r\nRetryOnBad\r\nRetryTimes=3\r\n"
                                       "DiscardBad\r\nFillBadAscii=65\r\nBufferSize=2\r\n"))
            utf16.append(c).append('\0');
        writeSettings(utf16);
        BoxSeen box;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &box); });
        makeForm();
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Velmora"));
        QCOMPARE(
            box.text,
            QStringLiteral("设置文件 %1 不是纯文本，而是 UTF-16 编码（小端序，带字节顺序标记），"
                           "其中的设置均未采用。\n请将它另存为 UTF-8 或 ASCII 文本（行尾为 CR "
                           "LF 或 LF）后重新启动程序。")
                .arg(settingsPath()));
        QVERIFY(!form_->ckRange->isChecked());
        QCOMPARE(form_->edStartPos->text(), QStringLiteral("1"));
        QVERIFY(!form_->ckRetry->isChecked());
        QCOMPARE(form_->edRetryTimes->text(), QString());
        QVERIFY(form_->rbFillBad->isChecked());
        QCOMPARE(form_->edASC->text(), QStringLiteral("00"));
        QCOMPARE(form_->tbBufferSize->value(), 8);
        // The file stays as it was: saving the settings is the operator's choice.
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), utf16);
    }

    void unreadableSettingsAreReportedAndStartUpGoesOn() {
        // A file that exists but cannot be read (reading it fails with an I/O error).
        BoxSeen box;
        // Armed before the window is constructed, because the box opens inside the constructor and
        // would otherwise wait there for an answer.
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &box); });
        TfmMain form(QStringLiteral("/proc/self/mem"));
        QVERIFY(box.seen);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QStringLiteral("Velmora"));
        QVERIFY(!box.text.isEmpty());
        // After the failed read the controls hold their defaults, the same start position and
        // buffer position that a window without a settings file shows.
        QCOMPARE(form.edStartPos->text(), QStringLiteral("1"));
        QCOMPARE(form.tbBufferSize->value(), 8);
        // The local window is destroyed on return, so the global is left on the fixture's window.
        fmMain = form_.get();
    }

    void saveSettingsWritesAndConfirms() {
        BoxSeen box;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &box); });
        // The click returns after the box has been closed, so box is filled in and the file is
        // complete when the checks below run.
        QTest::mouseClick(form_->bnSaveSetting, Qt::LeftButton);
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Velmora"));
        QCOMPARE(box.text, QStringLiteral("当前设置已保存为默认设置！"));
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compares the whole file, so order, CRLF line ends and spelling are fixed. Options that
        // are off, such as the range, leave no line, while fields with a value are written even
        // when empty, as in "RangeTo=". The two sizes are stored as slider positions: 8 stands for
        // 256K and 6 for 64 bytes.
        QCOMPARE(f.readAll(),
                 QByteArray("RangeFrom=1\r\nRangeTo=\r\nPauseSize=1\r\nRetryTimes=\r\nFillBad\r\n"
                            "FillBadAscii=00\r\nBufferSize=8\r\nJiggleSize=6\r\n"));
    }

    void handlerErrorGoesToTheErrorBox() {
        // A settings file that cannot be created: the error reaches the application's report, the
        // confirmation is not shown, and the window goes on working.
        form_ = std::make_unique<TfmMain>(dir_->filePath(QStringLiteral("missing/setting.ini")));
        fmMain = form_.get();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        BoxSeen first, second;
        // The second answerer is armed from within the first, so that a confirmation following the
        // error would be closed and recorded in second instead of blocking the test.
        AnswerNextModal([&](QWidget* modal) {
            ReadAndCloseBox(modal, &first);
            AnswerNextModal([&](QWidget* m) { ReadAndCloseBox(m, &second); });
        });
        QTest::mouseClick(form_->bnSaveSetting, Qt::LeftButton);
        QVERIFY(first.seen);
        QCOMPARE(first.icon, QMessageBox::Critical);
        QCOMPARE(first.title, QStringLiteral("Velmora"));
        // The path between this prefix and the final full stop varies with the temporary
        // directory, so the two ends are checked separately.
        QVERIFY2(first.text.startsWith(QStringLiteral("Cannot create file ")),
                 qPrintable(first.text));
        QVERIFY(first.text.endsWith(QLatin1Char('.')));
        // Gives a late second box time to appear; checking at once could miss it.
        QTest::qWait(100);
        QVERIFY(!second.seen);
        QVERIFY(form_->isEnabled());
        form_->lvTask->appendRow("still works");
        QCOMPARE(form_->lvTask->topLevelItemCount(), 1);
    }

    void scrollBarsWhenSmaller() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        form_->resize(300, 200);
        // The content is 632 by 422, larger than the window in both directions, so both bars are
        // needed. They appear once the resize has been processed, hence the wait.
        QVERIFY(WaitFor([&] { return form_->scrollArea->verticalScrollBar()->isVisible(); }));
        QVERIFY(form_->scrollArea->horizontalScrollBar()->isVisible());
        // Larger than designed: every control stays where it is.
        form_->resize(900, 700);
        QTest::qWait(20);
        // The same rectangle as in the layout table. Together with the content staying at the
        // origin, it shows that extra space neither stretches nor centres the controls.
        QCOMPARE(form_->bnQuit->geometry(), QRect(504, 384, 105, 31));
        QCOMPARE(form_->content->pos(), QPoint(0, 0));
    }

    void altXPressesQuit() {
        form_->show();
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // The quit itself ends the process (see quitEndsTheProcess); here only the key is checked.
        QObject::disconnect(form_->bnQuit, &QPushButton::clicked, form_.get(), nullptr);
        // Created after the disconnect and attached to the button itself, so it still records the
        // click that no longer reaches the window.
        QSignalSpy quit(form_->bnQuit, &QPushButton::clicked);
        // Sent to the window and not to the button, so the key has to find the button through the
        // & shortcut in its caption.
        QTest::keyClick(form_.get(), Qt::Key_X, Qt::AltModifier);
        // A shortcut presses a button with a short animation and clicked follows on release, so
        // the count is not yet 1 when keyClick returns.
        QVERIFY(WaitFor([&] { return quit.count() == 1; }));
    }

    void quitEndsTheProcessWithoutSaving() {
        QProcess child;
        // Passes this run's settings path to the child, so the file check at the end looks exactly
        // where the child would have saved.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--quit-child"), settingsPath()});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // Tells a real quit from the child running on: QuitChild returns 3 if the click comes
        // back.
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(!QFile::exists(settingsPath()));
    }
};

// The child of quitEndsTheProcessWithoutSaving: a full list, then Quit. Reaching the end is a
// fault.
static int QuitChild(const QString& settings) {
    TfmMain form(settings);
    fmMain = &form;
    // Quit has to end the process even with a task in the list, with no question that would keep
    // the child waiting.
    form.lvTask->appendRow(QStringLiteral("/a"));
    form.show();
    QTest::mouseClick(form.bnQuit, Qt::LeftButton);
    return 3;
}

int main(int argc, char** argv) {
    // The platform plugin is chosen when the application object is constructed, so this must come
    // first. It lets the tests run without a display, while a platform already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    velmora::VelmoraApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    // Checked before qExec, which would take the argument for a test option, and after the
    // application object exists, because the child creates widgets too.
    if (argc == 3 && std::strcmp(argv[1], "--quit-child") == 0)
        return QuitChild(QString::fromLocal8Bit(argv[2]));
    TestMainWindow test;
    // qExec returns 0 when no test failed, so the result serves directly as the exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
