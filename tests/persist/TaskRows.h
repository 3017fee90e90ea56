#pragma once
#include <string>

#include "Fakes.h"
#include "ProgressFile.h"

namespace velmora::test {

// Rows loaded from a progress file, added to a fake task list as the main window adds them.
class TaskRows : public ProgressRows {
public:
    explicit TaskRows(FakeTaskList& tasks) : tasks_(tasks) {}
    int addRow(const std::string& source) override {
        tasks_.add(source, "");
        return tasks_.rowCount() - 1;
    }
    void setRowTarget(int row, const std::string& target) override {
        tasks_.rows.at(row).target = target;
    }

private:
    FakeTaskList& tasks_;
};

}  // namespace velmora::test
