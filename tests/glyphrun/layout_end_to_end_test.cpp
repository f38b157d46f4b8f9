// Reading order of whole pages on the real models: pages with columns,
// tables, blocks of different kinds, a code listing and wide word gaps,
// rendered here, read by the pipeline and given in a layout mode.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "case_name_support.h"
#include "glyphrun/layout_text.h"
#include "glyphrun/pipeline.h"
#include "pipeline_support.h"
#include "render_support.h"

namespace {

using glyphrun::LayoutMode;
using glyphrun::PipelineResult;
using testsupport::RenderedPage;
using testsupport::TextItem;

// Draws whole pages as images, runs the full pipeline over them and compares the text of a layout
// mode with the lines expected. A builder lists strings as TextItems, render_page paints them, and
// some builders then draw rules or a grey box on the result. A PageCase ties a builder to a mode,
// the expected lines and a way of comparing; the parameterised test splits the text at newlines
// and passes both sides through normalised first. Several constants are both drawn and expected,
// so an edit to one changes both sides. The last test checks the furniture flag instead.
const std::vector<std::string> EN_LEFT = {
    "The archive tool stores each file",
    "behind a header of fixed size that",
    "holds its name, its size and a sum",
    "over the header bytes themselves.",
};
const std::vector<std::string> EN_RIGHT = {
    "When the tool reads an archive it",
    "checks every header before it will",
    "trust the size field, and a damaged",
    "header stops the listing at once.",
};
const std::vector<std::string> ZH_LEFT = {"每个成员都以固定大小的头部", "开始，头部记录名称和大小，",
                                          "随后是数据，并用零字节补齐", "到下一个完整的块。"};
const std::vector<std::string> ZH_RIGHT = {"读取归档时，工具先检查每个", "头部，然后才相信其中的大小",
                                           "字段。损坏的头部会让列表带", "着警告停止。"};

// Lines stacked from (x, baseline) at a fixed pitch.
void stack(std::vector<TextItem>& items, const std::vector<std::string>& lines, int x, int baseline, int pitch,
           int px, const std::string& family) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        items.push_back({lines[i], x, baseline + pitch * static_cast<int>(i), px, family});
    }
}

// Measured with the same size and family as the drawing, so that a block placed after this one
// clears its longest line; an empty list gives 0.
int widest(const std::vector<std::string>& lines, int px, const std::string& family) {
    int w = 0;
    for (const std::string& l : lines) w = std::max(w, testsupport::text_width(l, px, family));
    return w;
}

RenderedPage two_columns(const std::vector<std::string>& left, const std::vector<std::string>& right,
                         const std::string& family, int px) {
    std::vector<TextItem> items;
    // The right column starts three font sizes after the longest left line: at 22 px the gap is 66
    // px, whatever the texts measure.
    const int gutter_x = 40 + widest(left, px, family) + 3 * px;
    stack(items, left, 40, 70, px * 7 / 4, px, family);
    stack(items, right, gutter_x, 70, px * 7 / 4, px, family);
    // The factor 4 is the number of lines in a column, not taken from the lists: at 22 px the
    // height is 100 + 154 = 254 and the last baseline is 70 + 3 * 38 = 184.
    return testsupport::render_page(gutter_x + widest(right, px, family) + 40, 100 + 4 * px * 7 / 4, items);
}

RenderedPage three_columns_under_headline() {
    const std::string family = "DejaVu Sans";
    const std::vector<std::vector<std::string>> columns = {
        {"Every member starts", "with a header block", "of fixed size."},
        {"The data follows in", "blocks padded with", "zero bytes."},
        {"A damaged header", "stops the listing", "with a warning."},
    };
    std::vector<TextItem> items{{"Archive formats explained", 40, 60, 40, family}};
    int x = 40;
    for (const auto& c : columns) {
        stack(items, c, x, 140, 36, 22, family);
        // Each column starts 70 px after the longest line of the one before. After the last column
        // x lies 70 px past its text, so it serves as the page width with a right margin included.
        x += widest(c, 22, family) + 70;
    }
    return testsupport::render_page(x, 260, items);
}

using Table = std::vector<std::vector<std::string>>;
const Table TABLE = {{"Item", "Qty", "Price"}, {"Espresso", "2", "2.80"}, {"Green tea", "3", "2.10"}, {"Croissant", "1", "1.90"}};
// Without rules the detector passes over a lone digit such as the 3 above
// (a fault of its own, not of the layout); this table's cells hold two.
const Table TABLE_WIDE = {
    {"Item", "Qty", "Price"}, {"Espresso", "12", "2.80"}, {"Green tea", "30", "2.10"}, {"Croissant", "15", "1.90"}};

