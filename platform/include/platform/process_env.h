// Environment and process helpers for tests, tools and benchmarks, so that
// none of them needs POSIX-only calls (setenv, unsetenv, getpid).
#pragma once

#include <optional>
#include <string>

namespace kov {

// Sets the variable to `value` (UTF-8), or removes it when `value` is absent.
// `overwrite` false leaves an existing variable alone.
void set_env_var(const char* name, const std::optional<std::string>& value, bool overwrite = true);

// The id of the running process.
unsigned long process_id();

}  // namespace kov
