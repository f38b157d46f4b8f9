/*
 * Hides the differences between Windows and POSIX systems behind functions that take and return
 * UTF-8 text or std::filesystem paths. On Windows the wide API is called and its results pass
 * through path_to_utf8 and path_from_utf8, so the ANSI code page plays no part. SharedLibrary
 * loads a library with open, after which symbol looks up its functions; a failed open reports the
 * loader's text.
 */
#include "platform/platform.h"

#include "platform/system_text.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace kov {

// An absent variable gives nullopt, one set to nothing an empty string; home_dir relies on telling
// neither apart.
std::optional<std::string> env_var(const char* name) {
#ifdef _WIN32
    std::wstring wname;
    // Widens byte by byte, so the name has to be ASCII.
    for (const char* p = name; *p; ++p) wname.push_back(static_cast<wchar_t>(*p));
    // Called without a buffer, this returns the size needed including the terminator; the second
    // call returns the length without it. For "abc" that is 4, then 3, hence the resize.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return path_to_utf8(std::filesystem::path(value));
#else
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
#endif
}

void set_env_var(const char* name, const std::string& value) {
#ifdef _WIN32
    // Both the process block (GetEnvironmentVariable) and the C runtime's copy
    // (getenv), since a library may read either.
    const std::wstring wname = path_from_utf8(name).wstring();
    const std::wstring wvalue = path_from_utf8(value).wstring();
    SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
    _wputenv_s(wname.c_str(), wvalue.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

std::filesystem::path home_dir() {
#ifdef _WIN32
    if (auto v = env_var("USERPROFILE"); v && !v->empty()) return path_from_utf8(*v);
#else
    if (auto v = env_var("HOME"); v && !v->empty()) return path_from_utf8(*v);
#endif
    // The error_code overload does not throw; if this fails too, the path is empty.
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

std::filesystem::path executable_dir() {
#ifdef _WIN32
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        // A path that does not fit is cut and the buffer size returned, so only a smaller result
        // is complete. The buffer then doubles: 260, 520, 1040 characters.
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    return std::filesystem::path(buf).parent_path();
#else
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
#endif
}

std::string_view line_break() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

// Expects bare '\n' in the text. Where the break is "\r\n", "a\nb" becomes "a\r\nb", and a "\r\n"
// already present would gain a second '\r'.
std::string with_line_breaks(std::string_view text) {
    const std::string_view br = line_break();
    if (br == "\n") return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out.append(br);
        else
            out.push_back(c);
    }
    return out;
}

// char8_t marks the text as UTF-8 for std::filesystem; from a plain char string Windows would read
// it in the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view text) {
    std::u8string u(text.begin(), text.end());
    return std::filesystem::path(u);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

std::string native_path_text(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    p.make_preferred();
    return path_to_utf8(p);
}

// The arguments without the program name. Windows ignores argv, which holds ANSI text, and splits
// the wide command line again.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args.push_back(path_to_utf8(std::filesystem::path(wide[i])));
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

void name_this_thread(const std::string& name) {
#if defined(_WIN32)
    // Looked up at run time: the function exists from Windows 10 1607 on, and
    // an import of it would keep the program from starting on older systems
    // (MinGW's headers do not declare it either). Without it threads go unnamed.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Initialised on the first call and shared by all threads, so the lookup runs once.
    static const auto set_description = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<SetDescription>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    if (!set_description) return;
    const std::wstring wide(name.begin(), name.end());
    set_description(GetCurrentThread(), wide.c_str());
#elif defined(__APPLE__)
    pthread_setname_np(name.c_str());
#else
    // Linux allows 16 bytes with the terminator and rejects a longer name outright, so it is cut:
    // "recognition-worker" becomes "recognition-wor".
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

SharedLibrary::~SharedLibrary() {
    // Runtime libraries stay loaded for the life of the process: sessions and
    // static destructors inside them may still run at exit.
}

// Returns an empty string on success, otherwise the reason; handle_ changes only on success.
std::string SharedLibrary::open(const std::filesystem::path& file) {
#ifdef _WIN32
    // The altered search order is defined only for an absolute path; a bare
    // name is looked up the standard way.
    const DWORD flags = file.is_absolute() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    HMODULE h = LoadLibraryExW(file.c_str(), nullptr, flags);
    if (!h) return system_error_text(GetLastError());
    handle_ = reinterpret_cast<void*>(h);
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call; RTLD_LOCAL keeps
    // the library's symbols out of the lookup for others loaded later.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        return why ? std::string(why) : std::string("unknown loader error");
    }
    handle_ = h;
#endif
    return {};
}

void* SharedLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

}  // namespace kov
