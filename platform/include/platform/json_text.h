// JSON as every output and file of the program writes it, in one writer:
// non-ASCII characters as themselves, control characters as lower-case \u
// escapes, bytes that are not UTF-8 as U+FFFD, integers without fraction and
// every other number as the shortest decimal that reads back as the same
// double, with at least one digit after the point (12.0, 0.9877; JSON has no
// form for infinities and NaN: null). Over nlohmann-json's trees.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kov {

// Two-space indent, "\n" line feeds, no line feed at the end.
std::string json_text(const nlohmann::ordered_json& value);

// The same on one line, without spaces between the parts: {"a":1,"b":[]}.
std::string json_line(const nlohmann::ordered_json& value);

}  // namespace kov
