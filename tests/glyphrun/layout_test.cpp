// Page layout on synthetic boxes: block cuts, columns, tables, paragraphs,
// furniture, and the text of each layout mode.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name_support.h"
#include "glyphrun/layout.h"
#include "glyphrun/layout_text.h"

namespace {

using glyphrun::LayoutMode;
using glyphrun::OcrLine;
using glyphrun::Quad;

// Checks the layout analysis and the text made from it on boxes placed by hand, with no image and
// no model. The helpers turn a text and a position into an OcrLine whose size follows from the
// text, so a change of wording also moves an edge, and with it gaps, gutters and short line ends.
// Suites with parameters compare reading order, mode text, paragraph numbers and ASCII forms; the
// single tests read rows, cells, furniture, Markdown and mode names. TABLE and SHORT_LINE are each
// used by several tests, so an edit to one reaches all of them.
constexpr float CW = 10;  // width of one Latin character
constexpr float H = 20;   // line height

// A box at (x, y) as wide as its text at CW per character (CJK characters
// count twice) and `h` high.
OcrLine at(float x, float y, const std::string& text, float h = H) {
    // Counts code points, not bytes: "桌面" is six bytes long but gives a box of 2 * 20 = 40 px.
    const std::u32string u = glyphrun::utf8_to_u32(text);
    float w = 0;
    for (const char32_t c : u) w += glyphrun::is_cjk(c) ? 2 * CW : CW;
    return OcrLine{Quad{cv::Point2f(x, y), {x + w, y}, {x + w, y + h}, {x, y + h}}, text, 0.95, {}};
}

// A column of CJK text set top to bottom from (x, y): one character
// (2 CW square) per row.
OcrLine down(float x, float y, const std::string& text) {
    const float w = 2 * CW;
    // Every character takes a full square, Latin ones as well: six characters from y = 50 reach
    // down to 170.
    const float h = w * static_cast<float>(glyphrun::utf8_to_u32(text).size());
    return OcrLine{Quad{cv::Point2f(x, y), {x + w, y}, {x + w, y + h}, {x, y + h}}, text, 0.95, {}};
}

// A text of exactly n characters that starts with `tag`.
std::string filled(const std::string& tag, std::size_t n) {
    // After the tag, each position divisible by five gets a space and the others a w, so a line
    // has words to break at: filled("p1", 15) is "p1www wwww wwww".
    std::string s = tag;
    while (s.size() < n) s += s.size() % 5 == 0 ? ' ' : 'w';
    s.resize(n);
    return s;
}

// A column of `rows` full lines of n characters from (x, y), 30 px apart.
std::vector<OcrLine> column(float x, float y, const std::string& tag, int rows, std::size_t n) {
    std::vector<OcrLine> out;
    // Tags count from 1. All lines share both edges: forty characters from x = 50 end at 450,
    // which leaves a gutter of 50 px to a column at 500.
    for (int r = 0; r < rows; ++r) out.push_back(at(x, y + 30.0f * r, filled(tag + std::to_string(r + 1), n)));
    return out;
}

std::vector<OcrLine> join(std::initializer_list<std::vector<OcrLine>> parts) {
    std::vector<OcrLine> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The tags ("a1", "b2", ...) of a text, one per output line.
std::string tags_of(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        // A tag ends at the first space, tab or filler w, so tags must not hold a lower-case w.
        // The row "f1 Surname:", tab, "Whitaker" gives just f1, while a cell on a line of its own
        // would add a tag and fail the test.
        out += (out.empty() ? "" : " / ") + line.substr(0, line.find_first_of(" w\t"));
        start = end + 1;
    }
    return out;
}

// ---- reading order of block cuts: the first word of each output line ----

struct OrderCase {
    const char* name;
    std::vector<OcrLine> lines;
    std::string lines_mode;  // tags of the lines in the line-keeping mode
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class LayoutOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(LayoutOrder, ReadsBlocksAsAPersonDoes) {
    // The detector's order is not the reading order: give the boxes reversed.
    std::vector<OcrLine> lines(GetParam().lines.rbegin(), GetParam().lines.rend());
    EXPECT_EQ(tags_of(glyphrun::layout_text(lines, LayoutMode::lines)), GetParam().lines_mode);
}

// The positions follow from 10 px per character. The line s1 of 85 characters runs from 50 to 900
// and so covers both columns, 50 to 450 and 500 to 900; the columns above it are read before it,
// those below after it. Column b set 12 px lower overlaps the lines of a in height without being
// in step with them, and still must not be mixed with them.
INSTANTIATE_TEST_SUITE_P(
    Pages, LayoutOrder,
    testing::Values(
        OrderCase{"SingleColumn", column(50, 100, "a", 4, 40), "a1 / a2 / a3 / a4"},
        OrderCase{"TwoColumnsWithAlignedLines", join({column(50, 100, "a", 4, 40), column(500, 100, "b", 4, 40)}),
                  "a1 / a2 / a3 / a4 / b1 / b2 / b3 / b4"},
        OrderCase{"RightColumnShorter", join({column(50, 100, "a", 5, 40), column(500, 100, "b", 2, 40)}),
                  "a1 / a2 / a3 / a4 / a5 / b1 / b2"},
        OrderCase{"ColumnsWithLinesAtOtherHeights",
                  join({column(50, 100, "a", 4, 40), column(500, 112, "b", 4, 40)}),
                  "a1 / a2 / a3 / a4 / b1 / b2 / b3 / b4"},
        OrderCase{"HeadlineOverThreeColumns",
                  join({{at(50, 30, "h1 The headline of the page", 40)}, column(50, 100, "a", 3, 25),
                        column(330, 100, "b", 3, 25), column(610, 100, "c", 3, 25)}),
                  "h1 / a1 / a2 / a3 / b1 / b2 / b3 / c1 / c2 / c3"},
        OrderCase{"BlockAcrossTheColumnsBetweenTwoColumnGroups",
                  join({column(50, 100, "a", 3, 40), column(500, 100, "b", 3, 40), {at(50, 210, filled("s1", 85))},
                        column(50, 260, "c", 2, 40), column(500, 260, "d", 2, 40)}),
                  "a1 / a2 / a3 / b1 / b2 / b3 / s1 / c1 / c2 / d1 / d2"},
        OrderCase{"FormRowsStayRows",
                  {at(50, 100, "f1 Surname:"), at(400, 100, "Whitaker"), at(50, 130, "f2 Given name:"),
                   at(400, 130, "Ann"), at(50, 160, "f3 City:"), at(400, 160, "Leeds")},
                  "f1 / f2 / f3"},
        OrderCase{"WordsFarApartOnOneLine", {at(50, 100, "o1 open"), at(300, 100, "the"), at(550, 100, "door")},
                  "o1"}),
    testsupport::CaseName());

// ---- text of a mode ----

struct TextCase {
    const char* name;
    std::vector<OcrLine> lines;
    LayoutMode mode;
    std::string text;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ModeText : public testing::TestWithParam<TextCase> {};

// Compares every byte, tabs and newlines included, and gives the boxes in the order of the case,
// not reversed.
TEST_P(ModeText, GivesTheText) { EXPECT_EQ(glyphrun::layout_text(GetParam().lines, GetParam().mode), GetParam().text); }

const std::vector<OcrLine> FORM = {at(50, 100, "Surname:"), at(400, 100, "Whitaker"), at(50, 130, "City:"),
                                   at(400, 130, "Leeds")};
// The last row has no box under Qty. Only the rows above show that a column is there, and the
// lines mode must then put two tabs before 4.20.
const std::vector<OcrLine> TABLE = {at(50, 100, "Item"),   at(400, 100, "Qty"),  at(600, 100, "Price"),
                                    at(50, 130, "Tea"),    at(400, 130, "2"),    at(600, 130, "2.10"),
                                    at(50, 160, "Total"),  at(600, 160, "4.20")};
// One row alone, with gaps of 210 and 220 px: nothing lines up above or below, so spaces are
// expected and not tabs.
const std::vector<OcrLine> SPLIT_LINE = {at(50, 100, "open"), at(300, 100, "the"), at(550, 100, "door")};
const std::vector<OcrLine> CJK_PARAGRAPH = {at(50, 100, "桌面程序在本机完成全部识别工作，"), at(50, 130, "不会把图片发送到任何地方。")};
// Two lines, the first ending short of a right edge that the third line sets.
const std::vector<OcrLine> SHORT_LINE = {at(50, 100, filled("p1", 40)), at(50, 130, filled("p2", 15)),
                                         at(50, 160, filled("q1", 40))};
// Starts at 90 and 130 lie 40 and 80 px right of 50, which at 10 px per character are the four and
// eight spaces expected.
const std::vector<OcrLine> CODE = {at(50, 100, "def area(r):"), at(90, 130, "if r < 0:"), at(130, 160, "raise ValueError"),
                                   at(90, 190, "return 3.14 * r * r")};

// Several cases lie between two readings. The close table rows are 15 px apart at 20 px height, so
// their boxes overlap by 5 px. The two pieces of the cut vertical column share x = 140 but leave
// 40 px open, from 90 to 130. The label 附录 is 40 px high and reaches into both rows beside it, yet
// joins the first. In the last case one box ends at 100 and the next starts at 200, so 100 px
// become ten spaces.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeText,
    testing::Values(
        TextCase{"FormRowIsOneLineWithCellsApartByATab", FORM, LayoutMode::lines, "Surname:\tWhitaker\nCity:\tLeeds"},
        TextCase{"FormInSingleColumnGivesEveryBox", FORM, LayoutMode::single, "Surname:\nWhitaker\nCity:\nLeeds"},
        TextCase{"TableRowKeepsAnEmptyCellsPlace", TABLE, LayoutMode::lines,
                 "Item\tQty\tPrice\nTea\t2\t2.10\nTotal\t\t4.20"},
        TextCase{"TableRowsAreNotJoinedIntoParagraphs", TABLE, LayoutMode::paragraphs,
                 "Item\tQty\tPrice\nTea\t2\t2.10\nTotal\t\t4.20"},
        // Rows set so close that their boxes touch are still read one by one.
        TextCase{"CloseTableRowsStayRows",
                 {at(50, 100, "style"), at(300, 100, "String"), at(500, 100, "Font style"), at(50, 115, "stylelang"),
                  at(300, 115, "String"), at(500, 115, "Languages"), at(50, 130, "slant"), at(300, 130, "Int"),
                  at(500, 130, "Italic or roman")},
                 LayoutMode::lines, "style\tString\tFont style\nstylelang\tString\tLanguages\nslant\tInt\tItalic or roman"},
        // Two rows whose cells are as wide as each other are a table, not
        // two columns of two lines.
        TextCase{"TwoRowsOfEvenCellsAreATable",
                 {at(50, 100, "embeddedbitmap Bool"), at(300, 100, "Use the embedded bitmap instead of the outline"),
                  at(50, 130, "decorative Bool"), at(300, 130, "Whether the style is a decorative variant")},
                 LayoutMode::lines,
                 "embeddedbitmap Bool\tUse the embedded bitmap instead of the outline\n"
                 "decorative Bool\tWhether the style is a decorative variant"},
        TextCase{"SplitLineJoinedByASpace", SPLIT_LINE, LayoutMode::lines, "open the door"},
        TextCase{"CjkLinesOfAParagraphJoinedWithoutSpace", CJK_PARAGRAPH, LayoutMode::paragraphs,
                 "桌面程序在本机完成全部识别工作，不会把图片发送到任何地方。"},
        TextCase{"CjkLinesKeptApartInTheLineMode", CJK_PARAGRAPH, LayoutMode::lines,
                 "桌面程序在本机完成全部识别工作，\n不会把图片发送到任何地方。"},
        TextCase{"HyphenatedWordJoinedWhole", {at(50, 100, "The first line ends with infor-"), at(50, 130, "mation is kept")},
                 LayoutMode::paragraphs, "The first line ends with information is kept"},
        TextCase{"HyphenBeforeACapitalKept", {at(50, 100, "The plan is simply well-"), at(50, 130, "Known thing")},
                 LayoutMode::paragraphs, "The plan is simply well- Known thing"},
        TextCase{"ShortLineEndsTheParagraph", SHORT_LINE, LayoutMode::paragraphs,
                 filled("p1", 40) + " " + filled("p2", 15) + "\n" + filled("q1", 40)},
        TextCase{"IndentFromThePositions", CODE, LayoutMode::indent,
                 "def area(r):\n    if r < 0:\n        raise ValueError\n    return 3.14 * r * r"},
        TextCase{"VerticalColumnsRightToLeft",
                 {down(100, 50, "甲乙丙丁戊己"), down(140, 50, "子丑寅卯辰巳"), down(180, 50, "天地玄黄宇宙")},
                 LayoutMode::lines, "天地玄黄宇宙\n子丑寅卯辰巳\n甲乙丙丁戊己"},
        TextCase{"VerticalColumnCutInTwoIsOneLine",
                 {down(100, 50, "甲乙丙丁戊己"), down(140, 130, "寅卯辰巳"), down(140, 50, "子丑")},
                 LayoutMode::lines, "子丑寅卯辰巳\n甲乙丙丁戊己"},
        TextCase{"VerticalParagraphStartsOneCharacterDown",
                 {down(180, 70, "天地玄黄宇"), down(140, 50, "宙洪荒"), down(100, 70, "日月盈昃辰"),
                  down(60, 50, "宿列张")},
                 LayoutMode::paragraphs, "天地玄黄宇宙洪荒\n日月盈昃辰宿列张"},
        TextCase{"TallLabelBesideLinesLeavesThePageHorizontal",
                 {down(20, 100, "附录"), at(60, 100, "第一行文字在这里"), at(60, 130, "第二行文字在这里")},
                 LayoutMode::lines, "附录第一行文字在这里\n第二行文字在这里"},
        TextCase{"IndentKeepsTheGapInALine", {at(50, 100, "x = 1"), at(200, 100, "# one")}, LayoutMode::indent,
                 "x = 1" + std::string(10, ' ') + "# one"}),
    testsupport::CaseName());

// ---- paragraph breaks inside one column ----

struct ParagraphCase {
    const char* name;
    std::vector<OcrLine> lines;
    std::vector<int> paragraph_of;  // per line, counted from 0 within the case
};
void PrintTo(const ParagraphCase& c, std::ostream* os) { *os << c.name; }

class ParagraphBreaks : public testing::TestWithParam<ParagraphCase> {};

TEST_P(ParagraphBreaks, StartsParagraphsWhereThePageDoes) {
    std::vector<Quad> boxes;
    std::vector<std::string> texts;
    for (const OcrLine& l : GetParam().lines) {
        boxes.push_back(l.box);
        texts.push_back(l.text);
    }
    const std::vector<glyphrun::LineLayout> layout = glyphrun::analyse_layout(boxes, texts);
    ASSERT_EQ(layout.size(), GetParam().paragraph_of.size());
    // Numbers are taken relative to the first line, so a case states where paragraphs change and
    // not which number the analysis starts from.
    const int first = layout.front().paragraph;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(layout[i].paragraph - first, GetParam().paragraph_of[i]) << "line " << i << ": " << texts[i];
    }
}

// Takes the list by value, so the caller's lines stay as they are; all corners shift alike and
// each box keeps its size.
std::vector<OcrLine> moved(std::vector<OcrLine> lines, std::size_t from, float dx, float dy) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        for (auto& p : lines[i].box) p += cv::Point2f(dx, dy);
    }
    return lines;
}

