/*
 * Turns shortcut text into a key chord and holds that chord system-wide, through one of three
 * builds of GlobalHotkey chosen at compile time: Win32, XCB, or a stub whose grab throws. A chord
 * from parse_hotkey goes to grab, which first drops the one held before. Presses then come back by
 * platform: on Windows the caller hands native messages to matches_native, with XCB it watches
 * event_fd and calls take_presses. What is held lives in State, and release gives it up.
 */
#include "platform/desktop/global_hotkey.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(KOV_HAVE_XCB)
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#endif

namespace kov {

namespace {

constexpr unsigned MAX_FUNCTION_KEY = 24;

// The cast matters: std::tolower is undefined for negative values other than EOF, and bytes of
// UTF-8 text can be negative as plain char.
std::string lower(std::string_view text) {
    std::string out;
    for (char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string occupied_text(const HotkeyChord& chord) {
    return "快捷键 " + chord.text() + " 已被其他程序占用，请换一个。";
}

const char* const WAYLAND_TEXT =
    "Wayland 桌面不允许程序注册全局快捷键，请在系统设置里把快捷键绑定到命令：";

}  // namespace

std::string HotkeyChord::text() const {
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    if (meta) out += "Meta+";
    // Values from FUNCTION_KEY up are F keys: 0x109 is 0x100 + 9 and gives "F9". Lower values are
    // the character itself, and 0 (no key) leaves just the modifiers.
    if (key >= FUNCTION_KEY) {
        out += "F" + std::to_string(key - FUNCTION_KEY);
    } else if (key != 0) {
        out.push_back(static_cast<char>(key));
    }
    return out;
}

// Reads the parts between "+" signs from left to right. The key has to come last, since a part
// after it is rejected; a repeated modifier merely sets its flag again.
HotkeyChord parse_hotkey(std::string_view text) {
    const std::string shown(text);
    const auto bad = [&shown] { return HotkeyError("快捷键格式不对：" + shown); };
    HotkeyChord chord;
    std::size_t start = 0;
    bool have_key = false;
    // The bound includes text.size() so that an empty text or a trailing "+" still yields an empty
    // part, which is rejected: after "ctrl" in "ctrl+", start is 5, equal to the size.
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) plus = text.size();
        const std::string part = lower(trim(text.substr(start, plus - start)));
        start = plus + 1;
        if (part.empty() || have_key) throw bad();
        if (part == "ctrl" || part == "control") {
            chord.ctrl = true;
        } else if (part == "alt") {
            chord.alt = true;
        } else if (part == "shift") {
            chord.shift = true;
        } else if (part == "meta" || part == "win" || part == "super") {
            chord.meta = true;
        } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
            chord.key = static_cast<unsigned>(std::toupper(static_cast<unsigned char>(part[0])));
            have_key = true;
        } else if (part.size() >= 2 && part.size() <= 3 && part[0] == 'f' &&
                   std::isdigit(static_cast<unsigned char>(part[1])) &&
                   (part.size() == 2 || std::isdigit(static_cast<unsigned char>(part[2])))) {
            // The test above leaves one or two digits, so stoul can neither fail nor overflow.
            // "f0" and "f25" get this far and fall to the range check.
            const unsigned n = static_cast<unsigned>(std::stoul(part.substr(1)));
            if (n < 1 || n > MAX_FUNCTION_KEY) throw bad();
            chord.key = HotkeyChord::FUNCTION_KEY + n;
            have_key = true;
        } else {
            throw bad();
        }
        if (plus == text.size()) break;
    }
    if (!have_key) throw bad();
    // Shift does not count as enough for a letter or digit, because Shift+A is ordinary typing.
    // "Shift+F9" passes, its key 0x109 not being below 0x100.
    if (chord.key < HotkeyChord::FUNCTION_KEY && !chord.ctrl && !chord.alt && !chord.meta)
        throw HotkeyError("快捷键至少要带 Ctrl、Alt 或 Win 键：" + shown);
    return chord;
}

std::string GlobalHotkey::unavailable_reason() {
#ifdef _WIN32
    return {};
#else
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    // Either sign is enough, so a session that also offers an X server through XWayland is refused
    // too; a grab there would miss keys typed into Wayland windows.
    if ((wayland && *wayland) || (session && std::string(session) == "wayland"))
        return std::string(WAYLAND_TEXT) + CAPTURE_COMMAND;
    return {};
#endif
}

#ifdef _WIN32

namespace {
// Any number from 0x0000 to 0xBFFF is free for an application's hotkeys.
constexpr int HOTKEY_ID = GlobalHotkey::WINDOWS_HOTKEY_ID;
#ifndef MOD_NOREPEAT
constexpr UINT MOD_NOREPEAT = 0x4000;
#endif
}  // namespace

