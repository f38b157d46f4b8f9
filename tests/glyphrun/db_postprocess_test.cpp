#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "glyphrun/db_postprocess.h"
#include "case_name_support.h"

namespace {

using glyphrun::DBPostProcess;
using glyphrun::IntBox;
using glyphrun::Quad;

// A map of `value` inside `region` and 0 elsewhere.
cv::Mat block_map(cv::Size size, cv::Rect region, float value = 0.9f) {
    cv::Mat map = cv::Mat::zeros(size, CV_32FC1);
    map(region).setTo(value);
    return map;
}

// The undilated 0/1 mask of a map at the usual threshold.
cv::Mat mask_of(const cv::Mat& map) {
    cv::Mat mask = map > 0.3f;
    return mask / 255;
}

std::string box_text(const std::vector<IntBox>& boxes) {
    std::string out;
    for (const IntBox& b : boxes) {
        out += "[";
        for (const cv::Point& p : b) out += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
        out += "]";
    }
    return out;
}

// ---- rounding ----

struct RoundCase {
    const char* name;
    double value;
    double expected;
};
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

class RoundHalfEven : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundHalfEven, RoundsTiesToTheEvenNeighbour) {
    EXPECT_EQ(glyphrun::round_half_even(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundHalfEven,
                         testing::Values(RoundCase{"TieDown_22_5", 22.5, 22.0}, RoundCase{"TieDown_34_5", 34.5, 34.0},
                                         RoundCase{"TieUp_1_5", 1.5, 2.0}, RoundCase{"TieToZero_0_5", 0.5, 0.0},
                                         RoundCase{"TieUp_7_5", 7.5, 8.0}, RoundCase{"NegativeTie", -1.5, -2.0},
                                         RoundCase{"BelowHalf", 2.49, 2.0}, RoundCase{"AboveHalf", 2.51, 3.0}),
                         testsupport::CaseName());

// ---- text mask ----

TEST(DbTextMask, ValueEqualToThresholdIsNotText) {
    const DBPostProcess pp(0.3, 0.5, 1000, 1.6, false, "fast");
    cv::Mat map = cv::Mat::zeros(4, 4, CV_32FC1);
    map.at<float>(1, 1) = 0.3f;
    map.at<float>(2, 2) = 0.3001f;
    const cv::Mat mask = pp.text_mask(map);
    EXPECT_EQ(mask.at<uchar>(1, 1), 0);
    EXPECT_EQ(mask.at<uchar>(2, 2), 1);
    EXPECT_EQ(cv::countNonZero(mask), 1);
}

TEST(DbTextMask, DilationGrowsOnePixelRightAndDown) {
    cv::Mat map = cv::Mat::zeros(6, 6, CV_32FC1);
    map.at<float>(2, 3) = 0.9f;  // row 2, column 3

    const cv::Mat plain = DBPostProcess(0.3, 0.5, 1000, 1.6, false, "fast").text_mask(map);
    EXPECT_EQ(cv::countNonZero(plain), 1);

    const cv::Mat grown = DBPostProcess(0.3, 0.5, 1000, 1.6, true, "fast").text_mask(map);
    cv::Mat expected = cv::Mat::zeros(6, 6, CV_8UC1);
    expected(cv::Rect(3, 2, 2, 2)).setTo(1);  // (x, y), (x+1, y), (x, y+1), (x+1, y+1)
    EXPECT_EQ(cv::countNonZero(grown != expected), 0);
}

// ---- get_mini_boxes ----

TEST(DbMiniBoxes, AxisAlignedRectangleStartsTopLeft) {
    // The left corners share x; whatever their boxPoints order, the upper one
    // comes first and the lower one last.
    const std::vector<cv::Point> contour{{3, 9}, {11, 9}, {11, 2}, {3, 2}};
    const auto [box, sside] = DBPostProcess::get_mini_boxes(contour);
    EXPECT_EQ(box[0], cv::Point2f(3, 2));
    EXPECT_EQ(box[1], cv::Point2f(11, 2));
    EXPECT_EQ(box[2], cv::Point2f(11, 9));
    EXPECT_EQ(box[3], cv::Point2f(3, 9));
    EXPECT_DOUBLE_EQ(sside, 7.0);
}

TEST(DbMiniBoxes, TiltedRectangleGivesItsShorterSide) {
    // A 20 x 2.9 rectangle turned by 30 degrees.
    const cv::RotatedRect rect(cv::Point2f(50, 50), cv::Size2f(20.0f, 2.9f), 30.0f);
    std::vector<cv::Point2f> pts(4);
    rect.points(pts.data());
    const auto [box, sside] = DBPostProcess::get_mini_boxes(pts);
    EXPECT_NEAR(sside, 2.9, 1e-4);
    // Top-left is the upper of the two leftmost corners, bottom-right the lower of the two rightmost.
    EXPECT_LT(box[0].x, box[1].x);
    EXPECT_LT(box[0].y, box[3].y);
    EXPECT_LT(box[1].y, box[2].y);
}

// ---- scores ----

TEST(DbScore, FastScoresTheRectangleSlowTheContour) {
    // An L of value 1.0: its rectangle also covers the empty corner.
    cv::Mat map = cv::Mat::zeros(20, 20, CV_32FC1);
    map(cv::Rect(2, 2, 4, 12)).setTo(1.0f);
    map(cv::Rect(2, 10, 12, 4)).setTo(1.0f);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask_of(map), contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 1u);
    const auto [box, sside] = DBPostProcess::get_mini_boxes(contours[0]);
    ASSERT_GE(sside, 3.0);

    EXPECT_DOUBLE_EQ(DBPostProcess::box_score_slow(map, contours[0]), 1.0);
    // The rectangle (2,2)-(13,13) holds 144 pixels, 80 of them set.
    EXPECT_NEAR(DBPostProcess::box_score_fast(map, box), 80.0 / 144.0, 1e-9);
}

TEST(DbScore, FastScoreClampsTheWindowToTheMap) {
    const cv::Mat map = block_map({10, 10}, cv::Rect(0, 0, 10, 10), 0.5f);
    const Quad outside{cv::Point2f(-3.5f, -2.2f), {12.4f, -2.2f}, {12.4f, 11.7f}, {-3.5f, 11.7f}};
    EXPECT_DOUBLE_EQ(DBPostProcess::box_score_fast(map, outside), 0.5);
}

// ---- unclip ----

TEST(DbUnclip, RectangleGrowsByAreaTimesRatioOverPerimeter) {
    // 100 x 20 with ratio 1.6: 2000 * 1.6 / 240 = 13.33 on every side; the
    // rounded path has whole-number points.
    const DBPostProcess pp(0.3, 0.5, 1000, 1.6, false, "fast");
    const Quad box{cv::Point2f(0, 0), {100, 0}, {100, 20}, {0, 20}};
    const std::vector<cv::Point> grown = pp.unclip(box);
    ASSERT_GT(grown.size(), 4u);  // round joins add arc points
    const cv::Rect bounds = cv::boundingRect(grown);
    EXPECT_EQ(bounds.x, -13);
    EXPECT_EQ(bounds.y, -13);
    EXPECT_EQ(bounds.x + bounds.width - 1, 113);
    EXPECT_EQ(bounds.y + bounds.height - 1, 33);
    const auto [fitted, sside] = DBPostProcess::get_mini_boxes(grown);
    EXPECT_NEAR(sside, 46.0, 0.5);
}

TEST(DbUnclip, FractionalCornersAreTruncatedBeforeTheOffset) {
    // With a tiny distance the offset only rounds back to the integer corners.
    const DBPostProcess pp(0.3, 0.5, 1000, 0.01, false, "fast");
    const Quad box{cv::Point2f(3.9f, 2.9f), {11.9f, 2.9f}, {11.9f, 9.9f}, {3.9f, 9.9f}};
    const cv::Rect bounds = cv::boundingRect(pp.unclip(box));
    EXPECT_EQ(bounds, cv::Rect(3, 2, 9, 8));
}

// ---- boxes_from_bitmap ----

struct BitmapCase {
    const char* name;
    cv::Size map_size;
    cv::Rect region;
    float value;
    double box_thresh;
    double unclip_ratio;
    cv::Size dest;  // source width x height
    std::vector<IntBox> expected;
};
void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.name; }

