/*
 * Runs an extraction on a pool thread behind a modal window and reports on it. exec() starts the
 * worker, and the worker and the window meet only in the shared state: the worker records its
 * progress there, a timer reads it to refresh the labels, and a stop request travels the other
 * way. When the worker ends, it posts its result to the main thread, which stores it and closes
 * the dialog. SummaryText() has something to say only after that.
 */
#include "ExtractWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "TextConv.h"

// Builds the widgets but starts nothing; the worker and the timer wait for exec(). The factory,
// the file system and the pool are kept as references, so the caller must keep them alive while
// the extraction runs.
TfmExtract::TfmExtract(velmora::FsReaderFactory& factory, velmora::FileSystem& files,
                       QThreadPool& pool, RescueSource source, QString dest, unsigned char fill,
                       QWidget* parent)
    : QDialog(parent),
      factory_(factory),
      files_(files),
      pool_(pool),
      source_(std::move(source)),
      dest_(std::move(dest)),
      fill_(fill),
      shared_(std::make_shared<ExtractShared>()) {
    setObjectName(QStringLiteral("fmExtract"));
    setWindowTitle(QStringLiteral("提取文件 - %1").arg(velmora::ToQt(source_.image)));
    auto* layout = new QVBoxLayout(this);
    auto* to = new QLabel(QStringLiteral("提取到 %1").arg(dest_), this);
    to->setObjectName(QStringLiteral("lbDest"));
    layout->addWidget(to);
    lbCount = new QLabel(QStringLiteral("正在读取映像中的文件系统…"), this);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    layout->addWidget(lbCount);
    lbCurrent = new QLabel(this);
    lbCurrent->setObjectName(QStringLiteral("lbCurrent"));
    lbCurrent->setMinimumWidth(420);
    layout->addWidget(lbCurrent);
    pbBytes = new QProgressBar(this);
    pbBytes->setObjectName(QStringLiteral("pbBytes"));
    // The bar counts thousandths rather than bytes, because its range is an int and a byte total
    // may not fit in one.
    pbBytes->setRange(0, 1000);
    pbBytes->setValue(0);
    layout->addWidget(pbBytes);
    auto* row = new QHBoxLayout;
    row->addStretch();
    bnStop = new QPushButton(QStringLiteral("停止"), this);
    bnStop->setObjectName(QStringLiteral("bnStop"));
    row->addWidget(bnStop);
    layout->addLayout(row);
    connect(bnStop, &QPushButton::clicked, this, &TfmExtract::bnStopClick);
    Timer = new QTimer(this);
    Timer->setInterval(RefreshMs);
    connect(Timer, &QTimer::timeout, this, &TfmExtract::TimerTimer);
}

// Asks a worker that is still running to stop. The worker holds its own share of this state, so
// the flag outlives the window.
TfmExtract::~TfmExtract() {
    shared_->stop();
}

int TfmExtract::exec() {
    // The worker gets copies of the source, the folder and the fill byte, and touches no widget.
    // The guarded pointer is only looked at in the posted call, which runs on the main thread
    // because qApp is its context; it is null there if the window has been destroyed.
    QPointer<TfmExtract> self(this);
    pool_.start([self, shared = shared_, &factory = factory_, &files = files_, source = source_,
                 dest = velmora::FromQt(dest_), fill = fill_] {
        ExtractEnd end = ExtractFiles(factory, files, source, dest, fill, *shared);
        // The window waits in exec() for this call: it cannot be gone before it comes.
        QMetaObject::invokeMethod(
            qApp,
            [self, end = std::move(end)] {
                if (!self) return;
                // The result must be stored first: TimerTimer() then refreshes even when there
                // were no entries, and whoever called exec() finds result() filled in once
                // accept() ends the loop.
                self->end_ = end;
                self->TimerTimer();
                self->QDialog::accept();
            },
            Qt::QueuedConnection);
    });
    Timer->start();
    const int code = QDialog::exec();
    Timer->stop();
    return code;
}

void TfmExtract::bnStopClick() {
    shared_->stop();
    bnStop->setEnabled(false);
    bnStop->setText(QStringLiteral("正在停止…"));
}

