// The rescue through the windows, over real files with chosen ranges failing every read that
// touches them: the map beside the target as the journal, a pause taken within one read, going on
// from the map, and a second copy filling what the first could not give.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AppTest.h"
#include "Fakes.h"
#include "MainWindow.h"
#include "MapFile.h"
#include "ModalWatcher.h"
#include "PauseWindow.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::ByteRange;
using velmora::MapState;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t Size = 2048 * KiB;
constexpr int Block64K = 6;   // tbBufferSize position
constexpr int Sector512 = 9;  // tbJiggleSize position

// Every read the medium was asked for, from the engine's thread.
struct Read {
    std::string path;
    int64_t pos, count;
};
class ReadLog {
public:
    void add(const std::string& path, int64_t pos, int64_t count) {
        std::lock_guard lock(mutex_);
        reads_.push_back({path, pos, count});
    }
    std::vector<Read> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return reads_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reads_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Read> reads_;
};

bool Touches(const std::vector<ByteRange>& areas, int64_t pos, int64_t count) {
    for (const ByteRange& a : areas)
        if (a.overlaps({pos, count})) return true;
    return false;
}

// The areas widened to whole 512-byte sectors: what a rescue that reads sectors loses.
std::vector<ByteRange> Sectors(const std::vector<ByteRange>& areas) {
    std::vector<ByteRange> out;
    for (const ByteRange& a : areas) {
        const int64_t begin = a.pos / 512 * 512, end = (a.end() + 511) / 512 * 512;
        out.push_back({begin, end - begin});
    }
    return out;
}

// The source's bytes with the given areas filled with zeros.
std::string Filled(std::string bytes, const std::vector<ByteRange>& areas) {
    for (const ByteRange& a : areas) bytes.replace(a.pos, a.size, std::string(a.size, '\0'));
    return bytes;
}

velmora::MapFile ReadMap(const std::string& path) {
    return velmora::ParseMapFile(ReadFileBytes(path));
}

// The operator at the pauses of a run: each pause is answered by `answer` from a fresh event.
class Operator : public QObject {
public:
    Operator(velmora::CopyRun& run, std::function<void()> answer)
        : run_(run), answer_(std::move(answer)) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!fmPauseWindow->awaitingAnswer()) {
                acting_ = false;
                return;
            }
            if (acting_) return;
            acting_ = true;
            ++pauses;
            QTimer::singleShot(0, this, [this] { answer_(); });
        });
        timer_.start();
    }
    int pauses = 0;

private:
    velmora::CopyRun& run_;
    std::function<void()> answer_;
    QTimer timer_;
    bool acting_ = false;
};

}  // namespace

