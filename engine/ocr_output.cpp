/*
 * Turns the lines of one recognition result into plain text, Markdown or JSON. Layout modes go
 * through laid_lines(), which repacks the lines for the glyphrun layout functions, while the
 * merged form goes through _join_paragraphs(), which needs only boxes and text. The lines are
 * taken in stored order throughout, so whoever fills the result decides the order in which they
 * reach each of these paths. Nothing here changes the result object.
 */
#include "engine/ocr_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/utf8.h"

namespace engine {

namespace {

std::optional<char32_t> first_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return kov::decode_utf8(s, 0).code_point;
}

// Walks forward from the start, since a character's length is known only once it is decoded; the
// cost grows with the text. Empty text gives nullopt.
std::optional<char32_t> last_char(std::string_view s) {
    std::optional<char32_t> last;
    for (std::size_t pos = 0; pos < s.size();) {
        const kov::Utf8Char c = kov::decode_utf8(s, pos);
        last = c.code_point;
        pos += c.length;
    }
    return last;
}

double min_y(const glyphrun::Quad& box) {
    // Starting from a corner and scanning them all makes no assumption about corner order, so a
    // tilted box still gives its true top edge.
    double y = box[0].y;
    for (const auto& p : box) y = std::min(y, static_cast<double>(p.y));
    return y;
}

double max_y(const glyphrun::Quad& box) {
    double y = box[0].y;
    for (const auto& p : box) y = std::max(y, static_cast<double>(p.y));
    return y;
}

// Boxes without a positive height are left out so they cannot drag the median down. Heights 10,
// 20, 30 and 40 give 25. A result of 0.0 means no line had a usable height, which _join_paragraphs
// tests for.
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

}  // namespace

long long OcrOutput::total_ms() const {
    const double seconds = elapse[0] + elapse[1] + elapse[2];
    // The cast drops the fraction: a sum of 0.0129 seconds gives 12, not 13.
    return static_cast<long long>(seconds * 1000.0);
}

double OcrOutput::avg_score() const {
    // Without this, an empty page would divide zero by zero and yield NaN.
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
    // Reading the digits back gives the double nearest to that decimal, so it can be printed
    // without a long tail.
    std::from_chars(buf, res.ptr, rounded);
    return rounded;
}

nlohmann::ordered_json OcrOutput::to_json_dict() const {
    using nlohmann::ordered_json;
    ordered_json root = ordered_json::object();
    root["pack"] = pack_id;
    // The key is present even without a page, as null. For PDF jobs run_pdf stores a zero-based
    // index here, while its progress text shows that index plus one.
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
        // A negative order means the line carries no layout, and then all the layout keys are
        // absent. With layout, only row and cell may be null, when their own index is negative.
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

std::string OcrOutput::to_json_text() const { return kov::json_text(to_json_dict()); }

bool _is_cjk(char32_t code_point) { return glyphrun::is_cjk(code_point); }

// Breaks where the vertical gap between neighbours exceeds 1.6 times the median height. With a
// median of 20 the threshold is 32: a line ending at 100 followed by one starting at 140 breaks,
// one starting at 110 is joined.
std::string _join_paragraphs(const std::vector<TextLine>& lines) {
    if (lines.empty()) return {};
    const double median = median_height(lines);
    const double threshold = median * 1.6;
    std::string out = lines.front().text;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const TextLine& prev = lines[i - 1];
        const TextLine& cur = lines[i];
        const double gap = min_y(cur.box) - max_y(prev.box);
        // With no usable median the threshold is 0, and any positive gap would break; the first
        // test joins everything instead. A line that starts above the previous one's bottom has a
        // negative gap, so it is joined too.
        if (median != 0.0 && gap > threshold) {
            out += '\n';
            out += cur.text;
            continue;
        }
        const auto a = last_char(prev.text);
        const auto b = first_char(cur.text);
        // The space is dropped only when both sides of the seam are CJK characters. An empty line
        // has no character to test, so it gets the space.
        if (!(a && b && _is_cjk(*a) && _is_cjk(*b))) out += ' ';
        out += cur.text;
    }
    return out;
}

}  // namespace engine
