#include "engine/ocr_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace engine {

namespace {

// One UTF-8 sequence starting at pos: its code point and byte length.
// A malformed byte is taken alone as its own value; it is never CJK anyway.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        return {b0, 1};
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return {b0, 1};
    }
    if (pos + extra >= s.size()) return {b0, 1};
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return {b0, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, extra + 1};
}

std::optional<char32_t> first_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return decode_at(s, 0).first;
}

std::optional<char32_t> last_char(std::string_view s) {
    std::optional<char32_t> last;
    for (std::size_t pos = 0; pos < s.size();) {
        const auto [cp, len] = decode_at(s, pos);
        last = cp;
        pos += len;
    }
    return last;
}

double min_y(const glyphrun::Quad& box) {
    double y = box[0].y;
    for (const auto& p : box) y = std::min(y, static_cast<double>(p.y));
    return y;
}

double max_y(const glyphrun::Quad& box) {
    double y = box[0].y;
    for (const auto& p : box) y = std::max(y, static_cast<double>(p.y));
    return y;
}

double median_height(const std::vector<TextLine>& lines) {
    std::vector<double> heights;
    for (const auto& line : lines) {
        const double h = max_y(line.box) - min_y(line.box);
        if (h > 0) heights.push_back(h);
    }
    if (heights.empty()) return 0.0;
    std::sort(heights.begin(), heights.end());
    const std::size_t n = heights.size();
    if (n % 2 == 1) return heights[n / 2];
    return (heights[n / 2 - 1] + heights[n / 2]) / 2.0;
}

std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no form for these
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string quote(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_json(std::string& out, const nlohmann::ordered_json& v, int depth) {
    using value_t = nlohmann::ordered_json::value_t;
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
    switch (v.type()) {
    case value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            out += quote(it.key());
            out += ": ";
            write_json(out, it.value(), depth + 1);
        }
        out += "\n" + closing + "}";
        return;
    }
    case value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            write_json(out, item, depth + 1);
        }
        out += "\n" + closing + "]";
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

long long OcrOutput::total_ms() const {
    const double seconds = elapse[0] + elapse[1] + elapse[2];
    return static_cast<long long>(seconds * 1000.0);
}

double OcrOutput::avg_score() const {
    if (lines.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& line : lines) sum += line.score;
    return sum / static_cast<double>(lines.size());
}

std::string OcrOutput::text(bool merge_paragraphs) const {
    if (lines.empty()) return {};
    if (merge_paragraphs) return _join_paragraphs(lines);
    std::string out = lines.front().text;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        out += '\n';
        out += lines[i].text;
    }
    return out;
}

std::string OcrOutput::text(glyphrun::LayoutMode mode) const { return glyphrun::layout_text(laid_lines(), mode); }

std::string OcrOutput::markdown(glyphrun::LayoutMode mode) const {
    return glyphrun::layout_markdown(laid_lines(), mode);
}

std::vector<glyphrun::OcrLine> OcrOutput::laid_lines() const {
    std::vector<glyphrun::OcrLine> out;
    out.reserve(lines.size());
    for (const TextLine& l : lines) out.push_back(glyphrun::OcrLine{l.box, l.text, l.score, l.layout, l.glyphs});
    return out;
}

double round_score(double score) {
    if (!std::isfinite(score)) return score;
    // The fixed-precision form rounds the exact binary value, ties to even.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, score, std::chars_format::fixed, 4);
    double rounded = score;
    std::from_chars(buf, res.ptr, rounded);
    return rounded;
}

nlohmann::ordered_json OcrOutput::to_json_dict() const {
    using nlohmann::ordered_json;
    ordered_json root = ordered_json::object();
    root["pack"] = pack_id;
    root["page"] = page ? ordered_json(*page) : ordered_json(nullptr);
    ordered_json size = ordered_json::object();
    size["width"] = width;
    size["height"] = height;
    root["size"] = std::move(size);
    root["elapsed_ms"] = total_ms();
    ordered_json items = ordered_json::array();
    for (const auto& line : lines) {
        ordered_json item = ordered_json::object();
        item["text"] = line.text;
        item["score"] = round_score(line.score);
        item["page"] = line.page ? ordered_json(*line.page) : ordered_json(nullptr);
        ordered_json box = ordered_json::array();
        for (const auto& p : line.box) {
            box.push_back(ordered_json::array({static_cast<double>(p.x), static_cast<double>(p.y)}));
        }
        item["box"] = std::move(box);
        const glyphrun::LineLayout& at = line.layout;
        if (at.order >= 0) {
            const auto or_null = [](int v) { return v >= 0 ? ordered_json(v) : ordered_json(nullptr); };
            item["order"] = at.order;
            item["block"] = at.block;
            item["column"] = at.column;
            item["paragraph"] = at.paragraph;
            item["line"] = at.line;
            item["row"] = or_null(at.row);
            item["cell"] = or_null(at.cell);
            item["furniture"] = at.furniture;
        }
        items.push_back(std::move(item));
    }
    root["lines"] = std::move(items);
    return root;
}

std::string OcrOutput::to_json_text() const { return engine::to_json_text(to_json_dict()); }

std::string to_json_text(const nlohmann::ordered_json& value) {
    std::string out;
    write_json(out, value, 0);
    return out;
}

bool _is_cjk(char32_t code_point) { return glyphrun::is_cjk(code_point); }

std::string _join_paragraphs(const std::vector<TextLine>& lines) {
    if (lines.empty()) return {};
    const double median = median_height(lines);
    const double threshold = median * 1.6;
    std::string out = lines.front().text;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const TextLine& prev = lines[i - 1];
        const TextLine& cur = lines[i];
        const double gap = min_y(cur.box) - max_y(prev.box);
        if (median != 0.0 && gap > threshold) {
            out += '\n';
            out += cur.text;
            continue;
        }
        const auto a = last_char(prev.text);
        const auto b = first_char(cur.text);
        if (!(a && b && _is_cjk(*a) && _is_cjk(*b))) out += ' ';
        out += cur.text;
    }
    return out;
}

}  // namespace engine
