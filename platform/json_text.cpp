/*
 * Turns an ordered JSON value into UTF-8 text, spread over indented lines by json_text or kept on
 * one line by json_line. Both start with an empty string and hand it to write_json, which walks
 * the value recursively and appends to that one string. Strings and object keys pass through
 * quote, floating-point numbers through format_double. Neither form ends with a line break.
 */
#include "platform/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/utf8.h"

namespace kov {

namespace {

// Fixed notation without a precision gives the shortest digits that read back as the same double,
// with no exponent: 1e6 becomes "1000000.0".
std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no form for these
    // Room for the longest cases: the largest double has 309 digits, and 5e-324 takes 326
    // characters.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    // A whole number comes out as "3"; the added ".0" makes a reader take it for a float again.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Bytes that are not UTF-8 become U+FFFD by the program's one rule
// (platform/utf8.h) before the library escapes the string.
std::string quote(const std::string& s) {
    // With its default settings dump() throws on invalid UTF-8, so damaged text is rebuilt first.
    if (first_invalid_utf8(s) == std::string::npos) return nlohmann::json(s).dump();
    std::string clean;
    for (const char32_t c : utf8_to_u32(s)) append_utf8(clean, c);
    return nlohmann::json(clean).dump();
}

void write_json(std::string& out, const nlohmann::ordered_json& v, int depth, bool indented) {
    using value_t = nlohmann::ordered_json::value_t;
    // One line: no line breaks, no spaces between the parts.
    const std::string indent = indented ? "\n" + std::string(static_cast<std::size_t>(depth + 1) * 2, ' ') : "";
    // The closing bracket sits one level left of the members: at depth 1 they get four spaces, the
    // bracket two.
    const std::string closing = indented ? "\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ') : "";
    const char* after_key = indented ? ": " : ":";
    switch (v.type()) {
    case value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += "{";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ",";
            first = false;
            out += indent;
            out += quote(it.key());
            out += after_key;
            write_json(out, it.value(), depth + 1, indented);
        }
        out += closing + "}";
        return;
    }
    case value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += "[";
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ",";
            first = false;
            out += indent;
            write_json(out, item, depth + 1, indented);
        }
        out += closing + "]";
        return;
    }
    case value_t::string:
        out += quote(v.get_ref<const std::string&>());
        return;
    case value_t::number_float:
        out += format_double(v.get<double>());
        return;
    case value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
    // Kept apart from the signed case because values above 9223372036854775807 do not fit
    // std::int64_t.
    case value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
    case value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case value_t::null:
    case value_t::discarded:
        out += "null";
        return;
    case value_t::binary:
        out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return;
    }
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
    std::string out;
    write_json(out, value, 0, true);
    return out;
}

std::string json_line(const nlohmann::ordered_json& value) {
    std::string out;
    write_json(out, value, 0, false);
    return out;
}

}  // namespace kov
