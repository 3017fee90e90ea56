#include "RescueTexts.h"

#include <cerrno>
#include <cstring>

#include "Paths.h"
#include "TextConv.h"

namespace velmora {
namespace {

QString Path(const std::string& path) {
    return ToQt(path);
}

QString Bytes(int64_t bytes) {
    return QString::number(bytes);
}

// Returns the reason of a fault: the errno's words, or the English reason given without one.
QString ReasonOf(const RescueFault& fault) {
    if (fault.error != 0) {
        QString reason = SystemReasonText(fault.error);
        // A disk that the operator may not read: what it takes, as the terminal says too.
        if ((fault.error == EACCES || fault.error == EPERM) &&
            fault.code == RescueFault::CannotOpen && KindOf(fault.path) == FileKind::BlockDevice)
            reason += QStringLiteral("（读取磁盘需要 root 权限，或属于该磁盘的用户组）");
        return reason;
    }
    return ToQt(fault.reason);
}

}  // namespace

QString SystemReasonText(int error) {
    switch (error) {
        case ENOSPC:
            return QStringLiteral("磁盘空间已满");
        case EIO:
            return QStringLiteral("输入/输出错误");
        case EACCES:
            return QStringLiteral("权限不足");
        case EPERM:
            return QStringLiteral("不允许的操作");
        case EROFS:
            return QStringLiteral("只读文件系统");
        case EBUSY:
            return QStringLiteral("设备或资源忙");
        case EWOULDBLOCK:
            return QStringLiteral("正被其他程序使用");
        case ENOENT:
            return QStringLiteral("文件或文件夹不存在");
        case EEXIST:
            return QStringLiteral("文件已存在");
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

QString RescueFaultText(const RescueFault& f, const std::string& english) {
    switch (f.code) {
        case RescueFault::Unworded:
            break;
        case RescueFault::CannotOpen:
            return QStringLiteral("无法打开文件 %1：%2").arg(Path(f.path), ReasonOf(f));
        case RescueFault::CannotCreate:
            return QStringLiteral("无法创建文件 %1：%2").arg(Path(f.path), ReasonOf(f));
        case RescueFault::CannotWrite:
            return QStringLiteral("无法写入文件 %1：%2").arg(Path(f.path), ReasonOf(f));
        case RescueFault::MapUnreadable:
            return QStringLiteral("无法读取坏区图 %1：%2").arg(Path(f.path), ReasonOf(f));
        case RescueFault::MapNotAFile:
            return QStringLiteral("无法读取坏区图 %1：它不是普通文件").arg(Path(f.path));
        case RescueFault::MapBroken:
            return QStringLiteral("坏区图 %1 已损坏，不能使用（%2）")
                .arg(Path(f.path), ToQt(f.reason));
        case RescueFault::MapOfOtherSize:
            if (f.other.empty())
                return QStringLiteral("坏区图 %1 属于大小为 %2 字节的源，而本源大小为 %3 字节")
                    .arg(Path(f.path), Bytes(f.bytes), Bytes(f.otherBytes));
            return QStringLiteral("坏区图 %1 属于大小为 %2 字节的源，而不是大小为 %3 字节的 %4")
                .arg(Path(f.path), Bytes(f.bytes), Bytes(f.otherBytes), Path(f.other));
        case RescueFault::MapTargetMissing:
            return QStringLiteral("坏区图 %1 记录了已抢救到 %2 的数据，但该目标文件不存在")
                .arg(Path(f.path), Path(f.other));
        case RescueFault::MapTargetShort:
            return QStringLiteral(
                       "坏区图 %1 记录了已抢救到 %2 的数据，直到第 %3 字节，但该文件只有 %4 字节")
                .arg(Path(f.path), Path(f.other), Bytes(f.bytes), Bytes(f.otherBytes));
        case RescueFault::MapNotWritable:
            return QStringLiteral("无法写入坏区图 %1：%2").arg(Path(f.path), ReasonOf(f));
        case RescueFault::MapNotReplaceable:
            return QStringLiteral("无法替换坏区图 %1：%2").arg(Path(f.path), ReasonOf(f));
        case RescueFault::MapOfOtherTarget:
            if (f.reason.empty())
                return QStringLiteral(
                           "坏区图 %1 不属于目标 %2：目标第 %3 字节起的 %4 "
                           "字节与坏区图记录的不同，"
                           "未读写任何数据")
                    .arg(Path(f.path), Path(f.other), Bytes(f.bytes), Bytes(f.otherBytes));
            return QStringLiteral(
                       "坏区图 %1 不属于目标 %2：它记为已读出的第 %3 字节起的 %4 字节与源 %5 "
                       "不同，未读写任何数据")
                .arg(Path(f.path), Path(f.other), Bytes(f.bytes), Bytes(f.otherBytes),
                     Path(f.reason));
        case RescueFault::TargetWithoutMap:
            return QStringLiteral(
                       "目标 %1 中已有 %2 字节数据，却没有坏区图 %3：请选择它的坏区图，"
                       "或者重新开始抢救")
                .arg(Path(f.path), Bytes(f.bytes), Path(f.other));
        case RescueFault::DeviceWithoutMap:
            return QStringLiteral("目标 %1 是设备：请为它选择另一块磁盘上的坏区图")
                .arg(Path(f.path));
        case RescueFault::ReplacementSize:
            return QStringLiteral("无法使用替换文件 %1：它有 %2 字节，而源文件有 %3 字节")
                .arg(Path(f.path), Bytes(f.bytes), Bytes(f.otherBytes));
        case RescueFault::TargetTooSmall:
            return QStringLiteral("目标设备 %1 只有 %2 字节，少于抢救要写入的 %3 字节")
                .arg(Path(f.path), Bytes(f.bytes), Bytes(f.otherBytes));
    }
    return ToQt(english);
}

}  // namespace velmora
