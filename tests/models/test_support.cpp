/*
 * Gives the model tests their scratch folders, environment changes, file helpers and a local HTTPS
 * server. Hub runs a script to make certificates, starts the server and waits for a file holding
 * its port; the start-up problems it detects are kept as text in failure_, which a test reads
 * before relying on the server. On POSIX the server is a child process that stops when its
 * standard input closes, and on Windows the same steps go through a process on the Linux side.
 * closed_port and SilentListener supply loopback ports for connections that are refused or never
 * answered.
 */
#include "test_support.h"
#include "platform/process_env.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. It is passed to the spawn calls so that children
// inherit the current environment, including changes made by ScopedEnv.
extern char** environ;
#else
#include <stdlib.h>

#include "linux_side_process.h"
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#endif

namespace models_test {

TempDir::TempDir() {
    // One generator for the whole process, seeded once: later folders continue the sequence, and
    // processes running side by side start from different seeds.
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        fs::path candidate = fs::temp_directory_path() / ("kov-models-test-" + std::to_string(rng()));
        // Returns false when the name is already taken, and another is drawn, so the folder is new
        // and belongs to this object. Other errors throw, which keeps the loop from running
        // forever on an unwritable place.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code form does not throw for file system errors, which must not leave a
    // destructor. A folder that cannot be removed stays behind.
    fs::remove_all(path_, ec);
}

void set_env(const char* name, const std::optional<std::string>& value) { kov::set_env_var(name, value); }

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Has to happen before set_env: afterwards the old value is gone, and the pointer from getenv
    // may no longer be valid.
    if (const char* v = std::getenv(name)) old_ = v;
    set_env(name, value);
}

// Two scopes for the same name must end in reverse order, or the outer value is lost.
ScopedEnv::~ScopedEnv() { set_env(name_.c_str(), old_); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file throws, so a test cannot mistake it for an empty one.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // An empty file inserts nothing and sets the failbit of out, but str() still returns the empty
    // string that is wanted.
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    // Lets tests name a file in folders that do not exist yet.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
    // The standard fixes the output of mt19937, so a size and seed give the same bytes on every
    // platform, and failures can be repeated.
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

std::vector<fs::path> part_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that was never created counts as one without leftovers.
    if (!fs::exists(folder, ec)) return out;
    // Goes into subfolders too, and a folder whose name ends in .part is listed like a file.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().ends_with(".part")) out.push_back(entry.path());
    return out;
}

// Useful only after the constructor has read the port. The slash at the end lets a relative file
// path be appended directly.
std::string Hub::base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

#ifndef _WIN32

