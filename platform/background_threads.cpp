#include "platform/background_threads.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/atomic_file.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // MinGW's C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace kov {

namespace {
std::atomic<int> g_live{0};
}  // namespace

BackgroundThreadCount::BackgroundThreadCount() { ++g_live; }

BackgroundThreadCount::~BackgroundThreadCount() { release(); }

// The new object takes over the source's count, so the total stays unchanged.
BackgroundThreadCount::BackgroundThreadCount(BackgroundThreadCount&& other) noexcept
    : counted_(other.counted_) {
    other.counted_ = false;
}

void BackgroundThreadCount::release() {
    if (counted_) {
        counted_ = false;
        --g_live;
    }
}

int live_background_threads() { return g_live.load(); }

int finish_process(int exit_code) {
    if (g_live.load() == 0) return exit_code;
    std::fflush(nullptr);
    // A background thread may be midway through a file (a window's export
    // being cancelled as the window closed): what it leaves goes too.
    remove_unfinished_temporaries();
#ifdef _WIN32
    // _Exit is ExitProcess on Windows, which stops the other threads wherever
    // they are and then still runs every library's detach code (its static
    // destructors): one waiting for a lock a stopped thread held hangs the
    // exit. Terminating runs no library code at all.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
#endif
    std::_Exit(exit_code);
}

}  // namespace kov
