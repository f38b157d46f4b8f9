// Program entry: "--check" anywhere on the command line runs the headless
// self-check, anything else starts the desktop application.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#endif

#include "app/desktop_start.h"
#include "app/self_check.h"
#include "engine/ocr_worker.h"
#include "platform/platform.h"

namespace {

constexpr const char* CHECK_SWITCH = "--check";

// The arguments after the program name, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args.push_back(kov::path_to_utf8(std::filesystem::path(wide[i])));
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = utf8_arguments(argc, argv);
    if (std::find(args.begin(), args.end(), CHECK_SWITCH) != args.end()) {
        args.erase(std::remove(args.begin(), args.end(), CHECK_SWITCH), args.end());
        const std::string program = argc > 0 && argv[0] ? argv[0] : "KOV-OCR";
        return engine::OcrWorker::finish_process(kov_app::run_check(args, program));
    }
    // A worker thread may still be inside a recognition; it is never waited for.
    return engine::OcrWorker::finish_process(kov_app::run_desktop(argc, argv));
}
