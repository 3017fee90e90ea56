/*
 * Connects the option interface to the main window's widgets, converting text between std::string
 * and QString on the way. Texts pass through unparsed, so a caller must expect an empty line or
 * one that is no number. Sliders are exchanged as positions, which the window's change handlers
 * turn into sizes through SizeTable. The rescue check at the end uses the interface alone and
 * touches no widget.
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

bool MainOptions::rangeChecked() {
    return f_.ckRange->isChecked();
}
void MainOptions::setRangeChecked(bool on) {
    f_.ckRange->setChecked(on);
}
std::string MainOptions::startPosText() {
    return FromQt(f_.edStartPos->text());
}
void MainOptions::setStartPosText(const std::string& text) {
    f_.edStartPos->setText(ToQt(text));
}
std::string MainOptions::endPosText() {
    return FromQt(f_.edEndPos->text());
}
void MainOptions::setEndPosText(const std::string& text) {
    f_.edEndPos->setText(ToQt(text));
}
bool MainOptions::partPauseChecked() {
    return f_.ckPartPause->isChecked();
}
void MainOptions::setPartPauseChecked(bool on) {
    f_.ckPartPause->setChecked(on);
}
std::string MainOptions::pauseSizeText() {
    return FromQt(f_.edPauseSize->text());
}
// The edit box is limited to 8 characters and cuts longer text, so reading it back may give less
// than was set.
void MainOptions::setPauseSizeText(const std::string& text) {
    f_.edPauseSize->setText(ToQt(text));
}
bool MainOptions::appendChecked() {
    return f_.ckAppendent->isChecked();
}
void MainOptions::setAppendChecked(bool on) {
    f_.ckAppendent->setChecked(on);
}
bool MainOptions::pauseOnBadChecked() {
    return f_.ckPauseOnBad->isChecked();
}
void MainOptions::setPauseOnBadChecked(bool on) {
    f_.ckPauseOnBad->setChecked(on);
}
bool MainOptions::retryChecked() {
    return f_.ckRetry->isChecked();
}
void MainOptions::setRetryChecked(bool on) {
    f_.ckRetry->setChecked(on);
}
std::string MainOptions::retryTimesText() {
    return FromQt(f_.edRetryTimes->text());
}
// Limited to 3 characters, as is the fill byte: "12345" is kept as "123".
void MainOptions::setRetryTimesText(const std::string& text) {
    f_.edRetryTimes->setText(ToQt(text));
}
bool MainOptions::fillBadSelected() {
    return f_.rbFillBad->isChecked();
}

// False checks the discard button instead of unchecking the fill one, because the checked button
// of an exclusive group cannot be unchecked directly.
void MainOptions::setFillBadSelected(bool fill) {
    // The two buttons are one group: checking one clears the other.
    (fill ? f_.rbFillBad : f_.rbDiscardBad)->setChecked(true);
}

std::string MainOptions::fillByteText() {
    return FromQt(f_.edASC->text());
}
void MainOptions::setFillByteText(const std::string& text) {
    f_.edASC->setText(ToQt(text));
}
int MainOptions::bufferSizePosition() {
    return f_.tbBufferSize->value();
}
// The slider clamps into its range and fires its change event only when the position moves.
void MainOptions::setBufferSizePosition(int position) {
    f_.tbBufferSize->setValue(position);
}
bool MainOptions::jiggleChecked() {
    return f_.ckJiggle->isChecked();
}
void MainOptions::setJiggleChecked(bool on) {
    f_.ckJiggle->setChecked(on);
}
bool MainOptions::rescueChecked() {
    return f_.ckRescue->isChecked();
}
void MainOptions::setRescueChecked(bool on) {
    f_.ckRescue->setChecked(on);
}
int MainOptions::jiggleSizePosition() {
    return f_.tbJiggleSize->value();
}
// The range is 0 to 10, so 15 ends up as 10; the label is rewritten only if the position moves.
void MainOptions::setJiggleSizePosition(int position) {
    f_.tbJiggleSize->setValue(position);
}

// Gathers the captions of the conflicting options in a fixed order. With rescue, discarding and
// pausing on, the message ends in "丢弃坏区字节、遇坏区暂停". The captions repeat those given to the controls
// in createGroup1 and createGroup2, so change both together.
std::string RescueRefusal(velmora::OptionControls& options) {
    if (!options.rescueChecked()) return {};
    std::string chosen;
    const auto name = [&](bool on, const char* caption) {
        if (!on) return;
        if (!chosen.empty()) chosen += "、";
        chosen += caption;
    };
    // Negated because filling bad areas goes with a rescue; discarding them is what conflicts.
    name(!options.fillBadSelected(), "丢弃坏区字节");
    name(options.appendChecked(), "追加到目标文件");
    name(options.pauseOnBadChecked(), "遇坏区暂停");
    return chosen.empty() ? chosen : "抢救模式不能与这些选项同时使用：" + chosen;
}