// Needs three cells in every row, as the inner loop does not ask for the row's length. The rules
// are fixed for four rows, the size of both tables passed in.
RenderedPage table(const Table& rows, bool ruled) {
    std::vector<TextItem> items;
    const int xs[] = {60, 420, 640};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            items.push_back({rows[r][c], xs[c], 70 + 56 * static_cast<int>(r), 24, "DejaVu Sans"});
        }
    }
    RenderedPage page = testsupport::render_page(820, 320, items);
    if (ruled) {
        // Five rules bound four rows: they lie at 40, 96, 152, 208 and 264 and the baselines at
        // 70, 126, 182 and 238, so a text stands 30 px below one rule and 26 px above the next.
        for (int r = 0; r <= 4; ++r) {
            const int y = 40 + 56 * r;
            cv::line(page.bgr, {40, y}, {780, y}, cv::Scalar(0, 0, 0), 2);
        }
        for (const int x : {40, 400, 620, 780}) cv::line(page.bgr, {x, 40}, {x, 264}, cv::Scalar(0, 0, 0), 2);
    }
    return page;
}

// A digit alone in a cell of a price list: its box is higher than wide.
const Table TABLE_DIGITS = {{"Item", "Quantity", "Price"}, {"Espresso", "2", "2.80"}, {"Cappuccino", "1", "3.40"},
                            {"Croissant", "2", "1.90"},    {"Muffin", "4", "2.30"},   {"Toast", "2", "1.20"}};

// The list in 22 px DejaVu Sans, with or without a rule under each row.
RenderedPage price_list(bool ruled) {
    std::vector<TextItem> items;
    const int xs[] = {60, 530, 810};
    for (std::size_t r = 0; r < TABLE_DIGITS.size(); ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            items.push_back({TABLE_DIGITS[r][c], xs[c], 60 + 52 * static_cast<int>(r), 22, "DejaVu Sans"});
        }
    }
    RenderedPage page = testsupport::render_page(1000, 60 + 52 * static_cast<int>(TABLE_DIGITS.size()), items);
    if (ruled) {
        for (std::size_t r = 0; r < TABLE_DIGITS.size(); ++r) {
            // The rectangle is a view into the page, so setTo paints the page itself, 14 px below
            // the row's baseline. It must lie inside the image; the last one ends at 336 of 372
            // px.
            page.bgr(cv::Rect(40, 74 + 52 * static_cast<int>(r), 940, 2)).setTo(cv::Scalar(0, 0, 0));
        }
    }
    return page;
}

std::vector<std::string> price_lines() {
    std::vector<std::string> lines;
    // A single space stands for whatever parts the cells, because these lines are compared by
    // words and normalised turns a tab or a run of spaces into one space.
    for (const auto& row : TABLE_DIGITS) lines.push_back(row[0] + " " + row[1] + " " + row[2]);
    return lines;
}

const std::vector<std::string> BODY = {
    "Every member of an archive begins with a header",
    "that holds its name and its size in octal digits,",
    "followed by the data in blocks of equal size.",
};

RenderedPage figure_page() {
    std::vector<TextItem> items;
    stack(items, BODY, 40, 70, 38, 22, "DejaVu Sans");
    items.push_back({"Figure 1: The header of a member", 230, 430, 20, "DejaVu Sans"});
    items.push_back({"1 Sizes are written in octal digits.", 40, 760, 18, "DejaVu Sans"});
    items.push_back({"7", 400, 860, 22, "DejaVu Sans"});
    RenderedPage page = testsupport::render_page(820, 900, items);
    cv::rectangle(page.bgr, cv::Rect(200, 180, 420, 200), cv::Scalar(200, 200, 200), cv::FILLED);
    cv::line(page.bgr, {40, 720}, {300, 720}, cv::Scalar(0, 0, 0), 1);
    return page;
}

const std::vector<std::string> CODE = {
    "for name in names:",
    "    if name:",
    "        print(name)",
    "    count = count + 1",
};

RenderedPage code_page() {
    std::vector<TextItem> items;
    // In a monospaced face a leading space is as wide as any letter, so four spaces shift a line
    // by exactly four characters.
    stack(items, CODE, 40, 60, 34, 22, "DejaVu Sans Mono");
    return testsupport::render_page(600, 200, items);
}

