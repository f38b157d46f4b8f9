/*
 * Works out how many threads to use. A non-blank environment setting wins outright; otherwise
 * current_cpu_grant gathers the CPUs the process may run on and any CPU quota, and threads_for
 * takes the smaller of the two. On Linux the quota comes from cgroup files, on Windows from the
 * job object. A quota that cannot be read counts as no quota.
 */
#include "platform/cpu_count.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // MinGW's C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sched.h>
#endif

namespace kov {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The whole text must be one number: "12x", "max" and a number too large for long long all fail.
// The value may be changed even on failure, as "12x" stores 12, so callers must check the result
// first.
bool parse_whole(std::string_view text, long long& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

#ifndef _WIN32

// Asks with ever larger masks, from 1024 to 65536 CPUs, until the kernel accepts one.
int affinity_cpus() {
    // The mask may be wider than cpu_set_t on machines with many CPUs.
    for (int size = 1024; size <= 1 << 16; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (::sched_getaffinity(0, bytes, set) == 0) {
            const int n = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return n;
        }
        CPU_FREE(set);
        // EINVAL means the mask was too small for the kernel, so the next size is tried. Other
        // errors would not be cured by a larger one and lead to the hardware count.
        if (errno != EINVAL) break;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// A file that cannot be opened gives an empty string, which the parsers here take as no quota.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The quota of one cgroup folder: cpu.max (v2), or cpu.cfs_quota_us over
// cpu.cfs_period_us (v1, the same two numbers in two files, -1 for none).
std::optional<double> folder_quota(const std::filesystem::path& dir, bool v1) {
    if (!v1) return parse_cpu_max(read_text(dir / "cpu.max"));
    // The files' line ends are trimmed before joining. "-1" and "100000" become "-1 100000", which
    // parse_cpu_max rejects as no limit; two missing files leave a single space, rejected as well.
    return parse_cpu_max(std::string(trimmed(read_text(dir / "cpu.cfs_quota_us"))) + " " +
                         std::string(trimmed(read_text(dir / "cpu.cfs_period_us"))));
}

// The tightest quota on the way from the process's cgroup to the root of its
// hierarchy.
std::optional<double> cgroup_quota_cpus() {
    std::istringstream lines(read_text("/proc/self/cgroup"));
    std::string line;
    std::optional<double> tightest;
    while (std::getline(lines, line)) {
        // "0::/path" is the unified (v2) hierarchy; "N:cpu,cpuacct:/path" the v1 one.
        const auto c1 = line.find(':');
        const auto c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const bool v2 = line.rfind("0::", 0) == 0;
        bool cpu_v1 = false;
        std::istringstream names(controllers);
        // The name must match in full, so "cpuset" or "cpuacct" alone does not select the line.
        for (std::string name; std::getline(names, name, ',');) cpu_v1 = cpu_v1 || name == "cpu";
        if (!v2 && !cpu_v1) continue;
        const std::filesystem::path root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu";
        // The leading slash has to go: joining an absolute path would replace root instead of
        // extending it.
        std::filesystem::path dir = root / std::filesystem::path(line.substr(c2 + 1)).relative_path();
        for (;;) {
            // A parent's limit binds its children too, so a folder allowed 4 CPUs under one
            // allowed 2 yields 2.
            if (const auto q = folder_quota(dir, !v2); q && (!tightest || *q < *tightest)) tightest = q;
            // The walk ends at the hierarchy's root; the other two tests stop it at the top of the
            // file system should root never be met.
            if (dir == root || !dir.has_parent_path() || dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
    }
    return tightest;
}

#endif

}  // namespace

// "150000 100000" gives 1.5 CPUs. "max 100000" gives none, because its first word is not a number.
std::optional<double> parse_cpu_max(std::string_view text) {
    text = trimmed(text);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    long long quota = 0, period = 0;
    if (!parse_whole(text.substr(0, space), quota) || !parse_whole(trimmed(text.substr(space + 1)), period))
        return std::nullopt;
    if (quota <= 0 || period <= 0) return std::nullopt;
    return static_cast<double>(quota) / static_cast<double>(period);
}

// The result is at least 1. With 8 CPUs, a quota of 2.5 gives 3 threads, 0.5 gives 1 and 12 gives
// 8.
int threads_for(const CpuGrant& grant) {
    int n = std::max(1, grant.affinity_cpus);
    if (grant.quota_cpus && *grant.quota_cpus > 0) {
        // Round up, but a hair over a whole number (float noise) stays there.
        const double q = std::ceil(*grant.quota_cpus - 1e-6);
        // The upper bound keeps a huge quota within the range of int before the cast.
        n = std::min(n, static_cast<int>(std::max(1.0, std::min(q, 1e6))));
    }
    return n;
}

int parse_thread_setting(std::string_view text, const std::string& source) {
    long long value = 0;
    // Zero, negative and oversized values are refused, not clamped, and the message names the
    // source.
    if (!parse_whole(trimmed(text), value) || value < 1 || value > MAX_THREADS) {
        throw ThreadSettingError(source + " 的值“" + std::string(text) + "”无效：线程数应为 1 到 " +
                                 std::to_string(MAX_THREADS) + " 之间的整数。");
    }
    return static_cast<int>(value);
}

CpuGrant current_cpu_grant() {
    CpuGrant grant;
#ifdef _WIN32
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask) {
        int n = 0;
        // Each round clears the lowest set bit, so a mask of 1011 in binary counts 3.
        for (DWORD_PTR m = process_mask; m; m &= m - 1) ++n;
        grant.affinity_cpus = n;
    } else {
        grant.affinity_cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    // A job object's hard cap is a share of all the machine's processors, in
    // 1/10000 units. The record is spelt out here as the Windows SDK lays it
    // out: MinGW's headers lack its min/max form and that flag.
    struct CpuRateControl {
        DWORD ControlFlags;
        union {
            DWORD CpuRate;
            DWORD Weight;
            struct {
                WORD MinRate;
                WORD MaxRate;
            } range;
        };
    };
    // The query is given this size, so the record must match the system's layout exactly.
    static_assert(sizeof(CpuRateControl) == 8);
    constexpr DWORD rate_enable = 0x1, rate_hard_cap = 0x4, rate_min_max = 0x10;
    CpuRateControl rate{};
    // A null job handle asks about the job this process runs in. When the query fails, the quota
    // stays unset.
    if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr) &&
        (rate.ControlFlags & rate_enable)) {
        const double all = static_cast<double>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
        if (rate.ControlFlags & rate_hard_cap) {
            // A rate of 5000 on 8 processors is 4 CPUs.
            grant.quota_cpus = rate.CpuRate / 10000.0 * all;
        } else if (rate.ControlFlags & rate_min_max) {
            // MaxRate shares its storage with CpuRate, so the flags must be tested before either
            // is read.
            grant.quota_cpus = rate.range.MaxRate / 10000.0 * all;
        }
    }
#else
    grant.affinity_cpus = std::max(1, affinity_cpus());
    grant.quota_cpus = cgroup_quota_cpus();
#endif
    return grant;
}

int default_thread_count() {
    // A blank variable counts as unset. A set but invalid one throws instead of falling back, and
    // a valid one is not limited by the CPU grant.
    if (const auto v = env_var(THREADS_ENV); v && !trimmed(*v).empty()) {
        return parse_thread_setting(*v, std::string("环境变量 ") + THREADS_ENV);
    }
    return threads_for(current_cpu_grant());
}

}  // namespace kov