class DbBoxesFromBitmap : public testing::TestWithParam<BitmapCase> {};

TEST_P(DbBoxesFromBitmap, FindsTheExpectedBoxes) {
    const BitmapCase& c = GetParam();
    const DBPostProcess pp(0.3, c.box_thresh, 1000, c.unclip_ratio, false, "fast");
    const cv::Mat map = block_map(c.map_size, c.region, c.value);
    const std::vector<IntBox> boxes = pp.boxes_from_bitmap(map, mask_of(map), c.dest.width, c.dest.height);
    EXPECT_EQ(box_text(boxes), box_text(c.expected));
}

// Region columns 3..11 and rows 2..9 of a 16 x 16 map scaled to 24 x 24: the
// corners 3 -> 4.5, 11 -> 16.5 and 9 -> 13.5 are ties.
const IntBox TIE_BOX{cv::Point(4, 3), {16, 3}, {16, 14}, {4, 14}};

INSTANTIATE_TEST_SUITE_P(
    Cases, DbBoxesFromBitmap,
    testing::Values(
        // The undilated 3-row strip fits a rectangle of shorter side 2: skipped
        // before scoring, however strong.
        BitmapCase{"ShorterSideTwoSkipped", {40, 20}, cv::Rect(5, 5, 20, 3), 1.0f, 0.5, 1.6, {40, 20}, {}},
        // 4 rows give side 3, which is scored and grown.
        BitmapCase{"ShorterSideThreeKept", {40, 20}, cv::Rect(5, 5, 20, 4), 1.0f, 0.5, 1.6, {40, 20},
                   {IntBox{cv::Point(3, 3), {26, 3}, {26, 10}, {3, 10}}}},
        BitmapCase{"ScoreEqualToBoxThreshKept", {40, 20}, cv::Rect(5, 5, 20, 6), 0.5f, 0.5, 1.6, {40, 20},
                   {IntBox{cv::Point(2, 2), {27, 2}, {27, 13}, {2, 13}}}},
        BitmapCase{"ScoreBelowBoxThreshDropped", {40, 20}, cv::Rect(5, 5, 20, 6), 0.5f, 0.5000001, 1.6, {40, 20},
                   {}},
        // 19 x 3 grown by 57 * 0.3 / 44 = 0.39, which rounds back to the same
        // corners: still below 5 after the growth.
        BitmapCase{"GrownShorterSideBelowFiveDropped", {40, 20}, cv::Rect(5, 5, 20, 4), 1.0f, 0.5, 0.3, {40, 20},
                   {}},
        BitmapCase{"ScalingTiesGoToEven", {16, 16}, cv::Rect(3, 2, 9, 8), 0.9f, 0.5, 0.01, {24, 24}, {TIE_BOX}},
        // Grown past the right edge of the map (17 -> 25.5 -> 26): x is clamped
        // to the source width itself, not width - 1.
        BitmapCase{"RightEdgeGivesSourceWidth", {16, 16}, cv::Rect(10, 4, 6, 8), 0.9f, 0.5, 1.6, {24, 24},
                   {IntBox{cv::Point(12, 3), {24, 3}, {24, 20}, {12, 20}}}},
        BitmapCase{"EmptyMapNoBoxes", {16, 16}, cv::Rect(0, 0, 0, 0), 0.9f, 0.5, 1.6, {24, 24}, {}}),
    testsupport::CaseName());

