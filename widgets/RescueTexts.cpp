/*
 * Turns the record of a failed rescue into one Chinese sentence. RescueFaultText picks the
 * sentence by the fault's code and fills in its paths and byte counts. Where the system refused
 * something, the cause comes through ReasonOf and SystemReasonText; for a damaged map it comes
 * from MapFlawText. What path, other, reason, bytes and otherBytes mean depends on the code, so
 * each case must be read with its own sentence.
 */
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

// Gives the count as a string because the arg() overload that fills several places at once takes
// strings only.
QString Bytes(int64_t bytes) {
    return QString::number(bytes);
}

// Returns the reason of a fault: the errno's words, or the English reason given without one.
QString ReasonOf(const RescueFault& fault) {
    // An errno of 0 means that no system call gave the reason, so the fault's own words are used.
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

// Codes listed here must have distinct values, or the switch won't compile; on Linux EAGAIN equals
// EWOULDBLOCK and so already gets its text.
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
    // strerror answers in the locale's encoding and may reuse its buffer; the conversion copies
    // the words at once.
    return QString::fromLocal8Bit(std::strerror(error));
}

QString MapFlawText(const MapFlaw& flaw) {
    QString field;
    switch (flaw.field) {
        case MapFlaw::CurrentPosition:
            field = QStringLiteral("当前位置");
            break;
        case MapFlaw::Pass:
            field = QStringLiteral("轮次");
            break;
        case MapFlaw::Position:
            field = QStringLiteral("位置");
            break;
        case MapFlaw::Size:
            field = QStringLiteral("大小");
            break;
        case MapFlaw::NoField:
            field = QStringLiteral("数值");
            break;
    }
    QString why;
    switch (flaw.reason) {
        case MapFlaw::NotANumber:
            why = QStringLiteral("%1不是数字").arg(field);
            break;
        case MapFlaw::NumberTooLarge:
            why = QStringLiteral("%1的数值过大").arg(field);
            break;
        case MapFlaw::UnknownStatus:
            why = QStringLiteral("状态未知");
            break;
        case MapFlaw::PassOutOfRange:
            why = QStringLiteral("轮次超出范围");
            break;
        case MapFlaw::TextAfterStatus:
            why = QStringLiteral("状态后面有多余的文字");
            break;
        case MapFlaw::BlockBeyondLargest:
            why = QStringLiteral("数据块的结尾超出了最大可能的大小");
            break;
        case MapFlaw::BlockOutOfOrder:
            why = QStringLiteral("数据块与上一块重叠，或排在它前面");
            break;
        case MapFlaw::NoPositionLine:
            // Returns early, since a line that is absent has no number to show.
            return QStringLiteral("缺少当前位置行");
    }
    return QStringLiteral("第 %1 行：%2").arg(QString::number(flaw.line), why);
}

QString RescueFaultText(const RescueFault& f, const std::string& english) {
    switch (f.code) {
        case RescueFault::Unworded:
            break;
        case RescueFault::CannotOpen:
            // Both values go into a single arg() call, here and below: with chained calls, a path
            // containing "%2" would have that part replaced by the reason.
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
                .arg(Path(f.path), MapFlawText(f.flaw));
        // bytes is the size the map belongs to, otherBytes that of the present source; other names
        // this source, or is empty when the sentence should just say "this source".
        case RescueFault::MapOfOtherSize:
            if (f.other.empty())
                return QStringLiteral("坏区图 %1 属于大小为 %2 字节的源，而本源大小为 %3 字节")
                    .arg(Path(f.path), Bytes(f.bytes), Bytes(f.otherBytes));
            return QStringLiteral("坏区图 %1 属于大小为 %2 字节的源，而不是大小为 %3 字节的 %4")
                .arg(Path(f.path), Bytes(f.bytes), Bytes(f.otherBytes), Path(f.other));
        case RescueFault::MapTargetMissing:
            return QStringLiteral("坏区图 %1 记录了已抢救到 %2 的数据，但该目标文件不存在")
                .arg(Path(f.path), Path(f.other));
        // bytes is how far the map records rescued data, otherBytes the file's real length: 5000
        // and 3000 tell of a file that ends 2000 bytes early.
        case RescueFault::MapTargetShort:
            return QStringLiteral(
                       "坏区图 %1 记录了已抢救到 %2 的数据，直到第 %3 字节，但该文件只有 %4 字节")
                .arg(Path(f.path), Path(f.other), Bytes(f.bytes), Bytes(f.otherBytes));
        case RescueFault::MapNotWritable:
            return QStringLiteral("无法写入坏区图 %1：%2").arg(Path(f.path), ReasonOf(f));
        case RescueFault::MapNotReplaceable:
            return QStringLiteral("无法替换坏区图 %1：%2").arg(Path(f.path), ReasonOf(f));
        // Here bytes is an offset and otherBytes a length. reason holds the source's path, not
        // words, so it must not go through ReasonOf; when empty, the target was found to differ
        // from the map's record instead of from the source.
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
        // The roles turn round here: path is the target and other the map.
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
    // Reached by Unworded and by a code that has no case above.
    return ToQt(english);
}

}  // namespace velmora
