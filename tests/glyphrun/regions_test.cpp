#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "case_name_support.h"
#include "glyphrun/regions.h"

namespace {

using glyphrun::Quad;

// A box whose first corner is (x, y); `tag` goes into the bottom-right corner
// so that boxes with equal first corners stay distinguishable.
Quad box_at(float x, float y, float tag = 0.0f) {
    return {cv::Point2f(x, y), {x + 40, y}, {x + 40 + tag, y + 20}, {x, y + 20}};
}

Quad rect_box(float x, float y, float w, float h) {
    return {cv::Point2f(x, y), {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// Every pixel distinct in all three channels, so a shifted crop cannot match.
cv::Mat gradient_image(int w, int h) {
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y),
                                                static_cast<uchar>((x * 7 + y * 13) % 256));
        }
    }
    return img;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return cv::countNonZero(diff.reshape(1)) == 0;
}

// ---- sorted_boxes ----

struct SortCase {
    const char* name;
    std::vector<Quad> boxes;
    std::vector<Quad> expected;
};
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class SortedBoxes : public testing::TestWithParam<SortCase> {};

TEST_P(SortedBoxes, GivesReadingOrder) {
    const std::vector<Quad> got = glyphrun::sorted_boxes(GetParam().boxes);
    ASSERT_EQ(got.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], GetParam().expected[i]) << "position " << i;
    }
}

// A line segment w wide with its left edge centred at (x, yc), h high,
// rising by `degrees` towards the right (negative: falling).
Quad sloped_box(float x, float yc, float w, float h, float degrees) {
    const float rise = w * std::tan(degrees * static_cast<float>(CV_PI) / 180.0f);
    return {cv::Point2f(x, yc - h / 2), {x + w, yc - h / 2 - rise}, {x + w, yc + h / 2 - rise}, {x, yc + h / 2}};
}

// Two lines of five 200-pixel segments, 30 high and 45 apart, sloped by `degrees`.
std::vector<Quad> sloped_page(float degrees) {
    std::vector<Quad> boxes;
    const float rise = 210.0f * std::tan(degrees * static_cast<float>(CV_PI) / 180.0f);
    for (int line = 0; line < 2; ++line) {
        for (int i = 0; i < 5; ++i) {
            boxes.push_back(sloped_box(10.0f + 210.0f * i, 300.0f + 45.0f * line - rise * i, 200, 30, degrees));
        }
    }
    return boxes;
}

