// The settings file: one JSON object in app_dir()/settings.json. The program
// uses the key "active_pack"; every other key is kept and written back.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace models {

// app_dir()/settings.json
std::filesystem::path settings_path();

// The stored object, read anew on every call. Never fails: a missing or
// unreadable file, invalid UTF-8, a byte-order mark, invalid JSON or a
// top-level value that is not an object all give an empty object.
nlohmann::ordered_json load_settings();

// Merges the members of `values` (an object) into the stored settings, the
// existing keys keeping their place and new keys going last, and writes the
// file through kov::AtomicFile (a fresh temporary, one replace). Failures (folder,
// temporary, replace) reach the caller as std::filesystem::filesystem_error;
// the previous settings.json stays intact. A `values` that is not an object
// throws std::invalid_argument.
void save_settings(const nlohmann::ordered_json& values);

// The key of the model precision: "float" or "int8".
inline constexpr const char* PRECISION_KEY = "precision";
// The stored precision; "float" when the key is absent or holds anything
// but "float" or "int8".
std::string precision_setting();

// "auto_recognize": whether the workbench recognises an image or document as
// soon as it is opened, pasted or dropped. On unless stored as false.
bool auto_recognize();

}  // namespace models
