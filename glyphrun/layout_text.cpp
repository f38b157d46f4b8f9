/*
 * Turns recognised text lines, each with a box and a layout, into one string, plain or Markdown.
 * laid_out first brings the lines into reading order, analysing the page when a line has no order
 * yet, and keeps a map back to the caller's positions. The paragraph and line modes then group
 * them into visual lines, while the single and indent modes sort them again by the layout's
 * `simple` value. Text grows in Piece objects, which track the byte range of each line's text, so
 * layout_text can report spans into its result. layout_markdown builds tables and paragraphs from
 * the same visual lines.
 */
#include "glyphrun/layout_text.h"

#include <algorithm>
#include <cmath>

namespace glyphrun {

namespace {

// The first entry doubles as the fallback of layout_mode_key for a mode not listed here, so the
// order matters.
const std::vector<LayoutModeName> MODES = {
    {LayoutMode::paragraphs, "paragraphs", "自动分栏（按段落）"},
    {LayoutMode::lines, "lines", "自动分栏（保留换行）"},
    {LayoutMode::single, "single", "单栏"},
    {LayoutMode::indent, "indent", "保留缩进"},
};

std::optional<char32_t> first_char(const std::string& s) {
    const std::u32string u = utf8_to_u32(s);
    if (u.empty()) return std::nullopt;
    return u.front();
}

std::optional<char32_t> last_char(const std::string& s) {
    const std::u32string u = utf8_to_u32(s);
    if (u.empty()) return std::nullopt;
    return u.back();
}

bool both_cjk(const std::string& before, const std::string& after) {
    const auto a = last_char(before);
    const auto b = first_char(after);
    return a && b && is_cjk(*a) && is_cjk(*b);
}

bool lower_latin(char32_t c) { return c >= 'a' && c <= 'z'; }

// Appends the next piece of a line or paragraph to `out`.
void append_joined(std::string& out, const std::string& next) {
    if (out.empty()) {
        out = next;
        return;
    }
    // CJK text is written without spaces between words, so a line break between two such
    // characters leaves nothing behind. An empty side fails the test and is joined with a space
    // below.
    if (both_cjk(out, next)) {
        out += next;
        return;
    }
    // "infor-" + "mation": a word broken at the line end, not a compound.
    const std::u32string tail = utf8_to_u32(out.size() > 8 ? out.substr(out.size() - 8) : out);
    const auto head = first_char(next);
    // Both neighbours of the hyphen must be a to z: "UTF-" + "encoded" keeps its hyphen and gets a
    // space. The last eight bytes are enough for the two code points looked at, since UTF-8 takes
    // at most four bytes for each.
    if (tail.size() >= 2 && tail.back() == '-' && lower_latin(tail[tail.size() - 2]) && head && lower_latin(*head)) {
        out.pop_back();
        out += next;
        return;
    }
    out += ' ';
    out += next;
}

// A piece of the text being built and where each line's text stands in it.
struct Placed {
    std::size_t line;  // position in the caller's lines
    TextSpan span;
};
// Spans are byte offsets into `text`, with begin <= end. Text has to be added through append_piece
// or append_raw, or the parts no longer match it.
struct Piece {
    std::string text;
    std::vector<Placed> parts;
};

// append_joined on pieces: the parts of `next` move along, and a part that
// lost its hyphen to the join ends before it.
void append_piece(Piece& out, const Piece& next) {
    append_joined(out.text, next.text);
    // Every branch of append_joined leaves `next` as the end of the text, so its start follows
    // from the sizes. For "infor-" + "mation" the result has 11 bytes and start is 5: the first
    // part shrinks from 0..6 to 0..5 and the second becomes 5..11.
    const std::size_t start = out.text.size() - next.text.size();
    for (Placed& p : out.parts) {
        p.span.end = std::min(p.span.end, start);
        p.span.begin = std::min(p.span.begin, p.span.end);
    }
    for (const Placed& p : next.parts) out.parts.push_back({p.line, {p.span.begin + start, p.span.end + start}});
}

// Appends `next` after `sep` without any joining rule.
void append_raw(Piece& out, const std::string& sep, const Piece& next) {
    out.text += sep;
    const std::size_t start = out.text.size();
    out.text += next.text;
    for (const Placed& p : next.parts) out.parts.push_back({p.line, {p.span.begin + start, p.span.end + start}});
}

// For a table row the cells are filled first and `body` is then built from them; for other lines
// `cells` stays empty. Paragraph and block come from the first entry of the line.
struct VisualLine {
    Piece body;
    std::vector<Piece> cells;  // of a table row
    int paragraph = 0;
    int block = 0;
    bool table = false;
};

// Lines as the renderers need them: in reading order, with a layout.
// `source` gets, per line given back, its position in `lines`.
std::vector<OcrLine> laid_out(const std::vector<OcrLine>& lines, std::vector<std::size_t>* source = nullptr) {
    // One line without an order is enough to have the whole page analysed again, replacing the
    // layouts of the others too. If all have one, the vector is taken to be in reading order
    // already and is not sorted.
    const bool analysed = std::all_of(lines.begin(), lines.end(), [](const OcrLine& l) { return l.layout.order >= 0; });
    if (source) {
        source->resize(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) (*source)[i] = i;
    }
    if (analysed) return lines;
    std::vector<Quad> boxes;
    std::vector<std::string> texts;
    for (const OcrLine& l : lines) {
        boxes.push_back(l.box);
        texts.push_back(l.text);
    }
    const std::vector<LineLayout> layout = analyse_layout(boxes, texts);
    std::vector<OcrLine> out(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The order serves as an index, so the analysis must give each of 0..n-1 exactly once.
        // With orders 1, 0 for lines A, B the result is B, A and `source` is 1, 0.
        out[static_cast<std::size_t>(layout[i].order)] = lines[i];
        out[static_cast<std::size_t>(layout[i].order)].layout = layout[i];
        if (source) (*source)[static_cast<std::size_t>(layout[i].order)] = i;
    }
    return out;
}

// A line's text as a piece of its own.
Piece piece_of(const std::vector<OcrLine>& lines, const std::vector<std::size_t>& source, std::size_t i) {
    const std::string& text = lines[i].text;
    // An empty `source` means the positions in `lines` are the ones to record, as when
    // layout_markdown calls visual_lines without a map.
    return Piece{text, {{source.empty() ? i : source[i], {0, text.size()}}}};
}

std::vector<VisualLine> visual_lines(const std::vector<OcrLine>& lines, const std::vector<std::size_t>& source = {}) {
    std::vector<VisualLine> out;
    int last_line = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineLayout& l = lines[i].layout;
        // Only neighbours are compared, so entries of one visual line must stand next to each
        // other in reading order.
        if (out.empty() || l.line != last_line) {
            out.push_back(VisualLine{{}, {}, l.paragraph, l.block, l.row >= 0});
        }
        VisualLine& v = out.back();
        if (v.table) {
            // Cells by their column, so a row with an empty cell keeps the others in place.
            const auto c = static_cast<std::size_t>(std::max(l.cell, 0));
            if (v.cells.size() <= c) v.cells.resize(c + 1);
            append_piece(v.cells[c], piece_of(lines, source, i));
        } else {
            append_piece(v.body, piece_of(lines, source, i));
        }
        last_line = l.line;
    }
    for (VisualLine& v : out) {
        if (!v.table) continue;
        // Empty cells still get their tab: "a", "", "c" becomes "a\t\tc", which keeps the columns
        // countable.
        for (std::size_t c = 0; c < v.cells.size(); ++c) append_raw(v.body, c ? "\t" : "", v.cells[c]);
    }
    return out;
}

// The positions of the lines in the one-rule order (lines top to bottom).
std::vector<std::size_t> simple_order(const std::vector<OcrLine>& lines) {
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort is stable, so lines with equal `simple` values stay in reading order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lines[a].layout.simple < lines[b].layout.simple; });
    return order;
}

