/*
 * Maps the capture preferences and the list of recent results to and from the JSON object
 * exchanged with load_settings and save_settings. On loading, a missing or mistyped preference
 * leaves the struct's default, and a malformed recent entry is skipped. The recent list is bounded
 * in entries and in text bytes both when it is read and when it is written, so an oversized stored
 * list is also cut down. Each of the two save functions passes on an object with only its own
 * keys.
 */
#include "models/capture_settings.h"

#include <nlohmann/json.hpp>

#include "models/settings.h"

namespace models {

namespace {

const char* const KEY_HOTKEY = "capture_hotkey";
const char* const KEY_CLIPBOARD = "capture_to_clipboard";
const char* const KEY_TRAY = "close_to_tray";
const char* const KEY_WATCH = "clipboard_watch";
const char* const KEY_KEEP = "keep_recent";
const char* const KEY_RECENT = "recent_results";

// The field keeps the value it came in with when the key is absent or holds another JSON type. Any
// T other than bool takes the string branch.
template <typename T>
void read(const nlohmann::ordered_json& settings, const char* key, T& field) {
    const auto it = settings.find(key);
    if (it == settings.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) field = it->get<bool>();
    } else {
        if (it->is_string()) field = it->get<std::string>();
    }
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_text(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[limit] exists because the text is longer than the limit. For one ASCII byte followed by
    // two three-byte characters and a limit of 5, byte 5 is a continuation byte, so end steps back
    // to 4, where the second character starts.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

CaptureSettings load_capture_settings() {
    const nlohmann::ordered_json settings = load_settings();
    CaptureSettings out;
    read(settings, KEY_HOTKEY, out.hotkey);
    read(settings, KEY_CLIPBOARD, out.copy_to_clipboard);
    read(settings, KEY_TRAY, out.close_to_tray);
    read(settings, KEY_WATCH, out.clipboard_watch);
    read(settings, KEY_KEEP, out.keep_recent);
    return out;
}

void save_capture_settings(const CaptureSettings& settings) {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    values[KEY_HOTKEY] = settings.hotkey;
    values[KEY_CLIPBOARD] = settings.copy_to_clipboard;
    values[KEY_TRAY] = settings.close_to_tray;
    values[KEY_WATCH] = settings.clipboard_watch;
    values[KEY_KEEP] = settings.keep_recent;
    save_settings(values);
}

std::vector<RecentResult> load_recent_results() {
    const nlohmann::ordered_json settings = load_settings();
    std::vector<RecentResult> out;
    const auto list = settings.find(KEY_RECENT);
    if (list == settings.end() || !list->is_array()) return out;
    for (const auto& entry : *list) {
        // Counts accepted entries, so skipped ones do not use up the limit.
        if (out.size() == MAX_RECENT_RESULTS) break;
        if (!entry.is_object()) continue;
        RecentResult result;
        const auto when = entry.find("when");
        const auto origin = entry.find("origin");
        const auto text = entry.find("text");
        if (when == entry.end() || origin == entry.end() || text == entry.end() || !when->is_string() ||
            !origin->is_string() || !text->is_string())
            continue;
        result.when = when->get<std::string>();
        result.origin = origin->get<std::string>();
        result.text = cut_text(text->get<std::string>(), MAX_RECENT_TEXT_BYTES);
        out.push_back(std::move(result));
    }
    return out;
}

void save_recent_results(const std::vector<RecentResult>& results) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RecentResult& result : results) {
        if (list.size() == MAX_RECENT_RESULTS) break;
        // A braced list of pairs that each start with a string becomes one JSON object, not an
        // array of arrays.
        list.push_back({{"when", result.when},
                        {"origin", result.origin},
                        {"text", cut_text(result.text, MAX_RECENT_TEXT_BYTES)}});
    }
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    values[KEY_RECENT] = std::move(list);
    save_settings(values);
}

}  // namespace models
