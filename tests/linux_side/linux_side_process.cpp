/*
 * Runs a named tool through a launcher on the loopback address, exchanging lines of tab-separated
 * fields over TCP. The constructor connects and sends one run request; pump() then turns the
 * received bytes into output lines, an exit code or a failure, and read_line() and wait() call it
 * with different stop conditions. Connection errors are kept as text in failure_ instead of being
 * thrown, so a caller checks failure() after construction.
 */
#include "linux_side_process.h"

#include <cstdlib>
#include <mutex>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

namespace linux_side {

namespace {

constexpr const char* PORT_VARIABLE = "KOV_TEST_LINUX_SIDE";

// atoi gives 0 for text that is not a number, which then counts as no launcher, just like an unset
// variable.
int launcher_port() {
    const char* v = std::getenv(PORT_VARIABLE);
    return v ? std::atoi(v) : 0;
}

}  // namespace

void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::string unavailable_reason() {
    if (launcher_port() > 0) return {};
    return std::string(PORT_VARIABLE) +
           " is not set: the test hub runs on the Linux side of a Wine run (scripts/windows/test)";
}

Process::Process(const std::string& tool, const std::vector<std::string>& args) {
    failure_ = unavailable_reason();
    if (!failure_.empty()) return;
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        failure_ = "socket() failed";
        return;
    }
    // Stored before connect(), so that the destructor closes the socket even when the connection
    // is refused.
    socket_ = s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(launcher_port()));
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        failure_ = "the Linux-side launcher does not answer on port " + std::to_string(launcher_port());
        return;
    }
    std::string request = "run\t" + tool;
    for (const std::string& a : args) request += "\t" + a;
    request += "\n";
    if (::send(s, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()))
        failure_ = "could not send the request to the Linux-side launcher";
}

Process::~Process() {
    if (socket_ == ~0ull) return;
    const SOCKET s = static_cast<SOCKET>(socket_);
    // Only the sending side is shut, so wait() can still receive the exit message.
    if (failure_.empty()) {
        ::shutdown(s, SD_SEND);  // the tool's standard input ends
        wait(std::chrono::seconds(5));
    }
    ::closesocket(s);
}

bool Process::pump(std::chrono::milliseconds timeout, bool want_line) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Complete messages first.
        for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
            std::string message = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (message.rfind("out\t", 0) == 0) {
                lines_.push_back(message.substr(4));
            } else if (message.rfind("exit\t", 0) == 0) {
                // "exit\t2\tbad port" gives code 2 and last_error_ "bad port"; without a second
                // tab the whole rest is the code.
                const std::string rest = message.substr(5);
                const auto tab = rest.find('\t');
                exit_code_ = std::atoi(rest.substr(0, tab).c_str());
                if (tab != std::string::npos) last_error_ = rest.substr(tab + 1);
            }
        }
        // Tested after the buffer is drained and before the exit check, so a line that arrived
        // together with the exit message is still handed out.
        if (want_line ? !lines_.empty() : exit_code_.has_value()) return true;
        if (exit_code_ || !failure_.empty() || socket_ == ~0ull) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const SOCKET s = static_cast<SOCKET>(socket_);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        // The time left is worked out again each round against the fixed deadline, so many small
        // chunks do not stretch the timeout. 2500 ms become 2 s and 500000 µs.
        timeval tv{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1000};
        if (::select(0, &readable, nullptr, nullptr, &tv) <= 0) return false;
        char chunk[4096];
        const int n = ::recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) {
            // A close after the exit message is the normal end, not a failure.
            if (!exit_code_) failure_ = "the Linux-side launcher closed the connection";
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
    if (!pump(timeout, true)) return std::nullopt;
    std::string line = lines_.front();
    lines_.erase(lines_.begin());
    return line;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    pump(timeout, false);
    return exit_code_;
}

}  // namespace linux_side
