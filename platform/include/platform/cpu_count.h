// How many threads the program's computation may use: the CPUs the process is
// allowed to run on (its affinity mask), cut down by a CPU quota (a Linux
// cgroup v2 cpu.max, a Windows job object's CPU rate), unless the user names a
// count with KOV_THREADS (or kov-ocr --threads).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kov {

// The name of the override in the environment.
inline constexpr const char* THREADS_ENV = "KOV_THREADS";
// The largest count an override may ask for.
inline constexpr int MAX_THREADS = 256;

// A thread count that is not a whole number from 1 to MAX_THREADS. The
// message names where the value came from and says what is allowed.
class ThreadSettingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What the operating system grants the process.
struct CpuGrant {
    int affinity_cpus = 1;                // CPUs in the affinity mask, at least 1
    std::optional<double> quota_cpus;     // CPU time per wall time, absent when unlimited
};

// The CPUs the calling process may use right now (Linux: sched_getaffinity and
// the cpu.max of its cgroup and every parent cgroup; Windows: the process
// affinity mask and the job object's hard CPU-rate cap).
CpuGrant current_cpu_grant();

// The cgroup v2 cpu.max text ("max 100000", "150000 100000") as CPUs; absent
// for "max" and for text that is not a quota.
std::optional<double> parse_cpu_max(std::string_view text);

// The count a grant allows: the affinity CPUs, lowered to the quota rounded up
// (a quota of 1.5 CPUs lets two threads share it), never below 1.
int threads_for(const CpuGrant& grant);

// Parses an override ("4", " 4 "): a whole decimal number from 1 to
// MAX_THREADS. `source` names the setting in the message ("环境变量 KOV_THREADS",
// "--threads"). Throws ThreadSettingError otherwise.
int parse_thread_setting(std::string_view text, const std::string& source);

// KOV_THREADS when it is set and not empty (nonsense throws
// ThreadSettingError), else threads_for(current_cpu_grant()).
int default_thread_count();

}  // namespace kov