// Moving the lines from index 2 down by 14 px widens one gap from 10 to 24 px. The indented a3 has
// 36 characters so that it still ends at 90 + 360 = 450 and only its start differs. In SHORT_LINE
// the second line ends at 200 and leaves 250 px, room for the next word, so a break is due. In the
// ragged case a2 leaves 30 px, too few for the long word that follows, so the lines belong
// together.
INSTANTIATE_TEST_SUITE_P(
    Cues, ParagraphBreaks,
    testing::Values(
        ParagraphCase{"EvenLinesAreOneParagraph", column(50, 100, "a", 4, 40), {0, 0, 0, 0}},
        ParagraphCase{"WiderGapBreaks", moved(column(50, 100, "a", 4, 40), 2, 0, 14), {0, 0, 1, 1}},
        ParagraphCase{"FirstLineIndentBreaks",
                      {at(50, 100, filled("a1", 40)), at(50, 130, filled("a2", 40)), at(90, 160, filled("a3", 36)),
                       at(50, 190, filled("a4", 40))},
                      {0, 0, 1, 1}},
        ParagraphCase{"LineEndingShortBreaks", SHORT_LINE, {0, 0, 1}},
        ParagraphCase{"RaggedEndWhereTheNextWordWouldNotFitJoins",
                      {at(50, 100, filled("a1", 40)), at(50, 130, filled("a2", 37)), at(50, 160, "a3wwwwwwww and on")},
                      {0, 0, 0}},
        ParagraphCase{"HeadingAboveTextBreaks",
                      {at(50, 60, "Heading", 32), at(50, 110, filled("a1", 40)), at(50, 140, filled("a2", 40))},
                      {0, 1, 1}}),
    testsupport::CaseName());