TEST(DbBoxesFromBitmap, ExaminesOnlyTheFirstMaxCandidatesContours) {
    // OpenCV lists these three regions bottom one first; that one is too thin
    // to give a box, so with two candidates only one box is left even though
    // the third region would give one.
    cv::Mat map = cv::Mat::zeros(40, 40, CV_32FC1);
    map(cv::Rect(2, 30, 20, 2)).setTo(0.9f);  // thin: shorter side 1
    map(cv::Rect(20, 2, 12, 8)).setTo(0.9f);
    map(cv::Rect(2, 2, 12, 8)).setTo(0.9f);
    const cv::Mat mask = mask_of(map);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 3u);
    ASSERT_EQ(cv::boundingRect(contours[0]).y, 30) << "fixture assumes the thin region comes first";
    ASSERT_EQ(cv::boundingRect(contours[1]).x, 20) << "fixture assumes the right region comes second";

    const auto boxes_with = [&](std::int64_t max_candidates) {
        return DBPostProcess(0.3, 0.5, max_candidates, 1.6, false, "fast").boxes_from_bitmap(map, mask, 40, 40);
    };
    const std::vector<IntBox> all = boxes_with(1000);
    ASSERT_EQ(all.size(), 2u);
    const std::vector<IntBox> two = boxes_with(2);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(box_text(two), box_text({all[0]}));
    EXPECT_GE(two[0][0].x, 15);  // the right-hand region
    EXPECT_TRUE(boxes_with(1).empty());
}

struct CoreCase {
    const char* name;
    float core;  // the value of a 2 x 2 core inside a faint 6 x 6 rim
    bool kept;
};
void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }

class DbSmallCandidate : public testing::TestWithParam<CoreCase> {};