Piece single_text(const std::vector<OcrLine>& lines, const std::vector<std::size_t>& source) {
    Piece out;
    for (const std::size_t i : simple_order(lines)) append_raw(out, out.text.empty() ? "" : "\n", piece_of(lines, source, i));
    return out;
}

float left_of(const Quad& q) { return std::min({q[0].x, q[1].x, q[2].x, q[3].x}); }
float right_of(const Quad& q) { return std::max({q[0].x, q[1].x, q[2].x, q[3].x}); }
float top_of(const Quad& q) { return std::min({q[0].y, q[1].y, q[2].y, q[3].y}); }
float bottom_of(const Quad& q) { return std::max({q[0].y, q[1].y, q[2].y, q[3].y}); }

// Lines across the whole page with the x positions turned into spaces: a
// character's width is the median over the boxes of at least three
// characters (a listing is set in one fixed width).
Piece indent_text(const std::vector<OcrLine>& laid, const std::vector<std::size_t>& laid_source) {
    const std::vector<std::size_t> order = simple_order(laid);
    std::vector<OcrLine> lines;
    std::vector<std::size_t> source;
    for (const std::size_t i : order) {
        lines.push_back(laid[i]);
        source.push_back(laid_source[i]);
    }
    std::vector<float> widths;
    float page_left = 1e30f;
    for (const OcrLine& l : lines) {
        page_left = std::min(page_left, left_of(l.box));
        const std::size_t n = utf8_to_u32(l.text).size();
        // Boxes of one or two characters are left out because their margins weigh too much in the
        // width per character. A box 120 wide with 10 characters gives 12.
        if (n >= 3) widths.push_back((right_of(l.box) - left_of(l.box)) / static_cast<float>(n));
    }
    std::sort(widths.begin(), widths.end());
    float cw = widths.empty() ? 0 : widths[widths.size() / 2];
    // Without a usable width, half the height of the first line stands in for it, and 1 after
    // that, so the divisions by `cw` below never divide by zero.
    if (cw <= 0 && !lines.empty()) cw = (bottom_of(lines[0].box) - top_of(lines[0].box)) / 2;
    if (cw <= 0) cw = 1;
    const auto spaces = [](float n) { return std::string(static_cast<std::size_t>(std::max(0.0f, std::round(n))), ' '); };
    Piece out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const OcrLine& l = lines[i];
        bool same_row = false;
        if (i > 0) {
            const Quad& p = lines[i - 1].box;
            const float overlap = std::min(bottom_of(p), bottom_of(l.box)) - std::max(top_of(p), top_of(l.box));
            const float lower = std::min(bottom_of(p) - top_of(p), bottom_of(l.box) - top_of(l.box));
            // The box may start up to one character before the previous one ends, and the two must
            // share at least half of the lesser height. With heights of 20 and tops at 100 and 108
            // the overlap is 12, the same row; with tops at 100 and 112 it is 8, a new row.
            same_row = left_of(l.box) >= right_of(p) - cw && overlap >= 0.5f * lower;
        }
        std::string gap;
        if (same_row) {
            gap = spaces(std::max(1.0f, (left_of(l.box) - right_of(lines[i - 1].box)) / cw));
        } else {
            if (i > 0) gap = "\n";
            // The indent counts from the leftmost box of the page: left 84, page_left 60 and cw 12
            // give two spaces.
            gap += spaces((left_of(l.box) - page_left) / cw);
        }
        append_raw(out, gap, piece_of(lines, source, i));
    }
    return out;
}

