/*
 * Turns conflict records into the Chinese sentences the operator reads. Two functions say why a
 * row was refused, and the third asks whether to go on although a source is in use. Each one only
 * reads the record it is given and returns a finished text, so they share no state and may be
 * called in any order.
 */
#include "ClashText.h"

#include <QStringList>

#include "TextConv.h"

using velmora::DiskRelation;
using velmora::ToQt;

QString TreeClashText(const QString& caption, const velmora::TreeClash& c) {
    const QString other = ToQt(c.other);
    switch (c.kind) {
        case velmora::TreeClash::Kind::TargetInsideSource:
            return QStringLiteral("%1：目标位于这个文件夹之内，文件夹不能拷贝到它自己里面")
                .arg(caption);
        case velmora::TreeClash::Kind::SourceInsideTarget:
            return QStringLiteral("%1：这个文件夹位于前面任务的目标 %2 之内").arg(caption, other);
        case velmora::TreeClash::Kind::TargetHoldsSource:
            return QStringLiteral("%1：目标中含有另一任务的源 %2，拷贝会覆盖它")
                .arg(caption, other);
    }
    // Reached only with a kind that has no case above; the caption then stands alone.
    return caption;
}

QString DiskClashText(const velmora::DiskClash& c) {
    const QString target = ToQt(c.target), device = ToQt(c.device), source = ToQt(c.source),
                  shared = ToQt(c.shared);
    // What stands where the device is named: the target itself, or its file system's device.
    const QString subject = c.fileSystem ? device : QStringLiteral("目标 %1").arg(target);
    // Most cases fill in only this middle clause, and the endings below add the warning about the
    // source device. HoldsSourceFile returns its own sentence, since a file is at risk there.
    // Target /dev/sdb1, source /dev/sdb and PartitionOf give "目标 /dev/sdb1 是源设备 /dev/sdb 的分区".
    QString relation;
    switch (c.relation) {
        case DiskRelation::SameDevice:
            relation = QStringLiteral("%1 就是源设备 %2").arg(subject, source);
            break;
        case DiskRelation::PartitionOf:
            relation = QStringLiteral("%1 是源设备 %2 的分区").arg(subject, source);
            break;
        case DiskRelation::BuiltOn:
            relation = QStringLiteral("%1 建立在源设备 %2 之上").arg(subject, source);
            break;
        case DiskRelation::Holds:
            // The markers are numbered, so the arguments stay subject first, then source, although
            // this sentence names the source first.
            relation = QStringLiteral("源设备 %2 是 %1 的一部分").arg(subject, source);
            break;
        case DiskRelation::Shares:
            relation = QStringLiteral("%1 与源设备 %2 同属 %3").arg(subject, source, shared);
            break;
        case DiskRelation::HoldsSourceFile:
            // The target is a device that holds the source file's file system.
            return (ToQt(c.sourceDevice) == target
                        ? QStringLiteral("目标 %1 上有源文件 %2 所在的文件系统").arg(target, source)
                        : QStringLiteral("目标 %1 包含源文件 %2 所在的文件系统 %3")
                              .arg(target, source, ToQt(c.sourceDevice))) +
                   QStringLiteral("，写入会破坏源文件，未写入");
    }
    // The relation already contains paths, so all three values go in through one arg() call: a
    // "%1" inside a path is then not taken for a marker.
    if (c.fileSystem)
        return QStringLiteral("目标 %1 所在的文件系统挂载自 %2，%3，写入会破坏源设备，未写入")
            .arg(target, device, relation);
    return QStringLiteral("%1，写入会破坏源设备，未写入").arg(relation);
}

QString InUseQuestion(const std::vector<velmora::SourceInUse>& sources) {
    QStringList lines{QStringLiteral("以下源设备正在使用中，抢救期间其内容可能改变：")};
    for (const velmora::SourceInUse& s : sources) {
        // An empty mount point marks the use as a swap area.
        QStringList uses;
        for (const velmora::DeviceUse& use : s.uses)
            uses << (use.mountPoint.empty()
                         ? QStringLiteral("%1 是正在使用的交换区").arg(ToQt(use.device))
                         : QStringLiteral("%1 挂载于 %2")
                               .arg(ToQt(use.device), ToQt(use.mountPoint)));
        lines << QStringLiteral("%1：%2").arg(ToQt(s.source), uses.join(QStringLiteral("，")));
    }
    // The empty string becomes a blank line between the list and the question.
    lines << QString() << QStringLiteral("是否继续抢救？");
    return lines.join(QLatin1Char('\n'));
}