RenderedPage far_apart_words() {
    return testsupport::render_page(
        1000, 200, {{"open", 60, 110, 40}, {"the", 330, 110, 40}, {"door", 560, 110, 40}, {"now", 820, 110, 40}});
}

// Chinese set in vertical columns: characters top to bottom, columns right to
// left; the last column of each paragraph ends short, the next paragraph's
// first column starts one character down. (A full stop alone below a column
// is passed over by the detector, so the columns end without one.)
const std::vector<std::string> VERTICAL = {"归档中的每个成员", "都以固定大小的头", "部开始",
                                           "读取时工具先检查", "每个头部的校验和"};
// Runs parallel to VERTICAL and must be as long: columns 0 and 3 open the two paragraphs and start
// one row down.
const std::vector<bool> VERTICAL_INDENT = {true, false, false, true, false};

RenderedPage vertical_page() {
    const int px = 36, pitch = 40, column_pitch = 72;
    const int width = 80 + column_pitch * static_cast<int>(VERTICAL.size());
    std::vector<TextItem> items;
    for (std::size_t c = 0; c < VERTICAL.size(); ++c) {
        // Columns are laid from the right edge and each glyph is centred in its 72 px strip: on
        // the 440 px page column 0 gets x = 346 and column 4 gets x = 58.
        const int x = width - 40 - column_pitch * static_cast<int>(c + 1) + (column_pitch - px) / 2;
        const std::u32string chars = glyphrun::utf8_to_u32(VERTICAL[c]);
        int row = VERTICAL_INDENT[c] ? 1 : 0;
        for (const char32_t ch : chars) {
            std::string one;
            if (ch < 0x80) {
                one += static_cast<char>(ch);
            } else {
                // Rebuilds the UTF-8 bytes of a single character, since each one is an item of its
                // own. Three bytes are right for U+0800 to U+FFFF: 部, U+90E8, becomes E9 83 A8.
                one += static_cast<char>(0xE0 | (ch >> 12));
                one += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
                one += static_cast<char>(0x80 | (ch & 0x3F));
            }
            items.push_back({one, x, 50 + px + pitch * row, px, "Noto Sans CJK SC"});
            ++row;
        }
    }
    return testsupport::render_page(width, 100 + pitch * 9, items);
}

std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// No separator is put in, not even between English lines; that is enough for Compare::ink, which
// drops the white space of both sides.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

// How lines are compared: without any white space (the order and the line
// breaks are in question), by words (the spaces are), or with the leading
// spaces kept and the others removed (the indentation is).
enum class Compare { ink, words, indent };

// Works byte by byte and still leaves UTF-8 whole, because no byte of a longer character equals a
// space or a tab. From "    if name:" the ink form is "ifname:", the words form "if name:" and the
// indent form "    ifname:".
std::string normalised(const std::string& line, Compare how) {
    std::string out;
    bool leading = true;
    bool gap = false;
    for (const char c : line) {
        const bool space = c == ' ' || c == '\t';
        if (!space) leading = false;
        if (space && how == Compare::indent && leading) {
            out += ' ';
        } else if (space) {
            gap = true;
        } else {
            // The gap is written only when a further character follows and something stands before
            // it, so spaces at either end of a line vanish and a run of tabs and spaces counts
            // once.
            if (gap && how == Compare::words && !out.empty()) out += ' ';
            gap = false;
            out += c;
        }
    }
    return out;
}

struct PageCase {
    const char* name;
    // A function rather than a finished page, so the drawing happens when its test runs and not
    // while the cases are listed.
    std::function<RenderedPage()> page;
    LayoutMode mode;
    std::vector<std::string> lines;  // the text's lines, in order
    Compare compare = Compare::ink;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class LayoutPage : public testing::TestWithParam<PageCase> {};

TEST_P(LayoutPage, GivesTheLinesInReadingOrder) {
    const PageCase& c = GetParam();
    const PipelineResult r = testsupport::full_pipeline()(c.page().bgr);
    const std::string text = glyphrun::layout_text(r.lines, c.mode);
    std::vector<std::string> got;
    std::size_t start = 0;
    // The condition is <= so that the piece after the last newline counts too: an empty text gives
    // one empty line, and a newline at the end would show up as an extra empty line and fail the
    // comparison.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        got.push_back(normalised(text.substr(start, end - start), c.compare));
        start = end + 1;
    }
    std::vector<std::string> want;
    for (const std::string& l : c.lines) want.push_back(normalised(l, c.compare));
    EXPECT_EQ(got, want) << text;
}

