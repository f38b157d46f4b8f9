// The thread count of model work: the rule from affinity and quota, the
// override and its refusals, and a real run under a narrowed affinity whose
// threads must all stay inside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "glyphrun/session.h"
#include "platform/cpu_count.h"
#include "platform/platform.h"
#include "platform/process_env.h"
#include "case_name_support.h"

#ifdef __linux__
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// ---- the rule ----

struct GrantCase {
    const char* name;
    int affinity;
    std::optional<double> quota;
    int expected;
};

class ThreadRule : public ::testing::TestWithParam<GrantCase> {};

TEST_P(ThreadRule, CountFollowsAffinityAndQuota) {
    const GrantCase& c = GetParam();
    EXPECT_EQ(kov::threads_for(kov::CpuGrant{c.affinity, c.quota}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Grants, ThreadRule,
    ::testing::Values(GrantCase{"OneCpu", 1, std::nullopt, 1}, GrantCase{"FourCpusNoQuota", 4, std::nullopt, 4},
                      GrantCase{"FourteenCpusNoQuota", 14, std::nullopt, 14},
                      GrantCase{"QuotaOfTwoOnEight", 8, 2.0, 2}, GrantCase{"QuotaOneAndAHalfRoundsUp", 8, 1.5, 2},
                      GrantCase{"QuotaBelowOneCpuStillOne", 8, 0.25, 1},
                      GrantCase{"QuotaAboveAffinityKeepsAffinity", 4, 16.0, 4},
                      GrantCase{"QuotaFloatNoiseOverWhole", 8, 3.0000000001, 3},
                      GrantCase{"EmptyMaskCountsAsOne", 0, std::nullopt, 1}),
    testsupport::CaseName());

struct CpuMaxCase {
    const char* name;
    const char* text;
    std::optional<double> cpus;
};

class CgroupCpuMax : public ::testing::TestWithParam<CpuMaxCase> {};

TEST_P(CgroupCpuMax, ParsesQuotaOverPeriod) {
    const CpuMaxCase& c = GetParam();
    EXPECT_EQ(kov::parse_cpu_max(c.text), c.cpus);
}

INSTANTIATE_TEST_SUITE_P(Texts, CgroupCpuMax,
                         ::testing::Values(CpuMaxCase{"Unlimited", "max 100000\n", std::nullopt},
                                           CpuMaxCase{"TwoCpus", "200000 100000\n", 2.0},
                                           CpuMaxCase{"HalfCpu", "50000 100000", 0.5},
                                           CpuMaxCase{"OneAndAHalf", "150000 100000", 1.5},
                                           CpuMaxCase{"V1NoQuota", "-1 100000", std::nullopt},
                                           CpuMaxCase{"Empty", "", std::nullopt},
                                           CpuMaxCase{"Garbage", "lots of cpu", std::nullopt},
                                           CpuMaxCase{"ZeroPeriod", "100000 0", std::nullopt}),
                         testsupport::CaseName());

// ---- the override ----

struct SettingCase {
    const char* name;
    const char* text;
    int expected;  // 0: refused
};

class ThreadSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ThreadSetting, AcceptsWholeCountsAndRefusesNonsenseInChinese) {
    const SettingCase& c = GetParam();
    if (c.expected > 0) {
        EXPECT_EQ(kov::parse_thread_setting(c.text, "--threads"), c.expected);
        return;
    }
    try {
        kov::parse_thread_setting(c.text, "环境变量 KOV_THREADS");
        FAIL() << "accepted " << c.text;
    } catch (const kov::ThreadSettingError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("环境变量 KOV_THREADS 的值“") + c.text +
                                             "”无效：线程数应为 1 到 256 之间的整数。");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ThreadSetting,
    ::testing::Values(SettingCase{"One", "1", 1}, SettingCase{"Four", "4", 4},
                      SettingCase{"SpacesAround", " 8 ", 8}, SettingCase{"Largest", "256", 256},
                      SettingCase{"Zero", "0", 0}, SettingCase{"Negative", "-2", 0},
                      SettingCase{"TooMany", "257", 0}, SettingCase{"Huge", "99999999999999999999", 0},
                      SettingCase{"Word", "four", 0}, SettingCase{"TrailingLetters", "4x", 0},
                      SettingCase{"Fraction", "1.5", 0}, SettingCase{"Empty", "", 0},
                      SettingCase{"PlusSign", "+4", 0}),
    testsupport::CaseName());

// Sets KOV_THREADS for one test and puts the old value back.
class ScopedThreadsEnv {
public:
    explicit ScopedThreadsEnv(const char* value) : old_(kov::env_var(kov::THREADS_ENV)) { put(value); }
    ~ScopedThreadsEnv() { put(old_ ? old_->c_str() : nullptr); }
    ScopedThreadsEnv(const ScopedThreadsEnv&) = delete;
    ScopedThreadsEnv& operator=(const ScopedThreadsEnv&) = delete;

private:
    static void put(const char* value) {
        kov::set_env_var(kov::THREADS_ENV, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::optional<std::string> old_;
};

TEST(DefaultThreadCount, EnvironmentOverridesTheGrant) {
    const ScopedThreadsEnv env("3");
    EXPECT_EQ(kov::default_thread_count(), 3);
}

TEST(DefaultThreadCount, EmptyEnvironmentValueMeansTheGrant) {
    const ScopedThreadsEnv env("");
    EXPECT_EQ(kov::default_thread_count(), kov::threads_for(kov::current_cpu_grant()));
}

TEST(DefaultThreadCount, NonsenseInTheEnvironmentIsRefusedByName) {
    const ScopedThreadsEnv env("all");
    try {
        kov::default_thread_count();
        FAIL() << "accepted KOV_THREADS=all";
    } catch (const kov::ThreadSettingError& e) {
        EXPECT_NE(std::string(e.what()).find("KOV_THREADS"), std::string::npos) << e.what();
    }
}

#ifdef __linux__

// ---- a real run under a narrowed affinity ----

std::vector<int> own_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

std::set<int> cpu_list(const std::string& text) {
    std::set<int> cpus;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        const auto dash = part.find('-');
        const int a = std::stoi(part.substr(0, dash));
        const int b = dash == std::string::npos ? a : std::stoi(part.substr(dash + 1));
        for (int c = a; c <= b; ++c) cpus.insert(c);
    }
    return cpus;
}

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr const char* PROBE_ENV = "KOV_TEST_AFFINITY_PROBE";

// The probe: started by the test below as a fresh copy of this program under
// taskset, before gtest's main, so that no earlier test has made the runtime's
// thread pool yet. It loads the three models, runs detection and then checks
// every thread of the process: the CPUs it may run on and the one it last ran
// on must lie inside the given set. It ends the process with 0 when they do.
struct AffinityProbe {
    AffinityProbe() {
        const auto given = kov::env_var(PROBE_ENV);
        if (!given) return;
        const std::set<int> allowed = cpu_list(*given);
        int bad = 0;
        try {
            const std::string dir = KOV_TEST_MODELS_DIR;
            glyphrun::OrtInferSession det(dir + "/ch_PP-OCRv4_det_infer.onnx");
            // The recogniser's session runs on its callers' threads alone.
            glyphrun::OrtInferSession rec(dir + "/ch_PP-OCRv4_rec_infer.onnx", glyphrun::SessionThreads::caller);
            glyphrun::OrtInferSession cls(dir + "/ch_ppocr_mobile_v2.0_cls_infer.onnx");
            const int n = glyphrun::thread_count();
            if (n > static_cast<int>(allowed.size())) {
                std::fprintf(stderr, "thread count %d for %zu CPUs\n", n, allowed.size());
                ++bad;
            }
            glyphrun::Tensor image({1, 3, 320, 320});
            for (int i = 0; i < 3; ++i) det(image);
            glyphrun::Tensor line({2, 3, 48, 320});
            rec(line);
            int threads = 0;
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                ++threads;
                const std::string status = file_text(task.path() / "status");
                const auto at = status.find("Cpus_allowed_list:");
                const std::string list = status.substr(at + 18, status.find('\n', at) - at - 18);
                for (int c : cpu_list(list.substr(list.find_first_not_of(" \t")))) {
                    if (!allowed.count(c)) {
                        std::fprintf(stderr, "thread %s may run on CPU %d\n", task.path().filename().c_str(), c);
                        ++bad;
                    }
                }
                const std::string stat = file_text(task.path() / "stat");
                std::stringstream fields(stat.substr(stat.rfind(')') + 2));
                std::string f;
                for (int i = 3; i <= 39 && fields >> f; ++i) {
                }
                if (!allowed.count(std::stoi(f))) {
                    std::fprintf(stderr, "thread %s ran on CPU %s\n", task.path().filename().c_str(), f.c_str());
                    ++bad;
                }
            }
            // One pool for the three sessions: its n - 1 workers, the caller,
            // and at most as many OpenCV workers; 14 per session before.
            if (threads > 2 * n + 1) {
                std::fprintf(stderr, "%d threads for a pool of %d\n", threads, n);
                ++bad;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "probe failed: %s\n", e.what());
            std::_Exit(2);
        }
        std::fflush(stderr);
        std::_Exit(bad ? 1 : 0);
    }
};
const AffinityProbe probe;

struct AffinityCase {
    const char* name;
    int cpus;  // how many of this process's CPUs the probe gets
};

class RestrictedAffinity : public ::testing::TestWithParam<AffinityCase> {};

TEST_P(RestrictedAffinity, EveryThreadStaysInsideTheGivenCpus) {
    const std::vector<int> mine = own_cpus();
    const int want = GetParam().cpus;
    if (static_cast<int>(mine.size()) < want) GTEST_SKIP() << "this process has only " << mine.size() << " CPUs";
    std::string list;
    for (int i = static_cast<int>(mine.size()) - want; i < static_cast<int>(mine.size()); ++i)
        list += (list.empty() ? "" : ",") + std::to_string(mine[static_cast<std::size_t>(i)]);

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(PROBE_ENV, list.c_str(), 1);
        ::unsetenv(kov::THREADS_ENV);  // the count must come from the affinity
        ::execlp("taskset", "taskset", "-c", list.c_str(), self.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "threads outside CPUs " << list << " (details on standard error)";
}

INSTANTIATE_TEST_SUITE_P(Cores, RestrictedAffinity,
                         ::testing::Values(AffinityCase{"OneCore", 1}, AffinityCase{"TwoCores", 2}),
                         testsupport::CaseName());

#endif

// OpenCV takes the count once per process: a program applies it at start-up,
// and nothing later (a session, the runtime's environment) changes it while
// another thread may be in one of OpenCV's parallel loops, which crashes it.
TEST(ThreadCount, OpenCvTakesTheCountOncePerProcess) {
    glyphrun::apply_thread_count();
    const int before = cv::getNumThreads();
    cv::setNumThreads(before + 2);
    glyphrun::apply_thread_count();
    glyphrun::OrtInferSession session(KOV_TEST_MODELS_DIR "/ch_ppocr_mobile_v2.0_cls_infer.onnx");
    EXPECT_EQ(cv::getNumThreads(), before + 2);
    cv::setNumThreads(before);
}

}  // namespace
