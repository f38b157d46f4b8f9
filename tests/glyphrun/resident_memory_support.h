#pragma once

#include <cstddef>
#include <fstream>
#include <optional>

#ifdef __linux__
#include <unistd.h>
#endif

namespace testsupport {

// The process's resident memory in bytes, where the system tells it.
inline std::optional<std::size_t> resident_bytes() {
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    std::size_t pages_total = 0, pages_resident = 0;
    if (!(statm >> pages_total >> pages_resident)) return std::nullopt;
    return pages_resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#else
    return std::nullopt;
#endif
}

}  // namespace testsupport
