// The files of a rescue row through the windows: the table of the hit ones from the row's menu
// and beside the block map while the rescue goes on, and "提取文件…" with its progress, its Stop
// and its summary. The reader is a fake over a layout of files on the image, so that the windows'
// side is seen alone: which bytes are hit comes from the map, as the real reader has it.
#include <QCheckBox>
#include <QColor>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "AppTest.h"
#include "BlockMapWindow.h"
#include "ExtractWindow.h"
#include "FakeFsReader.h"
#include "Fakes.h"
#include "FsImages.h"
#include "FsReaderLoader.h"
#include "HurtFilesWindow.h"
#include "MainWindow.h"
#include "MapFile.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::BlockMap;
using velmora::ByteRange;
using velmora::FsEntryKind;
using velmora::MapState;
using velmora::test::FakeFsFile;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t Size = 2048 * KiB;

// A small file system over the image: two whole files, one whose second extent meets a bad
// sector, one whose name is lost with a bad sector in it, and an inode table with one bad sector.
// The last file is named in a folder block of its own, far before its contents.
velmora::test::FakeFsLayout Layout() {
    velmora::test::FakeFsLayout layout;
    layout.fileSystems = {{"ext4", 0, Size, ""}};
    layout.files = {
        {"/docs", 2, FsEntryKind::Folder, {}},
        {"/docs/a.txt", 11, FsEntryKind::File, {{64 * KiB, 8 * KiB}}},
        {"/docs/b.bin", 12, FsEntryKind::File, {{300 * KiB, 16 * KiB}, {900 * KiB, 4 * KiB}}},
        {"", 13, FsEntryKind::File, {{1200 * KiB, 4 * KiB}}},
        {"/c.dat", 14, FsEntryKind::File, {{1500 * KiB, 32 * KiB}}, {100 * KiB, 4 * KiB}},
    };
    layout.structures = {{"inode table", "inodes 12-20", {8 * KiB, 4 * KiB}},
                         {"directory /", "entries of /", {100 * KiB, 4 * KiB}}};
    return layout;
}

const ByteRange BadInB{902 * KiB, 1 * KiB};
const ByteRange BadInNameless{1201 * KiB, 512};
const ByteRange BadInInodes{9 * KiB, 512};

// The real disk, but the row's source is the device /dev/sdz and the folder "mnt" is a file
// system mounted from it.
class SourceDeviceDisk : public velmora::test::PatchyFileSystem {
public:
    std::string source, mount;
    velmora::DeviceReach devicesRead(const std::string& path) override {
        if (path != source) return PatchyFileSystem::devicesRead(path);
        return reach(false);
    }
    velmora::DeviceReach devicesWritten(const std::string& path) override {
        if (path.rfind(mount + "/", 0) != 0) return PatchyFileSystem::devicesWritten(path);
        return reach(true);
    }

private:
    static velmora::DeviceReach reach(bool fileSystem) {
        velmora::DeviceReach r;
        r.base = "8:0";
        r.fileSystem = fileSystem;
        r.devices["8:0"] = {"sdz", velmora::DeviceLink::Self, 0};
        return r;
    }
};

QString Cell(QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
}

}  // namespace

class TestRescueFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    velmora::test::PatchyFileSystem disk_;
    velmora::test::FakeFsReaderFactory factory_;
    std::string bytes_ = PatternBytes(Size, 7);

    std::string spath(const char* name) const {
        return dir_->filePath(QString::fromLatin1(name)).toStdString();
    }
    TfmMain& form() { return *program_.form; }
    TaskListView* list() { return form().lvTask; }

    void rescueMode() {
        if (!form().ckRescue->isChecked()) QTest::mouseClick(form().ckRescue, Qt::LeftButton);
        form().tbBufferSize->setValue(6);  // 64 KiB
        form().tbJiggleSize->setValue(9);  // 512 bytes
    }
    // The row "disk.img" -> "out.img" in rescue mode, its image and map made by hand, as an
    // earlier rescue would have left them: `bad` unreadable, `untried` not tried, the rest read.
    void imageRow(const std::vector<ByteRange>& bad, const std::vector<ByteRange>& untried = {}) {
        QVERIFY(WriteFileBytes(spath("disk.img"), bytes_));
        QVERIFY(WriteFileBytes(spath("out.img"), bytes_));
        velmora::MapFile map;
        map.map = BlockMap(Size, MapState::Finished);
        for (const ByteRange& b : bad) map.map.mark(b.pos, b.size, MapState::BadSector);
        for (const ByteRange& u : untried) map.map.mark(u.pos, u.size, MapState::NotTried);
        QVERIFY(WriteFileBytes(spath("out.img.map"), velmora::MapFileText(map)));
        listRow();
        rescueMode();
    }
    void listRow() {
        list()->clear();
        const int row = list()->appendRow(QString::fromStdString(spath("disk.img")));
        list()->setTargetText(row, QString::fromStdString(spath("out.img")));
    }
    void clickInMenu(QAction* action) {
        const QPoint at = list()->visualItemRect(list()->topLevelItem(0)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list()->viewport(), &event);
        QMenu* menu = form().PopupMenu;
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(action->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }
    // "查看受损文件…": the window, once it has shown its first reading.
    TfmRescueFiles* openFiles() {
        clickInMenu(form().miHurtFiles);
        TfmRescueFiles* window = nullptr;
        [&] { QTRY_VERIFY((window = form().findChild<TfmRescueFiles*>())); }();
        if (!window) return nullptr;
        [&] { QTRY_VERIFY(window->pnFiles->scansShown() >= 1); }();
        return window;
    }
    // "提取文件…" into dest: the folder typed in the chooser, `during` called while the progress
    // window is up, then the summary box read and closed.
    BoxSeen extract(const QString& dest, std::function<void(TfmExtract*)> during = {}) {
        BoxSeen summary;
        bool chooser = false, progress = false;
        auto* timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, this, [&, timer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (modal->objectName() == QStringLiteral("ExtractFolderDialog") && !chooser) {
                chooser = true;
                AcceptFileDialog(modal, dest);
            } else if (auto* window = qobject_cast<TfmExtract*>(modal); window && !progress) {
                progress = true;
                if (during) during(window);
            } else if (qobject_cast<QMessageBox*>(modal)) {
                timer->stop();
                ReadAndCloseBox(modal, &summary);
            }
        });
        timer->start();
        clickInMenu(form().miExtractFiles);
        [&] { QTRY_VERIFY(summary.seen); }();
        delete timer;
        return summary;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        disk_ = velmora::test::PatchyFileSystem();
        factory_.layout = Layout();
        factory_.beforeContents = {};
        factory_.forbidden = std::this_thread::get_id();
        factory_.callsOnForbidden = 0;
        factory_.opens = 0;
        program_.start(dir_->filePath(QStringLiteral("setting.ini")));
        form().setFileSystem(&disk_);
        form().setFsReaderFactory(&factory_);
    }
    void cleanup() {
        program_.end();
        QCOMPARE(factory_.callsOnForbidden.load(), 0);
        dir_.reset();
    }

    // The table of a row whose map says what is unreadable and what is not tried yet: the damaged
    // structure with what it hides, then each hit file by path (the nameless one by its inode),
    // with its unreadable and its not-yet-tried bytes; whole files are not listed.
    void listsHitFilesOfRescueRow() {
        imageRow({BadInB, BadInNameless, BadInInodes}, {{1510 * KiB, 2 * KiB}});
        TfmRescueFiles* window = openFiles();
        QVERIFY(window);
        QVERIFY(window->windowTitle().endsWith(QString::fromStdString(spath("out.img"))));
        const QString head = window->pnFiles->lbFileSystems->text();
        QVERIFY2(head.startsWith(QStringLiteral("ext4　偏移 0　大小 2097152 字节\n")),
                 qPrintable(head));
        QVERIFY2(head.endsWith(QStringLiteral("共 5 项，3 个文件受损，1 处文件系统结构受损")),
                 qPrintable(head));
        QTableView* table = window->pnFiles->tvFiles;
        QVERIFY(table->isVisible());
        QCOMPARE(table->model()->rowCount(), 4);
        QCOMPARE(Cell(table, 0, FsHitsModel::PathColumn), QStringLiteral("［inode table］"));
        QCOMPARE(Cell(table, 0, FsHitsModel::UnreadableColumn), QStringLiteral("512"));
        QVERIFY(Cell(table, 0, FsHitsModel::NoteColumn).endsWith(QStringLiteral("inodes 12-20")));
        const struct {
            QString name, unreadable, untried;
        } rows[] = {
            {QStringLiteral("/docs/b.bin"), QStringLiteral("1024"), QStringLiteral("0")},
            {QStringLiteral("<inode 13>"), QStringLiteral("512"), QStringLiteral("0")},
            {QStringLiteral("/c.dat"), QStringLiteral("0"), QStringLiteral("2048")},
        };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(Cell(table, i + 1, FsHitsModel::PathColumn), rows[i].name);
            QCOMPARE(Cell(table, i + 1, FsHitsModel::UnreadableColumn), rows[i].unreadable);
            QCOMPARE(Cell(table, i + 1, FsHitsModel::UntriedColumn), rows[i].untried);
        }
        QCOMPARE(Cell(table, 3, FsHitsModel::NoteColumn), QStringLiteral("尚未读取，抢救可能读出"));
    }

    // A small ext4 image made by mkfs.ext4 -d, read by The Sleuth Kit with a map made by hand: a
    // bad sector in one file's third block and a file's first block not tried. The table lists
    // exactly those two files; the extraction writes every file, the fill byte exactly there.
    void ext4ImageThroughTheSleuthKit() {
        const std::string a = PatternBytes(8 * KiB, 1), b = PatternBytes(40 * KiB, 2),
                          c = PatternBytes(20 * KiB, 3);
        QVERIFY(velmora::test::MakeTree(spath("tree"),
                                        {{"docs/a.txt", a}, {"docs/b.bin", b}, {"c.dat", c}}));
        QCOMPARE(velmora::test::MakeExt4(spath("out.img"), spath("tree"), 4096 * KiB, 1024),
                 std::string());
        // The pattern of each file is found once on the image: its contents lie there whole.
        const std::string bytes = ReadFileBytes(spath("out.img"));
        const int64_t badAt = velmora::test::FindUnique(bytes, b) + 2 * KiB + 512;
        const int64_t untriedAt = velmora::test::FindUnique(bytes, c);
        QVERIFY(badAt > 2 * KiB + 512 && untriedAt > 0);
        QVERIFY(WriteFileBytes(spath("disk.img"), ReadFileBytes(spath("out.img"))));
        velmora::MapFile map;
        map.map = BlockMap(4096 * KiB, MapState::Finished);
        map.map.mark(badAt, 512, MapState::BadSector);
        map.map.mark(untriedAt, 1024, MapState::NotTried);
        QVERIFY(WriteFileBytes(spath("out.img.map"), velmora::MapFileText(map)));
        listRow();
        rescueMode();
        velmora::FsReaderLoader tsk;
        form().setFsReaderFactory(&tsk);

        TfmRescueFiles* window = openFiles();
        QVERIFY(window);
        const QString head = window->pnFiles->lbFileSystems->text();
        QVERIFY2(head.startsWith(QStringLiteral("ext4　偏移 0　大小 4194304 字节\n")),
                 qPrintable(head));
        QTableView* table = window->pnFiles->tvFiles;
        // In the order of the walk, which is the directories' own.
        QMap<QString, QString> rows;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            rows[Cell(table, r, FsHitsModel::PathColumn)] =
                Cell(table, r, FsHitsModel::UnreadableColumn) + ' ' +
                Cell(table, r, FsHitsModel::UntriedColumn);
        const QMap<QString, QString> expected{
            {QStringLiteral("/docs/b.bin"), QStringLiteral("512 0")},
            {QStringLiteral("/c.dat"), QStringLiteral("0 1024")}};
        QCOMPARE(rows, expected);
        window->close();

        const QString dest = QString::fromStdString(spath("files"));
        const BoxSeen summary = extract(dest);
        QVERIFY2(
            summary.text.startsWith(QStringLiteral("提取完成：3 个文件已写入 %1，其中 1 个完整，"
                                                   "2 个有坏区")
                                        .arg(dest)),
            qPrintable(summary.text));
        QVERIFY(ReadFileBytes(spath("files/docs/a.txt")) == a);
        std::string bFilled = b, cFilled = c;
        bFilled.replace(2 * KiB + 512, 512, std::string(512, '\0'));
        cFilled.replace(0, 1024, std::string(1024, '\0'));
        QVERIFY(ReadFileBytes(spath("files/docs/b.bin")) == bFilled);
        QVERIFY(ReadFileBytes(spath("files/c.dat")) == cFilled);
        form().setFsReaderFactory(&factory_);
    }

    // An image without a file system says so in one line, with no table under it.
    void rowWithoutFileSystem() {
        factory_.layout.fileSystems.clear();
        imageRow({BadInB});
        TfmRescueFiles* window = openFiles();
        QVERIFY(window);
        QCOMPARE(window->pnFiles->lbFileSystems->text(),
                 QStringLiteral("映像中未找到可读的文件系统：no file system found"));
        QVERIFY(!window->pnFiles->tvFiles->isVisible());
    }

    // A map beside the target that does not parse: the menu offers the files, and choosing
    // them says the map cannot be read instead of listing anything.
    void brokenMapIsSaid() {
        imageRow({BadInB});
        QVERIFY(WriteFileBytes(spath("out.img.map"), "0x0 + 1\nnot a map line\n"));
        BoxSeen box;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &box); });
        clickInMenu(form().miHurtFiles);
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.text, QStringLiteral("无法读取该任务的坏区图！"));
        QVERIFY(!form().findChild<TfmRescueFiles*>());
        QCOMPARE(factory_.opens.load(), 0);
    }

    // A row that is no rescue has no files to list or extract; a folder row keeps its own list.
    void plainRowHasNoFiles() {
        imageRow({BadInB});
        QTest::mouseClick(form().ckRescue, Qt::LeftButton);
        QVERIFY(!form().ckRescue->isChecked());
        const QPoint at = list()->visualItemRect(list()->topLevelItem(0)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list()->viewport(), &event);
        QVERIFY(QTest::qWaitForWindowExposed(form().PopupMenu));
        QVERIFY(!form().miHurtFiles->isEnabled());
        QVERIFY(!form().miExtractFiles->isEnabled());
        form().PopupMenu->close();
    }

    // Beside the block map of a rescue going on, the hit files follow the map: at first every
    // file is hit by bytes not tried yet, at the end only those with bad sectors are left. The
    // reader never runs on the GUI thread (cleanup checks it).
    void liveTableBesideBlockMap() {
        QVERIFY(WriteFileBytes(spath("disk.img"), bytes_));
        // A bad sector in no file just before /c.dat: the first pass leaves the rest of its block,
        // the start of /c.dat with it, for a later pass.
        for (const ByteRange& b : {BadInB, BadInNameless, BadInInodes, ByteRange{1490 * KiB, 512}})
            disk_.addBadRange(spath("disk.img"), b.pos, b.end());
        disk_.readAt = [](const std::string&, int64_t, int64_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        listRow();
        rescueMode();
        std::vector<std::vector<QString>> seen;   // the table's names at each reading shown
        std::vector<std::vector<QString>> fresh;  // the names marked new at each reading
        QPointer<RescueFilesPanel> panel;
        QTimer::singleShot(0, this, [&] {
            TfmBlockMap* map = form().openRunBlockMap();
            panel = qobject_cast<RescueFilesPanel*>(map->pnFiles);
            QVERIFY(panel);
            panel->Timer->setInterval(30);
            connect(panel, &RescueFilesPanel::shown, this, [&] {
                std::vector<QString> names, marked;
                for (int r = 0; r < panel->tvFiles->model()->rowCount(); ++r) {
                    names.push_back(Cell(panel->tvFiles, r, FsHitsModel::PathColumn));
                    const QModelIndex cell = panel->tvFiles->model()->index(r, 0);
                    if (cell.data(Qt::BackgroundRole).value<QColor>() == FsHitsModel::NewColour)
                        marked.push_back(names.back());
                }
                seen.push_back(names);
                fresh.push_back(marked);
            });
        });
        BoxSeen summary;
        QPointer<QTimer> answer =
            AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::mouseClick(form().bnStart, Qt::LeftButton);
        QTRY_VERIFY(summary.seen);
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        // The last reading comes after the rescue's last change.
        QTRY_VERIFY(seen.size() >= 2 && seen.back().size() == 3);
        // At first every file the walk finds is hit by bytes not tried, and the folder block that
        // names /c.dat hides it; once that block is read, /c.dat lights up as new, hit by its own
        // contents still to do, until a later pass reads them too.
        const std::vector<QString> first = seen.front();
        QVERIFY2(first.size() >= 5, qPrintable(QString::number(first.size())));
        QVERIFY(fresh.front().empty());
        const auto has = [](const std::vector<QString>& names, const QString& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        QVERIFY(has(first, QStringLiteral("［directory /］")));
        QVERIFY(!has(first, QStringLiteral("/c.dat")));
        bool litUp = false;
        for (const std::vector<QString>& marked : fresh)
            litUp = litUp || marked == std::vector<QString>{QStringLiteral("/c.dat")};
        QVERIFY(litUp);
        QVERIFY(seen.back() == (std::vector<QString>{QStringLiteral("［inode table］"),
                                                     QStringLiteral("/docs/b.bin"),
                                                     QStringLiteral("<inode 13>")}));
        QCOMPARE(Cell(panel->tvFiles, 1, FsHitsModel::UnreadableColumn), QStringLiteral("1024"));
        // The row's own menu shows the same list once the rescue has ended.
        TfmRescueFiles* window = openFiles();
        QVERIFY(window);
        QCOMPARE(window->pnFiles->tvFiles->model()->rowCount(), 3);
    }

    // "提取文件…": every file written under the chosen folder, the hit ones with the fill byte
    // exactly in their bad sectors, the nameless one in its folder named by its inode; the
    // summary counts them and says where they are.
    void extractsThroughMenu() {
        imageRow({BadInB, BadInNameless});
        const QString dest = QString::fromStdString(spath("files"));
        const BoxSeen summary = extract(dest);
        QCOMPARE(
            summary.text,
            QStringLiteral("提取完成：4 个文件已写入 %1，其中 2 个完整，2 个有坏区（无法读取的"
                           "字节已填充），1 个文件名已丢失（在 nameless 文件夹中，以编号命名）。")
                .arg(dest));
        const std::string out = dest.toStdString();
        QVERIFY(ReadFileBytes(out + "/docs/a.txt") == bytes_.substr(64 * KiB, 8 * KiB));
        QVERIFY(ReadFileBytes(out + "/c.dat") == bytes_.substr(1500 * KiB, 32 * KiB));
        std::string b = bytes_.substr(300 * KiB, 16 * KiB) + bytes_.substr(900 * KiB, 4 * KiB);
        b.replace(16 * KiB + 2 * KiB, 1 * KiB, std::string(1 * KiB, '\0'));
        QVERIFY(ReadFileBytes(out + "/docs/b.bin") == b);
        std::string nameless = bytes_.substr(1200 * KiB, 4 * KiB);
        nameless.replace(1 * KiB, 512, std::string(512, '\0'));
        QVERIFY(ReadFileBytes(out + "/nameless/inode-13") == nameless);
    }

    // A file whose record is lost is not written, and said; one that cannot be written (a
    // folder stands at its name) is counted and named in the summary with why; the rest are
    // written.
    void unwrittenFilesAreSaid() {
        factory_.layout.files.push_back({"/docs/lost.txt", 15, FsEntryKind::File, {}, {}, true});
        imageRow({});
        const QString dest = QString::fromStdString(spath("files"));
        QVERIFY(QDir().mkpath(dest + QStringLiteral("/c.dat/held")));
        const BoxSeen summary = extract(dest);
        QCOMPARE(
            summary.text,
            QStringLiteral("提取完成：3 个文件已写入 %1，其中 3 个完整，0 个有坏区（无法读取的"
                           "字节已填充），1 个文件名已丢失（在 nameless 文件夹中，以编号命名），"
                           "1 个文件的记录无法读取，未能提取，1 项未能写入：\n%1/c.dat: ")
                    .arg(dest) +
                QString::fromLocal8Bit(std::strerror(EISDIR)));
        QVERIFY(!QFile::exists(dest + QStringLiteral("/docs/lost.txt")));
        QVERIFY(QFile::exists(dest + QStringLiteral("/docs/a.txt")));
    }

    // The progress window counts the entries and names the one being written; Stop ends the
    // writing at once, the file under way is left under its unfinished name, and the summary
    // says it stopped.
    void stopDuringExtraction() {
        imageRow({BadInB});
        std::atomic<bool> release{false};
        std::atomic<int> reads{0};
        factory_.beforeContents = [&] {
            ++reads;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        const QString dest = QString::fromStdString(spath("files"));
        QString count, current, stopText;
        bool stopEnabled = true;
        const BoxSeen summary = extract(dest, [&](TfmExtract* window) {
            QTRY_VERIFY(reads >= 1);
            QTRY_VERIFY(window->lbCount->text().startsWith(QStringLiteral("已提取 ")));
            count = window->lbCount->text();
            current = window->lbCurrent->text();
            QTest::mouseClick(window->bnStop, Qt::LeftButton);
            stopEnabled = window->bnStop->isEnabled();
            stopText = window->bnStop->text();
            release = true;
        });
        QVERIFY2(count.endsWith(QStringLiteral(" / 5 项")), qPrintable(count));
        QVERIFY2(current.endsWith(QStringLiteral("/files/docs")), qPrintable(current));
        QVERIFY(!stopEnabled);
        QCOMPARE(stopText, QStringLiteral("正在停止…"));
        // The file being read when Stop came is finished; nothing after it is begun.
        QCOMPARE(
            summary.text,
            QStringLiteral("提取已停止：1 个文件已写入 %1（共 5 项，已处理 2 项）。").arg(dest));
        QVERIFY(ReadFileBytes(spath("files/docs/a.txt")) == bytes_.substr(64 * KiB, 8 * KiB));
        QVERIFY(!QFile::exists(dest + QStringLiteral("/docs/b.bin")));
        QVERIFY(!QFile::exists(dest + QStringLiteral("/c.dat")));
        QCOMPARE(reads.load(), 1);
    }

    // A folder that holds the image (or its map) is refused before anything is written: an
    // extracted file of the same name would replace it.
    void refusesFolderHoldingImage() {
        imageRow({BadInB});
        const QString dest = dir_->path();
        const QStringList before = QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const BoxSeen summary = extract(dest);
        QVERIFY2(summary.text.startsWith(QStringLiteral("提取文件的文件夹不能包含映像文件")),
                 qPrintable(summary.text));
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(factory_.opens.load(), 0);
    }

    // A folder on a file system of the source device is refused: writing there would change
    // what is still to be rescued.
    void refusesFolderOnSourceDevice() {
        imageRow({BadInB});
        SourceDeviceDisk disk;
        disk.source = spath("disk.img");
        disk.mount = spath("mnt");
        QVERIFY(QDir().mkpath(QString::fromStdString(disk.mount)));
        form().setFileSystem(&disk);
        const BoxSeen summary = extract(QString::fromStdString(spath("mnt/files")));
        form().setFileSystem(&disk_);
        QCOMPARE(summary.text,
                 QStringLiteral("提取文件的文件夹在源设备 %1 上（/dev/sdz），写入会改动正在抢救的"
                                "数据，请选择另一个文件夹！")
                     .arg(QString::fromStdString(disk.source)));
        QVERIFY(!QFile::exists(QString::fromStdString(spath("mnt/files"))));
        QCOMPARE(factory_.opens.load(), 0);
    }
};

VELMORA_TEST_MAIN(TestRescueFiles)
#include "RescueFilesTest.moc"
