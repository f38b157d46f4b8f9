/*
 * Checks the Markdown and JSON export bodies, each with a recognition result and without one. A
 * null result leaves the caller's text as the only content. With a result, Markdown puts a summary
 * above that text, while JSON serialises the result and drops the text.
 */
#include <gtest/gtest.h>

#include "output/export_body.h"

namespace {

engine::OcrOutput held_result() {
    engine::OcrOutput out;
    engine::TextLine line;
    line.box = {cv::Point2f(1, 2), cv::Point2f(30, 2), cv::Point2f(30, 20), cv::Point2f(1, 20)};
    line.text = "你好";
    line.score = 0.98765;
    out.lines = {line, line};
    out.width = 640;
    out.height = 480;
    out.elapse = {0.1234, 0.0, 0.5678};
    out.pack_id = "v4-ch";
    return out;
}

TEST(ExportBody, MarkdownWithoutResultIsHeadingEmptyLineAndText) {
    EXPECT_EQ(kov_output::markdown_body("abc\ndef", nullptr), "# 识别结果\n\nabc\ndef");
}

// The time is the sum of the three elapse stages, rounded to milliseconds: 0.1234 + 0.0 + 0.5678 s
// gives 691 ms.
TEST(ExportBody, MarkdownWithResultListsPackSizeLinesAndTime) {
    const auto held = held_result();
    EXPECT_EQ(kov_output::markdown_body("edited", &held),
              "# 识别结果\n\n- 模型包：v4-ch\n- 图幅：640 x 480\n- 行数：2\n- 耗时：691 ms\n\nedited");
}

TEST(ExportBody, JsonWithoutResultHoldsOnlyTheText) {
    EXPECT_EQ(kov_output::json_body("a\"b\n\x01中", nullptr),
              "{\n  \"text\": \"a\\\"b\\n\\u0001中\"\n}");
}

TEST(ExportBody, JsonWithResultIgnoresTheEditorText) {
    const auto held = held_result();
    const std::string body = kov_output::json_body("user edit", &held);
    EXPECT_EQ(body.find("user edit"), std::string::npos);
    EXPECT_EQ(body, held.to_json_text());
    EXPECT_NE(body.back(), '\n');
}

}  // namespace
