// The screen capture's settings, kept beside the active pack in
// settings.json: the hotkey, whether a capture's text also goes to the
// clipboard, closing the window into the tray, the clipboard watch, and the
// recent results when the user wants them kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace models {

// Ctrl+Alt+O is not taken by Windows, Office or the common browsers.
inline constexpr const char* DEFAULT_CAPTURE_HOTKEY = "Ctrl+Alt+O";

struct CaptureSettings {
    std::string hotkey = DEFAULT_CAPTURE_HOTKEY;  // "" turns the hotkey off
    bool copy_to_clipboard = false;
    bool close_to_tray = false;
    bool clipboard_watch = false;
    bool keep_recent = false;
    bool operator==(const CaptureSettings&) const = default;
};

// One recognised capture or paste.
struct RecentResult {
    std::string when;    // local time, "2026-01-31 14:05"
    std::string origin;  // "截图" or "剪贴板"
    std::string text;
    bool operator==(const RecentResult&) const = default;
};

// How many recent results are kept, and how much text of each.
inline constexpr std::size_t MAX_RECENT_RESULTS = 20;
inline constexpr std::size_t MAX_RECENT_TEXT_BYTES = 64 * 1024;

// The stored values; a missing key, or one of the wrong type, reads as its
// default. Never fails (as load_settings).
CaptureSettings load_capture_settings();
// Writes every field through save_settings; its failures reach the caller.
void save_capture_settings(const CaptureSettings& settings);

// The kept results, newest first; entries of the wrong shape are skipped,
// and at most MAX_RECENT_RESULTS come back.
std::vector<RecentResult> load_recent_results();
// Replaces the kept results (an empty list clears them); the list is cut to
// MAX_RECENT_RESULTS and each text to MAX_RECENT_TEXT_BYTES on a character
// boundary.
void save_recent_results(const std::vector<RecentResult>& results);

}  // namespace models
