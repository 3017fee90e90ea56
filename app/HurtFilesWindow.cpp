/*
 * Shows damaged files in two kinds of table. The first is a fixed picture of a finished folder
 * copy: its model takes the record once and never changes. The second follows a rescue image: a
 * timer in the panel polls a feed for a new version, hands its source to a scanner, and each scan
 * result replaces the whole list in the model, which marks the files that were not in the list
 * before. Both tables get the same look from one helper, and the dialogs around them delete
 * themselves when closed.
 */
#include "HurtFilesWindow.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <set>

#include "StatusTexts.h"
#include "TextConv.h"
#include "TreeTexts.h"

namespace {

// A table of files as both lists show them: whole rows, one height, set widths.
void SetUpFilesTable(QTableView* table) {
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // Rows of one height and columns of set widths: nothing measures 100,000 rows.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The height comes from the font, with 6 pixels to spare, so a row fits its text at other font
    // sizes too.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
}

// The C locale keeps the figures the same whatever language the system is set to.
QString Bytes(int64_t n) {
    return QLocale::c().toString(static_cast<qlonglong>(n));
}

}  // namespace

// Sorts its own copy of the items, so the record keeps its order. The partition is stable: missing
// A, damaged B, missing C, damaged D become B, D, A, C.
HurtFilesModel::HurtFilesModel(const TreeRows::Record& record, QObject* parent)
    : QAbstractTableModel(parent), source_(velmora::ToQt(record.source)), items_(record.hurt) {
    // The damaged files first: their bytes are there to be looked at; the order told within each.
    std::stable_partition(items_.begin(), items_.end(), [](const velmora::TreeItem& item) {
        return item.status == velmora::TreeItemStatus::Damaged;
    });
}

int HurtFilesModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int HurtFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Answers alignment for the byte column, the tooltip for the path column and the text for each
// column; other roles get an empty value, which leaves the view its default.
QVariant HurtFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= items_.size()) return {};
    const velmora::TreeItem& item = items_[static_cast<size_t>(index.row())];
    if (role == Qt::TextAlignmentRole && index.column() == BytesColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == PathColumn) return velmora::ToQt(item.source);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case PathColumn: {
            // Below the tree's folder, as the summary names it; the whole path in the tooltip.
            const QString path = velmora::ToQt(item.source);
            // The slash is part of the prefix, so that a sibling folder with a longer name does
            // not match. With source /mnt/a, "/mnt/a/b/c.txt" is shown as "b/c.txt", while
            // "/mnt/ab/c.txt" keeps its whole path. A source that ends in a slash, such as "/",
            // gets no second one.
            const QString below = source_.endsWith(QLatin1Char('/')) ? source_ : source_ + '/';
            QString shown = path.startsWith(below) ? path.mid(below.size()) : path;
            if (item.kind == velmora::EntryKind::Folder) shown += QLatin1Char('/');
            return shown;
        }
        case StatusColumn:
            return velmora::ToQt(velmora::TreeItemText(item.status));
        case BytesColumn:
            // Only damaged files have a count; for other states the cell stays empty rather than
            // showing 0.
            return item.status == velmora::TreeItemStatus::Damaged
                       ? QVariant(QString::number(item.unreadableBytes))
                       : QVariant();
        case ReasonColumn: {
            // The error is an errno value, and 0 means there is none. The note about a retry
            // follows it after "；", or stands alone when there is no error text.
            QString reason =
                item.error != 0 ? QString::fromLocal8Bit(std::strerror(item.error)) : QString();
            if (item.retried)
                reason += (reason.isEmpty() ? QString() : QStringLiteral("；")) +
                          QStringLiteral("在最后重试过");
            return reason;
        }
    }
    return {};
}

QVariant HurtFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case PathColumn:
            return QStringLiteral("文件");
        case StatusColumn:
            return QStringLiteral("状态");
        case BytesColumn:
            return QStringLiteral("坏区字节");
        case ReasonColumn:
            return QStringLiteral("原因");
    }
    return {};
}

