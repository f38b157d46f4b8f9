#include "platform/parent_console.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <cstdio>
#include <io.h>
#endif

namespace kov {

bool attach_parent_console() {
#ifdef _WIN32
    bool attached = false;
    // A redirected stream arrives as a valid handle and a valid C stream: keep it.
    if (_fileno(stdout) < 0 && AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* stream = nullptr;
        attached = freopen_s(&stream, "CONOUT$", "w", stdout) == 0;
        freopen_s(&stream, "CONOUT$", "w", stderr);
    }
    // The check writes UTF-8 lines; a console shows them as such only with
    // its output code page set to UTF-8.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || attached) SetConsoleOutputCP(CP_UTF8);
    return attached;
#else
    return false;
#endif
}

}  // namespace kov
