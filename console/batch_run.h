// One run of kov-ocr: the command line in, the exit code out. The pack is
// loaded once; the inputs are recognised in order, each failure reported on
// standard error as "{file}: {message}" while the others go on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kov_console {

inline constexpr int EXIT_ALL_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_BAD_USAGE = 2;
inline constexpr int EXIT_CANNOT_RUN = 3;  // no ready pack, or the pack or the runtime cannot be loaded

struct ConsoleStreams {
    std::FILE* out = nullptr;  // results (when there is no -o), help, pack list
    std::FILE* err = nullptr;  // progress and failures
    std::FILE* in = nullptr;   // the image of the input "-"
};

// `args` are the arguments after the program name, as UTF-8.
int run_console(const std::vector<std::string>& args, const ConsoleStreams& streams);

}  // namespace kov_console
