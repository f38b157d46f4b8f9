// Result records: statistics, plain and paragraph text, JSON form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ocr_output.h"

namespace {

using engine::OcrOutput;
using engine::TextLine;

// Corners run clockwise from the top left: (x0,y0), (x1,y0), (x1,y1), (x0,y1). The JSON test below
// spells out the box in this order, so a change here breaks its expected text.
glyphrun::Quad rect(float x0, float y0, float x1, float y1) {
    return {cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
}

// Leaves the line's page unset, which the JSON tests rely on: such a line is written with "page":
// null.
TextLine line(std::string text, glyphrun::Quad box, double score = 0.9) {
    TextLine l;
    l.box = box;
    l.text = std::move(text);
    l.score = score;
    return l;
}

// ---- separator rule between lines of one paragraph ----

struct SeparatorCase {
    // Becomes the test's name through the lambda at the end of the suite. GoogleTest accepts
    // letters, digits and underscores there, and the names within a suite must differ.
    const char* name;
    const char* prev;
    const char* next;
    const char* joined;
};

class SeparatorTest : public testing::TestWithParam<SeparatorCase> {};

// The boxes are the same in each case, so the characters on either side of the seam alone decide
// between a space and nothing.
TEST_P(SeparatorTest, JoinsTwoLinesOfOneParagraph) {
    const auto& c = GetParam();
    // Two lines side by side on one row: a negative gap, never a paragraph break.
    const std::vector<TextLine> lines{line(c.prev, rect(0, 0, 50, 20)), line(c.next, rect(60, 0, 110, 20))};
    EXPECT_EQ(engine::_join_paragraphs(lines), c.joined);
}

// The space is dropped when both neighbours count as CJK; one is not enough, so "OK" and "好" give
// "OK 好", and a full-width stop before "next" keeps its space. U+20000 takes four bytes in UTF-8,
// so that case fails if the rule looks at bytes instead of whole code points.
INSTANTIATE_TEST_SUITE_P(
    Results, SeparatorTest,
    testing::Values(SeparatorCase{"BothCjk", "你好", "世界", "你好世界"},
                    SeparatorCase{"BothLatin", "hello", "world", "hello world"},
                    SeparatorCase{"CjkThenLatin", "你好", "world", "你好 world"},
                    SeparatorCase{"IdeographicFullStop", "结束。", "下一行", "结束。下一行"},
                    SeparatorCase{"FullWidthCommaJoinsDirectly", "你好，", "世界", "你好，世界"},
                    SeparatorCase{"FullWidthParenthesisJoinsDirectly", "见附录（", "三）", "见附录（三）"},
                    SeparatorCase{"LatinThenCjk", "OK", "好", "OK 好"},
                    SeparatorCase{"ExtensionBOutsideBmpIsOneCjkCharacter", "𠀀", "好", "𠀀好"},
                    SeparatorCase{"HangulKeepsTheSpace", "안녕", "하세요", "안녕 하세요"},
                    SeparatorCase{"LatinAfterFullWidthStop", "结束．", "next", "结束． next"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- paragraph breaks from the vertical gap ----

struct ParagraphCase {
    const char* name;
    std::vector<float> heights;  // one per line
    // Must hold at least one entry fewer than heights, since the loop reads gaps[i - 1] for each
    // line after the first.
    std::vector<float> gaps;     // between consecutive lines
    const char* joined;          // lines are named a, b, c, ...
};

class ParagraphTest : public testing::TestWithParam<ParagraphCase> {};

// The cases put the limit at 1.6 times the median height, not at the median itself: a median of 20
// gives 32. A gap equal to the limit still joins.
TEST_P(ParagraphTest, BreaksWhereTheGapExceedsTheMedianHeight) {
    const auto& c = GetParam();
    std::vector<TextLine> lines;
    float top = 10;
    // Stacks the lines downwards. Heights 18, 20, 25 with gaps 2 and 32 give the spans 10 to 28,
    // 30 to 50 and 82 to 107. Whole numbers, halves and quarters of this size are exact in a
    // float, so the gap measured from the boxes is the one in the table.
    for (std::size_t i = 0; i < c.heights.size(); ++i) {
        if (i > 0) top += c.gaps[i - 1];
        lines.push_back(line(std::string(1, static_cast<char>('a' + i)), rect(5, top, 200, top + c.heights[i])));
        top += c.heights[i];
    }
    EXPECT_EQ(engine::_join_paragraphs(lines), c.joined);
    OcrOutput out;
    out.lines = lines;
    // The paragraph form of text() has to agree with the joining function called directly.
    EXPECT_EQ(out.text(true), c.joined);
}

// Were zero heights counted, {0, 0, 12} would have a median of 0 and the gap of 1 would already
// break. With no height above zero there is nothing to measure by, so even a gap of 1000 joins. In
// the last case the limit is 32: 40 breaks, 5 joins, 40 breaks.
INSTANTIATE_TEST_SUITE_P(
    Results, ParagraphTest,
    testing::Values(
        // median 20, threshold exactly 32.0
        ParagraphCase{"GapEqualToThresholdJoins", {18, 20, 25}, {2, 32.0f}, "a b c"},
        ParagraphCase{"GapAboveThresholdBreaks", {18, 20, 25}, {2, 32.5f}, "a b\nc"},
        // median of an even count: (20 + 22) / 2 = 21, threshold 33.6
        ParagraphCase{"EvenCountMedianJoins", {20, 22}, {33.5f}, "a b"},
        ParagraphCase{"EvenCountMedianBreaks", {20, 22}, {33.75f}, "a\nb"},
        // zero heights are left out: median 12, threshold 19.2
        ParagraphCase{"ZeroHeightsLeftOutJoins", {0, 0, 12}, {1, 19.0f}, "a b c"},
        ParagraphCase{"ZeroHeightsLeftOutBreaks", {0, 0, 12}, {1, 19.5f}, "a b\nc"},
        ParagraphCase{"AllZeroHeightsNeverBreak", {0, 0, 0}, {500, 1000}, "a b c"},
        ParagraphCase{"OneLine", {20}, {}, "a"},
        ParagraphCase{"SeveralParagraphs", {20, 20, 20, 20}, {40, 5, 40}, "a\nb c\nd"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- statistics and plain text ----

TEST(Results, EmptyOutput) {
    OcrOutput out;
    out.width = 640;
    out.height = 480;
    EXPECT_EQ(out.text(false), "");
    EXPECT_EQ(out.text(true), "");
    // With no lines there is nothing to divide by; the average is defined as 0.0.
    EXPECT_EQ(out.avg_score(), 0.0);
    EXPECT_EQ(out.total_ms(), 0);
    // An output without lines still writes an empty array, not null, so a reader can loop over it
    // unconditionally.
    EXPECT_EQ(out.to_json_dict()["lines"], nlohmann::ordered_json::array());
    EXPECT_EQ(out.to_json_text(),
              "{\n"
              "  \"pack\": \"\",\n"
              "  \"page\": null,\n"
              "  \"size\": {\n"
              "    \"width\": 640,\n"
              "    \"height\": 480\n"
              "  },\n"
              "  \"elapsed_ms\": 0,\n"
              "  \"lines\": []\n"
              "}");
}

TEST(Results, TotalMsTruncatesTheSumOfTheStageTimes) {
    OcrOutput out;
    out.elapse = {0.1234, 0.0, 0.5678};
    // The times are seconds: 0.1234 + 0.5678 = 0.6912, so 691.2 ms becomes 691. Truncating the
    // stages one by one would give 123 + 567 = 690.
    EXPECT_EQ(out.total_ms(), 691);
    out.elapse = {0.0019, 0.0, 0.0};
    // 1.9 ms becomes 1; rounding would give 2.
    EXPECT_EQ(out.total_ms(), 1);
}

TEST(Results, PlainTextAndAverageScore) {
    OcrOutput out;
    out.lines = {line("第一行", rect(0, 0, 10, 10), 0.5), line("second", rect(0, 100, 10, 110), 1.0),
                 line("三", rect(0, 200, 10, 210), 0.75)};
    EXPECT_EQ(out.text(), "第一行\nsecond\n三");
    // (0.5 + 1.0 + 0.75) / 3 = 0.75, a plain mean that takes no account of text length.
    EXPECT_DOUBLE_EQ(out.avg_score(), 0.75);
}

struct CjkCase {
    const char* name;
    // A full code point, not a UTF-16 unit, because several cases lie above 0xFFFF.
    char32_t code_point;
    bool cjk;
};

class IsCjkTest : public testing::TestWithParam<CjkCase> {};

TEST_P(IsCjkTest, TellsTheRangesThatRunWithoutSpaces) {
    EXPECT_EQ(engine::_is_cjk(GetParam().code_point), GetParam().cjk);
}

// Most cases sit on the edge of a range, often with the first code point outside it: 0x9FFF is in
// and 0xA000 out, 0x3000 in and 0x2FFF out, 0xFFEF in and 0xFFF0 out, 0x323AF in and 0x323B0 out.
// The Hiragana and Hangul cases are outside, so the joining rule puts a space between such lines.
INSTANTIATE_TEST_SUITE_P(
    Results, IsCjkTest,
    testing::Values(CjkCase{"UnifiedFirst", 0x4E00, true}, CjkCase{"UnifiedLast", 0x9FFF, true},
                    CjkCase{"IdeographicSpace", 0x3000, true}, CjkCase{"PunctuationLast", 0x303F, true},
                    CjkCase{"ExtensionAFirst", 0x3400, true}, CjkCase{"ExtensionALast", 0x4DBF, true},
                    CjkCase{"CompatibilityIdeograph", 0xF900, true}, CjkCase{"VerticalComma", 0xFE10, false},
                    CjkCase{"CompatibilityFormsLast", 0xFE4F, true}, CjkCase{"FullWidthComma", 0xFF0C, true},
                    CjkCase{"FullWidthColon", 0xFF1A, true}, CjkCase{"FullWidthParenthesis", 0xFF08, true},
                    CjkCase{"FullWidthFormsLast", 0xFFEF, true}, CjkCase{"Specials", 0xFFF0, false},
                    CjkCase{"ExtensionB", 0x20000, true}, CjkCase{"ExtensionF", 0x2EBE0, true},
                    CjkCase{"CompatibilitySupplement", 0x2F800, true}, CjkCase{"ExtensionG", 0x30000, true},
                    CjkCase{"ExtensionHLast", 0x323AF, true}, CjkCase{"PastExtensionH", 0x323B0, false},
                    CjkCase{"YiSyllables", 0xA000, false}, CjkCase{"KangxiRadicalsBelow", 0x2FFF, false},
                    CjkCase{"Hiragana", 0x3040, false}, CjkCase{"Hangul", 0xAC00, false},
                    CjkCase{"LatinA", 0x41, false}, CjkCase{"LatinSmallEAcute", 0xE9, false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- JSON form ----

struct ScoreCase {
    const char* name;
    double score;
    const char* written;
};

class ScoreTest : public testing::TestWithParam<ScoreCase> {};

// Rounds the binary value the double holds, not its decimal spelling; a tie goes to the even
// digit.
TEST_P(ScoreTest, RoundsTheExactValueToFourDecimals) {
    const auto& c = GetParam();
    EXPECT_EQ(engine::to_json_text(engine::round_score(c.score)), c.written);
}

// 0.03125 is 1/32 and exact in binary, a true tie, so it goes to 0.0312. The double nearest
// 0.12345 lies slightly above the tie and goes up to 0.1235, where rounding the printed digits to
// even would give 0.1234.
INSTANTIATE_TEST_SUITE_P(Results, ScoreTest,
                         testing::Values(ScoreCase{"ExactTieToEven", 0.03125, "0.0312"},
                                         ScoreCase{"RoundsUpToOne", 0.99995, "1.0"},
                                         ScoreCase{"JustAboveTie", 0.12345, "0.1235"},
                                         ScoreCase{"Ordinary", 0.987654321, "0.9877"},
                                         ScoreCase{"Zero", 0.0, "0.0"},
                                         ScoreCase{"Smallest", 0.00005000001, "0.0001"}),
                         [](const auto& p) { return std::string(p.param.name); });

struct NumberCase {
    const char* name;
    // Held as a JSON value so that one table can mix doubles, integers and strings; the type
    // picked here decides between "12.0" and "691".
    nlohmann::ordered_json value;
    const char* written;
};

class NumberFormTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberFormTest, WritesShortestRoundTripForm) {
    EXPECT_EQ(engine::to_json_text(GetParam().value), GetParam().written);
}

// A float widened to double shows the digits of the float's own error, so 56.7f is not written as
// 56.7. Tiny and huge doubles are spelled out without an exponent. In the last input the backslash
// of \t ends the hex escape; without it, \x1f would swallow the following b as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Results, NumberFormTest,
    testing::Values(NumberCase{"WholeDouble", 12.0, "12.0"}, NumberCase{"Integer", 691, "691"},
                    NumberCase{"NegativeInteger", -3, "-3"},
                    NumberCase{"FloatWidened", static_cast<double>(123.456f), "123.45600128173828"},
                    NumberCase{"FloatWidenedSmall", static_cast<double>(56.7f), "56.70000076293945"},
                    NumberCase{"ShortDecimal", 0.1, "0.1"}, NumberCase{"Tiny", 1e-7, "0.0000001"},
                    NumberCase{"Huge", 1e17, "100000000000000000.0"},
                    NumberCase{"NonAsciiKept", "中文 ok", "\"中文 ok\""},
                    NumberCase{"ControlEscapedLowerCase", "a\x1f\tb\"\\", "\"a\\u001f\\tb\\\"\\\\\""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Results, JsonFormOfAPdfPage) {
    OcrOutput out;
    out.lines = {line("价格：12.5元", rect(123.456f, 56.7f, 300.0f, 80.0f), 0.98765)};
    out.width = 1224;
    out.height = 1584;
    out.elapse = {0.5, 0.25, 0.125};
    out.pack_id = "v4-ch";
    // Sets the page of the whole output. The line keeps its own unset page, so the expected text
    // has 2 at the top and null inside the line.
    out.page = 2;
    // Compares the complete text, so indentation, key order and number forms are all pinned. The
    // times add up to 0.875 s, hence 875, and the score 0.98765 is rounded to 0.9877.
    EXPECT_EQ(out.to_json_text(),
              "{\n"
              "  \"pack\": \"v4-ch\",\n"
              "  \"page\": 2,\n"
              "  \"size\": {\n"
              "    \"width\": 1224,\n"
              "    \"height\": 1584\n"
              "  },\n"
              "  \"elapsed_ms\": 875,\n"
              "  \"lines\": [\n"
              "    {\n"
              "      \"text\": \"价格：12.5元\",\n"
              "      \"score\": 0.9877,\n"
              "      \"page\": null,\n"
              "      \"box\": [\n"
              "        [\n"
              "          123.45600128173828,\n"
              "          56.70000076293945\n"
              "        ],\n"
              "        [\n"
              "          300.0,\n"
              "          56.70000076293945\n"
              "        ],\n"
              "        [\n"
              "          300.0,\n"
              "          80.0\n"
              "        ],\n"
              "        [\n"
              "          123.45600128173828,\n"
              "          80.0\n"
              "        ]\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(Results, JsonKeyOrderAndNullPages) {
    OcrOutput out;
    out.lines = {line("a", rect(0, 0, 1, 1)), line("b", rect(0, 5, 1, 6))};
    // A snapshot: the change to out.lines further down does not reach it, which is why
    // to_json_dict() is called again there.
    const auto j = out.to_json_dict();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Order matters here because ordered_json keeps the order of insertion, whereas nlohmann's
    // default json type would sort the keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"pack", "page", "size", "elapsed_ms", "lines"}));
    std::vector<std::string> line_keys;
    for (auto it = j["lines"][0].begin(); it != j["lines"][0].end(); ++it) line_keys.push_back(it.key());
    EXPECT_EQ(line_keys, (std::vector<std::string>{"text", "score", "page", "box"}));
    EXPECT_TRUE(j["page"].is_null());
    for (const auto& l : j["lines"]) EXPECT_TRUE(l["page"].is_null());
    out.lines[1].page = 7;
    // Once a line has a page of its own, the number replaces the null.
    EXPECT_EQ(out.to_json_dict()["lines"][1]["page"], 7);
}

}  // namespace