// Some pages are read in two modes, so the difference between the expected lists is the work of
// the mode: the English columns come one after the other or alternate line by line. The code page
// in single mode is still compared with Compare::indent, because only that form would show leading
// spaces left in.
INSTANTIATE_TEST_SUITE_P(
    Pages, LayoutPage,
    testing::Values(
        PageCase{"TwoEnglishColumnsLineByLine", [] { return two_columns(EN_LEFT, EN_RIGHT, "DejaVu Sans", 22); },
                 LayoutMode::lines, cat({EN_LEFT, EN_RIGHT})},
        PageCase{"TwoEnglishColumnsInOneColumnAcrossThePage",
                 [] { return two_columns(EN_LEFT, EN_RIGHT, "DejaVu Sans", 22); }, LayoutMode::single,
                 {EN_LEFT[0], EN_RIGHT[0], EN_LEFT[1], EN_RIGHT[1], EN_LEFT[2], EN_RIGHT[2], EN_LEFT[3], EN_RIGHT[3]}},
        PageCase{"TwoChineseColumnsByParagraph",
                 [] { return two_columns(ZH_LEFT, ZH_RIGHT, "Noto Sans CJK SC", 26); }, LayoutMode::paragraphs,
                 {joined(ZH_LEFT), joined(ZH_RIGHT)}},
        PageCase{"TwoChineseColumnsLineByLine",
                 [] { return two_columns(ZH_LEFT, ZH_RIGHT, "Noto Sans CJK SC", 26); }, LayoutMode::lines,
                 cat({ZH_LEFT, ZH_RIGHT})},
        PageCase{"ThreeColumnsUnderAHeadline", three_columns_under_headline, LayoutMode::lines,
                 {"Archive formats explained", "Every member starts", "with a header block", "of fixed size.",
                  "The data follows in", "blocks padded with", "zero bytes.", "A damaged header",
                  "stops the listing", "with a warning."}},
        PageCase{"UnruledTableRowByRow", [] { return table(TABLE_WIDE, false); }, LayoutMode::lines,
                 {"Item Qty Price", "Espresso 12 2.80", "Green tea 30 2.10", "Croissant 15 1.90"}, Compare::words},
        PageCase{"RuledTableRowByRow", [] { return table(TABLE, true); }, LayoutMode::lines,
                 {"Item Qty Price", "Espresso 2 2.80", "Green tea 3 2.10", "Croissant 1 1.90"}, Compare::words},
        PageCase{"LoneDigitCellsReadWhole", [] { return price_list(false); }, LayoutMode::lines, price_lines(),
                 Compare::words},
        PageCase{"LoneDigitCellsOverRulesReadWhole", [] { return price_list(true); }, LayoutMode::lines,
                 price_lines(), Compare::words},
        PageCase{"CaptionFootnoteAndPageNumberAfterTheBody", figure_page, LayoutMode::paragraphs,
                 {joined(BODY), "Figure 1: The header of a member", "1 Sizes are written in octal digits.", "7"}},
        PageCase{"CodeKeepsItsIndentation", code_page, LayoutMode::indent, CODE, Compare::indent},
        PageCase{"CodeInOneColumnLosesItsIndentation", code_page, LayoutMode::single,
                 {"for name in names:", "if name:", "print(name)", "count = count + 1"}, Compare::indent},
        PageCase{"VerticalColumnsRightToLeft", vertical_page, LayoutMode::lines, VERTICAL},
        PageCase{"VerticalColumnsByParagraph", vertical_page, LayoutMode::paragraphs,
                 {VERTICAL[0] + VERTICAL[1] + VERTICAL[2], VERTICAL[3] + VERTICAL[4]}},
        PageCase{"WordsFarApartOnOneLine", far_apart_words, LayoutMode::lines, {"open the door now"}, Compare::words}),
    testsupport::CaseName());

TEST(LayoutPageNumber, IsPageFurniture) {
    const PipelineResult r = testsupport::full_pipeline()(figure_page().bgr);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back().text, "7");
    EXPECT_TRUE(r.lines.back().layout.furniture);
    // i + 1 < size() leaves out the last line, the page number; the caption and the footnote must
    // not be marked.
    for (std::size_t i = 0; i + 1 < r.lines.size(); ++i) EXPECT_FALSE(r.lines[i].layout.furniture) << r.lines[i].text;
}

}  // namespace
