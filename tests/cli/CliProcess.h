#pragma once
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

// What a finished run of the command-line program left behind.
struct CliResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out, err;
};

struct CliOptions {
    std::map<std::string, std::string> env{};  // added to the environment
    std::string cwd{};                         // empty: the test's own
    bool stderrOnTerminal = false;  // stderr on a pseudo-terminal, captured from its master
    std::string program{};          // empty: the built velmora-cli
    unsigned timeLimitSeconds = 0;  // when set, a child still running then ends by SIGALRM
};

// Runs velmora-cli with args and waits for it. stdout and stderr are captured whole.
CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options = {});

// The environment that makes reads of `file` fail in the given ranges ("pos+len:kind,...").
std::map<std::string, std::string> FaultEnv(const std::string& file, const std::string& ranges);

}  // namespace velmora::test