// The same boxes in another order: the detector's order is no reading order.
std::vector<Quad> shuffled(std::vector<Quad> boxes) {
    std::vector<Quad> out;
    for (std::size_t i = 0; i < boxes.size(); i += 2) out.push_back(boxes[i]);
    for (std::size_t i = boxes.size(); i-- > 0;) {
        if (i % 2 == 1) out.push_back(boxes[i]);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortedBoxes,
    testing::Values(
        SortCase{"None", {}, {}},
        SortCase{"One", {box_at(5, 5)}, {box_at(5, 5)}},
        SortCase{"TopToBottomThenLeftToRight",
                 {box_at(50, 100), box_at(60, 40), box_at(10, 40)},
                 {box_at(10, 40), box_at(60, 40), box_at(50, 100)}},
        SortCase{"FirstBoxMovesToTheEnd",
                 {box_at(100, 10), box_at(20, 12), box_at(50, 14)},
                 {box_at(20, 12), box_at(50, 14), box_at(100, 10)}},
        SortCase{"LineFullyOrderedLeftToRight",
                 {box_at(100, 10), box_at(80, 12), box_at(20, 14)},
                 {box_at(20, 14), box_at(80, 12), box_at(100, 10)}},
        SortCase{"HalfTheHeightSharedIsTwoLines", {box_at(20, 20), box_at(100, 10)},
                 {box_at(100, 10), box_at(20, 20)}},
        SortCase{"MoreThanHalfSharedIsOneLine", {box_at(20, 19), box_at(100, 10)},
                 {box_at(20, 19), box_at(100, 10)}},
        SortCase{"EqualFirstCornersKeepDetectorOrder",
                 {box_at(30, 30, 3), box_at(30, 30, 1), box_at(30, 30, 2)},
                 {box_at(30, 30, 3), box_at(30, 30, 1), box_at(30, 30, 2)}},
        // "open the door now": ascenders raise the tops of the middle words.
        SortCase{"AscendersMoveTheTops",
                 {rect_box(90, 79, 50, 31), rect_box(10, 86, 70, 24), rect_box(230, 86, 60, 24),
                  rect_box(150, 78, 70, 32)},
                 {rect_box(10, 86, 70, 24), rect_box(90, 79, 50, 31), rect_box(150, 78, 70, 32),
                  rect_box(230, 86, 60, 24)}},
        // A Chinese line rising 4 pixels per segment, and the next line below.
        SortCase{"RisingLineOfSegments",
                 {rect_box(290, 142, 130, 30), rect_box(290, 92, 130, 30), rect_box(150, 146, 130, 30),
                  rect_box(150, 96, 130, 30), rect_box(10, 150, 130, 30), rect_box(10, 100, 130, 30)},
                 {rect_box(10, 100, 130, 30), rect_box(150, 96, 130, 30), rect_box(290, 92, 130, 30),
                  rect_box(10, 150, 130, 30), rect_box(150, 146, 130, 30), rect_box(290, 142, 130, 30)}},
        SortCase{"LinesRisingThreeDegrees", shuffled(sloped_page(3.0f)), sloped_page(3.0f)},
        SortCase{"LinesFallingThreeDegrees", shuffled(sloped_page(-3.0f)), sloped_page(-3.0f)},
        // A footnote marker reaches above the big text it follows.
        SortCase{"SmallMarkerBesideBigText",
                 {rect_box(10, 160, 290, 40), rect_box(305, 96, 10, 14), rect_box(10, 100, 290, 40)},
                 {rect_box(10, 100, 290, 40), rect_box(305, 96, 10, 14), rect_box(10, 160, 290, 40)}},
        SortCase{"TouchingLines",
                 {rect_box(170, 130, 150, 28), rect_box(170, 104, 150, 26), rect_box(10, 126, 150, 32),
                  rect_box(10, 100, 150, 30)},
                 {rect_box(10, 100, 150, 30), rect_box(170, 104, 150, 26), rect_box(10, 126, 150, 32),
                  rect_box(170, 130, 150, 28)}},
        // A tall box beside two lines joins the first; it does not merge them.
        SortCase{"TallBoxBesideTwoLines",
                 {rect_box(70, 135, 230, 25), rect_box(10, 100, 50, 60), rect_box(70, 100, 230, 25)},
                 {rect_box(10, 100, 50, 60), rect_box(70, 100, 230, 25), rect_box(70, 135, 230, 25)}},
        SortCase{"StackedBoxesNeverShareALine",
                 {rect_box(10, 112, 200, 30), rect_box(10, 100, 200, 30)},
                 {rect_box(10, 100, 200, 30), rect_box(10, 112, 200, 30)}}),
    testsupport::CaseName());

// ---- widen_marks ----

struct MarkCase {
    const char* name;
    std::vector<Quad> boxes;
    std::vector<Quad> expected;
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class WidenMarks : public testing::TestWithParam<MarkCase> {};

// On a 1000 x 800 image; the line boxes are 300 x 30 (line height 30).
TEST_P(WidenMarks, GrowsLoneMarksToTheLineHeight) {
    const MarkCase& c = GetParam();
    EXPECT_EQ(glyphrun::widen_marks(c.boxes, 800, 1000), c.expected);
}

const Quad LINE_A = rect_box(100, 100, 300, 30);
const Quad LINE_B = rect_box(100, 150, 300, 30);
const Quad LINE_C = rect_box(100, 200, 300, 30);

INSTANTIATE_TEST_SUITE_P(
    Cases, WidenMarks,
    testing::Values(
        // A 9 x 10 page number: grown by 10 on every side.
        MarkCase{"PageNumberGrown", {LINE_A, LINE_B, rect_box(500, 700, 9, 10), LINE_C},
                 {LINE_A, LINE_B, rect_box(490, 690, 29, 30), LINE_C}},
        // A tilted mark becomes the upright box around its extent.
        MarkCase{"TiltedMarkUpright",
                 {LINE_A, LINE_B, LINE_C, Quad{cv::Point2f(502, 700), {510, 698}, {512, 708}, {504, 710}}},
                 {LINE_A, LINE_B, LINE_C, rect_box(493, 689, 28, 30)}},
        MarkCase{"ClippedToTheImage", {LINE_A, LINE_B, LINE_C, rect_box(2, 785, 9, 10)},
                 {LINE_A, LINE_B, LINE_C, Quad{cv::Point2f(0, 775), {21, 775}, {21, 799}, {0, 799}}}},
        // A small page number set below the text size (13 of 30) is a mark
        // as well; three quarters of the line height are none, nor is a low
        // but wide box (a row of dashes).
        MarkCase{"SmallerPrintGrown", {LINE_A, LINE_B, LINE_C, rect_box(500, 700, 12, 13)},
                 {LINE_A, LINE_B, LINE_C, Quad{cv::Point2f(491.5f, 691.5f), {520.5f, 691.5f}, {520.5f, 721.5f},
                                               {491.5f, 721.5f}}}},
        MarkCase{"ThreeQuartersOfTheLineHeightKept", {LINE_A, LINE_B, LINE_C, rect_box(500, 700, 10, 23)},
                 {LINE_A, LINE_B, LINE_C, rect_box(500, 700, 10, 23)}},
        MarkCase{"LowWideBoxKept", {LINE_A, LINE_B, LINE_C, rect_box(500, 700, 40, 8)},
                 {LINE_A, LINE_B, LINE_C, rect_box(500, 700, 40, 8)}},
        // Nothing line-like to measure against.
        MarkCase{"NoLinesNothingChanges", {rect_box(10, 10, 9, 10), rect_box(100, 100, 40, 40)},
                 {rect_box(10, 10, 9, 10), rect_box(100, 100, 40, 40)}},
        MarkCase{"NoBoxes", {}, {}}),
    testsupport::CaseName());

// ---- uncovered_ink ----

struct InkCase {
    const char* name;
    std::function<void(cv::Mat&)> draw;  // on a white 600 x 400 page
    std::vector<cv::Rect> expected;      // bounds of the boxes found, in any order
    bool light_on_dark = false;
};
void PrintTo(const InkCase& c, std::ostream* os) { *os << c.name; }

// Three detected lines of height 20 at y 40, 80 and 120, x 50..350.
const std::vector<Quad> DETECTED_LINES = {rect_box(50, 40, 300, 20), rect_box(50, 80, 300, 20),
                                          rect_box(50, 120, 300, 20)};

void glyph_like_text(cv::Mat& page) {
    for (int y : {44, 84, 124}) {
        for (int x = 54; x < 340; x += 9) cv::rectangle(page, cv::Rect(x, y, 6, 12), cv::Scalar::all(0), cv::FILLED);
    }
}

void dash_row(cv::Mat& page, int y) {
    for (int x = 60; x < 300; x += 10) cv::rectangle(page, cv::Rect(x, y, 7, 2), cv::Scalar::all(0), cv::FILLED);
}

class UncoveredInk : public testing::TestWithParam<InkCase> {};

TEST_P(UncoveredInk, BoxesTheInkNoDetectedBoxCovers) {
    const InkCase& c = GetParam();
    cv::Mat page(400, 600, CV_8UC3, cv::Scalar::all(255));
    glyph_like_text(page);
    c.draw(page);
    if (c.light_on_dark) cv::bitwise_not(page, page);
    std::vector<cv::Rect> found;
    for (const Quad& q : glyphrun::uncovered_ink(page, DETECTED_LINES)) {
        found.emplace_back(cv::Point(static_cast<int>(q[0].x), static_cast<int>(q[0].y)),
                           cv::Point(static_cast<int>(q[2].x), static_cast<int>(q[2].y)));
    }
    const auto by_x = [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; };
    std::sort(found.begin(), found.end(), by_x);
    std::vector<cv::Rect> expected = c.expected;
    std::sort(expected.begin(), expected.end(), by_x);
    EXPECT_EQ(found, expected);
}

// The line height is 20: boxes are at least 20 high around the run's centre
// and reach 8 pixels past its ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, UncoveredInk,
    testing::Values(
        InkCase{"DetectedTextAloneGivesNothing", [](cv::Mat&) {}, {}},
        // Dashes at x 60..296, y 200..201: one run, centre x 178.5, y 201.
        InkCase{"RowOfDashesIsOneBox", [](cv::Mat& p) { dash_row(p, 200); }, {cv::Rect(52, 191, 253, 20)}},
        InkCase{"LightOnDarkToo", [](cv::Mat& p) { dash_row(p, 200); }, {cv::Rect(52, 191, 253, 20)}, true},
        // A page number of 8 x 14 pixels at (400, 300).
        InkCase{"LoneMark",
                [](cv::Mat& p) { cv::rectangle(p, cv::Rect(400, 300, 8, 14), cv::Scalar::all(0), cv::FILLED); },
                {cv::Rect(392, 297, 24, 20)}},
        InkCase{"SolidRuleIsNoText",
                [](cv::Mat& p) { cv::rectangle(p, cv::Rect(60, 200, 240, 2), cv::Scalar::all(0), cv::FILLED); },
                {}},
        InkCase{"ShapeTallerThanALineIsNoText",
                [](cv::Mat& p) { cv::rectangle(p, cv::Rect(400, 200, 60, 60), cv::Scalar::all(0), 2); },
                {}},
        InkCase{"SpeckIsNoText",
                [](cv::Mat& p) { cv::rectangle(p, cv::Rect(400, 300, 2, 2), cv::Scalar::all(0), cv::FILLED); },
                {}},
        InkCase{"FaintShadingIsNoInk",
                [](cv::Mat& p) { cv::rectangle(p, cv::Rect(380, 200, 200, 150), cv::Scalar::all(215), cv::FILLED); },
                {}},
        // Hundreds of marks are a picture or a texture, not lost text.
        InkCase{"TextureGivesNothing",
                [](cv::Mat& p) {
                    dash_row(p, 200);
                    for (int y = 220; y < 400; y += 6) {
                        for (int x = 360; x < 600; x += 6) {
                            cv::rectangle(p, cv::Rect(x, y, 3, 3), cv::Scalar::all(0), cv::FILLED);
                        }
                    }
                },
                {}}),
    testsupport::CaseName());

TEST(UncoveredInk, LargePrintIsLookedAtReducedAndBoxedInPagePixels) {
    // Lines 80 high: the page is looked at at 0.4 of its size.
    cv::Mat page(1200, 2000, CV_8UC3, cv::Scalar::all(255));
    std::vector<Quad> lines;
    for (const int y : {100, 260, 420}) {
        lines.push_back(rect_box(100, static_cast<float>(y), 1200, 80));
        for (int x = 120; x < 1280; x += 36) cv::rectangle(page, cv::Rect(x, y + 15, 24, 50), cv::Scalar::all(0), cv::FILLED);
    }
    const cv::Rect dashes(200, 800, 1000, 8);
    for (int x = dashes.x; x + 28 <= dashes.x + dashes.width; x += 40) {
        cv::rectangle(page, cv::Rect(x, dashes.y, 28, dashes.height), cv::Scalar::all(0), cv::FILLED);
    }
    const std::vector<Quad> found = glyphrun::uncovered_ink(page, lines);
    ASSERT_EQ(found.size(), 1u);
    const cv::Rect2f box(found[0][0], found[0][2]);
    EXPECT_LE(box.x, 200.0f);
    EXPECT_GE(box.x + box.width, 1188.0f);
    EXPECT_LT(box.y, 800.0f);
    EXPECT_GT(box.y + box.height, 808.0f);
    EXPECT_NEAR(box.height, 80.0f, 6.0f);
}

TEST(UncoveredInk, NothingWithoutLineLikeBoxes) {
    cv::Mat page(400, 600, CV_8UC3, cv::Scalar::all(255));
    dash_row(page, 200);
    EXPECT_TRUE(glyphrun::uncovered_ink(page, {}).empty());
    EXPECT_TRUE(glyphrun::uncovered_ink(page, {rect_box(50, 40, 30, 30)}).empty());
}

TEST(TurnedBox, MapsCornersIntoTheTurnedImageAndBack) {
    // In a 200 x 100 image a box at x 10..50, y 20..40 lies at x 149..189,
    // y 59..79 once the image is turned; its corners keep their roles.
    const Quad box = rect_box(10, 20, 40, 20);
    const Quad turned = glyphrun::turned_box(box, 100, 200);
    EXPECT_EQ(turned, rect_box(149, 59, 40, 20));
    EXPECT_EQ(glyphrun::turned_box(turned, 100, 200), box);
}

TEST(ReadingOrder, GivesPositionsOfTheSortedBoxes) {
    const std::vector<Quad> boxes{box_at(50, 100), box_at(60, 40), box_at(10, 40)};
    EXPECT_EQ(glyphrun::reading_order(boxes), (std::vector<std::size_t>{2, 1, 0}));
}

// ---- rotate_crop ----

TEST(RotateCrop, AxisAlignedBoxIsTheSubImage) {
    const cv::Mat img = gradient_image(200, 100);
    const cv::Mat crop = glyphrun::rotate_crop(img, {cv::Point2f(10, 20), {110, 20}, {110, 50}, {10, 50}});
    ASSERT_EQ(crop.cols, 100);
    ASSERT_EQ(crop.rows, 30);
    EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), img.at<cv::Vec3b>(20, 10));
    EXPECT_TRUE(same_pixels(crop, img(cv::Rect(10, 20, 100, 30))));
}