struct GlobalHotkey::State {
    bool registered = false;
};

GlobalHotkey::GlobalHotkey() : _state(std::make_unique<State>()) {}
GlobalHotkey::~GlobalHotkey() { release(); }

void GlobalHotkey::grab(const HotkeyChord& chord) {
    // Every chord uses the same identifier, so the old registration has to go before the new one
    // is made.
    release();
    UINT modifiers = MOD_NOREPEAT;
    if (chord.ctrl) modifiers |= MOD_CONTROL;
    if (chord.alt) modifiers |= MOD_ALT;
    if (chord.shift) modifiers |= MOD_SHIFT;
    if (chord.meta) modifiers |= MOD_WIN;
    // Letters and digits have their upper-case ASCII code as virtual key, which is how
    // parse_hotkey stores them. F9 is 0x109, so 0x109 - 0x100 - 1 = 8 and the result is VK_F1 + 8.
    const UINT vk = chord.key >= HotkeyChord::FUNCTION_KEY ? VK_F1 + (chord.key - HotkeyChord::FUNCTION_KEY - 1)
                                                          : chord.key;
    // Without a window the WM_HOTKEY message goes to this thread's queue,
    // where the GUI toolkit's native event filter sees it.
    if (!RegisterHotKey(nullptr, HOTKEY_ID, modifiers, vk)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HOTKEY_ALREADY_REGISTERED) throw HotkeyError(occupied_text(chord));
        throw HotkeyError("无法注册快捷键 " + chord.text() + "（错误 " + std::to_string(error) + "）。");
    }
    _state->registered = true;
}

// A hotkey registered without a window belongs to the registering thread, so grab, release and the
// destructor have to run on the same thread.
void GlobalHotkey::release() {
    if (_state && _state->registered) {
        UnregisterHotKey(nullptr, HOTKEY_ID);
        _state->registered = false;
    }
}

bool GlobalHotkey::active() const { return _state->registered; }
int GlobalHotkey::event_fd() const { return -1; }
int GlobalHotkey::take_presses() { return 0; }

bool GlobalHotkey::matches_native(const void* native_message) const {
    const MSG* msg = static_cast<const MSG*>(native_message);
    return _state->registered && msg && msg->message == WM_HOTKEY && msg->wParam == HOTKEY_ID;
}

#elif defined(KOV_HAVE_XCB)

namespace {

// The X server's error code when another client already holds the same key and modifiers.
constexpr std::uint8_t X_BAD_ACCESS = 10;
constexpr xcb_keysym_t XK_F1 = 0xffbe;
// Caps Lock and Num Lock change the state an X key event carries; the grab
// is taken under each of their four combinations so it works with them on.
constexpr std::uint16_t LOCK_MASKS[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_keysym_t keysym_of(unsigned key) {
    if (key >= HotkeyChord::FUNCTION_KEY) return XK_F1 + (key - HotkeyChord::FUNCTION_KEY - 1);
    // Latin letters and digits have their lower-case ASCII code as keysym.
    return static_cast<xcb_keysym_t>(std::tolower(static_cast<int>(key)));
}

}  // namespace

// Owns the X connection. The server drops a client's grabs when its connection closes, so
// disconnect is also how the chord is released; calling it twice is harmless.
struct GlobalHotkey::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_keycode_t keycode = 0;
    std::uint16_t modifiers = 0;
    bool grabbed = false;
    // Kept between calls of take_presses, so a chord held down across several calls still counts
    // once.
    bool held = false;

    ~State() { disconnect(); }
    void disconnect() {
        if (connection) xcb_disconnect(connection);
        connection = nullptr;
        grabbed = false;
        held = false;
    }
};

GlobalHotkey::GlobalHotkey() : _state(std::make_unique<State>()) {}
GlobalHotkey::~GlobalHotkey() { release(); }