std::string escape_cell(const std::string& s) {
    std::string out;
    // Going byte by byte is enough, as '|' is ASCII and can't occur inside a longer UTF-8
    // sequence.
    for (const char c : s) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

const std::vector<LayoutModeName>& layout_modes() { return MODES; }

std::optional<LayoutMode> layout_mode_named(std::string_view name) {
    for (const LayoutModeName& m : MODES) {
        // Key and label must match exactly, including case.
        if (name == m.key || name == m.label) return m.mode;
    }
    return std::nullopt;
}

const char* layout_mode_key(LayoutMode mode) {
    for (const LayoutModeName& m : MODES) {
        if (m.mode == mode) return m.key;
    }
    return MODES.front().key;
}

bool is_cjk(char32_t code_point) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range RANGES[] = {
        {0x3000, 0x303F},    // CJK symbols and punctuation
        {0x3400, 0x4DBF},    // extension A
        {0x4E00, 0x9FFF},    // unified ideographs
        {0xF900, 0xFAFF},    // compatibility ideographs
        {0xFE30, 0xFE4F},    // compatibility forms (vertical punctuation)
        {0xFF00, 0xFFEF},    // half-width and full-width forms
        {0x20000, 0x2EE5F},  // extensions B to F and I
        {0x2F800, 0x2FA1F},  // compatibility ideographs supplement
        {0x30000, 0x323AF},  // extensions G and H
    };
    for (const Range& r : RANGES) {
        if (code_point >= r.first && code_point <= r.last) return true;
    }
    return false;
}

