// A kill at any moment of a settings write, an import, a result export or a
// model download leaves the old file or the new one under its name, never a
// part of one. A helper process replaces the file over and over with the
// program's own code; the test kills it at random moments, many times, and
// looks at what is left.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "models/catalogue.h"
#include "test_support.h"

extern char** environ;

namespace {

using namespace models_test;

// Starts the helper, waits until it has begun, lets it run for `run_for` and
// kills it. False when it did not start or ended by itself (its standard
// error then says why).
bool run_and_kill(const std::vector<std::string>& args, const fs::path& home, std::chrono::microseconds run_for,
                  std::string& failure) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text{"LOCALAPPDATA=" + home.string(), "NO_PROXY=*", "no_proxy=*"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LOCALAPPDATA=", 0) != 0 && entry.rfind("https_proxy=", 0) != 0 &&
            entry.rfind("HTTPS_PROXY=", 0) != 0)
            env_text.push_back(entry);
    }
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text{KOV_KILL_HELPER};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        failure = "cannot start the helper";
        return false;
    }
    // "started" arrives once the helper is in its loop.
    pollfd fd{out[0], POLLIN, 0};
    char buffer[16];
    const bool started = poll(&fd, 1, 20000) == 1 && read(out[0], buffer, sizeof buffer) > 0;
    close(out[0]);
    if (started) std::this_thread::sleep_for(run_for);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!started || !WIFSIGNALED(status)) {
        failure = "the helper ended by itself (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

struct KillCase {
    const char* case_name;
    int rounds;
    int longest_run_ms;  // each round runs the helper for a random time up to this
};

class KillTest : public ::testing::Test {
protected:
    // Runs `rounds` kills; after each, `check` looks at the file and returns
    // which version it holds (a number the case defines), failing the test
    // when it is neither old nor new. The versions seen must change at least
    // once, or the helper never replaced the file in time and the rounds
    // proved nothing.
    void kill_repeatedly(const KillCase& c, const std::vector<std::string>& args,
                         const std::function<long()>& check) {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> micros(0, c.longest_run_ms * 1000);
        const long first = check();
        bool changed = false;
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::string failure;
            ASSERT_TRUE(run_and_kill(args, tmp_.path(), std::chrono::microseconds(micros(random)), failure))
                << failure;
            const long version = check();
            if (::testing::Test::HasFailure()) return;
            changed = changed || version != first;
        }
        EXPECT_TRUE(changed) << "the helper never got to replace the file";
    }

    TempDir tmp_;
};

// ---- settings.json ----

TEST_F(KillTest, SettingsWrite) {
    const fs::path settings = tmp_.path() / "KOV-OCR" / "settings.json";
    fs::create_directories(settings.parent_path());
    write_file(settings, R"({"active_pack": "v4-ch", "version": 0, "pad": ""})");
    kill_repeatedly({"SettingsWrite", 40, 120}, {"settings"}, [&]() -> long {
        EXPECT_TRUE(fs::is_regular_file(settings));
        nlohmann::json value;
        try {
            value = nlohmann::json::parse(read_file(settings));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "settings.json is damaged: " << e.what();
            return -1;
        }
        const long version = value.at("version").get<long>();
        if (version > 0) {
            const std::string pad = value.at("pad").get<std::string>();
            const std::string tag = std::to_string(version) + ";";
            EXPECT_EQ(pad.size() % tag.size(), 0u);
            EXPECT_EQ(pad.substr(pad.size() - tag.size()), tag);
        }
        return version;
    });
}

// ---- local import ----

TEST_F(KillTest, LocalImport) {
    const std::string a = random_bytes(3 * 1024 * 1024, 11);
    const std::string b = random_bytes(3 * 1024 * 1024, 12);
    write_file(tmp_.path() / "a.onnx", a);
    write_file(tmp_.path() / "b.onnx", b);
    const fs::path target =
        tmp_.path() / "KOV-OCR" / "models" / "v4-ch" / models::PACKS.at("v4-ch").file("det")->name;
    fs::create_directories(target.parent_path());
    write_file(target, a);
    kill_repeatedly({"LocalImport", 40, 120},
                    {"import", (tmp_.path() / "a.onnx").string(), (tmp_.path() / "b.onnx").string()},
                    [&]() -> long {
                        const std::string now = read_file(target);
                        if (now == a) return 0;
                        if (now == b) return 1;
                        ADD_FAILURE() << "the imported file is partial: " << now.size() << " bytes";
                        return -1;
                    });
}

// ---- a result file of kov-ocr ----

std::string export_body(long n) {
    const std::string line = n % 2 == 0 ? "第一种结果 even line\n" : "第二种结果 odd line\n";
    std::string body;
    while (body.size() < 2 * 1024 * 1024) body += line;
    return body;
}

TEST_F(KillTest, ResultExport) {
    const fs::path target = tmp_.path() / "result.txt";
    const std::string bodies[2] = {export_body(0), export_body(1)};
    write_file(target, bodies[0]);
    kill_repeatedly({"ResultExport", 40, 120}, {"export", target.string()}, [&]() -> long {
        const std::string now = read_file(target);
        if (now == bodies[0]) return 0;
        if (now == bodies[1]) return 1;
        ADD_FAILURE() << "the result file is partial: " << now.size() << " bytes";
        return -1;
    });
}

// ---- a model download ----

TEST_F(KillTest, ModelDownload) {
    const Hub hub;
    if (!hub.running()) GTEST_SKIP() << hub.failure();
    const std::string a = random_bytes(2 * 1024 * 1024, 21);
    const std::string b = random_bytes(2 * 1024 * 1024, 22);
    write_file(hub.root() / "files" / "a.onnx", a);
    write_file(hub.root() / "files" / "b.onnx", b);
    const fs::path dest = tmp_.path() / "pack";
    fs::create_directories(dest);
    write_file(dest / "det.onnx", a);
    kill_repeatedly({"ModelDownload", 15, 600},
                    {"download", dest.string(), hub.base_url(), hub.ca_file().string(),
                     (hub.root() / "files" / "a.onnx").string(), (hub.root() / "files" / "b.onnx").string()},
                    [&]() -> long {
                        const std::string now = read_file(dest / "det.onnx");
                        if (now == a) return 0;
                        if (now == b) return 1;
                        ADD_FAILURE() << "the model file is partial: " << now.size() << " bytes";
                        return -1;
                    });
}

}  // namespace

#endif  // _WIN32
