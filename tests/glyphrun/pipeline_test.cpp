/*
 * Checks the OCR pipeline from border trimming and the choice of path, through construction and
 * loading, to whole calls. Tests that only construct a pipeline or ask about its settings use tiny
 * generated models, which load fast but recognise nothing; tests that read text use the real
 * models, through shared pipelines where the default parameters suffice. Most checks are tables of
 * cases, each row holding its input and the expected outcome. Exact error texts and progress
 * labels are part of what is checked, so rewording them in the pipeline means changing them here
 * too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "case_name_support.h"
#include "glyphrun/det.h"
#include "glyphrun/pipeline.h"
#include "glyphrun/session.h"
#include "onnx_model_support.h"
#include "pipeline_support.h"
#include "platform/platform.h"
#include "render_support.h"

namespace {

using glyphrun::OcrPipeline;
using glyphrun::Params;
using glyphrun::PipelineResult;
using glyphrun::TrimmedImage;
using Reports = std::vector<std::pair<int, std::string>>;

// A recognition model stand-in that loads instantly: construction reads only
// its dictionary, so it serves every test that never runs recognition.
const std::string& tiny_model() {
    // The static initialiser writes the file once, on first use, and later calls return the same
    // path. The folder stays until the process ends, so the path remains valid for every test.
    static const std::string path = [] {
        testsupport::TinyModelSpec desc;
        desc.character = "a\n";
        return testsupport::write_tiny_model(testsupport::fresh_temp_dir("pipeline") / "tiny.onnx", desc);
    }();
    return path;
}

// A direction classifier stand-in: two scores, one per label of the default list.
const std::string& tiny_classifier() {
    // Has a folder of its own although the tag is the same, because fresh_temp_dir numbers its
    // folders. No dictionary is set: a classifier takes its labels from the parameters.
    static const std::string path = [] {
        testsupport::TinyModelSpec desc;
        desc.width = 2;
        return testsupport::write_tiny_model(testsupport::fresh_temp_dir("pipeline") / "tiny-cls.onnx", desc);
    }();
    return path;
}

// ---- trim_borders ----

struct TrimCase {
    const char* name;
    std::function<cv::Mat()> image;
    cv::Rect crop;  // expected, in source pixels
};

// GoogleTest finds this overload by argument type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

// cv::Mat takes rows before columns, so the height goes first although callers pass the width
// first.
cv::Mat filled(int w, int h, int grey) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(grey, grey, grey)); }

// Taking the Mat by value copies only its header: the block is painted into the caller's pixels.
// That is fine for the fresh images passed here, but a shared image would be changed for its other
// users.
cv::Mat with_block(cv::Mat img, cv::Rect block, int grey) {
    img(block).setTo(cv::Scalar(grey, grey, grey));
    return img;
}

class TrimBorders : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimBorders, CutsToTheForegroundWithPadding) {
    const cv::Mat img = GetParam().image();
    const TrimmedImage t = OcrPipeline::trim_borders(img);
    // The offsets and the size of the returned view together give the crop in source coordinates,
    // so one comparison covers all four edges.
    EXPECT_EQ(cv::Rect(t.x0, t.y0, t.img.cols, t.img.rows), GetParam().crop);
    // A view into the source, not a copy.
    EXPECT_EQ(t.img.data, img.ptr(t.y0, t.x0));
}

// Each expected crop is the bounding box of the foreground, widened by the pad on every side and
// clipped to the image. For a difference of 41 the block is 20 high, so the pad is 20 * 0.15 = 3
// and {10, 10, 50, 20} grows to {7, 7, 56, 26}. For the one-row image the minimum pad of 2 widens
// the columns to 38..61, while the single row has no room to grow.
INSTANTIATE_TEST_SUITE_P(
    Images, TrimBorders,
    ::testing::Values(
        // Dark text in rows 12..27, columns 100..899: pad max(2, 16 * 0.15) = 2.
        TrimCase{"DarkTextOnWhiteStrip", [] { return with_block(filled(1000, 40, 255), {100, 12, 800, 16}, 20); },
                 {98, 10, 804, 20}},
        TrimCase{"LightTextOnDarkGround", [] { return with_block(filled(1000, 40, 30), {100, 12, 800, 16}, 220); },
                 {98, 10, 804, 20}},
        // 100 rows high foreground: pad 15, cut at the image edges.
        TrimCase{"PaddingStopsAtTheEdges", [] { return with_block(filled(400, 200, 255), {5, 50, 390, 100}, 0); },
                 {0, 35, 400, 130}},
        TrimCase{"UniformImageIsKeptWhole", [] { return filled(300, 50, 128); }, {0, 0, 300, 50}},
        TrimCase{"SevenForegroundPixelsAreTooFew", [] { return with_block(filled(300, 50, 255), {10, 10, 7, 1}, 0); },
                 {0, 0, 300, 50}},
        TrimCase{"EightForegroundPixelsAreEnough", [] { return with_block(filled(300, 50, 255), {10, 10, 8, 1}, 0); },
                 {8, 8, 12, 5}},
        // A difference of exactly 40 is background.
        TrimCase{"DifferenceOfFortyIsBackground", [] { return with_block(filled(300, 50, 200), {10, 10, 50, 20}, 160); },
                 {0, 0, 300, 50}},
        TrimCase{"DifferenceOfFortyOneIsForeground",
                 [] { return with_block(filled(300, 50, 200), {10, 10, 50, 20}, 159); }, {7, 7, 56, 26}},
        // Corners of 127 and 128 give a median of 127.5, truncated to 127:
        // 168 then differs by 41 (foreground), which a rounded 128 would not.
        TrimCase{"EvenMedianIsTruncated",
                 [] {
                     cv::Mat img = filled(40, 40, 127);
                     // Rows 38 and 39 hold the two lower corner squares, so eight of the sixteen
                     // corner pixels are 128 and eight are 127.
                     img(cv::Rect(0, 38, 40, 2)).setTo(cv::Scalar(128, 128, 128));
                     return with_block(img, {10, 10, 10, 10}, 168);
                 },
                 {8, 8, 14, 14}},
        // Smaller than the 2 x 2 corner squares in one direction.
        TrimCase{"OneRowImage", [] { return with_block(filled(100, 1, 255), {40, 0, 20, 1}, 0); }, {38, 0, 24, 1}}),
    testsupport::CaseName());

TEST(TrimBorders, PadRatioScalesWithTheForegroundHeight) {
    const cv::Mat img = with_block(filled(400, 200, 255), {100, 50, 100, 100}, 0);
    // The height sets the pad for both directions: 100 * 0.3 = 30, which moves the corner from
    // (100, 50) to (70, 20) and adds 60 to each side.
    const TrimmedImage t = OcrPipeline::trim_borders(img, 0.3);
    EXPECT_EQ(cv::Rect(t.x0, t.y0, t.img.cols, t.img.rows), cv::Rect(70, 20, 160, 160));
}

// ---- which path an image takes ----

struct PathCase {
    // The overrides are JSON text for the "Global" section alone; "{}" keeps the defaults.
    const char* name;
    const char* global_overrides;
    bool with_det_model;
    int width, height;
    bool skips;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DetectionPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DetectionPath, SkipsDetectionForShortOrVeryWideImages) {
    const PathCase& c = GetParam();
    const Params params = glyphrun::build_params(Params::parse(std::string(R"({"Global": )") + c.global_overrides + "}"));
    const OcrPipeline pipeline(c.with_det_model ? std::optional<std::string>(tiny_model()) : std::nullopt,
                               tiny_model(), std::nullopt, params);
    // The height comes first in this call, the other way round from the fields of the case.
    EXPECT_EQ(pipeline.skips_detection(c.height, c.width), c.skips);
}

// The two limits treat equality differently. A height equal to the minimum of 30 skips detection,
// while a ratio equal to the limit of 8 (1600 / 200) does not. The fractional case has 1650 / 200
// = 8.25, below 8.5 but above the 8 that truncation would leave. A ratio limit of -1 turns off
// only the ratio test, so 2000 x 30 is still skipped for its height.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DetectionPath,
    ::testing::Values(PathCase{"RatioTenIsTooWide", "{}", true, 2000, 200, true},
                      PathCase{"RatioEightIsNotTooWide", "{}", true, 1600, 200, false},
                      PathCase{"ThirtyHighIsTooShort", "{}", true, 600, 30, true},
                      PathCase{"ThirtyOneHighIsDetected", "{}", true, 200, 31, false},
                      PathCase{"RatioTestOff", R"({"width_height_ratio": -1})", true, 2000, 200, false},
                      PathCase{"RatioTestOffStillSkipsShort", R"({"width_height_ratio": -1})", true, 2000, 30, true},
                      PathCase{"DetectionSwitchedOff", R"({"use_text_det": false})", true, 600, 600, true},
                      PathCase{"NoDetectionModel", "{}", false, 600, 600, true},
                      PathCase{"FractionalRatioLimitIsNotTruncated", R"({"width_height_ratio": 8.5})", true, 1650, 200, false}),
    testsupport::CaseName());

// ---- construction ----

TEST(PipelineConstruction, EmptyParamsMeanTheDefaults) {
    // A default-constructed Params and an empty object are different ways to say nothing, and both
    // must lead to the same settings. The path cases above rely on the 30 and 8 checked here.
    for (const Params& p : {Params(), Params::object()}) {
        const OcrPipeline pipeline(tiny_model(), tiny_model(), tiny_classifier(), p);
        EXPECT_EQ(pipeline.text_score(), 0.5);
        EXPECT_EQ(pipeline.min_height(), 30);
        EXPECT_EQ(pipeline.width_height_ratio(), 8);
        EXPECT_TRUE(pipeline.use_text_det());
        EXPECT_TRUE(pipeline.use_angle_cls());
    }
}

TEST(PipelineConstruction, ClassificationNeedsAModelAndTheSwitch) {
    // The switch is on by default, so it is the absent model that turns classification off here;
    // the second check supplies the model and turns the switch off instead.
    EXPECT_FALSE(OcrPipeline(tiny_model(), tiny_model()).use_angle_cls());
    const Params off = glyphrun::build_params(Params::parse(R"({"Global": {"use_angle_cls": false}})"));
    EXPECT_FALSE(OcrPipeline(tiny_model(), tiny_model(), tiny_classifier(), off).use_angle_cls());
}

TEST(PipelineConstruction, MissingGlobalKeyFails) {
    Params p = glyphrun::build_params();
    // The set is complete except for this one key. Unlike empty parameters, a filled set is taken
    // as it stands, and the gap is an error instead of being filled from the defaults.
    p["Global"].erase("min_height");
    EXPECT_THROW(OcrPipeline(tiny_model(), tiny_model(), std::nullopt, p), glyphrun::ParamError);
}

// The flags say which files are absent, and `named` which of them the error must mention. With
// several absent, that fixes the loading order.
struct MissingModelCase {
    const char* name;
    bool det_missing, rec_missing, cls_missing;
    bool use_angle_cls;
    const char* named;  // "det", "rec", "cls" or "" for no error
};

void PrintTo(const MissingModelCase& c, std::ostream* os) { *os << c.name; }

class PipelineMissingModel : public ::testing::TestWithParam<MissingModelCase> {};

TEST_P(PipelineMissingModel, NamesTheFirstMissingFileInLoadingOrder) {
    const MissingModelCase& c = GetParam();
    // Nothing is ever written to this folder, so any path inside it names a missing file.
    const auto dir = testsupport::fresh_temp_dir("missing");
    auto path = [&](const char* kind, bool missing) {
        return missing ? kov::path_to_utf8(dir / (std::string(kind) + ".onnx")) : tiny_model();
    };
    const std::string det = path("det", c.det_missing), rec = path("rec", c.rec_missing),
                      cls = path("cls", c.cls_missing);
    const Params params =
        glyphrun::build_params(Params::parse(std::string(R"({"Global": {"use_angle_cls": )") +
                                             (c.use_angle_cls ? "true" : "false") + "}}"));
    if (std::string(c.named).empty()) {
        // The classifier's path still points to a missing file here; with the switch off, the
        // constructor must not touch it.
        EXPECT_NO_THROW(OcrPipeline(det, rec, cls, params));
        return;
    }
    try {
        OcrPipeline pipeline(det, rec, cls, params);
        FAIL() << "no error";
    } catch (const glyphrun::ModelError& e) {
        // The whole message is compared, so it must carry the path in the platform's native form
        // even though the constructor was given UTF-8.
        EXPECT_EQ(std::string(e.what()),
                  "模型文件不存在：" + kov::native_path_text(dir / (std::string(c.named) + ".onnx")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PipelineMissingModel,
    ::testing::Values(MissingModelCase{"AllMissingNamesDetection", true, true, true, true, "det"},
                      MissingModelCase{"RecognitionBeforeClassification", false, true, true, true, "rec"},
                      MissingModelCase{"Classification", false, false, true, true, "cls"},
                      MissingModelCase{"UnusedClassificationModelIsNotLoaded", false, false, true, false, ""}),
    testsupport::CaseName());

// ---- work while the pipeline loads ----

struct WhileLoadingCase {
    // One row describes which loads fail, whether the work fails too, and which single failure
    // must come out. When both a load and the work fail, `failure` names the load.
    const char* name;
    bool det_missing, rec_missing, cls_missing;
    bool with_detection;  // else there is no detection model at all
    bool work_throws;
    bool work_called;
    const char* failure;  // "det", "rec", "cls", "work", or "" for none
};

void PrintTo(const WhileLoadingCase& c, std::ostream* os) { *os << c.name; }

class PipelineWhileLoading : public ::testing::TestWithParam<WhileLoadingCase> {};

// The work given for the load runs on a thread of its own once the detector
// is there, and has ended when the constructor returns or throws; the load's
// own failure is the one raised, in the order det, rec, cls, as without it.
TEST_P(PipelineWhileLoading, RunsOnceTheDetectorIsReadyAndEndsBeforeTheLoad) {
    const WhileLoadingCase& c = GetParam();
    const auto dir = testsupport::fresh_temp_dir("while-loading");
    auto path = [&](const char* kind, bool missing) {
        return missing ? kov::path_to_utf8(dir / (std::string(kind) + ".onnx")) : tiny_model();
    };
    const std::optional<std::string> det =
        c.with_detection ? std::optional<std::string>(path("det", c.det_missing)) : std::nullopt;
    const std::string rec = path("rec", c.rec_missing);
    const std::string cls = c.cls_missing ? path("cls", true) : tiny_classifier();
    const std::thread::id constructing = std::this_thread::get_id();
    std::atomic<int> calls{0};
    // Atomic because the work writes them on its own thread while the constructing thread may
    // still be loading.
    std::atomic<bool> ended{false}, own_thread{false};
    const glyphrun::WhileLoading work = [&](const OcrPipeline& loading) {
        ++calls;
        own_thread = std::this_thread::get_id() != constructing;
        // A page of the size the detector skips reads as one trimmed crop.
        const glyphrun::DetectedPage page = loading.detect(filled(200, 20, 255));
        EXPECT_EQ(page.crops.size(), 1u);
        // The delay makes a constructor that fails to wait visible: it would return while `ended`
        // is still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the throw, so that work ending in an exception counts as ended too.
        ended = true;
        if (c.work_throws) throw std::runtime_error("work");
    };
    std::string failure;
    try {
        const OcrPipeline pipeline(det, rec, cls, glyphrun::build_params(), work);
    } catch (const glyphrun::ModelError& e) {
        // The message is matched against all three possible files. If it names none of them,
        // `failure` stays empty and the check after the loop prints the unexpected text.
        for (const char* kind : {"det", "rec", "cls"}) {
            if (std::string(e.what()) == "模型文件不存在：" + kov::native_path_text(dir / (std::string(kind) + ".onnx")))
                failure = kind;
        }
        EXPECT_FALSE(failure.empty()) << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "work");
        failure = "work";
    }
    EXPECT_EQ(failure, c.failure);
    // Checked after failed loads as well: the work runs once or not at all, never again for a
    // later model.
    EXPECT_EQ(calls.load(), c.work_called ? 1 : 0);
    EXPECT_EQ(ended.load(), c.work_called) << "the work had not ended when the constructor did";
    // When the work was never called the flag keeps its initial false, which says nothing about
    // threads.
    if (c.work_called) {
        EXPECT_TRUE(own_thread.load());
    }
}

// The work is skipped only in the rows where the detector is missing, since it has nothing to
// detect with. No detection model at all is a different case: there is nothing to wait for, and
// detect() can still take a page whole. In the last row the recogniser and the work both fail, and
// the recogniser's error must win.
INSTANTIATE_TEST_SUITE_P(
    Loads, PipelineWhileLoading,
    ::testing::Values(WhileLoadingCase{"AllLoad", false, false, false, true, false, true, ""},
                      WhileLoadingCase{"NoDetectionModelStartsAtOnce", false, false, false, false, false, true, ""},
                      WhileLoadingCase{"DetectorFailsNothingRuns", true, false, false, true, false, false, "det"},
                      WhileLoadingCase{"DetectorFailureBeforeRecogniser", true, true, true, true, false, false, "det"},
                      WhileLoadingCase{"RecogniserFailsAfterTheWork", false, true, false, true, false, true, "rec"},
                      WhileLoadingCase{"ClassifierFailsAfterTheWork", false, false, true, true, false, true, "cls"},
                      WhileLoadingCase{"TheWorksFailureWhenAllLoaded", false, false, false, true, true, true, "work"},
                      WhileLoadingCase{"ALoadFailureBeforeTheWorks", false, true, false, true, true, true, "rec"}),
    testsupport::CaseName());

// A page detected while the recogniser and classifier still load reads as the
// same page does through a pipeline loaded first.
TEST(PipelineWhileLoading, APageDetectedDuringTheLoadReadsAsAfterIt) {
    // 300 pixels high and three times as wide as high, the page passes both limits and really goes
    // through the detection model.
    const cv::Mat page = testsupport::render_page(900, 300, {{"加载时检测的一页", 40, 100, 40}, {"read while loading 42", 40, 220, 36}}).bgr;
    std::optional<glyphrun::DetectedPage> early;
    // The work stores its result through a reference captured from this scope. Reading it
    // afterwards needs no lock, because the work has ended by the time the constructor returns.
    const OcrPipeline loaded(testsupport::DET_MODEL, testsupport::REC_MODEL, testsupport::CLS_MODEL, testsupport::test_params(),
                             [&](const OcrPipeline& loading) { early = loading.detect(page); });
    ASSERT_TRUE(early.has_value());
    // The detected page is handed over by move, so `early` must not be used after this.
    const PipelineResult during = loaded.read(std::move(*early));
    const PipelineResult after = testsupport::full_pipeline()(page);
    ASSERT_EQ(during.lines.size(), after.lines.size());
    ASSERT_EQ(after.lines.size(), 2u);
    for (std::size_t i = 0; i < after.lines.size(); ++i) {
        EXPECT_EQ(during.lines[i].text, after.lines[i].text) << i;
        // Scores are compared for exact equality, without a tolerance: detecting early may change
        // when the work is done but not its result.
        EXPECT_EQ(during.lines[i].score, after.lines[i].score) << i;
        EXPECT_EQ(during.lines[i].layout, after.lines[i].layout) << i;
        EXPECT_EQ(during.lines[i].glyphs, after.lines[i].glyphs) << i;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(during.lines[i].box[k], after.lines[i].box[k]) << i << " corner " << k;
    }
}

// ---- calls on the real models ----

TEST(PipelineCall, ImageTooSmallForTheDetectionResize) {
    const OcrPipeline pipeline(testsupport::DET_MODEL, testsupport::REC_MODEL, std::nullopt,
                               testsupport::test_params(Params::parse(R"({"Det": {"limit_type": "max", "limit_side_len": 960}})")));
    try {
        // The image is 10 wide and 500 high, so neither limit skips detection. The sizes in the
        // message fit rounding to the nearest multiple of 32: 500 / 32 = 15.6 goes up to 16 * 32 =
        // 512, while 10 / 32 = 0.3 goes down to 0, which no model input can have.
        pipeline(filled(10, 500, 255));
        FAIL() << "no error";
    } catch (const glyphrun::ImageSizeError& e) {
        EXPECT_STREQ(e.what(), "图片缩放后尺寸非法（10x500 -> 0x512）");
    }
}

TEST(PipelineCall, RefusesImagesThatAreNotBgr) {
    // An empty image and a single-channel one are both refused with an exception before any result
    // exists.
    EXPECT_THROW(testsupport::pipeline_without_cls()(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(testsupport::pipeline_without_cls()(cv::Mat(100, 100, CV_8UC1, cv::Scalar(0))), std::invalid_argument);
}

// `reports` is the complete expected sequence, so an additional, missing or reordered report fails
// the case.
struct ProgressCase {
    const char* name;
    std::function<cv::Mat()> image;
    bool with_cls;
    Reports reports;
    std::size_t lines;
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

cv::Mat two_lines() {
    return testsupport::render_page(700, 260, {{"第一行文字", 40, 90, 40}, {"second line", 40, 190, 40}}).bgr;
}

cv::Mat wide_strip() { return testsupport::render_line("一条很宽的文字条带 wide strip of text", 28, 10).bgr; }

class PipelineProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(PipelineProgress, ReportsEveryStageBoundary) {
    const ProgressCase& c = GetParam();
    testsupport::ProgressLog log;
    // Both pipelines are shared with other tests, which works because calling one does not change
    // it: the references are const.
    const OcrPipeline& pipeline = c.with_cls ? testsupport::full_pipeline() : testsupport::pipeline_without_cls();
    const PipelineResult r = pipeline(c.image(), log.callback());
    EXPECT_EQ(log.reports, c.reports);
    EXPECT_EQ(r.lines.size(), c.lines);
    // Only stages that ran have a time.
    const bool whole_image = c.reports.front().second == "裁剪有效区域";
    // A page without text gives only the first and last reports; every row that reaches
    // recognition has at least four.
    const bool found = c.reports.size() > 2;
    // The three times belong to detection, classification and recognition in that order. Zero
    // means that the stage did not run, so the whole-image path leaves the first one at zero.
    EXPECT_EQ(r.elapse[0] > 0.0, !whole_image);
    EXPECT_EQ(r.elapse[1] > 0.0, c.with_cls && found);
    EXPECT_EQ(r.elapse[2] > 0.0, found);
}

// Leaving out the classifier drops the report at 62 and leaves the other percentages where they
// are. A page with no text jumps from 20 straight to 100.
INSTANTIATE_TEST_SUITE_P(
    Paths, PipelineProgress,
    ::testing::Values(
        ProgressCase{"DetectionPath", two_lines, true,
                     {{20, "定位文字"}, {50, "找到 2 处文字"}, {62, "判断文字方向"}, {75, "识别文字"}, {100, "完成"}}, 2},
        ProgressCase{"DetectionPathWithoutClassifier", two_lines, false,
                     {{20, "定位文字"}, {50, "找到 2 处文字"}, {75, "识别文字"}, {100, "完成"}}, 2},
        ProgressCase{"NothingFound", [] { return filled(300, 300, 255); }, true, {{20, "定位文字"}, {100, "完成"}}, 0},
        ProgressCase{"WholeImagePath", wide_strip, true,
                     {{20, "裁剪有效区域"}, {50, "定位文字"}, {62, "判断文字方向"}, {75, "识别文字"}, {100, "完成"}}, 1},
        ProgressCase{"WholeImagePathWithoutClassifier", wide_strip, false,
                     {{20, "裁剪有效区域"}, {50, "定位文字"}, {75, "识别文字"}, {100, "完成"}}, 1}),
    testsupport::CaseName());

// Omitting the callback must not disturb a run that passes through every reporting point of the
// detection path.
TEST(PipelineCall, NoCallbackIsFine) {
    const PipelineResult r = testsupport::pipeline_without_cls()(two_lines());
    EXPECT_EQ(r.lines.size(), 2u);
}

// The lines of `all` whose score passes `keep`, in order.
std::vector<glyphrun::OcrLine> lines_where(const PipelineResult& all, const std::function<bool(double)>& keep) {
    std::vector<glyphrun::OcrLine> out;
    for (const auto& l : all.lines) {
        if (keep(l.score)) out.push_back(l);
    }
    return out;
}

void expect_same_lines(const std::vector<glyphrun::OcrLine>& got, const std::vector<glyphrun::OcrLine>& want) {
    // The assertion leaves this helper early, which keeps the loop from indexing past the shorter
    // list. It does not end the calling test.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << i;
        EXPECT_EQ(got[i].box, want[i].box) << i;
        EXPECT_EQ(got[i].score, want[i].score) << i;
    }
}

TEST(PipelineCall, ScoreThresholdIsInclusiveAndFilteredLinesLeaveNoGap) {
    // Learn the lines' exact scores, then set the threshold to exactly the
    // middle one and to the next double above it: the delivered lines must be
    // the ones that pass, each still paired with its own box.
    const cv::Mat img = testsupport::render_page(
                            760, 360, {{"第一行文字", 40, 90, 40}, {"second line", 40, 190, 40}, {"第三行 third", 40, 290, 40}})
                            .bgr;
    const PipelineResult all = testsupport::pipeline_without_cls()(img);
    ASSERT_EQ(all.lines.size(), 3u);
    std::vector<double> scores;
    for (const auto& l : all.lines) scores.push_back(l.score);
    std::sort(scores.begin(), scores.end());
    // With three scores sorted upwards, index 1 is the middle one: one line lies below it and at
    // least one reaches it.
    const double threshold = scores[1];
    // If the lowest score equalled the middle one, the first threshold would filter out nothing
    // and the test would prove little.
    ASSERT_LT(scores[0], threshold) << "the three scores must differ for this test";

    // The threshold is fixed at construction, so each value needs a pipeline of its own.
    auto run_with = [&](double text_score) {
        Params overrides;
        overrides["Global"]["text_score"] = text_score;
        const OcrPipeline pipeline(testsupport::DET_MODEL, testsupport::REC_MODEL, std::nullopt,
                                   testsupport::test_params(overrides));
        return pipeline(img);
    };
    // The second argument only gives the direction. The result is the smallest double above the
    // middle score, so that line must now drop out.
    const double above = std::nextafter(threshold, 2.0);
    // `all` was itself filtered at the default threshold. That hides nothing here, because the new
    // thresholds are taken from its own scores and so are no lower.
    expect_same_lines(run_with(threshold).lines, lines_where(all, [&](double s) { return s >= threshold; }));
    expect_same_lines(run_with(above).lines, lines_where(all, [&](double s) { return s >= above; }));
}

TEST(PipelineCall, EmptyTextIsNeverDelivered) {
    // A uniform image goes whole to the recogniser, which reads nothing; even
    // a threshold of 0 delivers no line.
    Params overrides;
    // At 0 the score test lets even a score of 0 through, so only the rule against empty text can
    // drop the line.
    overrides["Global"]["text_score"] = 0.0;
    const OcrPipeline pipeline(testsupport::DET_MODEL, testsupport::REC_MODEL, std::nullopt,
                               testsupport::test_params(overrides));
    testsupport::ProgressLog log;
    const PipelineResult r = pipeline(filled(400, 20, 255), log.callback());
    EXPECT_TRUE(r.lines.empty());
    // The label and the recognition time together show that the recogniser really ran on the whole
    // image, and that the list is not empty merely because detection found nothing.
    EXPECT_EQ(log.reports.front().second, "裁剪有效区域");
    EXPECT_GT(r.elapse[2], 0.0);
}

TEST(PipelineCall, ModelRunFailureInsideAStagePropagatesUnchanged) {
    // The detection model in the classifier's place cannot take 48-pixel-high
    // inputs (its feature maps must halve evenly five times), so the run fails.
    const OcrPipeline pipeline(testsupport::DET_MODEL, testsupport::REC_MODEL, testsupport::DET_MODEL,
                               testsupport::test_params());
    // The pipeline is built outside the try block because the swapped model must load without
    // error. Only running it fails: 48 halves to 24, 12, 6 and 3, and 3 cannot be halved evenly a
    // fifth time.
    try {
        pipeline(two_lines());
        FAIL() << "no error";
    } catch (const glyphrun::ONNXRuntimeError& e) {
        // The exact text shows that the stage added nothing to the message on its way to the
        // caller.
        EXPECT_STREQ(e.what(), "模型推理失败。");
    }
}

}  // namespace
