// Where each box's text stands in the text of a layout mode: the spans the
// workbench selects when a box is clicked.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name_support.h"
#include "glyphrun/layout_text.h"

namespace {

using glyphrun::LayoutMode;
using glyphrun::OcrLine;
using glyphrun::Quad;
using glyphrun::TextSpan;

constexpr float CW = 10;  // width of one Latin character
constexpr float H = 20;   // line height

OcrLine at(float x, float y, const std::string& text) {
    float w = 0;
    for (const char32_t c : glyphrun::utf8_to_u32(text)) w += glyphrun::is_cjk(c) ? 2 * CW : CW;
    return OcrLine{Quad{cv::Point2f(x, y), {x + w, y}, {x + w, y + H}, {x, y + H}}, text, 0.95, {}};
}

// The detector's order is not the reading order: spans are by input position.
std::vector<OcrLine> reversed(std::vector<OcrLine> lines) { return {lines.rbegin(), lines.rend()}; }

const std::vector<OcrLine> TABLE = {at(50, 100, "Item"), at(400, 100, "Qty"), at(600, 100, "Price"),
                                    at(50, 130, "Tea"),  at(400, 130, "2"),   at(600, 130, "2.10"),
                                    at(50, 160, "Total"), at(600, 160, "4.20")};
const std::vector<OcrLine> TWO_COLUMNS = {at(50, 100, "a1 left top of the page text"), at(500, 100, "b1 right top of the page"),
                                          at(50, 130, "a2 left second line of it"), at(500, 130, "b2 right second line")};

struct SpanCase {
    const char* name;
    std::vector<OcrLine> lines;
    LayoutMode mode;
    std::vector<TextSpan> spans;  // per input line
};
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class Spans : public testing::TestWithParam<SpanCase> {};

TEST_P(Spans, NameWhereEachLineStands) {
    std::vector<TextSpan> spans;
    const std::string text = glyphrun::layout_text(GetParam().lines, GetParam().mode, &spans);
    EXPECT_EQ(text, glyphrun::layout_text(GetParam().lines, GetParam().mode));
    ASSERT_EQ(spans.size(), GetParam().spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i], GetParam().spans[i])
            << "line " << i << " \"" << GetParam().lines[i].text << "\" got \""
            << text.substr(spans[i].begin, spans[i].end - spans[i].begin) << "\" in\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Spans,
    testing::Values(
        // "open the door"
        SpanCase{"BoxesOfOneLine", {at(50, 100, "open"), at(300, 100, "the"), at(550, 100, "door")}, LayoutMode::lines,
                 {{0, 4}, {5, 8}, {9, 13}}},
        // "Item\tQty\tPrice\nTea\t2\t2.10\nTotal\t\t4.20", given bottom row first
        SpanCase{"TableCellsGivenInReverse", reversed(TABLE), LayoutMode::lines,
                 {{33, 37}, {26, 31}, {21, 25}, {19, 20}, {15, 18}, {9, 14}, {5, 8}, {0, 4}}},
        // The left column is read first, though its lines alternate with the right one's.
        SpanCase{"ColumnsReadOneAfterTheOther", TWO_COLUMNS, LayoutMode::lines,
                 {{0, 28}, {55, 79}, {29, 54}, {80, 100}}},
        // "The first line ends with information is kept": the hyphen is nobody's.
        SpanCase{"HyphenDroppedByTheJoin",
                 {at(50, 100, "The first line ends with infor-"), at(50, 130, "mation is kept")},
                 LayoutMode::paragraphs, {{0, 30}, {30, 44}}},
        // Sixteen CJK characters of three bytes each, joined without a space.
        SpanCase{"CjkParagraphInBytes",
                 {at(50, 100, "桌面程序在本机完成全部识别工作，"), at(50, 130, "不会把图片发送到任何地方。")},
                 LayoutMode::paragraphs, {{0, 48}, {48, 87}}},
        // "Surname:\nWhitaker\nCity:\nLeeds"
        SpanCase{"SingleColumnBoxByBox",
                 {at(50, 100, "Surname:"), at(400, 100, "Whitaker"), at(50, 130, "City:"), at(400, 130, "Leeds")},
                 LayoutMode::single, {{0, 8}, {9, 17}, {18, 23}, {24, 29}}},
        // "x = 1" and ten spaces before "# one"; the indented line after the newline.
        SpanCase{"IndentAfterTheSpaces", {at(50, 100, "x = 1"), at(200, 100, "# one"), at(90, 130, "y")},
                 LayoutMode::indent, {{0, 5}, {15, 20}, {25, 26}}}),
    testsupport::CaseName());

TEST(Spans, NoLinesNoSpans) {
    std::vector<TextSpan> spans{{1, 2}};
    EXPECT_EQ(glyphrun::layout_text({}, LayoutMode::lines, &spans), "");
    EXPECT_TRUE(spans.empty());
}

}  // namespace
