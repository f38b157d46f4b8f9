#include "platform/process_env.h"

#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kov {

void set_env_var(const char* name, const std::optional<std::string>& value, bool overwrite) {
    if (!overwrite && env_var(name)) return;
#ifdef _WIN32
    // The wide variant keeps non-ASCII values intact; _wputenv_s also updates
    // the C runtime's copy that getenv reads.
    const std::wstring wide_name = std::filesystem::path(path_from_utf8(name)).wstring();
    const std::wstring wide_value = value ? path_from_utf8(*value).wstring() : std::wstring();
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
#else
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
#endif
}

unsigned long process_id() {
#ifdef _WIN32
    return static_cast<unsigned long>(GetCurrentProcessId());
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

}  // namespace kov