class TestRescueWindows : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    velmora::test::PatchyFileSystem disk_;
    ReadLog log_;
    std::string bytes_ = PatternBytes(Size, 5);
    BoxSeen summary_;

    std::string spath(const char* name) const {
        return dir_->filePath(QString::fromLatin1(name)).toStdString();
    }
    TfmMain& form() { return *program_.form; }
    template <class W>
    W* progressControl(const char* name) {
        return program_.progress->findChild<W*>(QString::fromLatin1(name));
    }

    // A copy of the source bytes at `name`, its reads failing in `bad`.
    void addCopy(const char* name, const std::vector<ByteRange>& bad) {
        QVERIFY(WriteFileBytes(spath(name), bytes_));
        for (const ByteRange& b : bad) disk_.addBadRange(spath(name), b.pos, b.end());
    }
    void listRow(const char* source, const char* target) {
        form().lvTask->clear();
        const int row = form().lvTask->appendRow(QString::fromStdString(spath(source)));
        form().lvTask->setTargetText(row, QString::fromStdString(spath(target)));
    }
    // The rescue mode ticked with its own hand, 64 KiB blocks, sectors of 512 bytes.
    void rescueOptions() {
        if (!form().ckRescue->isChecked()) QTest::mouseClick(form().ckRescue, Qt::LeftButton);
        QVERIFY(form().ckRescue->isChecked());
        form().tbBufferSize->setValue(Block64K);
        form().tbJiggleSize->setValue(Sector512);
    }
    // Presses Start; returns when the run is over, the summary box (if one came) read and closed.
    void pressStart() {
        summary_ = BoxSeen();
        QPointer<QTimer> answer =
            AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary_); });
        QTest::mouseClick(form().bnStart, Qt::LeftButton);
        if (answer) answer->deleteLater();
    }
    // Presses 暂停(S) from the GUI thread once the medium has been asked `reads` times, or once a
    // read of at most one sector comes (the copy passes are over); returns the log size then.
    std::shared_ptr<size_t> pauseWhen(std::function<bool()> due) {
        auto pressedAt = std::make_shared<size_t>(0);
        auto* timer = new QTimer(this);
        timer->setInterval(1);
        connect(timer, &QTimer::timeout, this, [=, this] {
            if (!due()) return;
            timer->stop();
            timer->deleteLater();
            *pressedAt = log_.size();
            QTest::mouseClick(progressControl<QPushButton>("bnPause"), Qt::LeftButton);
        });
        timer->start();
        return pressedAt;
    }
    bool sectorReadSeen() {
        for (const Read& r : log_.reads())
            if (r.count <= 512) return true;
        return false;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        disk_ = velmora::test::PatchyFileSystem();
        log_.clear();
        // Slow enough that a press lands between reads, as on a medium that struggles.
        disk_.readAt = [this](const std::string& path, int64_t pos, int64_t count) {
            log_.add(path, pos, count);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        program_.start(dir_->filePath(QStringLiteral("setting.ini")));
        form().setFileSystem(&disk_);
    }
    void cleanup() {
        program_.end();
        dir_.reset();
    }

    // Every good byte read once, the map's "-" exactly the bad sectors, the rest filled: the same
    // result as the terminal's rescue, through the windows' own controls.
    void rescuesEveryGoodByteOnce() {
        const std::vector<ByteRange> bad{{300 * KiB, 4 * KiB}, {1000 * KiB + 100, 1000}};
        addCopy("a.img", bad);
        listRow("a.img", "out.img");
        rescueOptions();
        pressStart();
        QVERIFY(summary_.seen);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
        const std::vector<ByteRange> lost = Sectors(bad);
        QVERIFY(ReadFileBytes(spath("out.img")) == Filled(bytes_, lost));
        const velmora::MapFile map = ReadMap(spath("out.img.map"));
        QCOMPARE(map.map.size(), Size);
        QVERIFY(map.map.areas(MapState::BadSector, 0, Size) == lost);
        QCOMPARE(map.map.count(MapState::Finished, 0, Size), Size - 4 * KiB - 1536);
        QVERIFY(summary_.text.contains(
            QStringLiteral("其中 1 个文件有无法读取的数据，共 5632 字节（已填充）")));
        // No byte that came off the medium was asked for again.
        std::vector<ByteRange> delivered;
        for (const Read& r : log_.reads()) {
            if (Touches(bad, r.pos, r.count)) continue;
            QVERIFY2(!Touches(delivered, r.pos, r.count), qPrintable(QString::number(r.pos)));
            delivered.push_back({r.pos, r.count});
        }
    }

    // A dead head's bands: with "不刮擦" ticked the rescue reads every good byte, the progress
    // window's notice names the bands and that they are left, and the map keeps them "/"; the
    // next Start without the box scrapes them, each sector once.
    void noScrapeLeavesTheBandsForTheNextStart() {
        std::vector<ByteRange> bad;
        for (int64_t at = 100 * KiB; at + 96 * KiB < Size; at += 400 * KiB)
            bad.push_back({at, 96 * KiB});
        addCopy("a.img", bad);
        listRow("a.img", "out.img");
        rescueOptions();
        QTest::mouseClick(form().ckNoScrape, Qt::LeftButton);
        QVERIFY(form().ckNoScrape->isChecked());
        pressStart();
        QVERIFY(summary_.seen);
        const std::vector<ByteRange> lost = Sectors(bad);
        QVERIFY(ReadFileBytes(spath("out.img")) == Filled(bytes_, lost));
        const int64_t left = ReadMap(spath("out.img.map")).map.count(MapState::NotScraped, 0, Size);
        QVERIFY(left > 4 * 90 * KiB);
        const QString notice = progressControl<QLabel>("lbNotice")->toolTip();
        QVERIFY2(notice.contains(QStringLiteral("的带区，像磁头损坏留下的")), qPrintable(notice));
        QVERIFY2(notice.endsWith(QStringLiteral("；不刮擦，留在 .map 中由下次抢救处理")),
                 qPrintable(notice));

        QTest::mouseClick(form().ckNoScrape, Qt::LeftButton);
        log_.clear();
        pressStart();
        const velmora::MapFile map = ReadMap(spath("out.img.map"));
        QCOMPARE(map.map.count(MapState::NotScraped, 0, Size), int64_t{0});
        QVERIFY(map.map.areas(MapState::BadSector, 0, Size) == lost);
        QCOMPARE(static_cast<int64_t>(log_.size()), left / 512);
        QVERIFY(ReadFileBytes(spath("out.img")) == Filled(bytes_, lost));
    }

    // A press is taken after the read under way, with the map saved first; a stop keeps it, and
    // the next Start goes on from it without reading a rescued byte again.
    void pauseStopAndGoOn() {
        const std::vector<ByteRange> bad{{700 * KiB, 64 * KiB}};
        addCopy("a.img", bad);
        listRow("a.img", "out.img");
        rescueOptions();
        const std::shared_ptr<size_t> pressedAt = pauseWhen([this] { return log_.size() >= 12; });
        size_t readsAtPause = 0;
        velmora::MapFile mapAtPause;
        Operator op(form().copyRun(), [&] {
            readsAtPause = log_.size();
            mapAtPause = ReadMap(spath("out.img.map"));
            QTest::mouseClick(progressControl<QRadioButton>("rbStopAll"), Qt::LeftButton);
            QTest::mouseClick(progressControl<QPushButton>("bnContinue"), Qt::LeftButton);
        });
        pressStart();
        QCOMPARE(op.pauses, 1);
        QVERIFY(readsAtPause - *pressedAt <= 1);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("用户停止"));
        QVERIFY(!summary_.seen);
        // What the map saved at the pause holds is on the target, and the stop changed nothing.
        const std::vector<ByteRange> rescued = mapAtPause.map.areas(MapState::Finished, 0, Size);
        QVERIFY(!rescued.empty());
        QVERIFY(mapAtPause.map.count(MapState::NotTried, 0, Size) > 0);
        const std::string held = ReadFileBytes(spath("out.img"));
        for (const ByteRange& r : rescued)
            QVERIFY(held.compare(r.pos, r.size, bytes_, r.pos, r.size) == 0);
        QVERIFY(ReadMap(spath("out.img.map")).map.areas(MapState::Finished, 0, Size) == rescued);

        log_.clear();
        pressStart();
        QVERIFY(summary_.seen);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("out.img")) == Filled(bytes_, bad));
        for (const Read& r : log_.reads())
            QVERIFY2(!Touches(rescued, r.pos, r.count), qPrintable(QString::number(r.pos)));
    }

    // "更换当前文件路径并继续" reads from the replacement only what the map does not hold: two
    // copies with disjoint damage make the whole image.
    void replacementFillsTheHoles() {
        const std::vector<ByteRange> badA{{200 * KiB, 64 * KiB}}, badB{{900 * KiB, 64 * KiB}};
        addCopy("a.img", badA);
        addCopy("b.img", badB);
        listRow("a.img", "out.img");
        rescueOptions();
        pauseWhen([this] { return sectorReadSeen(); });
        velmora::MapFile mapAtPause;
        size_t readsAtPause = 0;
        Operator op(form().copyRun(), [&] {
            readsAtPause = log_.size();
            mapAtPause = ReadMap(spath("out.img.map"));
            QTest::mouseClick(progressControl<QRadioButton>("rbChangePath"), Qt::LeftButton);
            auto* path = progressControl<QLineEdit>("edSource");
            path->clear();
            TypeText(path, QString::fromStdString(spath("b.img")));
            QTest::mouseClick(progressControl<QPushButton>("bnContinue"), Qt::LeftButton);
        });
        pressStart();
        QCOMPARE(op.pauses, 1);
        QVERIFY(summary_.seen);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("out.img")) == bytes_);
        const velmora::MapFile map = ReadMap(spath("out.img.map"));
        QCOMPARE(map.map.count(MapState::Finished, 0, Size), Size);
        const std::vector<ByteRange> held = mapAtPause.map.areas(MapState::Finished, 0, Size);
        const std::vector<Read> reads = log_.reads();
        int fromB = 0;
        for (size_t i = readsAtPause; i < reads.size(); ++i) {
            QCOMPARE(reads[i].path, spath("b.img"));
            QVERIFY(!Touches(held, reads[i].pos, reads[i].count));
            ++fromB;
        }
        QVERIFY(fromB > 0);
    }

    // A run of another copy into the same target, on its own, reads only the holes.
    void anotherCopyFillsTheHolesOnItsOwn() {
        const std::vector<ByteRange> badA{{200 * KiB, 64 * KiB}}, badB{{900 * KiB, 64 * KiB}};
        addCopy("a.img", badA);
        addCopy("b.img", badB);
        listRow("a.img", "out.img");
        rescueOptions();
        pressStart();
        QVERIFY(ReadFileBytes(spath("out.img")) == Filled(bytes_, badA));

        log_.clear();
        listRow("b.img", "out.img");
        pressStart();
        QVERIFY(summary_.seen);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("out.img")) == bytes_);
        for (const Read& r : log_.reads())
            QVERIFY2(ByteRange(badA[0]).overlaps({r.pos, r.count}),
                     qPrintable(QString::number(r.pos)));
    }

    // "分段暂停" pauses after every N blocks' worth of bytes read, with its own reason.
    void segmentPauses() {
        addCopy("a.img", {{700 * KiB, 64 * KiB}});
        listRow("a.img", "out.img");
        rescueOptions();
        QTest::mouseClick(form().ckPartPause, Qt::LeftButton);
        form().edPauseSize->setText(QStringLiteral("4"));
        QString reason;
        velmora::MapFile mapAtPause;
        Operator op(form().copyRun(), [&] {
            reason = progressControl<QLabel>("lbReason")->text();
            mapAtPause = ReadMap(spath("out.img.map"));
            QTest::mouseClick(progressControl<QRadioButton>("rbStopAll"), Qt::LeftButton);
            QTest::mouseClick(progressControl<QPushButton>("bnContinue"), Qt::LeftButton);
        });
        pressStart();
        QCOMPARE(op.pauses, 1);
        QCOMPARE(reason, QStringLiteral("分段暂停"));
        // Four 64 KiB blocks read, and not much more: the pause came at the first read past them.
        const int64_t read = mapAtPause.map.count(MapState::Finished, 0, Size);
        QVERIFY2(read >= 4 * 64 * KiB && read < 6 * 64 * KiB, qPrintable(QString::number(read)));
    }

    // Presses Start with the modal windows that come answered in turn by `answers`; returns when
    // the click's handler has, with every window seen.
    QList<QPointer<QWidget>> startAnswering(std::vector<std::function<void(QWidget*)>> answers) {
        size_t next = 0;
        ModalWatcher watcher([&](QWidget* modal) {
            if (next < answers.size()) return answers[next++](modal);
            Reject(modal);
        });
        QTest::mouseClick(form().bnStart, Qt::LeftButton);
        return watcher.seen();
    }
    // An answer that presses the button of a question box with this text, noting what it asked.
    std::function<void(QWidget*)> press(const QString& button, QString* asked,
                                        QStringList* buttons) {
        return [=](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            *asked = box->text();
            buttons->clear();
            QAbstractButton* hit = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                *buttons << b->text();
                if (b->text() == button) hit = b;
            }
            QVERIFY(hit);
            QTest::mouseClick(hit, Qt::LeftButton);
        };
    }

    // A target that holds bytes without a map is not written over by surprise: Start asks, and
    // "取消" starts nothing, "重新开始" rescues it afresh, "选择坏区图…" goes on from the map
    // chosen in the file dialog, which stays the row's for the next runs; a chosen map that is not
    // the target's is refused with a Chinese error box, and the next Start asks again.
    void targetWithBytesButNoMapAsks() {
        const std::vector<ByteRange> bad{{700 * KiB, 64 * KiB}};
        addCopy("a.img", bad);
        const std::string held = PatternBytes(Size, 9), done = Filled(bytes_, Sectors(bad));
        QVERIFY(WriteFileBytes(spath("out.img"), held));
        listRow("a.img", "out.img");
        rescueOptions();
        QString asked;
        QStringList buttons;
        BoxSeen box;

        startAnswering({press(QStringLiteral("取消"), &asked, &buttons)});
        QVERIFY2(asked.contains(QString::fromStdString(spath("out.img.map"))), qPrintable(asked));
        QVERIFY(asked.contains(QStringLiteral("已有数据")));
        buttons.sort();
        QStringList wanted{QStringLiteral("选择坏区图…"), QStringLiteral("重新开始"),
                           QStringLiteral("取消")};
        wanted.sort();
        QCOMPARE(buttons, wanted);
        QCOMPARE(log_.size(), size_t{0});
        QVERIFY(ReadFileBytes(spath("out.img")) == held);
        QVERIFY(!QFile::exists(QString::fromStdString(spath("out.img.map"))));
        QVERIFY(!program_.progress->isVisible());

        startAnswering({press(QStringLiteral("重新开始"), &asked, &buttons),
                        [&](QWidget* m) { ReadAndCloseBox(m, &box); }});
        QVERIFY(box.seen);
        QVERIFY2(box.icon == QMessageBox::NoIcon, qPrintable(box.text));
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("out.img")) == done);
        QVERIFY(!form().lvTask->startOver(0));
        const QString kept = QString::fromStdString(spath("kept.map"));
        QVERIFY(QFile::rename(QString::fromStdString(spath("out.img.map")), kept));

        // The map of this target, but the target written over since: not its map any more.
        QVERIFY(WriteFileBytes(spath("out.img"), held));
        log_.clear();
        box = BoxSeen();
        startAnswering({press(QStringLiteral("选择坏区图…"), &asked, &buttons),
                        [&](QWidget* m) { AcceptFileDialog(m, kept); },
                        [&](QWidget* m) { ReadAndCloseBox(m, &box); }});
        QVERIFY(box.seen);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(QStringLiteral("不属于目标")), qPrintable(box.text));
        QCOMPARE(log_.size(), size_t{0});
        QVERIFY(ReadFileBytes(spath("out.img")) == held);
        QCOMPARE(form().lvTask->mapPath(0), std::string());

        QVERIFY(WriteFileBytes(spath("out.img"), done));
        box = BoxSeen();
        startAnswering({press(QStringLiteral("选择坏区图…"), &asked, &buttons),
                        [&](QWidget* m) { AcceptFileDialog(m, kept); },
                        [&](QWidget* m) { ReadAndCloseBox(m, &box); }});
        QVERIFY(box.seen);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
        QCOMPARE(form().lvTask->mapPath(0), kept.toStdString());
        // The map has every good byte as read: nothing is read again.
        QCOMPARE(log_.size(), size_t{0});
        QVERIFY(ReadFileBytes(spath("out.img")) == done);
        QVERIFY(!QFile::exists(QString::fromStdString(spath("out.img.map"))));
        QVERIFY(ReadMap(kept.toStdString()).map.count(MapState::Finished, 0, Size) > 0);

        // The row keeps its map: the next Start asks nothing.
        box = BoxSeen();
        const QList<QPointer<QWidget>> seen =
            startAnswering({[&](QWidget* m) { ReadAndCloseBox(m, &box); }});
        QCOMPARE(seen.size(), 1);
        QVERIFY(box.seen);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("完成"));
    }

    // A map of a source of another size is refused before anything is read, in Chinese, while
    // the terminal keeps its English line.
    void aMapOfAnotherSizeIsRefusedInChinese() {
        addCopy("a.img", {});
        const std::string map = "# Mapfile\n0x00000000     +\n0x00000000  0x00001000  +\n";
        QVERIFY(WriteFileBytes(spath("out.img.map"), map));
        QVERIFY(WriteFileBytes(spath("out.img"), std::string(4096, 'x')));
        listRow("a.img", "out.img");
        rescueOptions();
        pressStart();
        QVERIFY(summary_.seen);
        QCOMPARE(summary_.icon, QMessageBox::Critical);
        QCOMPARE(summary_.text, QStringLiteral("坏区图 %1 属于大小为 4096 字节的源，而不是大小为 "
                                               "2097152 字节的 %2")
                                    .arg(QString::fromStdString(spath("out.img.map")),
                                         QString::fromStdString(spath("a.img"))));
        QCOMPARE(log_.size(), size_t{0});
        QCOMPARE(ReadFileBytes(spath("out.img.map")), map);
        QCOMPARE(form().lvTask->statusText(0), QString());
    }

    // A target on a file system that fills up: the run ends with the row's status, the map kept,
    // and the box says why in Chinese.
    void aFullTargetIsToldInChinese() {
        const QString mount = QString::fromStdString(spath("small"));
        QVERIFY(QDir().mkpath(mount));
        if (QProcess::execute(QStringLiteral("mount"),
                              {"-t", "tmpfs", "-o", "size=256k", "tmpfs", mount}) != 0)
            QSKIP("no tmpfs can be mounted here (needs root)");
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {mount}); });
        addCopy("a.img", {});
        listRow("a.img", "small/out.img");
        rescueOptions();
        pressStart();
        QVERIFY(summary_.seen);
        QCOMPARE(summary_.icon, QMessageBox::Critical);
        static const QRegularExpression full(
            QStringLiteral("^无法写入(映射)?文件 .*：磁盘空间已满$"));
        QVERIFY2(full.match(summary_.text).hasMatch(), qPrintable(summary_.text));
        QVERIFY2(summary_.text.contains(mount + QStringLiteral("/out.img")),
                 qPrintable(summary_.text));
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("目标错误-写入失败"));
        QVERIFY(!program_.progress->isVisible());
    }

    // A target that another program holds: the row ends unopened, the progress window's notice
    // says why in Chinese, and the summary counts the row.
    void aTargetInUseIsToldInChinese() {
        addCopy("a.img", {});
        QVERIFY(WriteFileBytes(spath("out.img"), ""));
        const int held = ::open(spath("out.img").c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        const auto release = qScopeGuard([&] { ::close(held); });
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        listRow("a.img", "out.img");
        rescueOptions();
        pressStart();
        QVERIFY(summary_.seen);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("不能打开文件"));
        QCOMPARE(progressControl<QLabel>("lbNotice")->toolTip(),
                 QStringLiteral("无法创建文件 %1：正被其他程序使用")
                     .arg(QString::fromStdString(spath("out.img"))));
        QVERIFY2(summary_.text.endsWith(
                     QStringLiteral("\r\n    全部 1 个任务均未完成，原因见任务列表的“状态”一栏。")),
                 qPrintable(summary_.text));
    }

    // The summary says how many rows did not complete.
    void theSummaryCountsTheRowsThatFailed() {
        addCopy("a.img", {});
        listRow("missing.img", "out1.img");
        const int row = form().lvTask->appendRow(QString::fromStdString(spath("a.img")));
        form().lvTask->setTargetText(row, QString::fromStdString(spath("out2.img")));
        rescueOptions();
        pressStart();
        QVERIFY(summary_.seen);
        QCOMPARE(form().lvTask->statusText(0), QStringLiteral("无源文件"));
        QCOMPARE(form().lvTask->statusText(1), QStringLiteral("完成"));
        QVERIFY2(summary_.text.startsWith(QStringLiteral("         任务完成！         \r\n")),
                 qPrintable(summary_.text));
        QVERIFY2(summary_.text.endsWith(
                     QStringLiteral("\r\n    其中 1 个任务未完成，原因见任务列表的“状态”一栏。")),
                 qPrintable(summary_.text));
    }

    // A map that cannot be trusted stops the run before anything is read or written; the box
    // says so in the windows' language, and so does the parser's reason after it.
    void brokenMapRefusesTheRun() {
        addCopy("a.img", {});
        QVERIFY(WriteFileBytes(spath("out.img.map"), "not a map\n"));
        listRow("a.img", "out.img");
        rescueOptions();
        pressStart();
        QVERIFY(summary_.seen);
        QCOMPARE(summary_.icon, QMessageBox::Critical);
        QVERIFY2(summary_.text.startsWith(QStringLiteral("坏区图 ") +
                                          QString::fromStdString(spath("out.img.map")) +
                                          QStringLiteral(" 已损坏，不能使用（第 1 行：")),
                 qPrintable(summary_.text));
        QCOMPARE(log_.size(), size_t{0});
        QVERIFY(!QFile::exists(QString::fromStdString(spath("out.img"))));
        QCOMPARE(ReadFileBytes(spath("out.img.map")), std::string("not a map\n"));
        QVERIFY(!program_.progress->isVisible());
    }
};

VELMORA_TEST_MAIN(TestRescueWindows)
#include "RescueWindowsTest.moc"
