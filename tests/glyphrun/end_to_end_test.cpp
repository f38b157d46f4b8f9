#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "case_name_support.h"
#include "glyphrun/pipeline.h"
#include "pipeline_support.h"
#include "render_support.h"

namespace {

using glyphrun::OcrLine;
using glyphrun::OcrPipeline;
using glyphrun::PipelineResult;
using testsupport::RenderedPage;
using testsupport::TextItem;

const cv::Scalar WHITE(255, 255, 255);
const cv::Scalar BLACK(0, 0, 0);
const cv::Scalar DARK_GROUND(48, 40, 32);
const cv::Scalar LIGHT_INK(235, 235, 235);

cv::Rect box_bounds(const glyphrun::Quad& q) {
    float x0 = q[0].x, y0 = q[0].y, x1 = q[0].x, y1 = q[0].y;
    for (const auto& p : q) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return cv::Rect(cv::Point(static_cast<int>(x0), static_cast<int>(y0)),
                    cv::Point(static_cast<int>(x1) + 1, static_cast<int>(y1) + 1));
}

// The box lies on the rendered line: it holds (nearly) all of the line's ink
// and is not much taller than it.
void expect_box_on_line(const OcrLine& line, const cv::Rect& ink, const std::string& what) {
    const cv::Rect box = box_bounds(line.box);
    EXPECT_GE(testsupport::covered_fraction(ink, box), 0.9) << what << ": box " << box << " ink " << ink;
    const int centre_y = box.y + box.height / 2;
    EXPECT_TRUE(centre_y >= ink.y && centre_y < ink.y + ink.height) << what << ": box " << box << " ink " << ink;
    EXPECT_LE(box.height, ink.height * 2 + 8) << what << ": box " << box << " ink " << ink;
    EXPECT_LE(box.width, ink.width + ink.height + 16) << what << ": box " << box << " ink " << ink;
}

std::string texts_of(const PipelineResult& r) {
    std::string s;
    for (const auto& l : r.lines) s += "[" + l.text + "]";
    return s;
}

struct Scene {
    const char* name;
    std::function<RenderedPage()> render;
    std::vector<std::string> texts;  // expected, in reading order; one per rendered item
    bool upside_down = false;        // the page is turned by 180 degrees after rendering
};

void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }

RenderedPage turned(RenderedPage page) {
    cv::rotate(page.bgr, page.bgr, cv::ROTATE_180);
    const cv::Size size = page.bgr.size();
    for (cv::Rect& r : page.ink) r = cv::Rect(size.width - r.x - r.width, size.height - r.y - r.height, r.width, r.height);
    return page;
}

class EndToEnd : public ::testing::TestWithParam<Scene> {};

