// The result records of a recognition and everything derived from them: the
// plain and paragraph-joined text, the statistics and the JSON form written by
// the export and the self-check.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "glyphrun/layout.h"
#include "glyphrun/layout_text.h"
#include "glyphrun/quad.h"
#include "platform/json_text.h"

namespace engine {

// One recognised line. Texts are UTF-8.
struct TextLine {
    glyphrun::Quad box{};      // tl, tr, br, bl in pixels of the recognised BGR image
    std::string text;          // never empty when it comes from the pipeline
    double score = 0.0;        // recognition confidence, 0 to 1
    std::optional<int> page;   // not set by any part of the program; kept for the JSON form
    glyphrun::LineLayout layout{};  // its place in the page's layout; unset when made by hand
    std::vector<float> glyphs{};    // per code point its centre along the top edge, 0 to 1 (glyphrun::OcrLine)
};

// All lines of one recognised image or PDF page, or of several pages merged.
struct OcrOutput {
    std::vector<TextLine> lines;
    int width = 0;                         // of the recognised BGR image
    int height = 0;
    std::array<double, 3> elapse{0.0, 0.0, 0.0};  // seconds: detection, classification, recognition
    std::string pack_id;                   // "" when unknown
    std::optional<int> page;               // 0-based page of a single PDF page result
    // Lines for the user about the input itself (a truncated image read only
    // in part); not part of the JSON form.
    std::vector<std::string> warnings;

    // Stage times added in order, in milliseconds, truncated toward zero.
    long long total_ms() const;
    // Mean line score; 0.0 without lines.
    double avg_score() const;
    // One line per recognised line ("\n"-separated, no trailing line feed), or
    // with merge_paragraphs the lines re-joined into paragraphs.
    std::string text(bool merge_paragraphs = false) const;
    // The text in a layout mode (glyphrun::layout_text); lines without a
    // layout are analysed as one page.
    std::string text(glyphrun::LayoutMode mode) const;
    // The same as Markdown (glyphrun::layout_markdown).
    std::string markdown(glyphrun::LayoutMode mode) const;
    // The lines as the layout renderers take them.
    std::vector<glyphrun::OcrLine> laid_lines() const;
    // The JSON form: keys pack, page, size, elapsed_ms, lines (in this order).
    // A line of a laid-out result also has its reading-order index and its
    // block, column, paragraph, visual line, table row and cell (null outside
    // a table) and whether it is page furniture.
    nlohmann::ordered_json to_json_dict() const;
    // to_json_text(to_json_dict()).
    std::string to_json_text() const;
};

// Renders a JSON tree the way the export writes it: the program's one JSON
// writer, indented (platform/json_text.h).
inline std::string to_json_text(const nlohmann::ordered_json& value) { return kov::json_text(value); }

// The score as written in the JSON form: the exact double value rounded to the
// nearest multiple of 0.0001, an exact tie going to the even last digit.
double round_score(double score);

// Whether a code point belongs to CJK text that runs without spaces: the
// unified ideographs and their extensions and compatibility blocks, CJK
// symbols and punctuation (U+3000-U+303F) and the half-width and full-width
// forms (U+FF00-U+FFEF). Kana and Hangul do not count.
bool _is_cjk(char32_t code_point);

// Re-joins lines that a hard line break split and starts a new paragraph where
// the vertical gap exceeds 1.6 times the median line height. Needs at least
// one line.
std::string _join_paragraphs(const std::vector<TextLine>& lines);

}  // namespace engine
