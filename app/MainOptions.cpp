/*
 * Carries option values between the main window's controls and the plain structs that settings,
 * progress files and runs use. No copy is kept here: values() reads the controls afresh, and
 * show() compares against such a reading to write back what differs. A caller can therefore fill a
 * struct from values(), overwrite some fields and pass it to show(), leaving the other options
 * alone. RescueRefusal() works on run options alone and touches no control.
 */
#include "MainOptions.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

#include "MainWindow.h"
#include "TextConv.h"

using velmora::FromQt;
using velmora::ToQt;

velmora::FormValues MainOptions::values() const {
    velmora::FormValues v;
    v.range = f_.ckRange->isChecked();
    v.startPos = FromQt(f_.edStartPos->text());
    // Edit texts go through as typed, so an empty or non-numeric entry reaches the caller
    // unchecked.
    v.endPos = FromQt(f_.edEndPos->text());
    v.partPause = f_.ckPartPause->isChecked();
    v.pauseSize = FromQt(f_.edPauseSize->text());
    v.append = f_.ckAppendent->isChecked();
    v.pauseOnBad = f_.ckPauseOnBad->isChecked();
    v.retry = f_.ckRetry->isChecked();
    v.retryTimes = FromQt(f_.edRetryTimes->text());
    // One bool covers both radio buttons: false means rbDiscardBad is checked.
    v.fillBad = f_.rbFillBad->isChecked();
    v.fillByte = FromQt(f_.edASC->text());
    v.bufferSizePosition = f_.tbBufferSize->value();
    v.jiggle = f_.ckJiggle->isChecked();
    v.jiggleSizePosition = f_.tbJiggleSize->value();
    v.rescue = f_.ckRescue->isChecked();
    v.noScrape = f_.ckNoScrape->isChecked();
    return v;
}

void MainOptions::show(const velmora::FormValues& v) {
    const velmora::FormValues was = values();
    const auto text = [](QLineEdit* box, const std::string& now, const std::string& shown) {
        // QLineEdit::setText moves the cursor and clears the undo history, so an equal text is
        // left alone.
        if (now != shown) box->setText(ToQt(now));
    };
    const auto tick = [](QAbstractButton* box, bool now, bool shown) {
        if (now != shown) box->setChecked(now);
    };
    tick(f_.ckRange, v.range, was.range);
    text(f_.edStartPos, v.startPos, was.startPos);
    text(f_.edEndPos, v.endPos, was.endPos);
    tick(f_.ckPartPause, v.partPause, was.partPause);
    text(f_.edPauseSize, v.pauseSize, was.pauseSize);
    tick(f_.ckAppendent, v.append, was.append);
    tick(f_.ckPauseOnBad, v.pauseOnBad, was.pauseOnBad);
    tick(f_.ckRetry, v.retry, was.retry);
    text(f_.edRetryTimes, v.retryTimes, was.retryTimes);
    // The two buttons are one group: checking one clears the other.
    if (v.fillBad != was.fillBad) (v.fillBad ? f_.rbFillBad : f_.rbDiscardBad)->setChecked(true);
    text(f_.edASC, v.fillByte, was.fillByte);
    // The slider clamps into its range and fires its change event only when the position moves.
    f_.tbBufferSize->setValue(v.bufferSizePosition);
    tick(f_.ckJiggle, v.jiggle, was.jiggle);
    // The range is 0 to 10, so a stored position of 15 becomes 10.
    f_.tbJiggleSize->setValue(v.jiggleSizePosition);
    tick(f_.ckRescue, v.rescue, was.rescue);
    tick(f_.ckNoScrape, v.noScrape, was.noScrape);
}

// Every kind other than Segment lands on ckPauseOnBad.
void MainOptions::keepPausing(velmora::AutoPause kind, bool on) {
    (kind == velmora::AutoPause::Segment ? f_.ckPartPause : f_.ckPauseOnBad)->setChecked(on);
}

std::string RescueRefusal(const velmora::RunOptions& options) {
    std::string chosen;
    for (const velmora::RescueConflict conflict : velmora::RescueConflicts(options)) {
        if (!chosen.empty()) chosen += "、";
        // A conflict without a case adds no caption; alone it would leave the result empty, which
        // bnStartClick takes as leave to start.
        switch (conflict) {
            case velmora::RescueConflict::DropBad:
                chosen += "丢弃坏区字节";
                break;
            case velmora::RescueConflict::Append:
                chosen += "追加到目标文件";
                break;
            case velmora::RescueConflict::PauseOnBad:
                chosen += "遇坏区暂停";
                break;
        }
    }
    return chosen.empty() ? chosen : "抢救模式不能与这些选项同时使用：" + chosen;
}
