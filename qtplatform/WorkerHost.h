#pragma once
#include <string>

#include "EngineInterfaces.h"
#include "Throughput.h"

namespace velmora {

class GuiQueue;
class ProgressMirror;

// The host of an engine that runs on its own thread beside the windows. After every block it
// takes the speed sample that the timer asked for since the last block (so a sample still falls
// between two blocks) and notes where the run stands; the summary box is shown on the GUI thread.
class WorkerHost : public Host {
public:
    WorkerHost(GuiQueue& gui, ProgressMirror& view, Throughput& throughput)
        : gui_(gui), view_(view), throughput_(throughput) {}

    void processMessages() override;
    void showMessage(const std::string& text) override;

private:
    GuiQueue& gui_;
    ProgressMirror& view_;
    Throughput& throughput_;
};

// The task list as an engine on its own thread reaches it: every operation is done on the GUI
// thread while the engine waits. They come once or twice per row, never per block.
class TaskListProxy : public TaskList {
public:
    TaskListProxy(TaskList& list, GuiQueue& gui) : list_(list), gui_(gui) {}

    int rowCount() override;
    std::string caption(int row) override;
    std::string target(int row) override;
    void rowBegins(int row) override;
    void rowEnds(int row, RowOutcome outcome) override;
    void clearSelection(int row) override;
    void scrollBy(int pixels) override;

private:
    TaskList& list_;
    GuiQueue& gui_;
};

}  // namespace velmora
