#include "self_check.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include <QByteArray>
#include <QGuiApplication>
#include <QMessageLogContext>
#include <QString>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // MinGW's C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "component_probe.h"
#include "engine/image_input.h"
#include "engine/ocr_engine.h"
#include "engine/ocr_worker.h"
#include "glyphrun/ort_runtime.h"
#include "models/catalogue.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "platform/utf8.h"

#ifndef KOV_VERSION
#define KOV_VERSION ""
#endif

namespace kov_app {

namespace {

constexpr const char* USAGE_LINE = "[check] 未提供图片路径，跳过识别（用法：KOV-OCR --check 图片路径）";
constexpr const char* NO_PACK_LINE = "[check] FAIL 没有可用模型，先启动界面下载。";
constexpr std::size_t NAME_WIDTH = 24;
constexpr int MAX_SCORE_LINES = 5;

bool has_stdout() {
#ifdef _WIN32
    return _fileno(stdout) >= 0;
#else
    // F_GETFD only reads the descriptor's flags and fails with -1 when the descriptor is closed,
    // so the test writes nothing.
    return fcntl(STDOUT_FILENO, F_GETFD) != -1;
#endif
}

// The check log: every line is kept for selftest.log and echoed at once to
// the standard output when the process has one.
class CheckLog {
public:
    // The stream is tested once, here. main creates its console object before run_check builds the
    // log, and that order matters if a borrowed console is to be noticed.
    CheckLog() : echo_(has_stdout()) {}

    void add(const std::string& line) {
        lines_.push_back(line);
        if (!echo_) return;
        // A closed or broken stream is no reason to stop the check.
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        // Flushing after each line keeps the output complete up to the last finished step, even if
        // a later one hangs or crashes.
        std::fflush(stdout);
    }