// A lone mark the model found only faintly: its mean over the rectangle
// stays below box_thresh, but a sure core keeps it. (Larger candidates are
// judged on their mean alone, see SlowModeScoresTheContour.)
TEST_P(DbSmallCandidate, IsKeptWhenItsCoreIsSure) {
    const CoreCase& c = GetParam();
    cv::Mat map = cv::Mat::zeros(20, 20, CV_32FC1);
    map(cv::Rect(7, 7, 6, 6)).setTo(0.35f);
    map(cv::Rect(9, 9, 2, 2)).setTo(c.core);
    const DBPostProcess pp(0.3, 0.5, 1000, 1.6, false, "fast");
    ASSERT_LT(DBPostProcess::box_score_fast(map, Quad{cv::Point2f(7, 7), {12, 7}, {12, 12}, {7, 12}}), 0.5);
    EXPECT_EQ(pp.boxes_from_bitmap(map, mask_of(map), 20, 20).size(), c.kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cores, DbSmallCandidate,
                         testing::Values(CoreCase{"SureCoreKept", 1.0f, true},
                                         CoreCase{"BarelySureCoreKept", 0.91f, true},
                                         CoreCase{"FaintCoreDropped", 0.8f, false}),
                         testsupport::CaseName());

TEST(DbBoxesFromBitmap, SlowModeScoresTheContour) {
    // An L whose rectangle is mostly empty: the fast score (80/144 = 0.56)
    // fails a 0.6 threshold, the contour's own score (1.0) passes.
    cv::Mat map = cv::Mat::zeros(20, 20, CV_32FC1);
    map(cv::Rect(2, 2, 4, 12)).setTo(1.0f);
    map(cv::Rect(2, 10, 12, 4)).setTo(1.0f);
    const cv::Mat mask = mask_of(map);
    EXPECT_TRUE(DBPostProcess(0.3, 0.6, 1000, 1.6, false, "fast").boxes_from_bitmap(map, mask, 20, 20).empty());
    EXPECT_EQ(DBPostProcess(0.3, 0.6, 1000, 1.6, false, "slow").boxes_from_bitmap(map, mask, 20, 20).size(), 1u);
}

// ---- the whole call ----

glyphrun::Tensor map_tensor(const cv::Mat& map, int channels = 1) {
    glyphrun::Tensor t({1, channels, map.rows, map.cols});
    std::copy(map.begin<float>(), map.end<float>(), t.data.begin());  // channel 0
    return t;
}

TEST(DbPostProcessCall, ReadsChannelZeroAndTheSourceSizeOfItsRow) {
    // A 2-pixel-high line becomes 3 high with dilation, enough for a box; the
    // stored ratios are ignored in favour of map and source size.
    const cv::Mat map = block_map({32, 32}, cv::Rect(4, 8, 20, 3), 0.8f);
    glyphrun::Tensor pred = map_tensor(map, 2);
    std::fill(pred.data.begin() + 32 * 32, pred.data.end(), 1.0f);  // channel 1 is not the map

    const DBPostProcess dilating(0.3, 0.5, 1000, 1.6, true, "fast");
    const auto results = dilating(pred, {{64.0, 64.0, 123.0, 456.0}});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].points.size(), 1u);
    // The dilated 20 x 3 rectangle (4..24, 8..11) grows by 60 * 1.6 / 46 = 2.09
    // to (2..26, 6..13) and is scaled by 64 / 32.
    EXPECT_EQ(box_text(results[0].points), box_text({IntBox{cv::Point(4, 12), {52, 12}, {52, 26}, {4, 26}}}));

    const DBPostProcess plain(0.3, 0.5, 1000, 1.6, false, "fast");
    const auto none = plain(pred, {{64.0, 64.0, 2.0, 2.0}});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].points.empty());
}

TEST(DbPostProcessCall, EmptyMapGivesOneRecordWithoutBoxes) {
    const DBPostProcess pp(0.3, 0.5, 1000, 1.6, true, "fast");
    const auto results = pp(map_tensor(cv::Mat::zeros(32, 32, CV_32FC1)), {{100.0, 100.0, 0.32, 0.32}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].points.empty());
}

TEST(DbPostProcessCall, RejectsAMapThatIsNotBatchChannelHeightWidth) {
    const DBPostProcess pp;
    const glyphrun::Tensor flat({32, 32});
    EXPECT_THROW(pp(flat, {{32.0, 32.0, 1.0, 1.0}}), std::invalid_argument);
    EXPECT_THROW(pp(map_tensor(cv::Mat::zeros(8, 8, CV_32FC1)), {}), std::invalid_argument);
}

}  // namespace
