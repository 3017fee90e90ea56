#pragma once
#include <string>

#include "EngineInterfaces.h"
#include "Tree.h"

namespace velmora::Status {

// Texts written into a task row's status cell: Copying from the row's start, then its outcome's.
inline constexpr const char* Copying = "正在拷贝";
inline constexpr const char* NoSource = "无源文件";
inline constexpr const char* CannotOpen = "不能打开文件";
inline constexpr const char* TargetFileMissing = "目标错误-文件不存在";
inline constexpr const char* TargetFolderMissing = "目标错误-文件夹不存在";
inline constexpr const char* TargetWriteFailed = "目标错误-写入失败";
inline constexpr const char* TargetConflict = "目标错误-与其他任务冲突";
inline constexpr const char* TargetTooSmall = "目标错误-设备太小";
inline constexpr const char* SourceChanged = "源文件大小已改变";
inline constexpr const char* Skipped = "略过文件";
inline constexpr const char* Stopped = "用户停止";
inline constexpr const char* Done = "完成";
// A folder tree's row whose files are all there, some with unreadable bytes; one where some are
// not.
inline constexpr const char* TreeDamaged = "完成-部分文件有坏区";
inline constexpr const char* TreeMissing = "完成-部分文件未能拷贝";

// Texts of the entries of a tree (TreeItemStatus), in its list of hurt files and its report.
inline constexpr const char* FolderUnread = "不能读取文件夹";
inline constexpr const char* StatusUnread = "不能读取文件信息";
inline constexpr const char* NotCopied = "未拷贝-特殊文件";
inline constexpr const char* TargetFailed = "目标错误-不能创建";

}  // namespace velmora::Status

namespace velmora {

// Returns the status text of a row that ended with `outcome`.
constexpr const char* StatusText(RowOutcome outcome) {
    switch (outcome) {
        case RowOutcome::Done:
            return Status::Done;
        case RowOutcome::Skipped:
            return Status::Skipped;
        case RowOutcome::Stopped:
            return Status::Stopped;
        case RowOutcome::NoSource:
            return Status::NoSource;
        case RowOutcome::CannotOpen:
            return Status::CannotOpen;
        case RowOutcome::TargetFileMissing:
            return Status::TargetFileMissing;
        case RowOutcome::TargetFolderMissing:
            return Status::TargetFolderMissing;
        case RowOutcome::TargetWriteFailed:
            return Status::TargetWriteFailed;
        case RowOutcome::TargetConflict:
            return Status::TargetConflict;
        case RowOutcome::TargetTooSmall:
            return Status::TargetTooSmall;
        case RowOutcome::SourceChanged:
            return Status::SourceChanged;
        case RowOutcome::TreeDamaged:
            return Status::TreeDamaged;
        case RowOutcome::TreeMissing:
            return Status::TreeMissing;
    }
    return "";
}

// Returns the text of an entry of a tree that ended with `status`.
constexpr const char* TreeItemText(TreeItemStatus status) {
    switch (status) {
        case TreeItemStatus::Whole:
        case TreeItemStatus::Damaged:
            return Status::Done;
        case TreeItemStatus::FolderUnread:
            return Status::FolderUnread;
        case TreeItemStatus::StatusUnread:
            return Status::StatusUnread;
        case TreeItemStatus::CannotOpen:
            return Status::CannotOpen;
        case TreeItemStatus::NotCopied:
            return Status::NotCopied;
        case TreeItemStatus::Skipped:
            return Status::Skipped;
        case TreeItemStatus::Stopped:
            return Status::Stopped;
        case TreeItemStatus::SourceChanged:
            return Status::SourceChanged;
        case TreeItemStatus::TargetFailed:
            return Status::TargetFailed;
    }
    return "";
}

}  // namespace velmora
