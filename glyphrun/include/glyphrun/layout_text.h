// The text of a page's lines in the layout mode the user chose, as plain text
// or Markdown, and the character rules the joining needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glyphrun/ocr_line.h"
#include "platform/utf8.h"

namespace glyphrun {

enum class LayoutMode {
    paragraphs,  // columns and blocks in reading order, a paragraph per line
    lines,       // columns and blocks in reading order, the page's line breaks kept
    single,      // every box on a line of its own, lines top to bottom across the page
    indent,      // lines top to bottom across the page, leading spaces from the x positions (code)
};

// The mode a user gets without choosing: columns read in order, the line
// breaks of the page kept (receipts, lists, addresses and verse stay as
// they are; paragraphs are one click away).
constexpr LayoutMode DEFAULT_LAYOUT = LayoutMode::lines;

struct LayoutModeName {
    LayoutMode mode;
    const char* key;    // for command lines and settings: "paragraphs", "lines", "single", "indent"
    const char* label;  // shown to the user
};

// The modes in menu order.
const std::vector<LayoutModeName>& layout_modes();
// The mode of a key or label; nothing for anything else.
std::optional<LayoutMode> layout_mode_named(std::string_view name);
const char* layout_mode_key(LayoutMode mode);

// Whether a code point belongs to text that runs without spaces: the CJK
// unified ideographs and their extensions and compatibility blocks, CJK
// symbols and punctuation (U+3000-U+303F), vertical forms and the half-width
// and full-width forms (U+FF00-U+FFEF). Kana and Hangul do not count.
bool is_cjk(char32_t code_point);

// A box's text with full-width Latin letters, digits and signs (U+FF01 to
// U+FF5E) and the ideographic space in their ASCII forms, when no Chinese,
// Japanese or Korean character stands in it: the recogniser reads a lone
// page number "7" as "７". Full-width forms among CJK text stay.
std::string ascii_forms(const std::string& text);

// UTF-8 to code points, by the program's one decoder (a byte that is not
// UTF-8 reads as U+FFFD).
using kov::utf8_to_u32;

// The lines' text in a mode. Lines with their layout (as the pipeline gives
// them, or page after page) are taken in their order; when any line has no
// layout, the lines are analysed as one page first. Boxes of one visual line
// are joined by a space, without one between CJK characters, table cells by a
// tab; lines of a paragraph likewise, a word hyphenated at a line end joined
// whole. "\n" between lines, none at the end; "" without lines.
std::string layout_text(const std::vector<OcrLine>& lines, LayoutMode mode);

// Where one line's text stands in a rendered text: bytes [begin, end) of it.
// The hyphen a join drops is not part of its line's span; a line whose text
// the rendering left out entirely has an empty span.
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextSpan&) const = default;
};

// The same text, with per line of `lines` (by position) its span in it
// (resized to the lines' number).
std::string layout_text(const std::vector<OcrLine>& lines, LayoutMode mode, std::vector<TextSpan>* spans);

// The same as Markdown: paragraphs apart by an empty line, tables as Markdown
// tables; the single-column mode as its plain text, the indenting mode as a
// fenced block of it.
std::string layout_markdown(const std::vector<OcrLine>& lines, LayoutMode mode);

}  // namespace glyphrun
