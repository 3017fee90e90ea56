#pragma once
#include <cstdint>
#include <string>

#include "DamageReport.h"
#include "FloatToStrF.h"

namespace velmora {

// Returns the speed label's text for a speed in KiB/s, with two decimals: "2048.00".
inline std::string SpeedText(long double kibPerSecond) {
    return FloatToStrF(kibPerSecond, 18, 2, LocaleDecimalSeparator());
}

// Returns the average speed of a run that copied `totalBytes` in `elapsedMs`, in KB/s as the
// summary shows it: "2220.70KB/s".
inline std::string AverageSpeedText(double totalBytes, int64_t elapsedMs) {
    const long double speed = static_cast<long double>(totalBytes) /
                              (static_cast<long double>(elapsedMs) + 1e-7L) * 0.9765625L;
    return FloatToStrF(speed, 10, 2, LocaleDecimalSeparator()) + "KB/s";
}

// Returns the windows' end-of-run message, its lines padded as the box centres them.
inline std::string SummaryMessage(double totalBytes, int64_t elapsedMs) {
    return "         任务完成！         \r\n    平均速度：" +
           AverageSpeedText(totalBytes, elapsedMs);
}

// Returns the terminal's end-of-run line.
inline std::string SummaryLine(double totalBytes, int64_t elapsedMs) {
    return "任务完成！ 平均速度：" + AverageSpeedText(totalBytes, elapsedMs);
}

// Returns the lines that the end-of-run message adds for the rows with unreadable bytes, filled
// or dropped, each starting with CR LF; "" when there were none.
inline std::string LossLines(const RunLoss& loss) {
    std::string lines;
    const auto line = [&](int rows, int64_t bytes, const char* outcome) {
        if (rows == 0) return;
        lines += "\r\n    其中 " + std::to_string(rows) + " 个文件有无法读取的数据，共 " +
                 std::to_string(bytes) + " 字节" + outcome;
    };
    line(loss.filledRows, loss.filledBytes, "（已填充）");
    line(loss.droppedRows, loss.droppedBytes, "（已丢弃）");
    return lines;
}

}  // namespace velmora
