// Windows animates a window that is hidden (it fades for about a fifth of a
// second), and a screen frozen during the fade still shows it. The capture
// turns the animation off for the windows it hides. Elsewhere nothing to do.
#pragma once

namespace kov {

// `native_window` is the window's handle (an HWND on Windows).
void disable_window_transitions(void* native_window);

}  // namespace kov
