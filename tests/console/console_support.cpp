/*
 * Runs kov-ocr as a child process against a data folder chosen by the test and collects its exit
 * code, standard output and standard error in a ToolRun. The pipe variants share one QProcess
 * routine, while the terminal variant forks by hand, since it needs a pseudo terminal in place of
 * the error pipe. Both report -2 for a run that ended by a signal. A test makes a TempHome or
 * TempDir first and keeps it alive over its runs, because the destructor deletes the folder.
 */
#include "console_support.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core_text_support.h"
#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"

namespace console_support {

namespace {

#ifdef _WIN32
const std::filesystem::path KOV_OCR = std::filesystem::path(KOV_BIN_DIR) / "kov-ocr.exe";
#else
const std::filesystem::path KOV_OCR = std::filesystem::path(KOV_BIN_DIR) / "kov-ocr";
#endif
// Limits the whole run in run_process, but only each silent stretch in run_tool_on_terminal, where
// every piece of output starts the wait anew.
constexpr int RUN_TIMEOUT_MS = 180000;

// Only names a path; the caller creates it. The random number is drawn once per process and keeps
// parallel test processes apart, the counter separates paths within one: prefix "p-" and number 71
// give "p-71-0", then "p-71-1".
std::filesystem::path fresh_temp_path(const char* prefix) {
    static std::atomic<int> counter{0};
    static const unsigned long long run = std::random_device{}();
    return std::filesystem::temp_directory_path() /
           (std::string(prefix) + std::to_string(run) + "-" + std::to_string(counter++));
}

using core_support::ensure_gui_app;

}  // namespace

TempHome::TempHome(const std::optional<std::string>& pack) : root_(fresh_temp_path("kov-console-home-")) {
    std::filesystem::create_directories(root_);
    if (pack) fixture_pack::build_fixture_pack(KOV_TEST_MODELS_DIR, pack_dir(*pack), *pack);
}

TempHome::~TempHome() {
    // The error_code overload does not throw on a file system error, which would end the test
    // process if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempHome::pack_dir(const std::string& pack_id) const {
    return root_ / "KOV-OCR" / "models" / pack_id;
}

TempDir::TempDir() : path_(fresh_temp_path("kov-console-files-")) { std::filesystem::create_directories(path_); }

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::pair<int, int> write_text_png(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    return core_support::write_text_png(path, lines);
}

void write_text_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages) {
    core_support::write_text_pdf(path, pages);
}

namespace {

// A null `input` writes nothing and leaves the channel open, while an empty string still closes
// it, so the tool sees an empty standard input.
ToolRun run_process(const std::filesystem::path& home, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& extra_env, const std::string* input,
                    bool unprivileged = false) {
    ensure_gui_app();
    QProcess process;
#ifndef _WIN32
    // Only root can change to another user; a test process without root rights starts the tool as
    // itself.
    if (unprivileged && geteuid() == 0) {
        process.setChildProcessModifier([] {
            // The group goes first, because after setuid the child no longer has the right to
            // change it. This runs in the child before the program is loaded, so the test process
            // keeps its own user.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        });
    }
#else
    (void)unprivileged;
#endif
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(kov::path_to_utf8(home)));
    // Inserted after LOCALAPPDATA, so an entry of that name replaces `home`.
    for (const auto& [name, value] : extra_env) env.insert(QString::fromStdString(name), QString::fromStdString(value));
    process.setProcessEnvironment(env);
    QStringList arguments;
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    process.start(QString::fromStdString(kov::path_to_utf8(KOV_OCR)), arguments);
    if (input != nullptr) {
        process.waitForStarted();
        process.write(input->data(), static_cast<qint64>(input->size()));
        // Gives the tool its end of input once the data is written; a tool reading to the end
        // would otherwise wait until the timeout.
        process.closeWriteChannel();
    }
    ToolRun run;
    // Also false when the program could not be started, which therefore gives -2 too. Output that
    // arrived before a kill is still returned.
    if (!process.waitForFinished(RUN_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        run.exit_code = -2;
    } else {
        run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    run.err = as_test_text(std::move(run.err));
    // A PDF holds binary data and byte offsets, which dropping a "\r" would damage.
    if (run.out.rfind("%PDF-", 0) != 0) run.out = as_test_text(std::move(run.out));
    return run;
}

}  // namespace

std::string as_test_text(std::string text) {
#ifdef _WIN32
    // Drops one "\r" per line break and keeps a lone one: "a\r\nb\rc" becomes "a\nb\rc".
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
#endif
    return text;
}

ToolRun run_tool(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& extra_env) {
    return run_process(home, args, extra_env, nullptr);
}

ToolRun run_tool_unprivileged(const std::filesystem::path& home, const std::vector<std::string>& args) {
    return run_process(home, args, {}, nullptr, true);
}

ToolRun run_tool_with_input(const std::filesystem::path& home, const std::vector<std::string>& args,
                            const std::string& input) {
    return run_process(home, args, {}, &input);
}

#ifndef _WIN32
ToolRun run_tool_on_terminal(const std::filesystem::path& home, const std::vector<std::string>& args, int columns,
                             bool results_on_terminal) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const std::string program = kov::path_to_utf8(KOV_OCR);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argv_text`, which must stay unchanged until execv;
    // the closing null marks the end of the list.
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string home_text = kov::path_to_utf8(home);

    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) {
        // Standard input and error stay on the terminal; the results go to the pipe.
        if (!results_on_terminal) dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        setenv("LOCALAPPDATA", home_text.c_str(), 1);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this end, the pipe would never report its end and the loop would run
    // into the timeout.
    close(out_pipe[1]);

    ToolRun run;
    pollfd fds[2] = {{master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.err, &run.out};
    bool open[2] = {true, true};
    char buffer[4096];
    // Both sources are drained in turn, so the tool cannot block on a full pipe while the other
    // one is being read.
    while (open[0] || open[1]) {
        // poll skips a negative descriptor and sets its revents to 0, which takes a finished
        // source out of the wait.
        for (int i = 0; i < 2; ++i) fds[i].fd = open[i] ? (i == 0 ? master : out_pipe[0]) : -1;
        if (poll(fds, 2, RUN_TIMEOUT_MS) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                open[i] = false;  // the terminal reports EIO once the child has gone
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    close(master);
    close(out_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return run;
}
#else
ToolRun run_tool_on_terminal(const std::filesystem::path&, const std::vector<std::string>&, int, bool) {
    throw std::runtime_error("no pseudo terminal on Windows");
}
#endif

std::string without_spaces(const std::string& text) { return core_support::without_spaces(text); }

std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps "\r\n" as it stands in the file, so tests can check the line breaks
    // written.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps empty parts: "a,b," split at "," gives "a", "b" and "", and an empty text gives one empty
// part. `separator` must not be empty, since `from` would then never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + separator.size();
    }
    return parts;
}

}  // namespace console_support
