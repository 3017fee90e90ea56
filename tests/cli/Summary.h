#pragma once
#include <gtest/gtest.h>

#include <string>

namespace velmora::test {

// The summary line's start: the end-of-run message on one line.
inline const std::string SummaryPrefix = "任务完成！ 平均速度：";

// Splits the output into the rows' lines and the summary line, which must be the last.
inline void ExpectSummaryLast(const std::string& out, std::string* rows) {
    const auto at = out.rfind(SummaryPrefix);
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_TRUE(at == 0 || out[at - 1] == '\n') << out;
    EXPECT_TRUE(out.ends_with("KB/s\n")) << out;
    EXPECT_EQ(out.find('\n', at), out.size() - 1) << out;
    *rows = out.substr(0, at);
}

}  // namespace velmora::test