TEST_P(EndToEnd, ReadsTheRenderedTextWithBoxesOnTheLines) {
    const Scene& scene = GetParam();
    RenderedPage page = scene.render();
    if (scene.upside_down) page = turned(page);
    const cv::Mat before = page.bgr.clone();

    testsupport::ProgressLog log;
    const PipelineResult r = testsupport::full_pipeline()(page.bgr, log.callback());

    ASSERT_EQ(r.lines.size(), scene.texts.size()) << texts_of(r);
    for (std::size_t i = 0; i < scene.texts.size(); ++i) {
        EXPECT_EQ(r.lines[i].text, scene.texts[i]) << "line " << i;
        EXPECT_GE(r.lines[i].score, 0.5) << "line " << i;
        expect_box_on_line(r.lines[i], page.ink[i], scene.texts[i]);
    }
    EXPECT_GT(r.elapse[0], 0.0);
    EXPECT_GT(r.elapse[1], 0.0);
    EXPECT_GT(r.elapse[2], 0.0);
    EXPECT_EQ(cv::norm(before, page.bgr, cv::NORM_INF), 0) << "the caller's image was changed";
    ASSERT_FALSE(log.reports.empty());
    EXPECT_EQ(log.reports.front(), (std::pair<int, std::string>{20, "定位文字"}));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, EndToEnd,
    ::testing::Values(
        Scene{"ChineseOnWhite",
              [] { return testsupport::render_page(760, 160, {{"欢迎使用桌面文字识别", 60, 95, 44}}, WHITE, BLACK); },
              {"欢迎使用桌面文字识别"}},
        Scene{"EnglishOnDarkGround",
              [] {
                  return testsupport::render_page(820, 160, {{"Reading printed text", 60, 95, 44}}, DARK_GROUND,
                                                  LIGHT_INK);
              },
              {"Reading printed text"}},
        Scene{"ChineseOnDarkGround",
              [] {
                  return testsupport::render_page(760, 160, {{"深色背景上的浅色文字", 60, 95, 44}}, DARK_GROUND,
                                                  LIGHT_INK);
              },
              {"深色背景上的浅色文字"}},
        Scene{"MixedLinesInReadingOrder",
              [] {
                  return testsupport::render_page(900, 520,
                                                  {{"第一行中文文字", 60, 90, 40},
                                                   {"Second line in English", 60, 190, 40},
                                                   {"电话号码 12345678", 60, 290, 40},
                                                   {"OCR 识别测试", 60, 390, 40}},
                                                  WHITE, BLACK);
              },
              // The model leaves out the narrow space between the Chinese
              // characters and the number or Latin word beside them; the gap
              // in the picture brings it back.
              {"第一行中文文字", "Second line in English", "电话号码 12345678", "OCR 识别测试"}},
        Scene{"MixedLineSetWithoutSpacesStaysUnspaced",
              [] {
                  return testsupport::render_page(900, 160, {{"共3个文件和12个目录用A4纸", 60, 95, 40}}, WHITE, BLACK);
              },
              {"共3个文件和12个目录用A4纸"}},
        // Words far enough apart to be detected one by one; ascenders raise
        // the tops of "the" and "door" above those of "open" and "now".
        Scene{"LevelLineWithAscendersInWordOrder",
              [] {
                  return testsupport::render_page(
                      1000, 200, {{"open", 60, 110, 40}, {"the", 290, 110, 40}, {"door", 500, 110, 40}, {"now", 760, 110, 40}},
                      WHITE, BLACK);
              },
              {"open", "the", "door", "now"}},
        Scene{"RisingChineseLineInWordOrder",
              [] {
                  return testsupport::render_page(
                      900, 200, {{"第一段", 60, 120, 40}, {"第二段", 340, 116, 40}, {"第三段", 620, 112, 40}}, WHITE,
                      BLACK);
              },
              {"第一段", "第二段", "第三段"}},
        Scene{"OneCharacterLinesAreKept",
              [] {
                  return testsupport::render_page(600, 460, {{"中", 80, 100, 44}, {"A", 80, 240, 44}, {"7", 290, 400, 32}},
                                                  WHITE, BLACK);
              },
              {"中", "A", "7"}},
        Scene{"UpsideDownLineIsTurnedByTheClassifier",
              [] { return testsupport::render_page(760, 160, {{"这一行文字是倒着的", 60, 95, 44}}, WHITE, BLACK); },
              {"这一行文字是倒着的"},
              true}),
    testsupport::CaseName());

// ---- a page of long English lines, upright and upside down ----

// Typeset as a manual page; the classifier, squeezing each long line into
// its small input, calls the first line upside down with high confidence.
const std::vector<std::string> PARAGRAPH = {
    "All rights reserved. Permission is granted to copy and distribute this manual freely.",
    "They run the update-mime-database command, which is provided by the shared",
    "This manual describes how the archive tool stores its files and what it checks.",
    "When the tool reads an archive, it checks each header before it trusts the size.",
    "The library is free software; you can redistribute it under the terms of its licence.",
    "It is distributed in the hope that it will be useful, but without any warranty.",
};

RenderedPage paragraph_page() {
    std::vector<TextItem> items;
    for (std::size_t i = 0; i < PARAGRAPH.size(); ++i) {
        items.push_back({PARAGRAPH[i], 50, 80 + 44 * static_cast<int>(i), 26, "DejaVu Sans"});
    }
    return testsupport::render_page(1300, 400, items, WHITE, BLACK);
}

std::string without_spaces(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c != ' ') out += c;
    }
    return out;
}

class ParagraphPage : public ::testing::TestWithParam<bool> {};