// ---- table rows and cells, furniture ----

TEST(Layout, TableGivesRowsAndCells) {
    std::vector<Quad> boxes;
    std::vector<std::string> texts;
    for (const OcrLine& l : TABLE) {
        boxes.push_back(l.box);
        texts.push_back(l.text);
    }
    const auto layout = glyphrun::analyse_layout(boxes, texts);
    // Pairs of row and cell for the boxes in the order of TABLE. The last is {2, 2} and not {2,
    // 1}: a cell counts the columns of the table, the empty one included.
    const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 2}};
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(std::make_pair(layout[i].row, layout[i].cell), want[i]) << texts[i];
        EXPECT_EQ(layout[i].block, layout.front().block) << texts[i];
        EXPECT_EQ(layout[i].order, static_cast<int>(i)) << texts[i];
    }
}

TEST(Layout, PageNumberBelowTheTextIsFurniture) {
    std::vector<OcrLine> lines = column(50, 100, "a", 4, 40);
    lines.push_back(at(250, 700, "7"));
    std::vector<Quad> boxes;
    std::vector<std::string> texts;
    for (const OcrLine& l : lines) {
        boxes.push_back(l.box);
        texts.push_back(l.text);
    }
    const auto layout = glyphrun::analyse_layout(boxes, texts);
    for (std::size_t i = 0; i + 1 < layout.size(); ++i) EXPECT_FALSE(layout[i].furniture) << texts[i];
    EXPECT_TRUE(layout.back().furniture);
    // Order counts from 0, so 4 places the number after the four text lines.
    EXPECT_EQ(layout.back().order, 4);
    EXPECT_NE(layout.back().block, layout.front().block);
}

