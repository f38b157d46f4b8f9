// The global hotkey helper: reading chords, and on Linux the key grab on a
// private X server, pressed with xdotool, refused when another client holds
// it, and turned down under Wayland.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/desktop/global_hotkey.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <poll.h>

#include "xvfb_server.h"
#endif

namespace {

using kov::HotkeyChord;
using kov::HotkeyError;

// A row with a chord must be accepted and its message is not looked at. In a refused row an empty
// message would match every text, because an empty prefix always fits.
struct ChordCase {
    const char* name;
    const char* text;
    std::optional<HotkeyChord> expected;  // nothing: refused
    const char* message = "";             // the start of the refusal's text
};

// Takes the modifiers in the order ctrl, alt, shift, meta. Letters are given as capitals, since
// "q" in a text is expected to come back as 'Q'.
HotkeyChord chord(bool ctrl, bool alt, bool shift, bool meta, unsigned key) {
    HotkeyChord c;
    c.ctrl = ctrl;
    c.alt = alt;
    c.shift = shift;
    c.meta = meta;
    c.key = key;
    return c;
}

// Function keys are numbered from a base: F(9) is FUNCTION_KEY + 9.
constexpr unsigned F(unsigned n) { return HotkeyChord::FUNCTION_KEY + n; }

class ParseHotkeyTest : public ::testing::TestWithParam<ChordCase> {};

TEST_P(ParseHotkeyTest, ReadsOrRefuses) {
    const ChordCase& c = GetParam();
    if (c.expected) {
        const HotkeyChord got = kov::parse_hotkey(c.text);
        EXPECT_EQ(got, *c.expected) << got.text();
        // The canonical text reads back as the same chord.
        EXPECT_EQ(kov::parse_hotkey(got.text()), got);
        return;
    }
    try {
        kov::parse_hotkey(c.text);
        // Reached only when nothing was thrown. FAIL records the failure and returns; it does not
        // throw, so the handler below never sees it.
        FAIL() << "accepted " << c.text;
    } catch (const HotkeyError& error) {
        // Only the start is compared, so a row may give the fixed part of a message and leave out
        // the rest.
        EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
}

// The rows mark the borders of the rule. Shift alone is too little for a letter, so Shift+A is
// refused, while a function key needs no modifier and Shift+F12 passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHotkeyTest,
    ::testing::Values(
        ChordCase{"TheDefault", "Ctrl+Alt+O", chord(true, true, false, false, 'O')},
        ChordCase{"CaseAndSpacesDoNotMatter", " ctrl + SHIFT+q ", chord(true, false, true, false, 'Q')},
        ChordCase{"WinKeyNames", "Win+Shift+T", chord(false, false, true, true, 'T')},
        ChordCase{"MetaAsQtWritesIt", "Meta+Alt+5", chord(false, true, false, true, '5')},
        ChordCase{"FunctionKeyAlone", "F9", chord(false, false, false, false, F(9))},
        ChordCase{"TwoDigitFunctionKey", "Shift+F12", chord(false, false, true, false, F(12))},
        ChordCase{"LetterAloneWouldTakeTheKeyFromEveryone", "Shift+A", std::nullopt,
                  "快捷键至少要带 Ctrl、Alt 或 Win 键：Shift+A"},
        ChordCase{"NoKey", "Ctrl+Alt", std::nullopt, "快捷键格式不对：Ctrl+Alt"},
        ChordCase{"TwoKeys", "Ctrl+A+B", std::nullopt, "快捷键格式不对"},
        ChordCase{"EmptyPart", "Ctrl++A", std::nullopt, "快捷键格式不对"},
        ChordCase{"UnknownName", "Ctrl+PageUp", std::nullopt, "快捷键格式不对"},
        ChordCase{"FunctionKeyOutOfRange", "F25", std::nullopt, "快捷键格式不对"},
        ChordCase{"Empty", "", std::nullopt, "快捷键格式不对"}),
    [](const auto& row) { return std::string(row.param.name); });

#ifdef _WIN32

TEST(WindowsHotkeyTest, RegisteredChordIsRecognisedInItsMessage) {
    kov::GlobalHotkey hotkey;
    MSG message{};
    message.message = WM_HOTKEY;
    message.wParam = kov::GlobalHotkey::WINDOWS_HOTKEY_ID;
    // The message already carries the right kind and id, so only the missing grab can make this
    // false.
    EXPECT_FALSE(hotkey.matches_native(&message));
    hotkey.grab(kov::parse_hotkey("Ctrl+Alt+Shift+F11"));
    EXPECT_TRUE(hotkey.active());
    EXPECT_TRUE(hotkey.matches_native(&message));
    // From here each check changes one thing: first the id with the right kind of message, then
    // the kind with the right id.
    message.wParam = kov::GlobalHotkey::WINDOWS_HOTKEY_ID + 1;
    EXPECT_FALSE(hotkey.matches_native(&message));
    message.wParam = kov::GlobalHotkey::WINDOWS_HOTKEY_ID;
    message.message = WM_KEYDOWN;
    EXPECT_FALSE(hotkey.matches_native(&message));
    hotkey.release();
    EXPECT_FALSE(hotkey.active());
}

TEST(WindowsHotkeyTest, ChordRegisteredElsewhereIsRefused) {
    // Registered as another program would, without a window, under another id.
    ASSERT_TRUE(RegisterHotKey(nullptr, 0x1234, MOD_CONTROL | MOD_ALT | MOD_SHIFT, VK_F10));
    kov::GlobalHotkey hotkey;
    try {
        hotkey.grab(kov::parse_hotkey("Ctrl+Alt+Shift+F10"));
        FAIL() << "the registration was not refused";
    } catch (const HotkeyError& error) {
        EXPECT_STREQ(error.what(), "快捷键 Ctrl+Alt+Shift+F10 已被其他程序占用，请换一个。");
    }
    EXPECT_FALSE(hotkey.active());
    // A hotkey registered without a window belongs to the calling thread, which must also be the
    // one to give it up.
    UnregisterHotKey(nullptr, 0x1234);
}

#else

// Sets an environment variable for the life of the object.
class ScopedVar {
public:
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate the pointer from getenv. A null value removes the variable.
    ScopedVar(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVar() {
        if (_old) {
            setenv(_name, _old->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* _name;
    // Nothing means the variable was not set, which is restored differently from one set to an
    // empty text.
    std::optional<std::string> _old;
};

class X11HotkeyTest : public ::testing::Test {
protected:
    // One server serves all tests of a suite. A derived suite runs this again and gets its own,
    // after the previous one was deleted.
    static void SetUpTestSuite() { server = new test_x::XvfbServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests need not check the server
        // themselves.
        if (!server->running()) GTEST_SKIP() << "Xvfb did not start";
    }

    // Presses keys through the X server's test extension.
    static bool press(const std::string& keys) {
        // DISPLAY is set for this one command only. The result is false when xdotool fails and
        // also when the shell cannot find it.
        const std::string command = "DISPLAY=" + server->display() + " xdotool key " + keys + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // Waits up to `ms` for events and returns the presses they held.
    static int presses_within(kov::GlobalHotkey& hotkey, int ms) {
        int presses = 0;
        pollfd wait{hotkey.event_fd(), POLLIN, 0};
        // The first wait lasts up to ms, each later one 200 milliseconds. With 3000, a press after
        // one second is counted and the loop ends about 200 milliseconds later; a timeout or an
        // error ends it too.
        while (poll(&wait, 1, ms) > 0) {
            presses += hotkey.take_presses();
            ms = 200;  // then only what follows at once
        }
        return presses;
    }

    // These are members, so both variables are gone before each test body starts and come back
    // after it. A desktop running Wayland would otherwise have the grabs refused.
    ScopedVar wayland{"WAYLAND_DISPLAY", nullptr};
    ScopedVar session{"XDG_SESSION_TYPE", nullptr};
    static test_x::XvfbServer* server;
};

test_x::XvfbServer* X11HotkeyTest::server = nullptr;

TEST_F(X11HotkeyTest, GrabbedChordIsSeenOnlyWithItsModifiers) {
    ScopedVar display("DISPLAY", server->display().c_str());
    kov::GlobalHotkey hotkey;
    hotkey.grab(kov::parse_hotkey("Ctrl+Alt+O"));
    ASSERT_TRUE(hotkey.active());
    ASSERT_GE(hotkey.event_fd(), 0);
    // Only the first press may skip the test. Once it has worked, xdotool is known to be there and
    // later failures count.
    if (!press("ctrl+alt+o")) GTEST_SKIP() << "xdotool is not installed";
    EXPECT_EQ(presses_within(hotkey, 3000), 1);
    // Another chord on the same letter is not ours: it is not even delivered.
    ASSERT_TRUE(press("ctrl+o"));
    EXPECT_EQ(presses_within(hotkey, 500), 0);
    // Caps Lock on does not hide the chord.
    ASSERT_TRUE(press("Caps_Lock ctrl+alt+o Caps_Lock"));
    // X compares the whole modifier state of a grab, Caps Lock included, so the chord must be held
    // for that state too. It still has to count once, not twice. The second Caps_Lock switches the
    // lock off again.
    EXPECT_EQ(presses_within(hotkey, 3000), 1);
}

TEST_F(X11HotkeyTest, ReleasedChordIsFreeForOthers) {
    ScopedVar display("DISPLAY", server->display().c_str());
    kov::GlobalHotkey first;
    first.grab(kov::parse_hotkey("Ctrl+Alt+P"));
    // The first helper stays alive, so the chord must become free through release and not through
    // the closing of its connection.
    first.release();
    EXPECT_FALSE(first.active());
    kov::GlobalHotkey second;
    EXPECT_NO_THROW(second.grab(kov::parse_hotkey("Ctrl+Alt+P")));
}

TEST_F(X11HotkeyTest, ChordHeldByAnotherClientIsRefused) {
    ScopedVar display("DISPLAY", server->display().c_str());
    // Each helper has its own X connection: to the server, another client.
    kov::GlobalHotkey other;
    other.grab(kov::parse_hotkey("Ctrl+Shift+F7"));
    kov::GlobalHotkey ours;
    try {
        // The modifiers are written in another order to show that the same chord is meant; the
        // message gives them in the canonical order.
        ours.grab(kov::parse_hotkey("Shift+Ctrl+F7"));
        FAIL() << "the grab was not refused";
    } catch (const HotkeyError& error) {
        EXPECT_STREQ(error.what(), "快捷键 Ctrl+Shift+F7 已被其他程序占用，请换一个。");
    }
    EXPECT_FALSE(ours.active());
    EXPECT_EQ(ours.event_fd(), -1);
}

struct NoGrabCase {
    const char* name;
    const char* wayland_display;
    const char* session_type;
    const char* display;  // nullptr: unset; "server": the test's server
    const char* message;
};

// The fixture already is a Test, so only the parameter interface is added. That keeps the server
// and the cleared variables for these rows.
class NoGrabTest : public X11HotkeyTest, public ::testing::WithParamInterface<NoGrabCase> {};

TEST_P(NoGrabTest, SaysWhyAndNamesTheCommand) {
    const NoGrabCase& c = GetParam();
    // These are set on top of the fixture's cleared variables and destroyed before them, so the
    // restoring runs in the reverse order.
    ScopedVar w("WAYLAND_DISPLAY", c.wayland_display);
    ScopedVar s("XDG_SESSION_TYPE", c.session_type);
    // A null display also gives an empty text here, but the next line then removes the variable
    // and does not set it empty.
    const std::string display = c.display && std::string(c.display) == "server" ? server->display() : "";
    ScopedVar d("DISPLAY", c.display ? display.c_str() : nullptr);
    kov::GlobalHotkey hotkey;
    try {
        hotkey.grab(kov::parse_hotkey("Ctrl+Alt+O"));
        FAIL() << "grabbed";
    } catch (const HotkeyError& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        EXPECT_NE(text.find("KOV-OCR --capture"), std::string::npos) << text;
    }
    EXPECT_FALSE(hotkey.active());
}

// Both Wayland rows point at a running X server, so the refusal must come from the session
// variables and not from a failed connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoGrabTest,
    ::testing::Values(
        NoGrabCase{"WaylandDisplay", "wayland-0", nullptr, "server", "Wayland 桌面不允许程序注册全局快捷键"},
        NoGrabCase{"WaylandSession", nullptr, "wayland", "server", "Wayland 桌面不允许程序注册全局快捷键"},
        NoGrabCase{"NoXServer", nullptr, nullptr, nullptr, "连不上 X 服务器"}),
    [](const auto& row) { return std::string(row.param.name); });

#endif

}  // namespace
