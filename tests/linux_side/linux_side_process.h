// A helper program of the tests run on the Linux side of a Wine test run, for
// test programs that cannot start it themselves: the hub servers and openssl
// of the build machine. It goes through tests/linux_side/launcher.py, whose
// port scripts/windows/test puts in KOV_TEST_LINUX_SIDE. Windows only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace linux_side {

// Why no helper can be run here (empty when the launcher is named).
std::string unavailable_reason();

// Winsock, started once for the process (also for the tests' own sockets).
void start_winsock();

class Process {
public:
    // Starts `tool` (a name launcher.py knows) with `args`; Windows paths among
    // the arguments reach it as the same files' Unix paths.
    Process(const std::string& tool, const std::vector<std::string>& args);
    // Closes the tool's standard input and waits (at most 5 s) for it to end.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Empty while the tool could be started; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    // The next line the tool wrote to its standard output, or nothing when it
    // ended or wrote none within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The exit code, once the tool ended within `timeout`; its last line on
    // standard error is in last_error() then.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    const std::string& last_error() const { return last_error_; }

private:
    // Reads messages until one of the given kind arrives (or the timeout).
    bool pump(std::chrono::milliseconds timeout, bool want_line);

    unsigned long long socket_ = ~0ull;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::optional<int> exit_code_;
    std::string last_error_;
    std::string failure_;
};

}  // namespace linux_side