TEST(Layout, MarkdownPutsParagraphsApartAndTablesAsTables) {
    std::vector<OcrLine> page = SHORT_LINE;
    for (OcrLine l : TABLE) {
        // l is a copy, so TABLE keeps its place for the other tests. The shift puts the first row
        // at 300, 120 px below the text that ends at 180.
        for (auto& p : l.box) p.y += 200;
        page.push_back(l);
    }
    // Paragraphs are parted by an empty line, the first table row becomes the header, and the
    // missing Qty cell stays as an empty cell between its bars.
    EXPECT_EQ(glyphrun::layout_markdown(page, LayoutMode::paragraphs),
              filled("p1", 40) + " " + filled("p2", 15) + "\n\n" + filled("q1", 40) +
                  "\n\n| Item | Qty | Price |\n| --- | --- | --- |\n| Tea | 2 | 2.10 |\n| Total |  | 4.20 |");
}

struct FormCase {
    const char* name;
    std::string read;
    std::string given;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class AsciiForms : public testing::TestWithParam<FormCase> {};

TEST_P(AsciiForms, GivesTheFormAUserExpects) { EXPECT_EQ(glyphrun::ascii_forms(GetParam().read), GetParam().given); }

// Full-width signs are to become ASCII only in a text without Chinese characters or kana: （１）
// turns into (1), but the same kind of signs in 第１章（总则） stay. An é is no full-width form and is
// kept beside a converted Ｃ.
INSTANTIATE_TEST_SUITE_P(
    Texts, AsciiForms,
    testing::Values(FormCase{"LoneFullWidthDigit", "７", "7"}, FormCase{"FullWidthLettersAmongLatin", "Ｐａｇｅ 12", "Page 12"},
                    FormCase{"FullWidthSignsWithoutChinese", "（１）", "(1)"},
                    FormCase{"ChineseKeepsItsPunctuation", "第１章（总则）", "第１章（总则）"},
                    FormCase{"KanaKeepsItsForms", "カタカナ１", "カタカナ１"},
                    FormCase{"AsciiUnchanged", "plain 7", "plain 7"}, FormCase{"OtherLettersKept", "Ｃafé", "Café"}),
    testsupport::CaseName());

TEST(Layout, ModesByKeyAndLabel) {
    EXPECT_EQ(glyphrun::layout_mode_named("paragraphs"), LayoutMode::paragraphs);
    EXPECT_EQ(glyphrun::layout_mode_named("自动分栏（保留换行）"), LayoutMode::lines);
    EXPECT_EQ(glyphrun::layout_mode_named("单栏"), LayoutMode::single);
    EXPECT_EQ(glyphrun::layout_mode_named("indent"), LayoutMode::indent);
    EXPECT_EQ(glyphrun::layout_mode_named("columns"), std::nullopt);
    // Walks the list of modes, so a mode added to it is checked too; std::string makes this a
    // comparison of content, not of pointers.
    for (const auto& m : glyphrun::layout_modes()) EXPECT_EQ(glyphrun::layout_mode_key(m.mode), std::string(m.key));
}

}  // namespace