struct TurnCase {
    const char* name;
    float box_w;
    float box_h;
    bool turned;
};
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class RotateCropTurn : public testing::TestWithParam<TurnCase> {};

TEST_P(RotateCropTurn, TurnsCounterClockwiseFromRatioOneAndAHalf) {
    const TurnCase& c = GetParam();
    const cv::Mat img = gradient_image(120, 120);
    const cv::Rect rect(20, 10, static_cast<int>(c.box_w), static_cast<int>(c.box_h));
    const cv::Mat crop = glyphrun::rotate_crop(img, rect_box(20, 10, c.box_w, c.box_h));
    cv::Mat expected = img(rect).clone();
    if (c.turned) cv::rotate(expected, expected, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(crop.size(), expected.size());
    EXPECT_TRUE(same_pixels(crop, expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, RotateCropTurn,
                         testing::Values(TurnCase{"Ratio1_5Turned", 30, 45, true},
                                         TurnCase{"Ratio1_47NotTurned", 30, 44, false},
                                         TurnCase{"TallStripTurned", 10, 80, true},
                                         TurnCase{"WideNotTurned", 80, 10, false}),
                         testsupport::CaseName());

// ---- vertical_line_crop ----

// Runs of ink columns (dark pixels) in an image, left to right.
int ink_runs(const cv::Mat& bgr) {
    int runs = 0;
    bool in = false;
    for (int x = 0; x < bgr.cols; ++x) {
        bool ink = false;
        for (int y = 0; y < bgr.rows && !ink; ++y) ink = bgr.at<cv::Vec3b>(y, x)[0] < 128;
        if (ink && !in) ++runs;
        in = ink;
    }
    return runs;
}

struct StandCase {
    const char* name;
    std::vector<std::vector<int>> characters;  // per character: its bars' (top, height) in a 30 px cell
    int gap;                                   // blank rows between characters
    int pieces;                                // characters set side by side
};
void PrintTo(const StandCase& c, std::ostream* os) { *os << c.name; }

class VerticalLineCrop : public testing::TestWithParam<StandCase> {};

TEST_P(VerticalLineCrop, StandsTheCharactersSideBySide) {
    const StandCase& c = GetParam();
    cv::Mat img(400, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    int y = 20;
    for (const std::vector<int>& bars : c.characters) {
        for (std::size_t k = 0; k + 1 < bars.size(); k += 2) {
            cv::rectangle(img, cv::Rect(35, y + bars[k], 30, bars[k + 1]), cv::Scalar(0, 0, 0), cv::FILLED);
        }
        y += 30 + c.gap;
    }
    const cv::Mat stood = glyphrun::vertical_line_crop(img, rect_box(25, 10, 50, static_cast<float>(y)));
    EXPECT_EQ(ink_runs(stood), c.pieces);
    EXPECT_LT(stood.rows, stood.cols);
    EXPECT_GE(stood.rows, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerticalLineCrop,
    testing::Values(StandCase{"SolidCharactersApart", {{0, 30}, {0, 30}, {0, 30}, {0, 30}}, 8, 4},
                    // Three bars of one character (as in 三) stay one.
                    StandCase{"StrokesOfOneCharacterStayTogether", {{0, 6, 12, 6, 24, 6}, {0, 30}}, 8, 2},
                    // Characters set without a blank row between them are cut.
                    StandCase{"TouchingCharactersAreCut", {{0, 30}, {0, 30}, {0, 30}}, 0, 3}),
    testsupport::CaseName());

// A column of glyphs drawn as solid blocks centred on x = 50 of a white page,
// `gap` blank rows apart, with a two-pixel rule across the page `rule_at`
// rows below the column's top (none when negative); the column's box spans
// x 25-75 from 10 rows above the first glyph to 10 below the last.
struct Column {
    cv::Mat img;
    Quad box;
};
Column draw_column(const std::vector<cv::Size>& glyphs, int gap, int rule_at = -1) {
    Column c{cv::Mat(400, 100, CV_8UC3, cv::Scalar(255, 255, 255)), {}};
    int y = 20;
    for (const cv::Size& g : glyphs) {
        cv::rectangle(c.img, cv::Rect(50 - g.width / 2, y, g.width, g.height), cv::Scalar(0, 0, 0), cv::FILLED);
        y += g.height + gap;
    }
    if (rule_at >= 0) cv::rectangle(c.img, cv::Rect(0, 20 + rule_at, 100, 2), cv::Scalar(0, 0, 0), cv::FILLED);
    c.box = rect_box(25, 10, 50, static_cast<float>(y - gap));
    return c;
}

// Rows holding ink, and blank rows above the first of them.
std::pair<int, int> ink_rows(const cv::Mat& bgr) {
    int rows = 0, first = -1;
    for (int y = 0; y < bgr.rows; ++y) {
        bool ink = false;
        for (int x = 0; x < bgr.cols && !ink; ++x) ink = bgr.at<cv::Vec3b>(y, x)[0] < 128;
        if (!ink) continue;
        ++rows;
        if (first < 0) first = y;
    }
    return {rows, first};
}

struct RuleCase {
    const char* name;
    std::vector<cv::Size> glyphs;
    int gap;
    int rule_at;  // rows below the column's top
    bool whole;   // compared through whole_run_crop rather than vertical_line_crop
};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class StoodCropRule : public testing::TestWithParam<RuleCase> {};

// A table's rule crossing the box leaves the stood crop as it is without it.
TEST_P(StoodCropRule, IsNoCharacter) {
    const RuleCase& c = GetParam();
    const auto stand = [&](const Column& col) {
        return c.whole ? glyphrun::whole_run_crop(col.img, col.box) : glyphrun::vertical_line_crop(col.img, col.box);
    };
    const cv::Mat plain = stand(draw_column(c.glyphs, c.gap));
    const cv::Mat ruled = stand(draw_column(c.glyphs, c.gap, c.rule_at));
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(ruled.size(), plain.size());
    EXPECT_TRUE(same_pixels(ruled, plain));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoodCropRule,
                         testing::Values(RuleCase{"UnderTwoCharacters", {{30, 30}, {30, 30}}, 8, 72, false},
                                         RuleCase{"BetweenTwoCharacters", {{30, 30}, {30, 30}}, 8, 33, false},
                                         RuleCase{"UnderALoneDigit", {{12, 20}}, 0, 24, true}),
                         testsupport::CaseName());

struct WholeCase {
    const char* name;
    std::vector<cv::Size> glyphs;
    int gap;
    bool given;  // whether there is a whole-run crop at all
};
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeRunCrop : public testing::TestWithParam<WholeCase> {};

// A column of one run of ink that vertical_line_crop would cut gets a second
// crop with the run whole and upright, a quarter of its height of ground
// above and below; a column of separate characters or of one short glyph
// has no second crop.
TEST_P(WholeRunCrop, KeepsALoneRunUncut) {
    const WholeCase& c = GetParam();
    const Column col = draw_column(c.glyphs, c.gap);
    const cv::Mat whole = glyphrun::whole_run_crop(col.img, col.box);
    ASSERT_EQ(!whole.empty(), c.given);
    if (!c.given) return;
    const int height = c.glyphs[0].height;
    EXPECT_EQ(ink_runs(whole), 1);
    const auto [rows, first] = ink_rows(whole);
    EXPECT_EQ(rows, height);
    EXPECT_GE(first, height / 4);
    EXPECT_GE(whole.rows - first - rows, height / 4);
    // The same column stood up for CJK characters is cut in pieces.
    EXPECT_GE(ink_runs(glyphrun::vertical_line_crop(col.img, col.box)), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeRunCrop,
    testing::Values(WholeCase{"DigitNarrowerThanHigh", {{12, 20}}, 0, true},
                    WholeCase{"ThinStroke", {{4, 22}}, 0, true},
                    // Three CJK characters set touching: which it is, the readings tell.
                    WholeCase{"TouchingSquaresAlone", {{20, 60}}, 0, true},
                    WholeCase{"SquareGlyph", {{20, 20}}, 0, false},
                    WholeCase{"TouchingPairBesideAnotherCharacter", {{20, 20}, {20, 40}}, 6, false}),
    testsupport::CaseName());

TEST(RotateCrop, TiltedBoxTakesTheLongerEdgesTruncated) {
    const cv::Mat img = gradient_image(100, 100);
    // Top edge sqrt(1000) = 31.6, bottom edge sqrt(1044) = 32.3; left edge 28,
    // right edge 30.
    const cv::Mat crop = glyphrun::rotate_crop(img, {cv::Point2f(10, 10), {40, 20}, {40, 50}, {10, 38}});
    EXPECT_EQ(crop.cols, 32);
    EXPECT_EQ(crop.rows, 30);
}

TEST(RotateCrop, DegenerateBoxGivesOnePixel) {
    const cv::Mat img = gradient_image(50, 50);
    const cv::Mat crop = glyphrun::rotate_crop(img, {cv::Point2f(7, 9), {7, 9}, {7, 9}, {7, 9}});
    EXPECT_EQ(crop.size(), cv::Size(1, 1));
}

TEST(RotateCrop, SamplesPastTheImageEdgeRepeatTheEdgePixels) {
    const cv::Mat img = gradient_image(60, 40);
    // Columns 60..69 of the box lie outside the 60-wide image.
    const cv::Mat crop = glyphrun::rotate_crop(img, rect_box(50, 30, 20, 10));
    ASSERT_EQ(crop.size(), cv::Size(20, 10));
    EXPECT_TRUE(same_pixels(crop(cv::Rect(0, 0, 10, 10)), img(cv::Rect(50, 30, 10, 10))));
    for (int y = 0; y < 10; ++y) {
        for (int x = 10; x < 20; ++x) {
            ASSERT_EQ(crop.at<cv::Vec3b>(y, x), img.at<cv::Vec3b>(30 + y, 59)) << "crop pixel " << x << "," << y;
        }
    }
}

// ---- get_crop_img_list ----

TEST(CropImgList, OneOwnCropPerBoxInBoxOrder) {
    const cv::Mat img = gradient_image(200, 100);
    const cv::Mat before = img.clone();
    const std::vector<Quad> boxes{rect_box(100, 50, 60, 20), rect_box(0, 0, 40, 10), rect_box(5, 5, 10, 30)};
    std::vector<cv::Mat> crops = glyphrun::get_crop_img_list(img, boxes);
    ASSERT_EQ(crops.size(), 3u);
    EXPECT_EQ(crops[0].size(), cv::Size(60, 20));
    EXPECT_EQ(crops[1].size(), cv::Size(40, 10));
    EXPECT_EQ(crops[2].size(), cv::Size(30, 10));  // 10 x 30 turned
    EXPECT_TRUE(same_pixels(crops[0], img(cv::Rect(100, 50, 60, 20))));

    // The crops are images of their own: writing into one leaves the source alone.
    for (cv::Mat& c : crops) c.setTo(cv::Scalar(1, 2, 3));
    EXPECT_TRUE(same_pixels(img, before));
}

TEST(CropImgList, NoBoxesNoCrops) {
    EXPECT_TRUE(glyphrun::get_crop_img_list(gradient_image(10, 10), {}).empty());
}

}  // namespace