    void save() const { _write_check_log(lines_); }

private:
    bool echo_;
    std::vector<std::string> lines_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t code_points(const std::string& text) { return kov::utf8_to_u32(text).size(); }


std::string runtime_line() {
    std::string compiler;
#if defined(__clang__)
    compiler = "Clang " __clang_version__;
#elif defined(__GNUC__)
    compiler = "GCC " __VERSION__;
#elif defined(_MSC_VER)
    compiler = "MSVC " + std::to_string(_MSC_FULL_VER);
#endif
    std::string library;
#if defined(_LIBCPP_VERSION)
    library = "libc++ " + std::to_string(_LIBCPP_VERSION);
#elif defined(__GLIBCXX__)
    library = "libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_MSVC_STL_UPDATE)
    library = "MSVC STL " + std::to_string(_MSVC_STL_UPDATE);
#endif
    std::string system;
#if defined(_WIN32)
    system = "Windows";
#elif defined(__APPLE__)
    system = "macOS";
#elif defined(__linux__)
    system = "Linux";
#else
    system = "unknown";
#endif
    std::string line = "[check] 运行环境: KOV-OCR";
    if (*KOV_VERSION) line += std::string(" ") + KOV_VERSION;
#ifdef _MSVC_LANG
    const long standard = _MSVC_LANG;  // MSVC keeps __cplusplus at 199711 by default
#else
    const long standard = __cplusplus;
#endif
    // The standard's number is a year and month: 202002 / 100 is 2020, and % 100 leaves 20.
    line += "，C++ " + std::to_string(standard / 100 % 100) + "（" + compiler;
    if (!library.empty()) line += "，" + library;
    line += "），" + system;
    return line;
}

std::string one_line(std::string text) {
    for (char& c : text) {
        // Each log entry has to stay on one line, and library messages may contain breaks. A
        // "\r\n" pair becomes two spaces.
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::string fail_line(std::exception_ptr failure) {
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again and sorted by the
        // handlers. bad_alloc derives from std::exception and must be caught before it.
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        // As the worker reports it: the library's own text tells a user nothing.
        return "[check] FAIL MemoryError: 内存不足。";
    } catch (const std::exception& e) {
        return "[check] FAIL " + engine::failure_type_name(e) + ": " + one_line(e.what());
    } catch (...) {
        return "[check] FAIL Exception: 未知错误";
    }
}

std::string ready_list(const std::vector<std::string>& ready) {
    if (ready.empty()) return "无";
    // Two packs a and b are written as ['a', 'b'].
    std::string text = "[";
    for (std::size_t i = 0; i < ready.size(); ++i) {
        if (i) text += ", ";
        text += "'" + ready[i] + "'";
    }
    return text + "]";
}

// A named image that cannot be read (missing, a folder, no permission) is
// no "no image": the decoder's check fails it, and so the check.
std::optional<std::filesystem::path> image_argument(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    return kov::path_from_utf8(args.front());
}

// ---- the GUI probe ----

// While the GUI application is being created, Qt ends the process through a
// fatal message when no platform plug-in starts. The handler turns that into
// the check's FAIL line and verdict, saves the log and exits with code 1.
CheckLog* g_gui_log = nullptr;
// A Qt message handler is a plain function without a user pointer, so the log, the first platform
// warning and the previous handler reach it through these variables.
QString g_platform_warning;
QtMessageHandler g_previous_handler = nullptr;

std::string first_line(const QString& text) {
    const QString line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    return line.toStdString();
}

void gui_probe_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && g_gui_log) {
        const std::string reason =
            !g_platform_warning.isEmpty() ? first_line(g_platform_warning) : first_line(message);
        g_gui_log->add("[check] FAIL Qt 平台插件加载失败: " + reason);
        g_gui_log->add("[check] 结论: FAIL");
        g_gui_log->save();
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        const char* category = context.category ? context.category : "";
        // The first complaint names the cause; later ones only repeat that it failed.
        if (QByteArray(category).startsWith("qt.qpa") && g_platform_warning.isEmpty()) g_platform_warning = message;
    }
    if (g_previous_handler) g_previous_handler(type, context, message);
}

#ifdef _WIN32
// Qt shows a message box about a platform plug-in that cannot start, before
// its fatal message, wherever the process has no console window: KOV-OCR.exe
// with its output redirected, say. A check ends with its verdict and never
// waits for a click, so while the probe makes the application object no
// dialog window may be made on this thread.
LRESULT CALLBACK refuse_dialogs(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
        wchar_t name[16] = {};
        if (GetClassNameW(reinterpret_cast<HWND>(wparam), name, 16) > 0 && std::wcscmp(name, L"#32770") == 0)
            return 1;  // refused: MessageBox returns at once
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

class NoDialogs {
public:
    NoDialogs() : hook_(SetWindowsHookExW(WH_CBT, refuse_dialogs, nullptr, GetCurrentThreadId())) {}
    ~NoDialogs() {
        if (hook_) UnhookWindowsHookEx(hook_);
    }
    NoDialogs(const NoDialogs&) = delete;
    NoDialogs& operator=(const NoDialogs&) = delete;

private:
    HHOOK hook_;
};
#endif

bool gui_probe(CheckLog& log, const std::string& program_name) {
    static std::string name_storage;
    static int argc = 1;
    static char* argv[2] = {nullptr, nullptr};

    std::unique_ptr<QGuiApplication> created;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app && QCoreApplication::instance()) {
        log.add("[check] FAIL Qt 平台插件加载失败: 已有非图形界面的应用对象");
        return false;
    }
    if (!app) {
        name_storage = program_name;
        argv[0] = name_storage.data();
        argc = 1;
        g_gui_log = &log;
        g_platform_warning.clear();
        g_previous_handler = qInstallMessageHandler(gui_probe_handler);
        try {
#ifdef _WIN32
            const NoDialogs no_dialogs;
#endif
            created = std::make_unique<QGuiApplication>(argc, argv);
        } catch (...) {
            qInstallMessageHandler(g_previous_handler);
            g_gui_log = nullptr;
            log.add("[check] FAIL Qt 平台插件加载失败: " + engine::OcrWorker::_last_error(std::current_exception()));
            return false;
        }
        qInstallMessageHandler(g_previous_handler);
        g_gui_log = nullptr;
        app = created.get();
    }
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty()) {
        log.add("[check] FAIL Qt 平台插件加载失败: 没有可用的平台插件");
        return false;
    }
    log.add("[check] GUI 栈初始化成功（platform=" + platform.toStdString() + "）");
    return true;
}

}  // namespace

