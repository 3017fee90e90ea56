#pragma once
#include <cstring>
#include <string>

#include "DamageReport.h"  // RangeText
#include "Printable.h"
#include "StatusTexts.h"
#include "TreeRecord.h"

namespace velmora {

// Returns the system's words for errno `error`.
inline std::string TreeErrorText(int error) {
    return std::strerror(error);
}

// Returns the line of the report, or of a front end's list, for one hurt entry of a tree: its
// status, its source, the unreadable bytes and where they are, and the system's reason where
// there is one, separated by tabs.
inline std::string TreeItemLine(const TreeItem& item) {
    std::string line = TreeItemText(item.status);
    // A name may hold a tab or a newline: shown escaped, every entry stays one line of fields.
    line += "\t" + Printable(item.source);
    if (!item.unreadable.empty()) {
        line += "\t" + std::to_string(item.unreadableBytes) + " 字节不可读:";
        for (size_t i = 0; i < item.unreadable.size(); ++i)
            line += (i == 0 ? " " : ", ") + RangeText(item.unreadable[i]);
    }
    if (item.error != 0) line += "\t" + TreeErrorText(item.error);
    return line;
}

// Returns the plain-text report of a tree row: a header line (source, target, counts), then one
// line per hurt entry, the damaged files first.
inline std::string TreeReportText(const TreeRecord::Row& row) {
    const TreeTally& t = row.tally;
    std::string text = "源: " + Printable(row.source) + "\t目标: " + Printable(row.target) +
                       "\t文件: " + std::to_string(t.files) + "\t完整: " + std::to_string(t.whole) +
                       "\t有坏区: " + std::to_string(t.damaged) +
                       "\t未能拷贝: " + std::to_string(t.missing) +
                       "\t未拷贝: " + std::to_string(t.notCopied) +
                       "\t不可读字节: " + std::to_string(t.unreadableBytes) + "\n";
    for (const TreeItem& item : row.hurt) text += TreeItemLine(item) + "\n";
    return text;
}

}  // namespace velmora