// Until the result is in, closing only requests a stop and the window stays open; the worker's
// posted call closes it later.
void TfmExtract::reject() {
    if (end_) return QDialog::reject();
    bnStopClick();
}

void TfmExtract::TimerTimer() {
    const velmora::ExtractProgress now = shared_->now();
    // While no total is known, the text about reading the image stays. Once the run has ended, a
    // total of 0 is shown as it is.
    if (now.entriesTotal == 0 && !end_) return;
    lbCount->setText(
        QStringLiteral("已提取 %1 / %2 项").arg(now.entriesDone).arg(now.entriesTotal));
    lbCurrent->setText(velmora::ToQt(now.current));
    // Skips the division while the total is 0. Working in double keeps the product from
    // overflowing: 3 of 4 GB gives 750.
    if (now.bytesTotal > 0)
        pbBytes->setValue(
            static_cast<int>(1000.0 * double(now.bytesDone) / double(now.bytesTotal)));
}

// Empty before the end. The cases are tested in order: no file system opened, stopped early, then
// run to its end. Only the last uses the hit list to tell whole files from damaged ones.
QString TfmExtract::SummaryText() const {
    if (!end_) return {};
    if (!end_->opened)
        return QStringLiteral("没有提取任何文件：映像中未找到可读的文件系统（%1）。")
            .arg(velmora::ToQt(end_->why));
    const velmora::ExtractResult& r = end_->result;
    if (r.stopped) {
        // The hit list covers the whole image, the files written only a part of it.
        const velmora::ExtractProgress at = shared_->now();
        QString text = QStringLiteral("提取已停止：%1 个文件已写入 %2（共 %3 项，已处理 %4 项）。")
                           .arg(r.files)
                           .arg(dest_)
                           .arg(at.entriesTotal)
                           .arg(at.entriesDone);
        // The file being written carries a suffix after its name. It is mentioned only if it is
        // really on disk, as the stop may have come between two files.
        const QString unfinished =
            velmora::ToQt(at.current) + QString::fromLatin1(velmora::kUnfinishedSuffix);
        if (!at.current.empty() && QFileInfo::exists(unfinished))
            text += QStringLiteral("\n停止时正在写入的文件未写完，留在 %1 下。").arg(unfinished);
        return text;
    }
    int64_t hitFiles = 0, lost = 0;
    // A file whose record is lost is not written at all: its size and blocks are unknown. A
    // nameless one is hit by its name alone when its bytes are whole.
    for (const velmora::FsHit& hit : r.hits.hits) {
        if (hit.kind != velmora::FsEntryKind::File) continue;
        if (hit.recordLost)
            ++lost;
        else if (hit.unreadable > 0)
            ++hitFiles;
    }
    // The hits describe the image, not what was written, so a damaged file that could not be
    // written counts among them too. With 2 files written and 3 hit, the result is 0 instead of
    // -1.
    const int64_t whole = std::max<int64_t>(0, r.files - hitFiles);
    QString text = QStringLiteral(
                       "提取完成：%1 个文件已写入 %2，其中 %3 个完整，%4 个有坏区"
                       "（无法读取的字节已填充）")
                       .arg(r.files)
                       .arg(dest_)
                       .arg(whole)
                       .arg(hitFiles);
    if (r.nameless > 0)
        text += QStringLiteral("，%1 个文件名已丢失（在 %2 文件夹中，以编号命名）")
                    .arg(r.nameless)
                    .arg(QString::fromLatin1(velmora::kNamelessFolder));
    if (lost > 0) text += QStringLiteral("，%1 个文件的记录无法读取，未能提取").arg(lost);
    if (r.failures == 0) return text + QStringLiteral("。");
    // The first few by name, with the reason: enough to see what went wrong.
    text += QStringLiteral("，%1 项未能写入：").arg(r.failures);
    for (const std::string& line : shared_->failures())
        text += QLatin1Char('\n') + velmora::ToQt(line);
    // The shared state keeps only the first FailuresKept lines, while r.failures counts them all;
    // the dots show that the list was cut.
    if (r.failures > static_cast<int64_t>(ExtractShared::FailuresKept))
        text += QStringLiteral("\n……");
    return text;
}
