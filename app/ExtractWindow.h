#pragma once
#include <QDialog>
#include <QString>
#include <memory>
#include <optional>

#include "RescueFiles.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QThreadPool;
class QTimer;

// "提取文件": writes a rescue's files under a folder on a worker thread, reading only its image,
// and shows how far it came until it ends or is stopped. exec() returns once the writing has
// ended; result() then says what it wrote.
class TfmExtract : public QDialog {
    Q_OBJECT

public:
    TfmExtract(velmora::FsReaderFactory& factory, velmora::FileSystem& files, QThreadPool& pool,
               RescueSource source, QString dest, unsigned char fill, QWidget* parent = nullptr);
    ~TfmExtract() override;

    static constexpr int RefreshMs = 100;

    QLabel* lbCount;
    QLabel* lbCurrent;
    QProgressBar* pbBytes;
    QPushButton* bnStop;
    QTimer* Timer;

    const std::optional<ExtractEnd>& result() const { return end_; }
    void bnStopClick();
    void TimerTimer();
    // The summary the operator reads once it has ended.
    QString SummaryText() const;

public slots:
    int exec() override;
    // The close box stops the writing as "停止" does; the window goes once it has ended.
    void reject() override;

private:
    velmora::FsReaderFactory& factory_;
    velmora::FileSystem& files_;
    QThreadPool& pool_;
    RescueSource source_;
    QString dest_;
    unsigned char fill_;
    std::shared_ptr<ExtractShared> shared_;
    std::optional<ExtractEnd> end_;
};