// Takes all it shows from the record while it is being built, so the record is not needed
// afterwards. reportError is 0 when the report was written, otherwise the error that prevented it.
// The dialog deletes itself on closing, so it must be created with new and not used after that.
TfmHurtFiles::TfmHurtFiles(const TreeRows::Record& record, int reportError, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fmHurtFiles"));
    setWindowTitle(QStringLiteral("受损文件 - %1").arg(velmora::ToQt(record.source)));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);

    const velmora::TreeTally& t = record.tally;
    QString text = QStringLiteral("文件夹 %1 拷贝到 %2：共 %3 个文件，%4 个完整，%5 个有坏区")
                       .arg(velmora::ToQt(record.source), velmora::ToQt(record.target))
                       .arg(t.files)
                       .arg(t.whole)
                       .arg(t.damaged);
    // Counts of zero are left out, so a copy without such items gets a shorter sentence.
    if (t.missing > 0) text += QStringLiteral("，%1 项未能拷贝").arg(t.missing);
    if (t.notCopied > 0) text += QStringLiteral("，%1 个特殊文件未拷贝").arg(t.notCopied);
    text += reportError == 0
                ? QStringLiteral("。\n这份清单也已写入 %1").arg(velmora::ToQt(record.report))
                : QStringLiteral("。\n这份清单未能写入 %1：%2")
                      .arg(velmora::ToQt(record.report),
                           velmora::ToQt(velmora::TreeErrorText(reportError)));
    lbSummary = new QLabel(text, this);
    lbSummary->setObjectName(QStringLiteral("lbSummary"));
    lbSummary->setWordWrap(true);
    lbSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lbSummary);

    tvFiles = new QTableView(this);
    tvFiles->setObjectName(QStringLiteral("tvFiles"));
    // The table is the model's parent, so the model is deleted along with it.
    tvFiles->setModel(new HurtFilesModel(record, tvFiles));
    SetUpFilesTable(tvFiles);
    // The reason column gets no width, as the last section stretches over the space that is left.
    tvFiles->setColumnWidth(HurtFilesModel::PathColumn, 300);
    tvFiles->setColumnWidth(HurtFilesModel::StatusColumn, 110);
    tvFiles->setColumnWidth(HurtFilesModel::BytesColumn, 80);
    layout->addWidget(tvFiles);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it emits rejected() and not accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 420);
}

const QColor FsHitsModel::NewColour(255, 236, 150);

// Replaces the whole list and works out which hits are new against the list before it. The old
// keys must be collected before hits_ is overwritten. While read_ is false nothing is marked, or
// the first list would be coloured from top to bottom. If the last list held ids 5 and 6 of file
// system 0 and this one holds 5, 6 and 9, only 9 is marked; the next list clears that mark if 9 is
// still there.
void FsHitsModel::setHits(velmora::FsHitList hits) {
    beginResetModel();
    // A file is the same one by its file system and its id; its name may come only later.
    std::set<std::pair<int, uint64_t>> before;
    for (const velmora::FsHit& hit : hits_.hits) before.insert({hit.fs, hit.id});
    // new_ runs parallel to hits.hits, one flag for each hit; damage rows have none.
    new_.assign(hits.hits.size(), false);
    if (read_)
        for (size_t i = 0; i < hits.hits.size(); ++i)
            new_[i] = before.count({hits.hits[i].fs, hits.hits[i].id}) == 0;
    hits_ = std::move(hits);
    read_ = true;
    endResetModel();
}

// Rows count the damage entries first, then the hits. With 3 damage entries, row 4 is hit 1. For
// row 2 the unsigned subtraction wraps round to a huge number, but the first test already fails,
// so a damage row is never new.
bool FsHitsModel::isNew(int row) const {
    const size_t hit = static_cast<size_t>(row) - hits_.damage.size();
    return row >= static_cast<int>(hits_.damage.size()) && hit < new_.size() && new_[hit];
}

int FsHitsModel::rowCount(const QModelIndex& parent) const {
    // data() and isNew() rely on this order: the damage rows come first, the hits after them.
    return parent.isValid() ? 0 : static_cast<int>(hits_.damage.size() + hits_.hits.size());
}

int FsHitsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Builds the shown name from an optional folder, the hit's name and a closing slash for folders. A
// file system index out of range gives an empty type instead of reading past the list.
QString FsHitsModel::nameOf(const velmora::FsHit& hit) const {
    // With several file systems each path is put under the folder an extraction gives it.
    const std::string folder = velmora::FsFolderName(hits_.fileSystems, hit.fs);
    const std::string type = hit.fs >= 0 && static_cast<size_t>(hit.fs) < hits_.fileSystems.size()
                                 ? hits_.fileSystems[static_cast<size_t>(hit.fs)].type
                                 : std::string();
    std::string name = velmora::HitName(type, hit);
    // Joins the two with exactly one slash: folder "p1" gives "p1/a/b" for "/a/b" and "p1/x" for
    // "x". front() requires that HitName() returned a name that is not empty.
    if (!folder.empty()) name = folder + (name.front() == '/' ? "" : "/") + name;
    // A folder without a path gets no slash, since what is shown then is not its path.
    if (hit.kind == velmora::FsEntryKind::Folder && !hit.path.empty()) name += '/';
    return velmora::ToQt(name);
}

// Alignment and background are settled first, for both kinds of row. Display and tooltip then
// share the code below, so a tooltip repeats its cell in full when the column is too narrow; only
// the damage note has a longer one.
QVariant FsHitsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole &&
        (index.column() == UnreadableColumn || index.column() == UntriedColumn))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::BackgroundRole) return isNew(index.row()) ? QVariant(NewColour) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const size_t row = static_cast<size_t>(index.row());
    if (row < hits_.damage.size()) {
        // The damage of a structure has no file of its own: what it is, its bytes, what it hides.
        const velmora::FsDamage& d = hits_.damage[row];
        switch (index.column()) {
            case PathColumn:
                return QStringLiteral("［%1］").arg(velmora::ToQt(d.what));
            case UnreadableColumn:
                return Bytes(d.bytes.size);
            case UntriedColumn:
                return QVariant();
            case NoteColumn:
                if (role == Qt::ToolTipRole)
                    return QStringLiteral("文件系统结构受损（字节 %1-%2），无法得知：%3")
                        .arg(Bytes(d.bytes.pos + 1), Bytes(d.bytes.end()), velmora::ToQt(d.hides));
                return QStringLiteral("无法得知：%1").arg(velmora::ToQt(d.hides));
        }
        return {};
    }
    const velmora::FsHit& hit = hits_.hits[row - hits_.damage.size()];
    switch (index.column()) {
        case PathColumn:
            return nameOf(hit);
        case UnreadableColumn:
            // The unreadable bytes include those not tried yet, so the two columns split them:
            // 4096 unreadable with 1024 untried shows 3072 here and 1024 in the next column. Both
            // stay blank for a lost record, whose figures are unknown.
            return hit.recordLost ? QVariant() : QVariant(Bytes(hit.unreadable - hit.untried));
        case UntriedColumn:
            return hit.recordLost ? QVariant() : QVariant(Bytes(hit.untried));
        case NoteColumn:
            // The order of these tests matters. A lost record has no usable figures, so it goes
            // first. Zero unreadable bytes must be caught before the comparison with untried,
            // because 0 equals 0 and a whole file would be called not yet read.
            if (hit.recordLost) return QStringLiteral("其记录无法读取：大小和内容不明");
            // A whole file listed only because the folder that named it is lost.
            if (hit.unreadable == 0) return QStringLiteral("内容完整，名称已丢失");
            if (hit.unreadable == hit.untried) return QStringLiteral("尚未读取，抢救可能读出");
            return QStringLiteral("%1 字节中有坏区").arg(Bytes(hit.size));
    }
    return {};
}

QVariant FsHitsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case PathColumn:
            return QStringLiteral("文件");
        case UnreadableColumn:
            return QStringLiteral("坏区字节");
        case UntriedColumn:
            return QStringLiteral("尚未读取字节");
        case NoteColumn:
            return QStringLiteral("说明");
    }
    return {};
}