// The direction classifier calls some long upright Latin lines upside down;
// none may be lost, and a page turned as a whole is read in its own order.
TEST_P(ParagraphPage, ReadsEveryLineInOrder) {
    const bool upside_down = GetParam();
    RenderedPage page = paragraph_page();
    if (upside_down) page = turned(page);
    const PipelineResult r = testsupport::full_pipeline()(page.bgr);
    ASSERT_EQ(r.lines.size(), PARAGRAPH.size()) << texts_of(r);
    for (std::size_t i = 0; i < PARAGRAPH.size(); ++i) {
        EXPECT_EQ(without_spaces(r.lines[i].text), without_spaces(PARAGRAPH[i])) << "line " << i;
        expect_box_on_line(r.lines[i], page.ink[i], PARAGRAPH[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, ParagraphPage, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "UpsideDown" : "Upright"); });

std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : s + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

class WordSpacePage : public ::testing::TestWithParam<bool> {};

// The model often runs English words together ("nowarrantyforthis"); the
// spaces come back from the gaps in the picture, also on a blurred copy.
TEST_P(WordSpacePage, GivesTheRenderedWordSequence) {
    const std::vector<std::string> lines = {
        "no warranty for this free software. For both users' and authors' sake",
        "Invoice number 48213 dated 18 December 2026, total due 1,234.56 EUR",
        "the data follows, padded with zero bytes to the next full block.",
    };
    std::vector<TextItem> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        items.push_back({lines[i], 40, 60 + 44 * static_cast<int>(i), 24, "DejaVu Sans"});
    }
    RenderedPage page = testsupport::render_page(1000, 200, items, WHITE, BLACK);
    if (GetParam()) cv::GaussianBlur(page.bgr, page.bgr, cv::Size(0, 0), 1.2);
    const PipelineResult r = testsupport::full_pipeline()(page.bgr);
    ASSERT_EQ(r.lines.size(), lines.size()) << texts_of(r);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(words_of(r.lines[i].text), words_of(lines[i])) << "line " << i << ": " << r.lines[i].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, WordSpacePage, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Blurred" : "Clean"); });

// A program name set in a monospace font inside a proportional line: its
// narrow letters stand in wide cells, which are no word gaps.
TEST(EndToEnd, MonospaceWordInProportionalTextStaysWhole) {
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"This program, ", "DejaVu Serif"}, {"bzip2", "DejaVu Sans Mono"},
        {", the associated library ", "DejaVu Serif"}, {"libbzip2", "DejaVu Sans Mono"},
        {", and all documentation", "DejaVu Serif"}};
    std::vector<TextItem> items;
    std::string line;
    int x = 40;
    for (const auto& [text, family] : runs) {
        items.push_back({text, x, 60, 20, family});
        x += testsupport::text_width(text, 20, family);
        line += text;
    }
    const RenderedPage page = testsupport::render_page(x + 40, 100, items, WHITE, BLACK);
    const PipelineResult r = testsupport::full_pipeline()(page.bgr);
    ASSERT_EQ(r.lines.size(), 1u) << texts_of(r);
    EXPECT_EQ(words_of(r.lines[0].text), words_of(line)) << r.lines[0].text;
}

// A scanned-looking copy: blurred, grainy and saved as a poor JPEG.
cv::Mat degraded(const cv::Mat& img) {
    cv::Mat blurred;
    cv::GaussianBlur(img, blurred, cv::Size(0, 0), 1.1);
    cv::Mat noise(img.size(), CV_16SC3);
    cv::RNG rng(3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 9);
    cv::Mat noisy;
    blurred.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(noisy, CV_8UC3);
    return testsupport::jpeg_copy(noisy, 35);
}

// The page number under the text of a degraded page: the detector finds it
// only faintly, as a small box that hugs the glyph.
TEST(EndToEnd, LonePageNumberOfADegradedPageIsRead) {
    const std::vector<std::string> lines = {
        "When the tool reads an archive, it checks each header before it trusts",
        "the size field. A damaged header stops the listing with a warning, and",
        "the option lets it continue past blocks of zeros that would otherwise",
        "mark the end of the archive.",
    };
    std::vector<TextItem> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        items.push_back({lines[i], 100, 120 + 34 * static_cast<int>(i), 22, "DejaVu Serif"});
    }
    items.push_back({"7", 480, 740, 22, "DejaVu Serif"});
    const RenderedPage page = testsupport::render_page(1000, 800, items, WHITE, BLACK);
    const cv::Mat copy = degraded(page.bgr);
    ASSERT_FALSE(copy.empty()) << "no JPEG codec";
    const PipelineResult r = testsupport::full_pipeline()(copy);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back().text, "7") << texts_of(r);
    expect_box_on_line(r.lines.back(), page.ink.back(), "7");
}