void GlobalHotkey::grab(const HotkeyChord& chord) {
    release();
    if (std::string why = unavailable_reason(); !why.empty()) throw HotkeyError(why);
    State& s = *_state;
    int screen_number = 0;
    s.connection = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // failed connection still has to be disconnected.
    if (xcb_connection_has_error(s.connection)) {
        s.disconnect();
        throw HotkeyError(std::string("连不上 X 服务器，无法注册全局快捷键，可把桌面快捷键绑定到命令：") +
                          CAPTURE_COMMAND);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(s.connection));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    s.root = screens.data->root;

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(s.connection);
    xcb_keycode_t* codes = symbols ? xcb_key_symbols_get_keycode(symbols, keysym_of(chord.key)) : nullptr;
    // The keycode list ends with XCB_NO_SYMBOL, so finding that first means no key produces the
    // symbol. When several keys do, the first is taken.
    s.keycode = codes && codes[0] != XCB_NO_SYMBOL ? codes[0] : 0;
    std::free(codes);
    if (symbols) xcb_key_symbols_free(symbols);
    if (s.keycode == 0) {
        s.disconnect();
        throw HotkeyError("键盘上没有 " + chord.text() + " 这个键。");
    }

    s.modifiers = 0;
    if (chord.ctrl) s.modifiers |= XCB_MOD_MASK_CONTROL;
    if (chord.alt) s.modifiers |= XCB_MOD_MASK_1;
    if (chord.shift) s.modifiers |= XCB_MOD_MASK_SHIFT;
    if (chord.meta) s.modifiers |= XCB_MOD_MASK_4;

    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t lock : LOCK_MASKS) {
        cookies.push_back(xcb_grab_key_checked(s.connection, 1, s.root, s.modifiers | lock, s.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool taken = false;
    bool failed = false;
    for (xcb_void_cookie_t cookie : cookies) {
        // The loop goes on after an error so that every reply is collected and freed; a single
        // refused lock combination fails the whole grab.
        if (xcb_generic_error_t* error = xcb_request_check(s.connection, cookie)) {
            (error->error_code == X_BAD_ACCESS ? taken : failed) = true;
            std::free(error);
        }
    }
    if (taken || failed) {
        // Closing the connection drops whatever part of the grab succeeded.
        s.disconnect();
        if (taken) throw HotkeyError(occupied_text(chord));
        throw HotkeyError("无法注册快捷键 " + chord.text() + "。");
    }
    s.grabbed = true;
}

void GlobalHotkey::release() {
    if (_state) _state->disconnect();
}

bool GlobalHotkey::active() const { return _state->grabbed; }

// Each successful grab opens a new connection, so a watcher has to ask for the descriptor again
// afterwards.
int GlobalHotkey::event_fd() const {
    return _state->grabbed ? xcb_get_file_descriptor(_state->connection) : -1;
}

int GlobalHotkey::take_presses() {
    State& s = *_state;
    if (!s.grabbed) return 0;
    // The events are gathered before any is judged, because recognising auto-repeat needs a look
    // at the event after a release.
    std::vector<xcb_generic_event_t*> events;
    while (xcb_generic_event_t* event = xcb_poll_for_event(s.connection)) events.push_back(event);
    int presses = 0;
    const std::uint16_t ignored = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The top bit only marks events another client sent with SendEvent; the rest is the type.
        const std::uint8_t type = events[i]->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(events[i]);
            if (press->detail != s.keycode || (press->state & ~ignored) != s.modifiers) continue;
            if (!s.held) ++presses;
            s.held = true;
        } else if (type == XCB_KEY_RELEASE) {
            const auto* release_event = reinterpret_cast<const xcb_key_release_event_t*>(events[i]);
            // Modifiers are not compared here, since the user may let go of Ctrl before the key
            // itself.
            if (release_event->detail != s.keycode) continue;
            // Auto-repeat sends a release and a press with the same time.
            const bool repeat = i + 1 < events.size() && (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS &&
                                reinterpret_cast<const xcb_key_press_event_t*>(events[i + 1])->time ==
                                    release_event->time;
            // Press at 100, release and press both at 600, release at 900: the middle pair leaves
            // held set, so the result is one press.
            if (!repeat) s.held = false;
        }
    }
    for (xcb_generic_event_t* event : events) std::free(event);
    // Checked last, so presses read before the connection broke are still returned; afterwards
    // active() is false and event_fd() gives -1.
    if (xcb_connection_has_error(s.connection)) s.disconnect();
    return presses;
}

bool GlobalHotkey::matches_native(const void*) const { return false; }

#else

struct GlobalHotkey::State {};
GlobalHotkey::GlobalHotkey() : _state(std::make_unique<State>()) {}
GlobalHotkey::~GlobalHotkey() = default;
// unavailable_reason() can be empty in this build, so callers learn from this exception that no
// hotkey is possible.
void GlobalHotkey::grab(const HotkeyChord&) {
    throw HotkeyError(std::string("这个系统上无法注册全局快捷键，可把桌面快捷键绑定到命令：") + CAPTURE_COMMAND);
}
void GlobalHotkey::release() {}
bool GlobalHotkey::active() const { return false; }
int GlobalHotkey::event_fd() const { return -1; }
int GlobalHotkey::take_presses() { return 0; }
bool GlobalHotkey::matches_native(const void*) const { return false; }

#endif

}  // namespace kov
