#include "platform/parent_console.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <cstdio>
#include <io.h>
#endif

namespace kov {

CheckConsole::CheckConsole() {
#ifdef _WIN32
    // A redirected stream arrives as a valid handle and a valid C stream: keep it.
    if (_fileno(stdout) < 0 && AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* stream = nullptr;
        attached_ = freopen_s(&stream, "CONOUT$", "w", stdout) == 0;
        freopen_s(&stream, "CONOUT$", "w", stderr);
    }
    // The check writes UTF-8 lines; a console shows them as such only with
    // its output code page set to UTF-8.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || attached_) {
        const UINT before = GetConsoleOutputCP();
        if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) code_page_ = before;
    }
#endif
}

CheckConsole::~CheckConsole() {
#ifdef _WIN32
    if (code_page_ != 0) {
        std::fflush(stdout);
        SetConsoleOutputCP(code_page_);
    }
#endif
}

}  // namespace kov
