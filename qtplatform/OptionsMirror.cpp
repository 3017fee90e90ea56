/*
 * Fills the mirror from the real controls and passes the setters' control updates to the GUI
 * queue.
 */
#include "OptionsMirror.h"

#include "GuiQueue.h"

namespace velmora {

OptionsMirror::OptionsMirror(OptionControls& controls, GuiQueue& gui)
    : controls_(controls), gui_(gui) {
    reload();
}

void OptionsMirror::reload() {
    OptionControls& c = controls_;
    // The values are matched by position, so their order must follow the fields of Options.
    const Options now{c.rangeChecked(),      c.startPosText(),      c.endPosText(),
                      c.partPauseChecked(),  c.pauseSizeText(),     c.appendChecked(),
                      c.pauseOnBadChecked(), c.retryChecked(),      c.retryTimesText(),
                      c.fillBadSelected(),   c.fillByteText(),      c.bufferSizePosition(),
                      c.jiggleChecked(),     c.jiggleSizePosition()};
    // Locked only after the controls are read, so an engine read waits at most for the assignment.
    std::lock_guard lock(mutex_);
    values_ = now;
}

void OptionsMirror::post(std::function<void()> work) {
    gui_.post(std::move(work));
}

}  // namespace velmora
