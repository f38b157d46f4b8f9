// kov-ocr: batch recognition of images and PDF pages from a terminal or a
// script, with the desktop program's engine, packs and result forms.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "batch_run.h"
#include "platform/platform.h"

namespace {

#ifdef _WIN32
// The program writes UTF-8 with its own line breaks: the streams must not
// translate them, and the console must show UTF-8 as such.
class WindowsConsole {
public:
    WindowsConsole() : code_page_(GetConsoleOutputCP()) {
        SetConsoleOutputCP(CP_UTF8);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        _setmode(_fileno(stdin), _O_BINARY);
    }
    ~WindowsConsole() {
        if (code_page_ != 0) SetConsoleOutputCP(code_page_);
    }
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

private:
    UINT code_page_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    const WindowsConsole console;
#endif
    return kov_console::run_console(kov::utf8_arguments(argc, argv), {stdout, stderr, stdin});
}
