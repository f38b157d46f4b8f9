#include "platform/desktop/window_transitions.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dwmapi.h>
#endif

namespace kov {

void disable_window_transitions(void* native_window) {
#ifdef _WIN32
    if (!native_window) return;
    const BOOL off = TRUE;
    // Best effort: without the desktop compositor there is no fade anyway.
    DwmSetWindowAttribute(static_cast<HWND>(native_window), DWMWA_TRANSITIONS_FORCEDISABLED, &off, sizeof off);
#else
    (void)native_window;
#endif
}

}  // namespace kov
