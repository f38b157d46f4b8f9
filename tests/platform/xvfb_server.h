// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd), so tests running side by side never meet. POSIX only.
#pragma once

#ifndef _WIN32

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_x {

class XvfbServer {
public:
    // `screens`: one "WxHxD" per X screen. Starts the server and waits
    // until it accepts clients; running() tells whether it came up.
    explicit XvfbServer(const std::vector<std::string>& screens = {"1280x800x24"}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        _pid = fork();
        if (_pid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            // -noreset: an X server resets when its last client leaves and
            // refuses connections meanwhile, so a test that closes its only
            // connection and opens the next one would meet a closed door.
            std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
            for (std::size_t i = 0; i < screens.size(); ++i) {
                args.push_back("-screen");
                args.push_back(std::to_string(i));
                args.push_back(screens[i]);
            }
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (poll(&wait, 1, 10000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty()) _display = ":" + number;
    }
    ~XvfbServer() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return !_display.empty(); }
    const std::string& display() const { return _display; }
    // Points DISPLAY at this server.
    void use() const { setenv("DISPLAY", _display.c_str(), 1); }

private:
    pid_t _pid = -1;
    std::string _display;
};

}  // namespace test_x

#endif
