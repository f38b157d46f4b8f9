// The programs keep to the machine: a recognition, the self-check and the
// window's start, each run under strace in a sandbox of its own HOME, TMPDIR,
// LOCALAPPDATA, XDG folders and working folder, write nothing anywhere but
// the program's data folder and open no network socket.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#endif

#include "console_support.h"
#include "core_text_support.h"
#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"

namespace {

namespace fs = std::filesystem;
using console_support::TempDir;

constexpr int RUN_TIMEOUT_MS = 180000;

struct LocalRunCase {
    const char* name;
    const char* program;            // staged beside the test programs
    std::vector<std::string> args;  // "{image}" and "{pdf}" stand for the test files
    bool window = false;            // the desktop window: stopped once its pack is loaded
};

void PrintTo(const LocalRunCase& c, std::ostream* os) { *os << c.name; }

// The folders a run may see; only `data` (LOCALAPPDATA/KOV-OCR) may change.
struct Sandbox {
    TempDir root;
    fs::path home = root.path() / "home";
    fs::path tmp = root.path() / "tmp";
    fs::path appdata = root.path() / "appdata";
    fs::path runtime = root.path() / "runtime";
    fs::path cwd = root.path() / "cwd";
    fs::path data = appdata / "KOV-OCR";

    Sandbox() {
        for (const fs::path& p : {home, tmp, appdata, runtime, cwd}) fs::create_directories(p);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        fixture_pack::build_fixture_pack(KOV_TEST_MODELS_DIR, data / "models" / "v4-ch", "v4-ch");
    }

    // Every entry outside the data folder, relative to the sandbox.
    std::set<std::string> entries_outside_data() const {
        std::set<std::string> found;
        for (auto it = fs::recursive_directory_iterator(root.path()); it != fs::recursive_directory_iterator();
             ++it) {
            if (it->path() == data) {
                it.disable_recursion_pending();
                continue;
            }
            found.insert(fs::relative(it->path(), root.path()).generic_string());
        }
        return found;
    }
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// strace -ff writes one file per process and thread: <prefix>.<id>.
std::vector<fs::path> trace_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("trace.", 0) == 0) files.push_back(e.path());
    }
    return files;
}

bool under(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().generic_string();
    const std::string f = folder.lexically_normal().generic_string();
    return p == f || p.rfind(f + "/", 0) == 0;
}

// Calls that change the file system; for `openat` only those opening for writing.
const std::regex CHANGE_CALL(
    R"(^(openat|open|creat|mkdir|mkdirat|rename|renameat|renameat2|unlink|unlinkat|link|linkat|symlink|symlinkat|truncate)\((.*)\) += (-?\d+))");
const std::regex QUOTED(R"re("((?:[^"\\]|\\.)*)")re");
const std::regex INTERNET_SOCKET(R"(^socket\((AF_INET|AF_INET6|PF_INET|PF_INET6),)");
const std::regex INTERNET_CONNECT(R"(^(connect|sendto|sendmsg)\(.*sa_family=(AF_INET|AF_INET6))");
// Host name look-ups through the name service cache daemon.
const std::regex NSCD_CONNECT(R"(^connect\(.*nscd)");

struct TraceFindings {
    std::vector<std::string> writes_outside;  // call lines that changed files outside the data folder
    std::vector<std::string> network;         // call lines that opened or used an internet socket
};

TraceFindings read_traces(const fs::path& folder, const Sandbox& box) {
    TraceFindings found;
    for (const fs::path& file : trace_files(folder)) {
        std::istringstream lines(read_text(file));
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, INTERNET_SOCKET) || std::regex_search(line, INTERNET_CONNECT) ||
                std::regex_search(line, NSCD_CONNECT)) {
                found.network.push_back(line);
                continue;
            }
            std::smatch call;
            if (!std::regex_search(line, call, CHANGE_CALL)) continue;
            if (std::stoll(call[3].str()) < 0) continue;  // failed: nothing changed
            const std::string name = call[1].str();
            const std::string args = call[2].str();
            if ((name == "openat" || name == "open") && args.find("O_WRONLY") == std::string::npos &&
                args.find("O_RDWR") == std::string::npos && args.find("O_CREAT") == std::string::npos)
                continue;
            for (auto m = std::sregex_iterator(args.begin(), args.end(), QUOTED); m != std::sregex_iterator(); ++m) {
                fs::path target((*m)[1].str());
                if (target.is_relative()) target = box.cwd / target;
                if (under(target, box.data) || under(target, "/dev")) continue;
                found.writes_outside.push_back(line);
                break;
            }
        }
    }
    return found;
}

