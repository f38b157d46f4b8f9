// OcrEngine on real models: loading, keeping and switching packs, stamping
// results, and the failures that leave the loaded pack in place.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include <filesystem>

#include "core_pack_support.h"
#include "core_text_support.h"
#include "engine/image_input.h"
#include "engine/ocr_engine.h"
#include "engine/ocr_error.h"
#include "io_image_support.h"
#include "models/catalogue.h"

namespace {

using engine::OcrEngine;
using engine::OcrError;

// The message of the OcrError `fn` throws ("" when it throws none).
template <class Fn>
std::string ocr_error_of(Fn&& fn) {
    // Only OcrError is caught, so any other exception leaves the helper and fails the test that
    // called it; a normal return gives "", which cannot match an expected message.
    try {
        fn();
    } catch (const OcrError& e) {
        return e.what();
    }
    return {};
}

// PNG is lossless, so the drawn pixels survive the encoding unchanged, and the picture still
// passes through the decoding in to_bgr().
cv::Mat text_bgr(const std::vector<std::string>& lines) {
    return engine::to_bgr(io_support::encode(core_support::text_image(lines), "png"));
}

// Spaces are dropped so that the recogniser's spacing does not decide a comparison: "Engine test"
// is expected as "Enginetest".
std::vector<std::string> line_texts(const engine::OcrOutput& output) {
    std::vector<std::string> texts;
    for (const engine::TextLine& line : output.lines) texts.push_back(core_support::without_spaces(line.text));
    return texts;
}

// Each test gets its own fixture object and so its own pack folder, which it may fill, damage or
// delete without affecting the next test.
class EngineTest : public ::testing::Test {
protected:
    core_support::PackHome home_{{"v4-ch"}};
    const cv::Mat sample_ = text_bgr({"引擎测试 2024", "Engine test"});
};

TEST_F(EngineTest, NothingLoadedAtFirstOrAfterRelease) {
    OcrEngine ocr;
    EXPECT_FALSE(ocr.pack_id().has_value());
    EXPECT_EQ(ocr_error_of([&] { ocr.recognize(sample_); }), "尚未加载模型。");
    EXPECT_EQ(ocr.use_pack("v4-ch"), "v4-ch");
    EXPECT_EQ(ocr.pack_id(), "v4-ch");
    ocr.release();
    EXPECT_FALSE(ocr.pack_id().has_value());
    EXPECT_EQ(ocr_error_of([&] { ocr.recognize(sample_); }), "尚未加载模型。");
}

TEST_F(EngineTest, RecognisesAndStampsThePack) {
    OcrEngine ocr;
    ocr.use_pack("v4-ch");
    int reports = 0;
    const engine::OcrOutput output = ocr.recognize(sample_, {}, [&](int, const std::string&) { ++reports; });
    EXPECT_EQ(line_texts(output), (std::vector<std::string>{"引擎测试2024", "Enginetest"}));
    EXPECT_EQ(output.width, sample_.cols);
    EXPECT_EQ(output.height, sample_.rows);
    EXPECT_EQ(output.pack_id, "v4-ch");
    EXPECT_FALSE(output.page.has_value());
    EXPECT_GT(output.elapse[0], 0.0);
    EXPECT_GT(reports, 0) << "the progress callback reaches the pipeline";
    for (const engine::TextLine& line : output.lines) EXPECT_FALSE(line.page.has_value());

    // Only v4-ch was filled and loaded here, so the hint changes the stamp on the result, not the
    // models that read it.
    EXPECT_EQ(ocr.recognize(sample_, "v5-multi").pack_id, "v5-multi") << "a hint wins over the loaded pack";
}

TEST_F(EngineTest, BlankImageGivesNoLines) {
    OcrEngine ocr;
    ocr.use_pack("v4-ch");
    const cv::Mat blank(400, 600, CV_8UC3, cv::Scalar(255, 255, 255));
    const engine::OcrOutput output = ocr.recognize(blank);
    EXPECT_TRUE(output.lines.empty());
    EXPECT_EQ(output.width, 600);
    EXPECT_EQ(output.height, 400);
    EXPECT_EQ(output.elapse[1], 0.0);
    EXPECT_EQ(output.elapse[2], 0.0);
}

TEST_F(EngineTest, LoadedPackIsKeptWithoutLookingAtItsFiles) {
    OcrEngine ocr;
    ocr.use_pack("v4-ch");
    // From here on use_pack() can succeed only if it keeps the pack in memory; a look at the
    // folder would find the files gone.
    std::filesystem::remove_all(home_.pack_dir("v4-ch"));
    EXPECT_EQ(ocr.use_pack("v4-ch"), "v4-ch");
    EXPECT_EQ(line_texts(ocr.recognize(sample_)).size(), 2u);
}

TEST_F(EngineTest, SwitchesToAnotherReadyPack) {
    home_.fill("v5-multi");
    OcrEngine ocr;
    ocr.use_pack("v4-ch");
    EXPECT_EQ(ocr.use_pack("v5-multi"), "v5-multi");
    EXPECT_EQ(ocr.pack_id(), "v5-multi");
    EXPECT_EQ(ocr.recognize(sample_).pack_id, "v5-multi");
}

// The v5-multi overrides shrink the longer side to 960, which leaves a
// 15-pixel-wide column without any width; the detector's refusal comes out
// as an OcrError with its own message.
TEST_F(EngineTest, DetectorSizeRefusalBecomesOcrError) {
    home_.fill("v5-multi");
    OcrEngine ocr;
    ocr.use_pack("v5-multi");
    // cv::Mat takes rows first, so this is 15 wide and 4000 high, while the message says width x
    // height. Scaling 4000 to 960 is a factor of 0.24, which leaves 15 x 0.24 = 3.6 pixels of
    // width.
    const cv::Mat column(4000, 15, CV_8UC3, cv::Scalar(255, 255, 255));
    const std::string message = ocr_error_of([&] { ocr.recognize(column); });
    EXPECT_EQ(message, "图片的长宽比例过于悬殊（15x4000），无法识别。");
}

// One way to make a load fail. prepare runs inside the test, on that test's own PackHome, since no
// folder exists yet when the cases are registered.
struct FailedLoadCase {
    const char* name;
    // Prepares the folder of the pack to load; returns the expected OcrError
    // message, or "" when another failure type is expected.
    std::function<std::string(const core_support::PackHome&)> prepare;
    const char* pack;
    // The message goes on after the expected text with the runtime's detail.
    bool detail_follows = false;
};

void PrintTo(const FailedLoadCase& c, std::ostream* os) { *os << c.name; }

// EngineTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class EngineFailedLoadTest : public EngineTest, public ::testing::WithParamInterface<FailedLoadCase> {};

TEST_P(EngineFailedLoadTest, LeavesThePreviousPackLoaded) {
    const FailedLoadCase& c = GetParam();
    OcrEngine ocr;
    ocr.use_pack("v4-ch");
    const std::string expected = c.prepare(home_);
    // Each of these is refused before a model is read: nothing is detected.
    bool detected_while_loading = false;
    try {
        ocr.use_pack(c.pack, [&](const auto&) { detected_while_loading = true; });
        // FAIL() returns from the test instead of throwing, so the handlers below do not take it
        // for a load error.
        FAIL() << "the load succeeded";
    } catch (const OcrError& e) {
        if (c.detail_follows) {
            // rfind() with position 0 can match only at the start, so this is a starts-with check.
            EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
            // The expected text already ends with the opening bracket; the message must go on for
            // more than the six UTF-8 bytes of two full-width brackets, so a bracket closed with
            // nothing in it fails.
            EXPECT_GT(std::string(e.what()).size(), expected.size() + std::string("（）").size()) << e.what();
        } else {
            EXPECT_EQ(e.what(), expected);
        }
    } catch (const std::exception& e) {
        EXPECT_TRUE(expected.empty()) << "expected OcrError \"" << expected << "\", got " << e.what();
    }
    EXPECT_FALSE(detected_while_loading);
    EXPECT_EQ(ocr.pack_id(), "v4-ch");
    const engine::OcrOutput output = ocr.recognize(sample_);
    EXPECT_EQ(output.pack_id, "v4-ch");
    EXPECT_EQ(line_texts(output).size(), 2u);
}

// A page detected while the pack loads reads as it does once the pack is
// loaded; a kept pack is not loaded again, so nothing is detected meanwhile.
TEST_F(EngineTest, PagesDetectedWhileThePackLoadsReadAsAfterIt) {
    OcrEngine ocr;
    std::optional<engine::DetectedPage> early;
    int calls = 0;
    // The callback gets a detect function while use_pack() is still running; the detected page is
    // kept outside so that it can be read after the load.
    ocr.use_pack("v4-ch", [&](const std::function<engine::DetectedPage(const cv::Mat&)>& detect) {
        ++calls;
        early = detect(sample_);
    });
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(early.has_value());
    const engine::OcrOutput during = ocr.read(std::move(*early));
    const engine::OcrOutput after = ocr.recognize(sample_);
    ASSERT_EQ(line_texts(during), line_texts(after));
    EXPECT_EQ(line_texts(after).size(), 2u);
    // The ASSERT above has made the line counts equal, so during.lines[i] exists for each i.
    // Scores and box corners are compared exactly, as both paths must give the same result and not
    // a similar one.
    for (std::size_t i = 0; i < after.lines.size(); ++i) {
        EXPECT_EQ(during.lines[i].text, after.lines[i].text);
        EXPECT_EQ(during.lines[i].score, after.lines[i].score);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(during.lines[i].box[k], after.lines[i].box[k]);
    }
    EXPECT_EQ(during.pack_id, "v4-ch");

    ocr.use_pack("v4-ch", [&](const auto&) { ++calls; });
    EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Packs, EngineFailedLoadTest,
    ::testing::Values(
        FailedLoadCase{"NoFileAtAll",
                       [](const auto&) {
                           return std::string("PP-OCRv5 多语种 模型不完整，缺少：ch_PP-OCRv5_det_mobile.onnx、"
                                              "ch_PP-OCRv5_rec_mobile.onnx、ch_ppocr_mobile_v2.0_cls_mobile.onnx");
                       },
                       "v5-multi"},
        FailedLoadCase{"OneFileShort",
                       [](const core_support::PackHome& home) {
                           home.fill("v5-multi");
                           const auto rec = home.pack_dir("v5-multi") / "ch_PP-OCRv5_rec_mobile.onnx";
                           // One byte less is enough for the file to count as missing, while the
                           // two intact files stay out of the message.
                           std::filesystem::resize_file(rec, std::filesystem::file_size(rec) - 1);
                           return std::string("PP-OCRv5 多语种 模型不完整，缺少：ch_PP-OCRv5_rec_mobile.onnx");
                       },
                       "v5-multi"},
        FailedLoadCase{"ModelThatDoesNotLoad",
                       [](const core_support::PackHome& home) {
                           home.fill("v5-multi");
                           // Junk of the right size gets past the missing-file check, so the
                           // failure comes from loading the model.
                           home.spoil("v5-multi", "ch_PP-OCRv5_det_mobile.onnx");
                           // A sentence of the program's own; the runtime's parse failure follows.
                           return std::string("PP-OCRv5 多语种 的模型文件已损坏，无法加载；请重新下载或导入这个模型包。（");
                       },
                       "v5-multi", true},
        // The same size is not the same file: one byte of the padding changed
        // still loads as a model, but it is not the catalogue's.
        FailedLoadCase{"SameSizeOtherBytes",
                       [](const core_support::PackHome& home) {
                           home.fill("v5-multi");
                           const auto det = home.pack_dir("v5-multi") / "ch_PP-OCRv5_det_mobile.onnx";
                           std::fstream file(det, std::ios::binary | std::ios::in | std::ios::out);
                           file.seekg(-1, std::ios::end);
                           const char last = static_cast<char>(file.get());
                           // Reading the last byte has moved the position past it, so the write
                           // must seek back; otherwise the file would not keep its size.
                           file.seekp(-1, std::ios::end);
                           // XOR with 1 flips the lowest bit, so the byte differs whatever it was:
                           // 0 becomes 1, and 1 becomes 0.
                           file.put(static_cast<char>(last ^ 1));
                           return std::string("PP-OCRv5 多语种 的模型文件已损坏，无法加载；请重新下载或导入这个模型包。"
                                              "（ch_PP-OCRv5_det_mobile.onnx 的内容与模型目录中的 SHA-256 校验值不符）");
                       },
                       "v5-multi"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EngineTest, OneShotRecognitionOfAFile) {
    io_support::ScratchDir files("engine");
    core_support::write_text_png(files / "page.png", {"一次识别", "One shot"});
    // The one-shot call is static and is given no pack; it has to settle on v4-ch, the only one
    // filled.
    const engine::OcrOutput output = OcrEngine::recognize_image_file(files / "page.png");
    EXPECT_EQ(line_texts(output), (std::vector<std::string>{"一次识别", "Oneshot"}));
    EXPECT_EQ(output.pack_id, "v4-ch");

    // With the only pack gone the same call must fail, which also shows that it keeps no engine
    // loaded between calls.
    std::filesystem::remove_all(home_.pack_dir("v4-ch"));
    EXPECT_EQ(ocr_error_of([&] { OcrEngine::recognize_image_file(files / "page.png"); }), "还没有下载任何模型包。");
}

}  // namespace