namespace {

// Runs a command to completion, at most `limit` long; returns its exit code.
int run_bounded(std::vector<std::string> args, std::chrono::seconds limit) {
    // The pointers lead into args, which was taken by value: the strings are writable and live
    // until the function returns. The list must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs. A child ended by a signal
        // has no exit code and gives -1, as do a failed start and a timeout.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // A killed child must still be collected, or it would remain as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

Hub::Hub() {
    root_ = dir_.path() / "root";
    certs_ = dir_.path() / "certs";
    log_ = dir_.path() / "requests.log";
    fs::create_directories(root_);
    const std::string script = std::string(KOV_TEST_SOURCE_DIR) + "/hub_server.py";
    if (run_bounded({KOV_TEST_PYTHON, script, "certs", certs_.string()}, std::chrono::seconds(60)) != 0) {
        failure_ = "could not make the test certificates with openssl";
        return;
    }

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        failure_ = "pipe failed";
        return;
    }
    // Without this flag the server would inherit the writing end of its own standard input, and
    // closing it here would never show up there as end of file.
    fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The reading end becomes descriptor 0 in the child, and only then is the original number
    // closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const fs::path port_file = dir_.path() / "port";
    std::vector<std::string> args = {KOV_TEST_PYTHON,       script,           "serve",
                                     "--root",              root_.string(),   "--cert",
                                     (certs_ / "server.pem").string(),        "--key",
                                     (certs_ / "server.key").string(),        "--port-file",
                                     port_file.string(),    "--log",          log_.string(),
                                     "--lifetime",          "120"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    if (rc != 0) {
        close(pipe_fds[1]);
        failure_ = "could not start the hub server";
        return;
    }
    // From here on the destructor closes the pipe and ends the process, also when one of the
    // returns below reports a failure.
    pid_ = pid;
    stdin_fd_ = pipe_fds[1];

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(port_file, ec)) {
            port_ = std::stoi(read_file(port_file));
            return;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The child has just been collected, so its number may be given to another process.
            // Zero keeps the destructor from waiting for it or killing it.
            pid_ = 0;
            failure_ = "the hub server ended at start-up";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure_ = "the hub server did not report its port";
}

Hub::~Hub() {
    // Closing its standard input tells the server to stop; it is killed only
    // if it has not ended a few seconds later.
    if (stdin_fd_ >= 0) close(stdin_fd_);
    // No server was started, or its end was already collected.
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(static_cast<pid_t>(pid_), SIGKILL);
    waitpid(static_cast<pid_t>(pid_), &status, 0);
}

int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, and getsockname then tells which. The socket never
    // listens and is closed before the return, so a connection to that port is refused.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

SilentListener::SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // Nothing ever calls accept. The system completes connections from the queue by itself, so a
    // client connects and then waits for an answer that does not come. After a failure here port_
    // keeps its initial value.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) close(fd_);
}

#else

// Under Wine the hub runs on the Linux side (Wine shares the machine's
// loopback network); the files it serves, its certificates and its request
// log are in this folder, which both sides see.
Hub::Hub() {
    root_ = dir_.path() / "root";
    certs_ = dir_.path() / "certs";
    log_ = dir_.path() / "requests.log";
    fs::create_directories(root_);
    {
        // The inner block ends this process object before the server is started.
        linux_side::Process certs("models-hub", {"certs", certs_.string()});
        if (!certs.failure().empty()) {
            failure_ = certs.failure();
            return;
        }
        if (certs.wait(std::chrono::seconds(60)) != 0) {
            failure_ = "could not make the test certificates with openssl: " + certs.last_error();
            return;
        }
    }
    const fs::path port_file = dir_.path() / "port";
    auto server = std::make_shared<linux_side::Process>(
        "models-hub", std::vector<std::string>{"serve", "--root", root_.string(), "--cert",
                                               (certs_ / "server.pem").string(), "--key",
                                               (certs_ / "server.key").string(), "--port-file",
                                               port_file.string(), "--log", log_.string(), "--lifetime", "120"});
    if (!server->failure().empty()) {
        failure_ = server->failure();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(port_file, ec)) {
            port_ = std::stoi(read_file(port_file));
            // Only a server that has reported its port is kept. On the failing returns the local
            // pointer is the sole owner, so the process object goes with it.
            linux_side_server_ = server;
            return;
        }
        // This wait is also the pause between two looks at the port file.
        if (server->wait(std::chrono::milliseconds(20))) {
            failure_ = "the hub server ended at start-up: " + server->last_error();
            return;
        }
    }
    failure_ = "the hub server did not report its port";
}

// The server's input closes and it is waited for before the folder goes.
Hub::~Hub() { linux_side_server_.reset(); }

int closed_port() {
    // Winsock has to be started before the first socket call.
    linux_side::start_winsock();
    const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(fd);
    return ntohs(addr.sin_port);
}

SilentListener::SilentListener() {
    linux_side::start_winsock();
    const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return;
    // Stored before bind and listen, so the destructor closes the socket even if one of them
    // fails.
    fd_ = static_cast<long long>(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) return;
    int len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) closesocket(static_cast<SOCKET>(fd_));
}

#endif

std::vector<std::string> Hub::requests() const {
    std::vector<std::string> out;
    // Opened anew on each call, so requests logged since the last call are seen. Without a log
    // file the list is empty.
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// Opening with trunc is enough to empty the log, and the temporary stream closes at the end of the
// statement.
void Hub::clear_requests() const { std::ofstream(log_, std::ios::trunc); }

std::string symlinks_unavailable(const fs::path& dir) {
    const fs::path probe = dir / ".link-probe";
    std::error_code ec;
    // The target does not exist, and need not: a link may point nowhere. Trying it out is the
    // plain way to know, since on Windows the right to make links depends on the user and the
    // system settings.
    fs::create_symlink(dir / ".link-probe-target", probe, ec);
    if (!ec) {
        // Removes the link itself, so the probe leaves nothing in the folder. The empty text
        // returned next means that links work.
        fs::remove(probe, ec);
        return {};
    }
    return "symbolic links cannot be made here: " + ec.message();
}

bool running_under_wine() {
#ifdef _WIN32
    // ntdll.dll is loaded in every Windows process, so this only looks it up. Wine's version of it
    // exports wine_get_version, which Windows itself does not have.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace models_test