// The traced program's own process: the one whose trace starts with its execve.
long traced_program_pid(const fs::path& folder, const std::string& program) {
    for (const fs::path& file : trace_files(folder)) {
        const std::string text = read_text(file);
        if (text.rfind("execve(\"" + program + "\"", 0) == 0) return std::stol(file.extension().string().substr(1));
    }
    return -1;
}

bool all_models_opened(const fs::path& folder, const fs::path& pack) {
    std::string all;
    for (const fs::path& file : trace_files(folder)) all += read_text(file);
    for (const auto& e : fs::directory_iterator(pack)) {
        if (e.path().extension() != ".onnx") continue;
        if (all.find(kov::path_to_utf8(e.path()) + "\", O_RDONLY") == std::string::npos) return false;
    }
    return true;
}

class LocalOnlyTest : public ::testing::TestWithParam<LocalRunCase> {};

TEST_P(LocalOnlyTest, WritesOnlyTheDataFolderAndOpensNoNetworkSocket) {
#ifdef _WIN32
    GTEST_SKIP() << "traced with strace on Linux";
#else
    const LocalRunCase& c = GetParam();
    const QString strace = QStandardPaths::findExecutable("strace");
    ASSERT_FALSE(strace.isEmpty()) << "strace is needed (scripts/setup installs it)";

    Sandbox box;
    TempDir files;
    const fs::path image = files.path() / "page.png";
    const fs::path pdf = files.path() / "page.pdf";
    console_support::write_text_png(image, {"本地识别", "Local only"});
    console_support::write_text_pdf(pdf, {{"本地识别"}});
    const fs::path traces = files.path() / "traces";
    fs::create_directories(traces);

    const std::string program = kov::path_to_utf8(fs::path(KOV_BIN_DIR) / c.program);
    QStringList arguments{"-f", "-ff", "-s", "4096", "-o", QString::fromStdString((traces / "trace").string()),
                          "-e", "trace=%network,%file", QString::fromStdString(program)};
    for (std::string a : c.args) {
        if (a == "{image}") a = image.string();
        if (a == "{pdf}") a = pdf.string();
        arguments << QString::fromStdString(a);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(box.home.string()));
    env.insert("TMPDIR", QString::fromStdString(box.tmp.string()));
    env.insert("LOCALAPPDATA", QString::fromStdString(box.appdata.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(box.runtime.string()));
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.remove(name);
    env.remove("ORT_DISABLE_TELEMETRY");  // the program must set it itself
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // In the sanitizer build the leak checker cannot run under a tracer and
    // would fail the traced program at exit; the other checks stay on.
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", asan.isEmpty() ? QString("detect_leaks=0") : asan + ":detect_leaks=0");

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(box.cwd.string()));
    process.start(strace, arguments);
    ASSERT_TRUE(process.waitForStarted()) << c.name;

    if (c.window) {
        // The window loads the active pack in the background right after it
        // is shown; once all its models are open the start is complete.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_TIMEOUT_MS);
        while (!all_models_opened(traces, box.data / "models" / "v4-ch") &&
               process.state() == QProcess::Running && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(all_models_opened(traces, box.data / "models" / "v4-ch")) << "the window never loaded its pack";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long pid = traced_program_pid(traces, program);
        ASSERT_GT(pid, 0);
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    if (!process.waitForFinished(RUN_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        FAIL() << c.name << " did not finish";
    }
    const std::string err = process.readAllStandardError().toStdString();
    if (!c.window) {
        EXPECT_EQ(process.exitCode(), 0) << err;
        EXPECT_TRUE(c.program != std::string("kov-ocr") ||
                    console_support::without_spaces(process.readAllStandardOutput().toStdString())
                            .find("本地识别") != std::string::npos)
            << "the recognition did not run";
    }

    EXPECT_EQ(box.entries_outside_data(),
              (std::set<std::string>{"appdata", "cwd", "home", "runtime", "tmp"}));
    const TraceFindings found = read_traces(traces, box);
    EXPECT_TRUE(found.writes_outside.empty()) << found.writes_outside.front();
    EXPECT_TRUE(found.network.empty()) << found.network.front();
    // The trace is real: it saw the program open its models.
    EXPECT_TRUE(all_models_opened(traces, box.data / "models" / "v4-ch"));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LocalOnlyTest,
    ::testing::Values(LocalRunCase{"ConsoleImage", "kov-ocr", {"{image}"}},
                      LocalRunCase{"ConsolePdf", "kov-ocr", {"{pdf}"}},
                      LocalRunCase{"SelfCheck", "KOV-OCR", {"--check", "{image}"}},
                      LocalRunCase{"WindowStart", "KOV-OCR", {}, true}),
    [](const ::testing::TestParamInfo<LocalRunCase>& p) { return std::string(p.param.name); });

}  // namespace
