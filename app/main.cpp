// Program entry: "--check" anywhere on the command line runs the headless
// self-check, anything else starts the desktop application.
#include <algorithm>
#include <string>
#include <vector>

#include "desktop_start.h"
#include "self_check.h"
#include "engine/ocr_worker.h"
#include "glyphrun/session.h"
#include "platform/cpu_count.h"
#include "platform/parent_console.h"
#include "platform/platform.h"

namespace {

constexpr const char* CHECK_SWITCH = "--check";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = kov::utf8_arguments(argc, argv);
    // OpenCV takes its thread count before any thread can be at work with it;
    // nonsense in KOV_THREADS is reported where the pack is loaded.
    try {
        glyphrun::apply_thread_count();
    } catch (const kov::ThreadSettingError&) {
    }
    if (std::find(args.begin(), args.end(), CHECK_SWITCH) != args.end()) {
        args.erase(std::remove(args.begin(), args.end(), CHECK_SWITCH), args.end());
        // A windowed program started from a console prints there only when it
        // borrows that console; the console twin (KOV-OCR.com) has its own.
        const kov::CheckConsole console;
        const std::string program = argc > 0 && argv[0] ? argv[0] : "KOV-OCR";
        return engine::OcrWorker::finish_process(kov_app::run_check(args, program));
    }
    // A worker thread may still be inside a recognition; it is never waited for.
    return engine::OcrWorker::finish_process(kov_app::run_desktop(argc, argv));
}
