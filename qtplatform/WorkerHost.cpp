/*
 * Carries an engine's message and task-list calls to the GUI thread through GuiQueue, while the
 * step after each block stays on the engine's own thread.
 */
#include "WorkerHost.h"

#include <QString>

#include "GuiQueue.h"
#include "MessageBoxes.h"
#include "ProgressMirror.h"

namespace velmora {

void WorkerHost::processMessages() {
    // Taking the tick clears it, so three timer firings during one long block give one sample, not
    // three.
    if (view_.takeTimerTick()) throughput_.timerTick();
    view_.noteBlockDone();
}

void WorkerHost::showMessage(const std::string& text) {
    gui_.call([&] { ShowMessage(QString::fromStdString(text)); });
}

int TaskListProxy::rowCount() {
    int rows = 0;
    // The lambda writes to a local by reference, so this relies on call returning only after the
    // lambda has run.
    gui_.call([&] { rows = list_.rowCount(); });
    return rows;
}

std::string TaskListProxy::caption(int row) {
    std::string text;
    gui_.call([&] { text = list_.caption(row); });
    return text;
}

std::string TaskListProxy::target(int row) {
    std::string text;
    gui_.call([&] { text = list_.target(row); });
    return text;
}

void TaskListProxy::rowBegins(int row) {
    gui_.call([&] { list_.rowBegins(row); });
}

void TaskListProxy::rowEnds(int row, RowOutcome outcome) {
    gui_.call([&] { list_.rowEnds(row, outcome); });
}

void TaskListProxy::clearSelection(int row) {
    gui_.call([&] { list_.clearSelection(row); });
}

void TaskListProxy::scrollBy(int pixels) {
    gui_.call([&] { list_.scrollBy(pixels); });
}

}  // namespace velmora