// A listing framed by rows of dashes, as manuals set them: the detector
// takes the rows for rules and passes over them, yet they are text.
TEST(EndToEnd, RowsOfDashesAroundAListingAreRead) {
    const std::string rule(40, '-');
    const std::vector<std::string> lines = {
        "This is a sample program that displays a greeting:", "---- hello.cob " + std::string(25, '-'),
        "       IDENTIFICATION DIVISION.", "       PROGRAM-ID. hello.", "       PROCEDURE DIVISION.",
        "       DISPLAY \"Hello, world!\".", rule,
        "The compiler is executed as follows:",
    };
    std::vector<TextItem> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool prose = i == 0 || i + 1 == lines.size();
        items.push_back({lines[i], prose ? 100 : 140, 120 + 30 * static_cast<int>(i), 20,
                         prose ? "DejaVu Serif" : "DejaVu Sans Mono"});
    }
    const RenderedPage page = testsupport::render_page(1000, 800, items, WHITE, BLACK);
    const PipelineResult r = testsupport::full_pipeline()(page.bgr);
    // The rule comes back as a line of (nearly) all its dashes; the model
    // may take two of them for one long dash and set spaces between them.
    std::size_t longest = 0;
    for (const auto& l : r.lines) {
        std::size_t dashes = 0;
        bool only_dashes = true;
        for (std::size_t i = 0; i < l.text.size(); ++i) {
            if (l.text[i] == '-') {
                ++dashes;
            } else if (l.text.compare(i, 3, "—") == 0) {
                dashes += 2;
                i += 2;
            } else if (l.text[i] != ' ') {
                only_dashes = false;
            }
        }
        if (only_dashes) longest = std::max(longest, dashes);
    }
    EXPECT_GE(longest, rule.size() - 4) << texts_of(r);
}

TEST(EndToEnd, UpsideDownLineIsMisreadWithoutTheClassifier) {
    // Shows that the classifier is what makes the upside-down scene above pass.
    const RenderedPage page =
        turned(testsupport::render_page(760, 160, {{"这一行文字是倒着的", 60, 95, 44}}, WHITE, BLACK));
    const PipelineResult r = testsupport::pipeline_without_cls()(page.bgr);
    for (const auto& line : r.lines) EXPECT_NE(line.text, "这一行文字是倒着的");
    EXPECT_EQ(r.elapse[1], 0.0);
}

TEST(EndToEnd, VeryWideStripTakesTheWholeImagePath) {
    const std::string text = "这是一条非常宽的文字条带 used for the whole image path";
    const RenderedPage page = testsupport::render_line(text, 30, 12);
    ASSERT_GT(page.bgr.cols, 8 * page.bgr.rows) << "the strip must be more than 8 times as wide as high";

    testsupport::ProgressLog log;
    const PipelineResult r = testsupport::full_pipeline()(page.bgr, log.callback());
    ASSERT_EQ(r.lines.size(), 1u) << texts_of(r);
    EXPECT_EQ(r.lines[0].text, text);
    EXPECT_EQ(r.elapse[0], 0.0);

    // The box is the trimmed rectangle, its right and bottom edges one past the crop.
    const glyphrun::TrimmedImage t = OcrPipeline::trim_borders(page.bgr);
    const float x0 = static_cast<float>(t.x0), y0 = static_cast<float>(t.y0);
    const float x1 = x0 + static_cast<float>(t.img.cols), y1 = y0 + static_cast<float>(t.img.rows);
    const glyphrun::Quad want{cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
    EXPECT_EQ(r.lines[0].box, want);
    expect_box_on_line(r.lines[0], page.ink[0], text);
    ASSERT_FALSE(log.reports.empty());
    EXPECT_EQ(log.reports.front(), (std::pair<int, std::string>{20, "裁剪有效区域"}));
}

}  // namespace