void _write_check_log(const std::vector<std::string>& lines) {
    try {
        const std::filesystem::path folder = models::app_dir();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) text += '\n';
            text += lines[i];
        }
        text = kov::with_line_breaks(text);
        // A fresh temporary, then one replace: the log is never half-written,
        // and a link planted under its name is replaced, not written through.
        kov::write_file_atomically(folder / "selftest.log", text, {}, kov::LinkTarget::replace);
    } catch (...) {
        // The log is a courtesy; failing to write it changes nothing.
    }
}

std::string _two_decimals(double value) {
    // The fixed form of to_chars rounds the exact binary value, ties to even.
    char buffer[400];
    // The longest finite double needs a sign, 309 digits, a point and two decimals, 313
    // characters, so the buffer cannot overflow and the error field is not tested. No terminator
    // is written; result.ptr marks the end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

std::string _component_line(const std::string& name, const std::string& version) {
    const std::size_t n = code_points(name);
    // The width is compared in code points, not bytes: "GEOS" gets 20 spaces. The comparison also
    // keeps the unsigned subtraction from wrapping for a longer name.
    const std::string filled = n >= NAME_WIDTH ? name : name + std::string(NAME_WIDTH - n, ' ');
    return "  ok  " + filled + " " + version;
}

int run_check(const std::vector<std::string>& args, const std::string& program_name) {
#ifndef _WIN32
    // A reader that closed the pipe must not end the check.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CheckLog log;
    bool ok = true;

    log.add(runtime_line());
    for (const Component& component : REQUIRED()) {
        try {
            const std::string version = component.load();
            log.add(_component_line(component.display_name, version));
        } catch (const std::exception& e) {
            ok = false;
            log.add("  MISSING " + component.display_name + ": " + one_line(e.what()));
        } catch (...) {
            ok = false;
            log.add("  MISSING " + component.display_name + ": 未知错误");
        }
    }

    // The engine needs the ONNX Runtime library loaded, the packs their folder.
    std::filesystem::path models_folder;
    try {
        glyphrun::ensure_ort_runtime();
        models_folder = models::app_dir() / "models";
    } catch (const std::exception& e) {
        log.add(std::string("  FAIL 导入自身模块: ") + one_line(e.what()));
        log.save();
        return 1;
    }

    const std::vector<std::string> ready = models::ready_packs();
    log.add("[check] 模型目录 " + kov::native_path_text(models_folder));
    log.add("[check] 已就绪模型包: " + ready_list(ready));
    if (ready.empty()) {
        log.add(NO_PACK_LINE);
        log.save();
        return 1;
    }
    const std::string pack = models::active_pack_id().value_or(ready.front());

    {
        // The engine lives until the check ends.
        engine::OcrEngine ocr;
        try {
            const auto load_start = std::chrono::steady_clock::now();
            ocr.use_pack(pack);
            log.add("[check] 模型加载成功: " + pack + "，用时 " + _two_decimals(seconds_since(load_start)) + "s");
            // The precision that runs, and why an int8 setting runs float.
            const std::string note = ocr.precision_note();
            log.add("[check] 识别精度: " + ocr.precision() + (note.empty() ? std::string() : "（" + note + "）"));

            if (const auto image = image_argument(args); !image) {
                log.add(USAGE_LINE);
            } else {
                const auto start = std::chrono::steady_clock::now();
                const engine::DecodedImage decoded = engine::decode_image(*image);
                for (const std::string& warning : decoded.warnings) log.add("[check] WARN " + warning);
                const engine::OcrOutput output = ocr.recognize(decoded.bgr, pack);
                log.add("[check] 识别 " + kov::path_to_utf8(image->filename()) + ": " +
                        std::to_string(output.lines.size()) + " 行，用时 " + _two_decimals(seconds_since(start)) +
                        "s");
                int shown = 0;
                for (const engine::TextLine& line : output.lines) {
                    if (shown++ == MAX_SCORE_LINES) break;
                    log.add("    " + _two_decimals(line.score) + "  " + line.text);
                }
                if (output.lines.empty()) log.add("[check] WARN 没有识别到文字");
            }
        } catch (...) {
            ok = false;
            log.add(fail_line(std::current_exception()));
        }

        if (!gui_probe(log, program_name)) ok = false;
    }

    log.add(std::string("[check] 结论: ") + (ok ? "PASS" : "FAIL"));
    log.save();
    return ok ? 0 : 1;
}

}  // namespace kov_app
