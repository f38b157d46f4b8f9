/*
 * Checks text detection from the single steps up to the whole detector. The first tests feed plain
 * or patterned images and hand-made corner sets to the resize, normalisation, layout and
 * box-finishing functions, and compare sizes, values and messages with results worked out by hand.
 * The later ones load a real model, paint text on white pages and ask that the boxes land on the
 * ink in source coordinates, that the network input stays within a pixel budget and that memory is
 * given back between pages. Steps pass a DetData along, an image plus source height, source width
 * and the two scale ratios, and a step may end the chain by returning no record. Tests share just
 * the model path and a few helpers; each builds its own detector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "case_name_support.h"
#include "glyphrun/det.h"
#include "resident_memory_support.h"

namespace {

using glyphrun::DetData;
using glyphrun::DetResizeForTest;
using glyphrun::ImageSizeError;
using glyphrun::Quad;

// The macro has to be a string literal set by the build. Wrapping it in std::string first is what
// makes the + a string concatenation.
const std::string DET_MODEL = std::string(KOV_TEST_MODELS_DIR) + "/ch_PP-OCRv4_det_infer.onnx";

// Takes width before height like the case tables, while cv::Mat wants rows first, hence the swap.
cv::Mat white(int w, int h) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(255, 255, 255)); }

// Lets corners be compared as text, so a failure prints both quads in full. std::to_string writes
// six decimals, so differences below that go unnoticed, while a negative zero would not match a
// zero.
std::string quad_text(const Quad& q) {
    std::string out;
    for (const cv::Point2f& p : q) out += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return out;
}

// ---- detection resize ----

struct ResizeCase {
    const char* name;
    int w;
    int h;
    int limit;
    const char* type;
    int resized_w;
    int resized_h;
    // Rows that leave these two out run with the default bounds; rows ending in 0, 0 switch both
    // off and show the plain limit rule.
    std::int64_t max_pixels = DetResizeForTest::DEFAULT_MAX_PIXELS;
    double max_enlarge = DetResizeForTest::DEFAULT_MAX_ENLARGE;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the struct. It has to stay in the same namespace as the type.
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class DetResize : public testing::TestWithParam<ResizeCase> {};

// Pixel content plays no part here, so a blank image of the right size is enough.
TEST_P(DetResize, GivesMultiplesOf32WithTiesToEven) {
    const ResizeCase& c = GetParam();
    const DetResizeForTest resize(c.limit, c.type, c.max_pixels, c.max_enlarge);
    const std::optional<DetData> out = resize(DetData{white(c.w, c.h), {}});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->image.cols, c.resized_w);
    EXPECT_EQ(out->image.rows, c.resized_h);
    EXPECT_EQ(out->shape[0], c.h);
    EXPECT_EQ(out->shape[1], c.w);
    // The ratios come from the final size after rounding to 32, not from the ratio first chosen.
    // For 600 x 400 the width ratio is 1088 / 600 = 1.813, although the height was scaled by 1.84.
    EXPECT_DOUBLE_EQ(out->shape[2], static_cast<double>(c.resized_h) / c.h);
    EXPECT_DOUBLE_EQ(out->shape[3], static_cast<double>(c.resized_w) / c.w);
}

// A side is scaled, divided by 32, rounded half to even and multiplied back. For 1000 x 600 the
// ratio is 736 / 600 = 1.2267, so the width 1226.7 / 32 = 38.3 gives 38 * 32 = 1216. The budget is
// met after rounding too: 2368 * 1760 = 4167680, below 2048 * 2048 = 4194304.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetResize,
    testing::Values(
        // Ratio 1.84: width 1104 / 32 = 34.5 rounds to 34, so 1088, not 1120.
        ResizeCase{"Min600x400", 600, 400, 736, "min", 1088, 736},
        ResizeCase{"Min1000x600", 1000, 600, 736, "min", 1216, 736},
        // Without the bounds not enlarged; 3000 / 32 = 93.75 rounds up to 94.
        ResizeCase{"Min4000x3000KeptWithoutBounds", 4000, 3000, 736, "min", 4000, 3008, 0, 0},
        // Ratio sqrt(2048 * 2048 / 12e6) = 0.5912: 2364 / 32 = 73.9 -> 74, 1773 / 32 = 55.4 -> 55.
        ResizeCase{"Min4000x3000ShrunkToThePixelBudget", 4000, 3000, 736, "min", 2368, 1760},
        ResizeCase{"Photo30MegapixelsShrunk", 6324, 4743, 736, "min", 2368, 1760},
        // "min" alone would give 3680 x 736.
        ResizeCase{"SnippetEnlargedAtMostTwice", 400, 80, 736, "min", 800, 160},
        ResizeCase{"SnippetWithoutBounds", 400, 80, 736, "min", 3680, 736, 0, 0},
        // The long side stops at 4 x 2048; the short one is raised to 32.
        ResizeCase{"TallStripSideBounded", 100, 30000, 736, "min", 32, 8192},
        ResizeCase{"NarrowStripRaisedTo32", 20, 30000, 736, "min", 32, 8192},
        // Ratio 0.24: height 720 / 32 = 22.5 rounds to 22.
        ResizeCase{"Max4000x3000", 4000, 3000, 960, "max", 960, 704},
        ResizeCase{"MaxSmallImageKept", 500, 300, 960, "max", 512, 288},
        // Anything but "max" follows the "min" rule.
        ResizeCase{"OtherTypeActsAsMin", 600, 400, 736, "other", 1088, 736}),
    testsupport::CaseName());

struct ResizeErrorCase {
    const char* name;
    int w;
    int h;
    // Needs 64 bits: the 3000000000 used below is beyond the largest 32-bit int, 2147483647.
    std::int64_t limit;
    const char* type;
    const char* message;
};
void PrintTo(const ResizeErrorCase& c, std::ostream* os) { *os << c.name; }

class DetResizeError : public testing::TestWithParam<ResizeErrorCase> {};

TEST_P(DetResizeError, RaisesImageSizeErrorWithTheMessage) {
    const ResizeErrorCase& c = GetParam();
    // With both bounds off, the limit reaches the resize unreduced. An enlargement cap of 2 would
    // stop the 2 x 2 image long before the impossible side length.
    const DetResizeForTest resize(c.limit, c.type, 0, 0);
    try {
        resize.resize_image_type0(white(c.w, c.h));
        // Reached only when the call returns normally. An exception of another type passes the
        // catch below and is reported by GoogleTest as a failure of the case.
        FAIL() << "no ImageSizeError";
    } catch (const ImageSizeError& e) {
        // Compares the whole text, so the wording, the full-width brackets and the width x height
        // order of both sizes are all fixed by these tests.
        EXPECT_STREQ(e.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetResizeError,
    testing::Values(
        // Width 10 / 32 = 0.3125 rounds to 0.
        ResizeErrorCase{"NarrowWidthRoundsToZero", 10, 500, 960, "max",
                        "图片缩放后尺寸非法（10x500 -> 0x512）"},
        ResizeErrorCase{"FlatHeightRoundsToZero", 4000, 40, 960, "max",
                        "图片缩放后尺寸非法（4000x40 -> 960x0）"},
        ResizeErrorCase{"ImageWithoutPixels", 0, 0, 736, "min", "图片缩放后尺寸非法（0x0 -> 0x0）"},
        // A side no image can have is a failed resize, not a crash.
        ResizeErrorCase{"SideBeyondImageLimits", 2, 2, 3000000000, "min",
                        "图片缩放失败：2x2 -> 3000000000x3000000000"}),
    testsupport::CaseName());

TEST(DetResizeError, FailedResizeCarriesOpenCvErrorAsCause) {
    // OpenCV cannot resize signed 8-bit images.
    const cv::Mat img(4, 4, CV_8SC3, cv::Scalar(0, 0, 0));
    // The target 736 x 736 is a valid size, so the size check passes and the pixel type alone
    // makes the resize fail.
    try {
        DetResizeForTest(736, "min", 0, 0).resize_image_type0(img);
        FAIL() << "no ImageSizeError";
    } catch (const ImageSizeError& e) {
        EXPECT_STREQ(e.what(), "图片缩放失败：4x4 -> 736x736");
        bool cause_is_opencv = false;
        // std::rethrow_if_nested throws the stored cause if there is one and otherwise simply
        // returns, which leaves the flag false. That is why the result is checked through a flag
        // after the inner try.
        try {
            std::rethrow_if_nested(e);
        } catch (const cv::Exception&) {
            cause_is_opencv = true;
        }
        EXPECT_TRUE(cause_is_opencv);
    }
}

// ---- normalisation and layout ----

TEST(DetNormalize, AppliesTheConstantsInBgrOrder) {
    // The first pixel has a different value per channel, so swapped constants show; the white one
    // checks the upper end of the range.
    cv::Mat img(1, 2, CV_8UC3);
    img.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 128, 255);
    img.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 255, 255);
    const std::optional<DetData> out = glyphrun::NormalizeImage()(DetData{img, {}});
    ASSERT_TRUE(out.has_value());
    // Has to hold before the reads below, because at<cv::Vec3f> reinterprets the memory and does
    // not convert from another type.
    ASSERT_EQ(out->image.type(), CV_32FC3);
    const cv::Vec3f a = out->image.at<cv::Vec3f>(0, 0);
    const cv::Vec3f b = out->image.at<cv::Vec3f>(0, 1);
    // Blue takes mean 0.485 / std 0.229, green 0.456 / 0.224, red 0.406 / 0.225.
    EXPECT_NEAR(a[0], -0.485 / 0.229, 1e-5);
    // Values are scaled to 0..1 before mean and deviation apply: 128 / 255 = 0.50196, less 0.456,
    // over 0.224 gives about 0.205. The tolerance allows for the result being stored as float.
    EXPECT_NEAR(a[1], (128.0 / 255.0 - 0.456) / 0.224, 1e-5);
    EXPECT_NEAR(a[2], (1.0 - 0.406) / 0.225, 1e-5);
    EXPECT_NEAR(b[0], (1.0 - 0.485) / 0.229, 1e-5);
    EXPECT_NEAR(b[1], (1.0 - 0.456) / 0.224, 1e-5);
}

TEST(DetNormalize, ChannelFirstGivesWhatTheTwoStepsGiveInOnePass) {
    // Each channel its own pattern of values, rows of odd length, so that a
    // swapped channel, a transposed plane or a wrong row offset shows.
    cv::Mat img(5, 7, CV_8UC3);
    for (int y = 0; y < img.rows; ++y) {
        for (int x = 0; x < img.cols; ++x) {
            // Within a channel all 35 values differ, since the smaller step never adds up to the
            // larger one: 3 * 6 = 18 against 37, 4 against 11, 7 * 4 = 28 against 29. No value
            // leaves 0..255, so the casts do not wrap and hide a misplaced pixel.
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(37 * y + 3 * x), static_cast<uchar>(255 - 11 * x - y),
                                                static_cast<uchar>((y * 7 + x * 29) % 256));
        }
    }
    glyphrun::NormalizeImage fused;
    fused.channel_first = true;
    // Both records refer to the pixels of img, as copying a cv::Mat copies the header only. The
    // comparison therefore also relies on the first run leaving its input unchanged.
    const std::optional<DetData> one = fused(DetData{img, {}});
    const std::optional<DetData> two = glyphrun::ToCHWImage()(*glyphrun::NormalizeImage()(DetData{img, {}}));
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(two.has_value());
    // Number of dimensions, type and each size are settled first, because the loop below reads
    // both results as flat float runs and would otherwise run past the shorter one.
    ASSERT_EQ(one->image.dims, 3);
    ASSERT_EQ(one->image.type(), two->image.type());
    for (int d = 0; d < 3; ++d) ASSERT_EQ(one->image.size[d], two->image.size[d]) << "dimension " << d;
    const float* a = one->image.ptr<float>();
    const float* b = two->image.ptr<float>();
    // Exact equality, not a tolerance: the one-pass path must do the same float arithmetic as the
    // separate steps. ASSERT stops at the first of the 3 * 5 * 7 = 105 elements that differs.
    for (std::size_t i = 0; i < two->image.total(); ++i) ASSERT_EQ(a[i], b[i]) << "element " << i;
    // The one-pass path accepts three-channel input and answers a single-channel image with an
    // exception.
    EXPECT_THROW(fused(DetData{cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)), {}}), std::invalid_argument);
}

TEST(DetToChw, LaysChannelsOutFirst) {
    cv::Mat img(2, 3, CV_32FC3);
    for (int y = 0; y < 2; ++y) {
        // The hundreds name the channel and the rest is the pixel index y * 3 + x, 0 to 5, so a
        // wrong value tells where it came from.
        for (int x = 0; x < 3; ++x) img.at<cv::Vec3f>(y, x) = cv::Vec3f(100.0f + y * 3 + x, 200.0f + y * 3 + x, 300.0f + y * 3 + x);
    }
    const std::optional<DetData> out = glyphrun::ToCHWImage()(DetData{img, {}});
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->image.dims, 3);
    EXPECT_EQ(out->image.size[0], 3);
    EXPECT_EQ(out->image.size[1], 2);
    EXPECT_EQ(out->image.size[2], 3);
    const float* v = out->image.ptr<float>();
    for (int c = 0; c < 3; ++c) {
        // A plane holds 2 * 3 = 6 values, so channel c starts at c * 6. For example v[7] must be
        // 201, the second channel of the pixel in row 0, column 1.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(v[c * 6 + i], 100.0f * (c + 1) + i) << "channel " << c << " index " << i;
    }
}

TEST(DetTransform, StopsWhenAStepGivesNoRecord) {
    // Raised by the third step through a reference capture. It must stay 0, since the second step
    // returns no record.
    int later_calls = 0;
    const std::vector<glyphrun::DetStep> ops{
        [](DetData d) -> std::optional<DetData> { return d; },
        [](DetData) -> std::optional<DetData> { return std::nullopt; },
        [&](DetData d) -> std::optional<DetData> {
            ++later_calls;
            return d;
        }};
    EXPECT_FALSE(glyphrun::transform(DetData{white(4, 4), {}}, ops).has_value());
    EXPECT_EQ(later_calls, 0);
}

// ---- box finishing ----

struct OrderCase {
    const char* name;
    Quad in;
    Quad expected;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class DetOrderPoints : public testing::TestWithParam<OrderCase> {};

TEST_P(DetOrderPoints, GivesTopLeftTopRightBottomRightBottomLeft) {
    EXPECT_EQ(quad_text(glyphrun::order_points_clockwise(GetParam().in)), quad_text(GetParam().expected));
}

// The points are split by x into a left and a right pair, and y then orders each pair. In
// RhombusBottomFirst, (5,10) comes before (5,0) and joins (0,5) on the left, so (0,5) is top left
// and (5,10) bottom left; (5,0) and (10,5) become top right and bottom right. With the top corner
// first, the same shape starts at (5,0).
INSTANTIATE_TEST_SUITE_P(
    Cases, DetOrderPoints,
    testing::Values(
        OrderCase{"Shuffled", {cv::Point2f(50, 30), {10, 10}, {10, 30}, {50, 10}},
                  {cv::Point2f(10, 10), {50, 10}, {50, 30}, {10, 30}}},
        // The second and third smallest x are equal: the one that came first
        // joins the left pair.
        OrderCase{"RhombusTopFirst", {cv::Point2f(5, 0), {10, 5}, {5, 10}, {0, 5}},
                  {cv::Point2f(5, 0), {10, 5}, {5, 10}, {0, 5}}},
        OrderCase{"RhombusBottomFirst", {cv::Point2f(5, 10), {10, 5}, {5, 0}, {0, 5}},
                  {cv::Point2f(0, 5), {5, 0}, {10, 5}, {5, 10}}}),
    testsupport::CaseName());

struct FilterCase {
    const char* name;
    Quad in;
    bool kept;
    Quad expected;  // when kept
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class DetFilterBoxes : public testing::TestWithParam<FilterCase> {};

// The function takes the height before the width, the reverse of the tables for the resize.
TEST_P(DetFilterBoxes, ClipsToTheImageAndDropsSlivers) {
    const FilterCase& c = GetParam();
    // Image 100 wide, 50 high.
    const std::vector<Quad> out = glyphrun::filter_tag_det_res({c.in}, 50, 100);
    // A dropped case leaves its expected quad unused, so it returns before the comparison.
    if (!c.kept) {
        EXPECT_TRUE(out.empty());
        return;
    }
    // Guards the access to out[0] below.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(quad_text(out[0]), quad_text(c.expected));
}

// Corners are ordered and clipped before the edges are measured. A top edge from 96 to 100 ends at
// 99 and measures 3, which is dropped, while 95 to 99 measures 4 and stays. The top and the left
// edge must both be longer than 3, and the length is not cut to a whole number first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetFilterBoxes,
    testing::Values(
        // The post-processor allows x = width; the finished box ends at width - 1.
        FilterCase{"RightBorderBecomesWidthMinusOne", {cv::Point2f(60, 10), {100, 10}, {100, 50}, {60, 50}}, true,
                   {cv::Point2f(60, 10), {99, 10}, {99, 49}, {60, 49}}},
        FilterCase{"TopEdgeThreeAfterClippingDropped", {cv::Point2f(96, 10), {100, 10}, {100, 30}, {96, 30}},
                   false, {}},
        FilterCase{"TopEdgeFourKept", {cv::Point2f(95, 10), {100, 10}, {100, 30}, {95, 30}}, true,
                   {cv::Point2f(95, 10), {99, 10}, {99, 30}, {95, 30}}},
        FilterCase{"LeftEdgeThreeDropped", {cv::Point2f(10, 10), {40, 10}, {40, 13}, {10, 13}}, false, {}},
        // sqrt(10) = 3.16 is longer than 3: kept.
        FilterCase{"SlantedEdgeJustOverThreeKept", {cv::Point2f(10, 10), {13, 11}, {13, 31}, {10, 30}}, true,
                   {cv::Point2f(10, 10), {13, 11}, {13, 31}, {10, 30}}},
        FilterCase{"NegativeCornersClippedToZero", {cv::Point2f(-5, -2), {30, -2}, {30, 20}, {-5, 20}}, true,
                   {cv::Point2f(0, 0), {30, 0}, {30, 20}, {0, 20}}},
        FilterCase{"UnorderedCornersAreOrderedFirst", {cv::Point2f(30, 20), {0, 0}, {30, 0}, {0, 20}}, true,
                   {cv::Point2f(0, 0), {30, 0}, {30, 20}, {0, 20}}}),
    testsupport::CaseName());

TEST(DetFilterBoxes, KeepsTheOrderOfTheSurvivors) {
    // The middle box has a top edge of 2 and is dropped. The other two lie inside the image and
    // are already ordered, so they must come back unchanged, and the one further right stays
    // first.
    const std::vector<Quad> in{{cv::Point2f(50, 5), {90, 5}, {90, 25}, {50, 25}},
                               {cv::Point2f(10, 5), {12, 5}, {12, 25}, {10, 25}},
                               {cv::Point2f(10, 30), {40, 30}, {40, 45}, {10, 45}}};
    const std::vector<Quad> out = glyphrun::filter_tag_det_res(in, 50, 100);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(quad_text(out[0]), quad_text(in[0]));
    EXPECT_EQ(quad_text(out[1]), quad_text(in[2]));
}

// ---- the detector on the real model ----

TEST(TextDetectorConfig, MissingKeysTakeTheDetectorFallbacks) {
    const glyphrun::TextDetector det(DET_MODEL, glyphrun::Params::object());
    // target gives a pointer to the callable held in the first step, or null if that step has
    // another type. The pointer refers into det, so it is valid only while det lives.
    const auto* resize = det.preprocess_op().at(0).target<DetResizeForTest>();
    ASSERT_NE(resize, nullptr);
    EXPECT_EQ(resize->limit_side_len, 736);
    EXPECT_EQ(resize->limit_type, "min");
    EXPECT_EQ(resize->max_pixels, 2048 * 2048);
    EXPECT_DOUBLE_EQ(resize->max_enlarge, 2.0);
    const glyphrun::DBPostProcess& post = det.postprocess_op();
    EXPECT_DOUBLE_EQ(post.thresh, 0.3);
    EXPECT_DOUBLE_EQ(post.box_thresh, 0.5);  // not the post-processor's own 0.7
    EXPECT_EQ(post.max_candidates, 1000);
    EXPECT_DOUBLE_EQ(post.unclip_ratio, 1.6);
    EXPECT_FALSE(post.dilation_kernel.empty());
    EXPECT_EQ(post.score_mode, "fast");
    EXPECT_EQ(post.min_size, 3);
}

TEST(TextDetectorConfig, GivenKeysAreUsed) {
    // Each of the ten values differs from the fallback checked in the test above, so a key that is
    // ignored shows up as its fallback.
    const glyphrun::Params config = {{"limit_side_len", 960}, {"limit_type", "max"},     {"thresh", 0.25},
                                     {"box_thresh", 0.6},     {"max_candidates", 50},    {"unclip_ratio", 2.0},
                                     {"use_dilation", false}, {"score_mode", "slow"},   {"max_pixels", 1000000},
                                     {"max_enlarge", 1.5}};
    const glyphrun::TextDetector det(DET_MODEL, config);
    const auto* resize = det.preprocess_op().at(0).target<DetResizeForTest>();
    ASSERT_NE(resize, nullptr);
    EXPECT_EQ(resize->limit_side_len, 960);
    EXPECT_EQ(resize->limit_type, "max");
    EXPECT_EQ(resize->max_pixels, 1000000);
    EXPECT_DOUBLE_EQ(resize->max_enlarge, 1.5);
    const glyphrun::DBPostProcess& post = det.postprocess_op();
    EXPECT_DOUBLE_EQ(post.thresh, 0.25);
    EXPECT_DOUBLE_EQ(post.box_thresh, 0.6);
    EXPECT_EQ(post.max_candidates, 50);
    EXPECT_DOUBLE_EQ(post.unclip_ratio, 2.0);
    EXPECT_TRUE(post.dilation_kernel.empty());
    EXPECT_EQ(post.score_mode, "slow");
}

TEST(TextDetector, FindsAPaintedLineWhereItIs) {
    cv::Mat img = white(900, 400);
    cv::putText(img, "HELLO 2026", cv::Point(120, 230), cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar(0, 0, 0), 8,
                cv::LINE_AA);
    // The position of the text is measured from the pixels, not computed from the font. The
    // inverted threshold turns gray values up to 128 into 255, so the faint outer edge of the
    // smoothing does not count as ink.
    cv::Mat gray, ink_mask;
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    cv::threshold(gray, ink_mask, 128, 255, cv::THRESH_BINARY_INV);
    const cv::Rect ink = cv::boundingRect(ink_mask);

    const glyphrun::TextDetector det(DET_MODEL, glyphrun::build_params()["Det"]);
    const glyphrun::DetectionResult result = det(img);
    ASSERT_FALSE(result.boxes.empty());
    EXPECT_GT(result.elapsed, 0.0);

    // Boxes may exceed the ink by 25 pixels on each side, which leaves room for the growth applied
    // to detected regions.
    const cv::Rect near_ink(ink.x - 25, ink.y - 25, ink.width + 50, ink.height + 50);
    cv::Rect covered;
    for (const Quad& box : result.boxes) {
        for (const cv::Point2f& p : box) {
            // Corners are stored as float but must hold whole pixel positions.
            EXPECT_EQ(p.x, std::trunc(p.x));
            EXPECT_EQ(p.y, std::trunc(p.y));
            EXPECT_TRUE(near_ink.contains(cv::Point(static_cast<int>(p.x), static_cast<int>(p.y))))
                << quad_text(box) << " is off the line " << ink;
        }
        EXPECT_LT(box[0].x, box[1].x) << quad_text(box);
        EXPECT_LT(box[0].y, box[3].y) << quad_text(box);
        const cv::Rect r = cv::boundingRect(std::vector<cv::Point2f>(box.begin(), box.end()));
        // The first rectangle is taken as it is, so the result does not depend on how | treats an
        // empty one. The union is the rectangle around all boxes, so gaps between words count as
        // covered.
        covered = covered.empty() ? r : (covered | r);
    }
    // The boxes together cover the painted line.
    EXPECT_GE((covered & ink).area(), ink.area() * 9 / 10) << "covered " << covered << ", ink " << ink;
}

struct BoundedInputCase {
    const char* name;
    int w;
    int h;
    cv::Size input;  // what the detector must choose
};
void PrintTo(const BoundedInputCase& c, std::ostream* os) { *os << c.name; }

class TextDetectorBounds : public testing::TestWithParam<BoundedInputCase> {};

// Large, small and long narrow inputs are detected within the pixel budget,
// and the boxes still land on the text in the source's own coordinates.
TEST_P(TextDetectorBounds, DetectsWithinThePixelBudget) {
    const BoundedInputCase& c = GetParam();
    cv::Mat img = white(c.w, c.h);
    // Text size follows the shorter side: 4743 / 200 gives scale 23.7 and thickness 71. For the
    // 80-pixel snippet the scale is 0.4 and the computed thickness 1, which is raised to 2.
    const double scale = std::min(c.w, c.h) / 200.0;
    const int thickness = std::max(2, static_cast<int>(scale * 3));
    const cv::Point origin(c.w / 10, c.h / 2);
    cv::putText(img, "OCR 42", origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), thickness, cv::LINE_AA);
    cv::Mat gray, ink_mask;
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    cv::threshold(gray, ink_mask, 128, 255, cv::THRESH_BINARY_INV);
    const cv::Rect ink = cv::boundingRect(ink_mask);

    const glyphrun::TextDetector det(DET_MODEL, glyphrun::build_params()["Det"]);
    const glyphrun::DetectionResult result = det(img);
    EXPECT_EQ(result.input_size, c.input);
    // States the budget itself, so a new row with a too large expected size would fail here even
    // if the detector agreed with it.
    EXPECT_LE(static_cast<std::int64_t>(result.input_size.area()), 2048 * 2048);
    ASSERT_FALSE(result.boxes.empty());
    cv::Rect covered;
    for (const Quad& box : result.boxes) {
        const cv::Rect r = cv::boundingRect(std::vector<cv::Point2f>(box.begin(), box.end()));
        covered = covered.empty() ? r : (covered | r);
    }
    // The ink is measured on the full-size image, so boxes left in the coordinates of the reduced
    // input would miss it. The share asked for is 80 percent here, a little looser than for the
    // single painted line.
    EXPECT_GE((covered & ink).area(), ink.area() * 8 / 10) << "covered " << covered << ", ink " << ink;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextDetectorBounds,
    testing::Values(
        // 30 megapixels: "min" alone would detect at full size (gigabytes).
        BoundedInputCase{"ThirtyMegapixelPhoto", 6324, 4743, cv::Size(2368, 1760)},
        // "min" alone would enlarge 9.2 times, to 3680 x 736.
        BoundedInputCase{"SmallSnippet", 400, 80, cv::Size(800, 160)}),
    testsupport::CaseName());

// A document page's detection works through a quarter of a gigabyte of
// activations; none of it may stay resident once the boxes are out (what
// stays is the C library's heap holding the page-sized input and maps for
// the next page), and the memory given back serves the next page as before.
TEST(TextDetector, KeepsNoActivationsBetweenPages) {
    // Comes first because the readings below dereference the result without checking it again.
    if (!testsupport::resident_bytes()) GTEST_SKIP() << "no resident-size reading on this system";
    cv::Mat page = white(1240, 1754);
    // From 150 up to but not including 1650 in steps of 100 makes 15 lines, the number of boxes
    // expected further down.
    for (int y = 150; y < 1650; y += 100) {
        cv::putText(page, "Memory " + std::to_string(y), cv::Point(120, y), cv::FONT_HERSHEY_SIMPLEX, 1.5,
                    cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
    }
    constexpr std::size_t MB = std::size_t{1} << 20;
    const glyphrun::TextDetector det(DET_MODEL, glyphrun::build_params()["Det"]);
    // Read after the model is loaded, so its own memory is part of the baseline and only what
    // detection adds is measured.
    const std::size_t loaded = *testsupport::resident_bytes();
    std::vector<glyphrun::DetectionResult> results;
    std::vector<std::size_t> resident;
    for (int run = 0; run < 3; ++run) {
        results.push_back(det(page));
        resident.push_back(*testsupport::resident_bytes());
        EXPECT_LT(resident.back(), loaded + 96 * MB)
            << "page " << run + 1 << ": " << resident.back() / MB << " MB, " << loaded / MB << " MB before the first";
    }
    ASSERT_EQ(results[0].boxes.size(), 15u);
    // The boxes must match exactly, which shows that releasing the memory does not disturb later
    // runs.
    EXPECT_EQ(results[1].boxes, results[0].boxes);
    EXPECT_EQ(results[2].boxes, results[0].boxes);
    // Catches slow growth that the wide 96 MB bound would let through. The margin is added rather
    // than the readings subtracted, because an unsigned difference would wrap if the third reading
    // were lower.
    EXPECT_LT(resident[2], resident[1] + 8 * MB) << resident[1] / MB << " MB after two pages, " << resident[2] / MB
                                                 << " after three";
}

TEST(TextDetector, BlankImageGivesNoBoxesAndAPositiveTime) {
    const glyphrun::TextDetector det(DET_MODEL, glyphrun::build_params()["Det"]);
    // The time must be filled in on the path without boxes as well.
    const glyphrun::DetectionResult result = det(white(640, 480));
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_GT(result.elapsed, 0.0);
}

TEST(TextDetector, ImageTooSmallForTheResizeRaisesImageSizeError) {
    const glyphrun::Params config = {{"limit_side_len", 960}, {"limit_type", "max"}};
    const glyphrun::TextDetector det(DET_MODEL, config);
    try {
        // The message equals the one from calling the resize directly, so the detector passes the
        // error on unchanged. The config leaves the bounds at their defaults, and under "max"
        // these do not raise the zero width to 32.
        det(white(10, 500));
        FAIL() << "no ImageSizeError";
    } catch (const ImageSizeError& e) {
        EXPECT_STREQ(e.what(), "图片缩放后尺寸非法（10x500 -> 0x512）");
    }
}

TEST(TextDetector, RejectsAnEmptyImage) {
    const glyphrun::TextDetector det(DET_MODEL, glyphrun::Params::object());
    // The detector answers an empty image with std::invalid_argument, whereas the resize called
    // directly on 0 x 0 reports an ImageSizeError.
    EXPECT_THROW(det(cv::Mat()), std::invalid_argument);
}

}  // namespace