// Builds the panel with its table hidden until a scan finds a file system, then starts polling the
// feed.
RescueFilesPanel::RescueFilesPanel(velmora::FsReaderFactory& factory, QThreadPool& pool,
                                   RescueFilesFeed feed, QWidget* parent)
    : QWidget(parent), feed_(std::move(feed)) {
    setObjectName(QStringLiteral("pnFiles"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lbFileSystems = new QLabel(QStringLiteral("正在读取映像中的文件系统…"), this);
    lbFileSystems->setObjectName(QStringLiteral("lbFileSystems"));
    lbFileSystems->setWordWrap(true);
    lbFileSystems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lbFileSystems);
    tvFiles = new QTableView(this);
    tvFiles->setObjectName(QStringLiteral("tvFiles"));
    model_ = new FsHitsModel(tvFiles);
    tvFiles->setModel(model_);
    SetUpFilesTable(tvFiles);
    tvFiles->setColumnWidth(FsHitsModel::PathColumn, 260);
    tvFiles->setColumnWidth(FsHitsModel::UnreadableColumn, 90);
    tvFiles->setColumnWidth(FsHitsModel::UntriedColumn, 90);
    tvFiles->hide();
    layout->addWidget(tvFiles, 1);

    scanner_ = new FilesScanner(factory, pool, this);
    // Connected before the first scan can start, so that its result reaches show().
    connect(scanner_, &FilesScanner::scanned, this, &RescueFilesPanel::show);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(RefreshMs);
    connect(Timer, &QTimer::timeout, this, &RescueFilesPanel::TimerTimer);
    Timer->start();
    // Looks at the feed at once, so the first scan does not wait for a whole timer interval.
    TimerTimer();
}

// Starts a scan when the feed's version differs from the one last taken. While the scanner is busy
// the version is not noted, so a change is picked up on a later tick: if 7 is being scanned and
// the feed moves on to 8 and 9, one scan of 9 follows.
void RescueFilesPanel::TimerTimer() {
    if (scanner_->busy()) return;
    const uint64_t version = feed_.version();
    if (version_ && *version_ == version) return;
    // Noted even if take() then returns nothing, so the feed is not asked again until its version
    // changes.
    version_ = version;
    if (std::optional<RescueSource> source = feed_.take()) scanner_->scan(std::move(*source));
}

// Receives each finished scan, with or without a file system, and counts both. shown() is emitted
// last on either path, so a listener finds the label and the table already up to date.
void RescueFilesPanel::show(const FilesScan& scan) {
    ++scansShown_;
    if (!scan.opened) {
        // One line: there is nothing to list.
        lbFileSystems->setText(
            QStringLiteral("映像中未找到可读的文件系统：%1").arg(velmora::ToQt(scan.why)));
        tvFiles->hide();
        // Empties the model too, so no rows of an earlier scan stay behind the hidden table.
        model_->setHits({});
        emit shown();
        return;
    }
    const velmora::FsHitList& hits = scan.hits;
    QStringList lines;
    for (const velmora::FsFound& fs : hits.fileSystems) {
        QString line = QStringLiteral("%1　偏移 %2　大小 %3 字节")
                           .arg(velmora::ToQt(fs.type), Bytes(fs.offset), Bytes(fs.size));
        if (!fs.partition.empty())
            line += QStringLiteral("（%1）").arg(velmora::ToQt(fs.partition));
        lines << line;
    }
    // Everything but folders counts here, including files with a lost record and whole files that
    // lost only their name.
    int64_t files = 0;
    for (const velmora::FsHit& hit : hits.hits)
        if (hit.kind != velmora::FsEntryKind::Folder) ++files;
    QString tally = hits.any() ? QStringLiteral("共 %1 项，%2 个文件受损，%3 处文件系统结构受损")
                                     .arg(hits.entries)
                                     .arg(files)
                                     .arg(hits.damage.size())
                               : QStringLiteral("共 %1 项，没有受损的文件").arg(hits.entries);
    // Marks the tally as partial, since an incomplete scan may have missed entries.
    if (!hits.complete) tally += QStringLiteral("（未读完）");
    lines << tally;
    lbFileSystems->setText(lines.join(QLatin1Char('\n')));
    model_->setHits(hits);
    tvFiles->show();
    emit shown();
}

// Only a frame around the panel, which does the polling and the listing. Closing it deletes the
// dialog and the panel and timer with it, which ends the polling; it must therefore be created
// with new.
TfmRescueFiles::TfmRescueFiles(const QString& image, velmora::FsReaderFactory& factory,
                               QThreadPool& pool, RescueFilesFeed feed, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fmRescueFiles"));
    setWindowTitle(QStringLiteral("受损文件 - %1").arg(image));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    pnFiles = new RescueFilesPanel(factory, pool, std::move(feed), this);
    layout->addWidget(pnFiles, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(760, 440);
}
