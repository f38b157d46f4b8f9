// A system-wide hotkey: one key chord that reaches this program whichever
// window has the focus. Linux grabs the key on the X server (its own
// connection, so the GUI toolkit's connection is left alone); Windows
// registers it with RegisterHotKey for the calling thread. Under Wayland no
// program may grab keys: grab() says so and names the command a desktop
// environment's own shortcut can run instead.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kov {

// A failure of the hotkey helper; what() is the Chinese text for the user.
class HotkeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A chord as the settings write it ("Ctrl+Alt+O"): modifiers and one key.
struct HotkeyChord {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;  // the Windows key
    // 'A'..'Z', '0'..'9', or F1..F24 as FUNCTION_KEY + n.
    unsigned key = 0;

    static constexpr unsigned FUNCTION_KEY = 0x100;
    // The canonical text: modifiers in the order Ctrl, Alt, Shift, Meta.
    std::string text() const;
    bool operator==(const HotkeyChord&) const = default;
};

// Reads a chord ("ctrl+alt+o", "Shift+F9", "Meta+Shift+T"); case and spaces
// around "+" do not matter. Throws HotkeyError "快捷键格式不对：{text}" for an
// unknown name or a chord without a key, and "快捷键至少要带 Ctrl、Alt 或
// Win 键：{text}" for a letter or digit without any of them (it would take
// the key away from every other program), while F keys may stand alone.
HotkeyChord parse_hotkey(std::string_view text);

// The command a desktop shortcut can bind where no global hotkey exists.
inline constexpr const char* CAPTURE_COMMAND = "KOV-OCR --capture";

class GlobalHotkey {
public:
    GlobalHotkey();
    ~GlobalHotkey();
    GlobalHotkey(const GlobalHotkey&) = delete;
    GlobalHotkey& operator=(const GlobalHotkey&) = delete;

    // Takes the chord, releasing the one held before. Throws HotkeyError:
    // "快捷键 {chord} 已被其他程序占用，请换一个。" when another program holds
    // it; under Wayland "Wayland 桌面不允许程序注册全局快捷键，请在系统设置里
    // 把快捷键绑定到命令：KOV-OCR --capture"; without an X server or on a
    // system without the facility, a sentence that says so. After a failure
    // no chord is held.
    void grab(const HotkeyChord& chord);
    void release();
    bool active() const;

    // Linux: the X connection's descriptor to watch for readability; -1 when
    // nothing is grabbed or elsewhere.
    int event_fd() const;
    // Linux: reads every pending X event and returns how many were presses
    // of the chord (key repeats of a held chord count once).
    int take_presses();
    // Windows: whether `native_message` (a MSG*) is this hotkey's WM_HOTKEY.
    bool matches_native(const void* native_message) const;

    // Windows: the hotkey's identifier, which WM_HOTKEY carries in wParam.
    static constexpr int WINDOWS_HOTKEY_ID = 0x4B4F;

    // Why no global hotkey can work in this session (Wayland), or empty.
    static std::string unavailable_reason();

private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace kov
