// The bodies of one input's output that kov-ocr and the batch page write:
// pages of a PDF apart, headed or merged as each format has them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "output/output_body.h"

namespace {

using kov_output::OutputFormat;

// The page index counts from 0; nullopt marks a result that belongs to no page, as for a plain
// image.
engine::OcrOutput page_result(std::optional<int> page, const std::string& text) {
    engine::OcrOutput out;
    engine::TextLine line;
    line.box = {cv::Point2f(10, 10), cv::Point2f(200, 10), cv::Point2f(200, 40), cv::Point2f(10, 40)};
    line.text = text;
    line.score = 0.9;
    out.lines = {line};
    out.width = 400;
    out.height = 300;
    out.pack_id = "v4-ch";
    out.page = page;
    return out;
}

// Pages 2 and 6 are deliberately not neighbours, so a heading numbered by position in the list (1,
// 2) would differ from the real page numbers (3, 7).
kov_output::InputResult two_pages() {
    kov_output::InputResult result;
    result.input = "docs/报告.pdf";
    result.is_pdf = true;
    result.pages = {page_result(2, "第三页"), page_result(6, "seventh")};
    return result;
}

// The first page's text ends without a line break, so one is added before the form feed; none
// follows the last page.
TEST(InputBody, TextPagesApartByAFormFeedOnALineBreak) {
    EXPECT_EQ(kov_output::input_body(two_pages(), OutputFormat::text, false), "第三页\n\fseventh");
}

TEST(InputBody, MarkdownHeadsEachPageWithItsOwnNumber) {
    const std::string body = kov_output::input_body(two_pages(), OutputFormat::markdown, false);
    // rfind with position 0 matches only at the start, so this is a prefix test: the title must
    // come first.
    EXPECT_EQ(body.rfind("# 识别结果\n\n", 0), 0u) << body;
    const auto third = body.find("## 第 3 页\n\n第三页");
    const auto seventh = body.find("## 第 7 页\n\nseventh");
    ASSERT_NE(third, std::string::npos) << body;
    ASSERT_NE(seventh, std::string::npos) << body;
    EXPECT_LT(third, seventh);
    // The merged result's list counts both pages' lines.
    EXPECT_NE(body.find("- 行数：2"), std::string::npos) << body;
}

TEST(InputBody, AnImageIsItsOnlyResult) {
    kov_output::InputResult image;
    image.input = "a.png";
    image.pages = {page_result(std::nullopt, "hello")};
    EXPECT_EQ(kov_output::input_body(image, OutputFormat::text, false), "hello");
    EXPECT_EQ(kov_output::input_body(image, OutputFormat::json, false), image.pages[0].to_json_text());
    EXPECT_EQ(kov_output::input_body(image, OutputFormat::markdown, false).find("## 第"), std::string::npos);
}

// Parsed as ordered_json because plain json sorts its keys and would hide which one was written
// first.
TEST(InputBody, JsonLinesOnePerPageEachNamingTheFileFirst) {
    const std::string body = kov_output::input_body(two_pages(), OutputFormat::jsonl, false);
    std::vector<nlohmann::ordered_json> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = body.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(nlohmann::ordered_json::parse(body.substr(from, end - from)));
    // The loop moves past each line break it finds, so it stops at the body's end only if the last
    // line is terminated too.
    EXPECT_EQ(from, body.size()) << "the last line ends in a line break";
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].begin().key(), "file");
        EXPECT_EQ(lines[i]["file"], "docs/报告.pdf");
        // JSON keeps the index counted from 0, unlike the Markdown headings, which add one.
        EXPECT_EQ(lines[i]["page"], i == 0 ? 2 : 6);
    }
}

// Each of the two invalid bytes becomes its own U+FFFD (EF BF BD in UTF-8), where a strict dump
// would throw. The line itself carries no line break; input_body adds those between records.
TEST(InputBody, AFileNameThatIsNoUtf8StillGivesAJsonLine) {
    const std::string line = kov_output::jsonl_line("bad\xff\xfe.png", page_result(std::nullopt, "ok"));
    const auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json["file"], "bad\xEF\xBF\xBD\xEF\xBF\xBD.png");
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
