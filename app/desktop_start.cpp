#include "app/desktop_start.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kov_app {

// Placeholder until the desktop window is built: says so and fails.
int run_desktop(int /*argc*/, char** /*argv*/) {
#ifdef _WIN32
    const bool has_stdout = _fileno(stdout) >= 0;
#else
    const bool has_stdout = fcntl(STDOUT_FILENO, F_GETFD) != -1;
#endif
    if (has_stdout) std::fputs("桌面界面尚未构建；可用 KOV-OCR --check 图片路径 运行自检。\n", stdout);
    return 1;
}

}  // namespace kov_app
