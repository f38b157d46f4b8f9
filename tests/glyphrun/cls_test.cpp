/*
 * Tests the text direction classifier from its single rules up to the real model. The rules for
 * turning, for choosing a label and for filling the input tensor are checked with hand-made
 * values, then whole lists of rendered lines are run with several thread counts. Most tests share
 * one classifier that is loaded on first use; the thread test builds its own, because the thread
 * count must be set before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "case_name_support.h"
#include "glyphrun/cls.h"
#include "render_support.h"

namespace {

using glyphrun::ClsPostProcess;
using glyphrun::ClsResult;
using glyphrun::Tensor;
using glyphrun::TextClassifier;

// The macro has to expand to a string literal, because the compiler joins it with the file name
// after it.
const std::string CLS_MODEL = KOV_TEST_MODELS_DIR "/ch_ppocr_mobile_v2.0_cls_infer.onnx";

// Loading the model is slow, so it is done once, by the first test that asks.
const TextClassifier& classifier() {
    static const TextClassifier cls(CLS_MODEL, glyphrun::build_params()["Cls"]);
    return cls;
}

// Size and type are compared first, since cv::norm accepts only matching pictures. NORM_INF is the
// largest single difference, so 0 means that every value is equal.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// ---- the turn rule ----

struct TurnCase {
    const char* name;
    std::string label;
    float score;
    bool turned;
};

class ClsTurnRule : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ClsTurnRule, TurnsOnlyConfident180) {
    EXPECT_EQ(classifier().turns(ClsResult{GetParam().label, GetParam().score}), GetParam().turned);
}

// The score must be above the threshold: 0.9 stays and 0.90001 turns. The label needs only to
// contain "180", so "rot180" turns as well.
INSTANTIATE_TEST_SUITE_P(Results, ClsTurnRule,
                         ::testing::Values(TurnCase{"Confident180", "180", 0.95f, true},
                                           TurnCase{"ExactlyAtThreshold", "180", 0.9f, false},
                                           TurnCase{"JustAboveThreshold", "180", 0.90001f, true},
                                           TurnCase{"UprightNeverTurns", "0", 0.99f, false},
                                           TurnCase{"LabelContaining180", "rot180", 0.95f, true}),
                         testsupport::CaseName());

// ---- post-processing ----

TEST(ClsPostProcess, TakesTheFirstLargestProbabilityPerRow) {
    const ClsPostProcess post({"0", "180"});
    const std::vector<ClsResult> r = post(Tensor({3, 2}, {0.3f, 0.7f, 0.5f, 0.5f, 0.8f, 0.2f}));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].label, "180");
    EXPECT_EQ(r[0].score, 0.7f);
    EXPECT_EQ(r[1].label, "0");  // a tie goes to id 0
    EXPECT_EQ(r[1].score, 0.5f);
    EXPECT_EQ(r[2].label, "0");
    EXPECT_EQ(r[2].score, 0.8f);
    // The second value wins, but there is just one label, so index 1 must throw and not read past
    // the list.
    EXPECT_THROW(ClsPostProcess({"0"})(Tensor({1, 2}, {0.1f, 0.9f})), std::out_of_range);
}

// ---- the crop tensor ----

struct ClsResizeCase {
    const char* name;
    int crop_w, crop_h;
    // Number of columns from the left that hold the picture. A 20 x 40 crop scaled to height 48 is
    // 48 * 20 / 40 = 24 wide; a 400 x 40 crop would be 480 wide and is squeezed to 192.
    int filled;
};

class ClsResize : public ::testing::TestWithParam<ClsResizeCase> {};

TEST_P(ClsResize, ResizesToHeight48WithinWidth192) {
    const cv::Mat crop(GetParam().crop_h, GetParam().crop_w, CV_8UC3, cv::Scalar(255, 255, 255));
    const Tensor t = classifier().resize_norm_img(crop);
    ASSERT_EQ(t.shape, (std::vector<std::int64_t>{3, 48, 192}));
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t y = 0; y < 48; ++y) {
            for (std::size_t x = 0; x < 192; ++x) {
                // White pixels become 1 and the padding to their right stays 0, so each column
                // shows which of the two it is.
                const float want = static_cast<int>(x) < GetParam().filled ? 1.0f : 0.0f;
                ASSERT_EQ(t.data[(c * 48 + y) * 192 + x], want) << "c " << c << " y " << y << " x " << x;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Crops, ClsResize,
                         ::testing::Values(ClsResizeCase{"HalfAsWideAsHigh", 20, 40, 24},
                                           ClsResizeCase{"WideCropIsSqueezed", 400, 40, 192},
                                           ClsResizeCase{"ExactlyFourToOne", 192, 48, 192}),
                         testsupport::CaseName());

// ---- the real model ----

struct ClsSplitCase {
    const char* name;
    int threads;
};

class ClassifierSplit : public ::testing::TestWithParam<ClsSplitCase> {};

TEST_P(ClassifierSplit, TurnsUpsideDownCropsOfCopiesInTheCallersOrder) {
    // Thirteen crops (batches of 6, 6 and 1, one after another or side by
    // side), every third one upside down, of assorted widths so that the
    // ratio order differs from the list order.
    glyphrun::set_thread_count(GetParam().threads);
    // Built after the thread count is set; the shared classifier may have been made with another
    // one.
    const TextClassifier split(CLS_MODEL, glyphrun::build_params()["Cls"]);
    const std::vector<std::string> texts{
        "今天天气很好", "Recognition", "中文文字方向", "The quick brown fox", "数字一二三四五",
        "Desktop OCR", "这是一个测试", "upside down text", "识别结果正确", "Hello World",
        "文字方向分类器", "PP-OCR models", "最后一行文字"};
    std::vector<cv::Mat> upright, input, before;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        upright.push_back(testsupport::render_line(texts[i], 32, 8).bgr);
        // Copying a cv::Mat shares its pixels, so without clone() the rotation could reach the
        // upright picture kept for comparison.
        cv::Mat crop = upright.back().clone();
        if (i % 3 == 1) cv::rotate(crop, crop, cv::ROTATE_180);
        input.push_back(crop);
        before.push_back(crop.clone());
    }

    const TextClassifier::Output out = split(input);
    ASSERT_EQ(out.img_list.size(), texts.size());
    ASSERT_EQ(out.cls_res.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const bool flipped = i % 3 == 1;
        EXPECT_EQ(out.cls_res[i].label, flipped ? "180" : "0") << texts[i];
        if (flipped) {
            EXPECT_GT(out.cls_res[i].score, 0.9f) << texts[i];
        }
        // A half turn moves pixels without changing them, so a crop turned back must equal the
        // upright one exactly.
        EXPECT_TRUE(same_pixels(out.img_list[i], upright[i])) << texts[i];
        EXPECT_TRUE(same_pixels(input[i], before[i])) << "caller's crop changed: " << texts[i];
        EXPECT_NE(out.img_list[i].data, input[i].data) << "not a copy: " << texts[i];
    }
    EXPECT_GT(out.elapse, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Threads, ClassifierSplit,
                         ::testing::Values(ClsSplitCase{"OneThread", 1}, ClsSplitCase{"TwoThreads", 2},
                                           ClsSplitCase{"MoreThreadsThanBatches", 8}),
                         testsupport::CaseName());

TEST(ClassifierOnRealModel, EmptyListRunsNothing) {
    const TextClassifier::Output out = classifier()(std::vector<cv::Mat>{});
    EXPECT_TRUE(out.img_list.empty());
    EXPECT_TRUE(out.cls_res.empty());
    EXPECT_EQ(out.elapse, 0.0);
}

TEST(ClassifierConfig, EveryKeyIsRequired) {
    for (const char* key : {"cls_image_shape", "cls_batch_num", "cls_thresh", "label_list"}) {
        // A new set of parameters for each key, so that exactly one is missing each time.
        glyphrun::Params config = glyphrun::build_params()["Cls"];
        config.erase(key);
        EXPECT_THROW(TextClassifier(CLS_MODEL, config), glyphrun::ParamError) << key;
    }
}

}  // namespace
