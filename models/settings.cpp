#include "models/settings.h"

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "models/catalogue.h"
#include "file_io.h"
#include "platform/atomic_file.h"
#include "platform/json_text.h"
#include "platform/platform.h"

namespace models {

namespace fs = std::filesystem;

namespace {

// A settings file holds one short object. Anything far larger or nested far
// deeper is not ours and is treated as damaged, so a hostile file can neither
// exhaust memory nor the stack when it is written back.
constexpr std::uintmax_t MAX_SETTINGS_BYTES = 4u << 20;
constexpr int MAX_SETTINGS_DEPTH = 64;

struct TooDeep {};

bool read_small_file(const fs::path& path, std::string& out) {
    std::error_code ec;
    // Only a regular file: opening a pipe or device could block or never end.
    if (!fs::is_regular_file(path, ec) || ec) return false;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > MAX_SETTINGS_BYTES) return false;
    fileio::RawFile file = fileio::RawFile::open_read(path, ec);
    if (ec) return false;
    out.clear();
    char buffer[16384];
    for (;;) {
        const std::size_t n = file.read(buffer, sizeof buffer, ec);
        if (ec) return false;
        if (n == 0) break;
        out.append(buffer, n);
        if (out.size() > MAX_SETTINGS_BYTES) return false;
    }
    return true;
}

[[noreturn]] void fail(const char* what, const fs::path& path, std::error_code ec) {
    throw fs::filesystem_error(what, path, ec);
}

}  // namespace

fs::path settings_path() { return app_dir() / "settings.json"; }

nlohmann::ordered_json load_settings() {
    std::string text;
    if (!read_small_file(settings_path(), text)) return nlohmann::ordered_json::object();
    // The JSON reader would skip a byte-order mark; the file format has none.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return nlohmann::ordered_json::object();
    try {
        auto depth_guard = [](int depth, nlohmann::ordered_json::parse_event_t,
                              nlohmann::ordered_json&) {
            if (depth > MAX_SETTINGS_DEPTH) throw TooDeep{};
            return true;
        };
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, depth_guard);
        if (value.is_object()) return value;
    } catch (const nlohmann::ordered_json::exception&) {
    } catch (const TooDeep&) {
    }
    return nlohmann::ordered_json::object();
}

void save_settings(const nlohmann::ordered_json& values) {
    // {"key", value} without the outer braces would arrive as an array and be
    // lost without a word; that is a caller's mistake.
    if (!values.is_object()) throw std::invalid_argument("save_settings takes an object of keys and values");
    const fs::path dir = app_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) fail("cannot create the settings folder", dir, ec);

    nlohmann::ordered_json settings = load_settings();
    for (const auto& item : values.items()) settings[item.key()] = item.value();

    const std::string text = kov::with_line_breaks(kov::json_text(settings));

    // A fresh temporary beside the file, then one replace; a link planted
    // under the file's name is replaced, never written through.
    try {
        kov::write_file_atomically(settings_path(), text, {}, kov::LinkTarget::replace);
    } catch (const kov::FileWriteError& e) {
        fail("cannot write the settings file", settings_path(), e.code());
    }
}

bool auto_recognize() {
    const nlohmann::ordered_json settings = load_settings();
    const auto it = settings.find("auto_recognize");
    return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

std::string precision_setting() {
    const nlohmann::ordered_json s = load_settings();
    const auto it = s.find(PRECISION_KEY);
    if (it != s.end() && it->is_string() && (*it == "int8" || *it == "float")) return it->get<std::string>();
    return "float";
}

}  // namespace models
