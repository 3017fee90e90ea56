// The main window's handlers of a rescue row's files: the list of the hit ones and the
// extraction, both read from the row's image as its map holds it, never from the source.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include "Conflicts.h"
#include "Dialogs.h"
#include "ExtractWindow.h"
#include "FileStore.h"
#include "HurtFilesWindow.h"
#include "MainWindow.h"
#include "MapFile.h"
#include "MessageBoxes.h"
#include "RowPlan.h"
#include "TaskListView.h"
#include "TextConv.h"

namespace {

// Returns the folder as the system resolves it, also before it exists: its nearest existing
// folder resolved, and the rest of its path as it stands.
QString Resolved(const QString& folder) {
    QString at = QDir::cleanPath(QDir(folder).absolutePath()), rest;
    while (!QFileInfo(at).exists()) {
        const int slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) return folder;
        rest = at.mid(slash) + rest;
        at = at.left(slash);
    }
    return QDir(at).canonicalPath() + rest;
}

// Returns whether path is folder or lies below it, both as the system resolves them.
bool InsideFolder(const QString& path, const QString& folder) {
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString dir = Resolved(folder);
    if (file.isEmpty() || dir.isEmpty()) return false;
    return file == dir || file.startsWith(dir.endsWith(QLatin1Char('/')) ? dir : dir + '/');
}

}  // namespace

std::optional<RescueSource> TfmMain::rescueSourceOf(int row) {
    if (row < 0 || row >= lvTask->rowCount() || lvTask->isTreeRow(row)) return std::nullopt;
    if (const int id = lvTask->damageRecord(row); id >= 0) {
        std::optional<velmora::RowDamage> record = damage_.record(id);
        if (!record || !record->rescue) return std::nullopt;
        return RescueSource{record->range.source, record->range.target, std::move(record->map)};
    }
    if (!ckRescue->isChecked() || lvTask->target(row).empty()) return std::nullopt;
    const std::string image = velmora::TargetFile(lvTask->caption(row), lvTask->target(row));
    const std::string map = velmora::MapPathOf(image, lvTask->mapPath(row));
    velmora::FileSystem& files = files_ ? *files_ : velmora::DiskFiles();
    std::string text;
    if (!files.fileExists(image) || files.readWhole(map, text) != 0) return std::nullopt;
    try {
        return RescueSource{lvTask->caption(row), image, velmora::ParseMapFile(text).map};
    } catch (const velmora::MapError&) {
        return std::nullopt;
    }
}

bool TfmMain::hasRescueFiles(int row) {
    if (!fsReaders_ || row < 0 || row >= lvTask->rowCount() || lvTask->isTreeRow(row)) return false;
    if (const int id = lvTask->damageRecord(row); id >= 0) {
        const std::optional<velmora::RowDamage> record = damage_.record(id);
        return record && record->rescue;
    }
    // The map is read when the menu item is chosen, not at every right click: it may be large.
    if (!ckRescue->isChecked() || lvTask->target(row).empty()) return false;
    const std::string image = velmora::TargetFile(lvTask->caption(row), lvTask->target(row));
    velmora::FileSystem& files = files_ ? *files_ : velmora::DiskFiles();
    return files.fileExists(image) &&
           files.fileExists(velmora::MapPathOf(image, lvTask->mapPath(row)));
}

void TfmMain::showRescueFiles(int row) {
    std::optional<RescueSource> source = fsReaders_ ? rescueSourceOf(row) : std::nullopt;
    if (!source) {
        velmora::ShowMessage(QStringLiteral("无法读取该任务的坏区图！"), this);
        return;
    }
    // A row rescued in this program follows its record; a map read from its file is read once.
    RescueFilesFeed feed;
    const int id = lvTask->damageRecord(row);
    if (id >= 0) {
        feed.version = [this] { return damage_.changes(); };
        feed.take = [this, id]() -> std::optional<RescueSource> {
            std::optional<velmora::RowDamage> record = damage_.record(id);
            if (!record || !record->rescue) return std::nullopt;
            return RescueSource{record->range.source, record->range.target, std::move(record->map)};
        };
    } else {
        feed.version = [] { return uint64_t{0}; };
        feed.take = [source = *source]() -> std::optional<RescueSource> { return source; };
    }
    auto* window = new TfmRescueFiles(velmora::ToQt(source->image), *fsReaders_, *filesPool_,
                                      std::move(feed), this);
    window->show();
}

QString TfmMain::extractRefusal(velmora::FileSystem& files, const RescueSource& source, int row,
                                const QString& dest) {
    // An extracted file of the same name would replace the image, or its map, while it is read.
    const QString image = velmora::ToQt(source.image);
    const QString map = velmora::ToQt(velmora::MapPathOf(source.image, lvTask->mapPath(row)));
    if (InsideFolder(image, dest) || InsideFolder(map, dest))
        return QStringLiteral(
                   "提取文件的文件夹不能包含映像文件 %1 或其坏区图，请选择另一个文件夹！")
            .arg(image);
    // Writing on the source device's file system would change what is still to be rescued.
    const std::string probe =
        velmora::FromQt(QDir(Resolved(dest)).filePath(QStringLiteral(".velmora")));
    const std::vector<velmora::RowConflict> conflicts =
        velmora::FindConflicts({velmora::RowFilesOf(files, source.source, {probe})}, false);
    if (!conflicts.empty() && conflicts.front().disk)
        return QStringLiteral(
                   "提取文件的文件夹在源设备 %1 上（%2），写入会改动正在抢救的数据，"
                   "请选择另一个文件夹！")
            .arg(velmora::ToQt(source.source), velmora::ToQt(conflicts.front().disk->device));
    return {};
}

void TfmMain::miExtractFilesClick() {
    const QList<int> selected = lvTask->selectedRows();
    if (selected.isEmpty() || !fsReaders_) return;
    const int row = selected.first();
    std::optional<RescueSource> source = rescueSourceOf(row);
    if (!source) {
        velmora::ShowMessage(QStringLiteral("无法读取该任务的坏区图！"), this);
        return;
    }
    FolderDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ExtractFolderDialog"));
    dialog.setWindowTitle(QStringLiteral("提取文件到文件夹"));
    dialog.setDirectory(QDir::currentPath());
    if (dialog.exec() != QDialog::Accepted) return;
    const QString dest = QDir::cleanPath(dialog.chosenPath());
    if (dest.isEmpty()) return;
    velmora::FileSystem& files = files_ ? *files_ : velmora::DiskFiles();
    // Refused before anything is made: a new folder on the source device changes it too.
    if (const QString refusal = extractRefusal(files, *source, row, dest); !refusal.isEmpty()) {
        velmora::ShowMessage(refusal, this);
        return;
    }
    if (!files.folderExists(velmora::FromQt(dest)) && !QDir().mkpath(dest)) {
        velmora::ShowMessage(QStringLiteral("无法创建文件夹 %1！").arg(dest), this);
        return;
    }
    TfmExtract window(*fsReaders_, files, *filesPool_, std::move(*source), dest,
                      static_cast<unsigned char>(options_.runOptions().fillByte), this);
    window.exec();
    velmora::ShowMessage(window.SummaryText(), this);
}