std::string ascii_forms(const std::string& text) {
    const std::u32string u = utf8_to_u32(text);
    bool wide = false;
    for (const char32_t c : u) {
        // These are the full-width forms of the printable ASCII characters and the ideographic
        // space. The first loop only decides whether to convert; one East Asian character anywhere
        // returns the text untouched.
        const bool full_width = (c >= 0xFF01 && c <= 0xFF5E) || c == 0x3000;
        wide = wide || full_width;
        // Kana, Hangul and every CJK character but these forms keep the text as it is.
        const bool east_asian = (is_cjk(c) && !full_width && !(c >= 0xFF00 && c <= 0xFFEF)) ||
                                (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
        if (east_asian) return text;
    }
    if (!wide) return text;
    std::string out;
    for (const char32_t c : u) {
        if (c >= 0xFF01 && c <= 0xFF5E) {
            // The full-width block runs parallel to ASCII at a distance of 0xFEE0: U+FF21 becomes
            // 0x41, 'A'.
            out += static_cast<char>(c - 0xFEE0);
        } else if (c == 0x3000) {
            out += ' ';
        } else {
            kov::append_utf8(out, c);
        }
    }
    return out;
}

std::string layout_text(const std::vector<OcrLine>& lines, LayoutMode mode) {
    return layout_text(lines, mode, nullptr);
}

std::string layout_text(const std::vector<OcrLine>& lines, LayoutMode mode, std::vector<TextSpan>* spans) {
    // Sized before the early return, so the caller gets one span per line, in the order of its own
    // `lines`.
    if (spans) spans->assign(lines.size(), TextSpan{});
    if (lines.empty()) return {};
    std::vector<std::size_t> source;
    const std::vector<OcrLine> laid = laid_out(lines, &source);
    Piece out;
    if (mode == LayoutMode::single) {
        out = single_text(laid, source);
    } else if (mode == LayoutMode::indent) {
        out = indent_text(laid, source);
    } else {
        std::vector<Piece> rows;
        const std::vector<VisualLine> visual = visual_lines(laid, source);
        for (std::size_t k = 0; k < visual.size(); ++k) {
            const VisualLine& v = visual[k];
            // The first visual line never joins, so `rows` has a last element whenever
            // append_piece needs one. Table rows stay on their own on both sides, and in `lines`
            // mode nothing joins.
            const bool joins = mode == LayoutMode::paragraphs && k > 0 && !v.table && !visual[k - 1].table &&
                               v.paragraph == visual[k - 1].paragraph && v.block == visual[k - 1].block;
            if (joins) append_piece(rows.back(), v.body);
            else rows.push_back(v.body);
        }
        for (std::size_t r = 0; r < rows.size(); ++r) append_raw(out, r ? "\n" : "", rows[r]);
    }
    if (spans) {
        for (const Placed& p : out.parts) (*spans)[p.line] = p.span;
    }
    return out.text;
}

std::string layout_markdown(const std::vector<OcrLine>& lines, LayoutMode mode) {
    if (lines.empty()) return {};
    if (mode == LayoutMode::single) return layout_text(lines, mode);
    // The code fence keeps Markdown from collapsing the leading and inner spaces that carry the
    // layout.
    if (mode == LayoutMode::indent) return "```\n" + layout_text(lines, mode) + "\n```";
    const std::vector<VisualLine> visual = visual_lines(laid_out(lines));
    std::string out;
    // Each pass takes a whole table or paragraph and moves `k` past it. It takes at least the line
    // at `k`, so the loop ends.
    for (std::size_t k = 0; k < visual.size();) {
        if (!out.empty()) out += "\n\n";
        const VisualLine& v = visual[k];
        if (v.table) {
            std::size_t end = k;
            std::size_t columns = 0;
            // The table goes on while rows of the same block follow; its widest row sets the
            // column count, and shorter rows are filled up with empty cells.
            while (end < visual.size() && visual[end].table && visual[end].block == v.block) {
                columns = std::max(columns, visual[end].cells.size());
                ++end;
            }
            for (std::size_t r = k; r < end; ++r) {
                std::string row = "|";
                for (std::size_t c = 0; c < columns; ++c) {
                    row += " " + (c < visual[r].cells.size() ? escape_cell(visual[r].cells[c].text) : std::string()) + " |";
                }
                out += (r > k ? "\n" : "") + row;
                // Markdown tables need a separator after a header, so the first row serves as the
                // header.
                if (r == k) {
                    out += "\n|";
                    for (std::size_t c = 0; c < columns; ++c) out += " --- |";
                }
            }
            k = end;
            continue;
        }
        std::string para = v.body.text;
        std::size_t end = k + 1;
        while (end < visual.size() && !visual[end].table && visual[end].paragraph == v.paragraph &&
               visual[end].block == v.block) {
            if (mode == LayoutMode::paragraphs) append_joined(para, visual[end].body.text);
            else para += "\n" + visual[end].body.text;
            ++end;
        }
        out += para;
        k = end;
    }
    return out;
}

}  // namespace glyphrun
