/*
 * Exercises the cache of 8-bit model forms: a form is built on first use, read back later, built
 * again when the model file changes, and dropped when it cannot be loaded. A small generated
 * network covers the cache itself, and two real models then have to give the same answers in 8
 * bits as in float. The tests share state through set_int8_support, which supplies the folder,
 * digest, writer and calibration lines, so each fixture installs it before anything asks for an
 * 8-bit form. Each fixture also starts from a fresh folder, which is why its first request
 * converts instead of reading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "glyphrun/cls.h"
#include "glyphrun/int8_cache.h"
#include "glyphrun/ort_runtime.h"
#include "glyphrun/rec.h"
#include "glyphrun/session.h"
#include "case_name_support.h"
#include "onnx_graph_support.h"
#include "onnx_model_support.h"
#include "platform/platform.h"
#include "render_support.h"

namespace {

namespace fs = std::filesystem;
using glyphrun::Int8Request;
using glyphrun::Int8Support;
using glyphrun::ModelGraph;
using glyphrun::OrtInferSession;
using glyphrun::SessionThreads;
using glyphrun::Tensor;
using testsupport::Net;

// A file that cannot be opened reads as an empty string, so a missing cache file shows up as a
// failed comparison, not as an exception.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes can be read back right
// after the call. Existing content is replaced; missing folders are not created.
void write_all(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// FNV-1a of the file's bytes: any change of the file changes it.
std::string test_digest(const fs::path& p) {
    std::uint64_t h = 1469598103934665603ull;
    // The bytes are taken as unsigned char because a signed char of 0x80 or more would sign-extend
    // and flip the upper bits of the hash too. The product wraps modulo 2^64.
    for (unsigned char c : read_all(p)) h = (h ^ c) * 1099511628211ull;
    // Sixteen hex digits and the terminating zero; the zero padding in the format keeps every
    // digest the same length.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Values stay within -1..1 and the seed only shifts the phase, so different seeds give different
// inputs of the same range, and the same seed repeats exactly.
Tensor sample(int seed) {
    Tensor t({1, 3, 8, 8});
    for (std::size_t i = 0; i < t.data.size(); ++i) t.data[i] = std::sin(0.41f * static_cast<float>(i) + static_cast<float>(seed));
    return t;
}

// A conv -> relu -> conv model whose weights follow `seed`.
std::string conv_model(float seed) {
    Net net(3, 13, {8, 8});
    net.conv("x", "c", 3, 3, 1, 1, net.conv_weights("w1", 3, 3, 1));
    net.node("Relu", {"c"}, "r");
    std::vector<float> w;
    // Only this second convolution depends on the seed; the first takes the builder's weights. The
    // nine values are 3 outputs x 3 inputs x a 1x1 kernel.
    for (int i = 0; i < 3 * 3; ++i) w.push_back(std::cos(seed + 0.5f * static_cast<float>(i)));
    net.conv("r", "d", 3, 1, 0, 1, net.constant("w2", {3, 3, 1, 1}, w, false));
    // Keeps the second convolution from writing the graph output itself, which would stop the
    // runtime from fusing it into an integer kernel.
    net.node("Identity", {"d"}, "y");
    return net.bytes();
}

class Int8CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::fresh_temp_dir("int8-cache");
        model_ = dir_ / "net.onnx";
        write_all(model_, conv_model(0.0f));
        // This folder is not created here, and the writer below makes no directories, so the first
        // build has to create it before it writes.
        support_.folder = dir_ / "int8";
        support_.digest = test_digest;
        support_.write = [](const fs::path& p, const std::string& bytes) { write_all(p, bytes); };
        glyphrun::set_int8_support(support_);
        request_.kind = "net";
        // Fixed calibration tensors, so the support argument and its text lines are not needed for
        // this network.
        request_.samples = [](const Int8Support&) { return std::vector<Tensor>{sample(0), sample(1), sample(2)}; };
    }

    std::string runtime() const { return glyphrun::ensure_ort_runtime().version; }

    fs::path dir_, model_;
    Int8Support support_;
    Int8Request request_;
};

TEST_F(Int8CacheTest, FirstLoadBuildsAndKeepsLaterLoadsRead) {
    std::string note;
    const std::optional<glyphrun::Int8Model> first = glyphrun::int8_model(model_, request_, &note);
    ASSERT_TRUE(first.has_value()) << note;
    EXPECT_TRUE(first->built);
    EXPECT_EQ(first->file, glyphrun::int8_cache_file(support_, "net", model_, runtime()));
    // The kept file must hold exactly the bytes that were returned, already on disk when the call
    // comes back.
    EXPECT_EQ(read_all(first->file), first->bytes);
    const std::optional<glyphrun::Int8Model> second = glyphrun::int8_model(model_, request_, &note);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->built);
    EXPECT_EQ(second->bytes, first->bytes);
}

TEST_F(Int8CacheTest, ChangedModelFileIsConvertedAgain) {
    const std::optional<glyphrun::Int8Model> before = glyphrun::int8_model(model_, request_, nullptr);
    ASSERT_TRUE(before.has_value());
    // The path stays the same and only the content differs, so a cache keyed on the path alone
    // would return the old form.
    write_all(model_, conv_model(1.0f));
    const std::optional<glyphrun::Int8Model> after = glyphrun::int8_model(model_, request_, nullptr);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->built);
    EXPECT_NE(after->file, before->file);
    EXPECT_NE(after->bytes, before->bytes);
}

TEST_F(Int8CacheTest, RuntimeVersionIsPartOfTheKeyAndAnOldFormGoes) {
    const fs::path now = glyphrun::int8_cache_file(support_, "net", model_, runtime());
    const fs::path other = glyphrun::int8_cache_file(support_, "net", model_, "0.1.0");
    // Were the two names equal, the text written below would land in the current form's own file
    // and the test would check something else.
    ASSERT_NE(now, other);
    // A form another runtime made: never read, removed once the new one is kept.
    fs::create_directories(support_.folder);
    write_all(other, "made by another runtime");
    const std::optional<glyphrun::Int8Model> m = glyphrun::int8_model(model_, request_, nullptr);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->built);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::exists(now));
}

TEST_F(Int8CacheTest, DamagedCacheFileFallsBackToFloatAndGoes) {
    ASSERT_TRUE(glyphrun::int8_model(model_, request_, nullptr).has_value());
    const fs::path kept = glyphrun::int8_cache_file(support_, "net", model_, runtime());
    // The model's digest and the runtime version still match this name, so the cache finds the
    // file and the damage shows only when the session loads it.
    write_all(kept, "not a model at all");
    const std::string path = kov::path_to_utf8(model_);
    const OrtInferSession session(path, SessionThreads::caller, ModelGraph::int8, &request_);
    EXPECT_NE(session.graph(), ModelGraph::int8);
    EXPECT_NE(session.note().find("8 位模型无法加载"), std::string::npos) << session.note();
    EXPECT_FALSE(fs::exists(kept));
    const OrtInferSession plain(path, SessionThreads::caller);
    // Exact equality is meant: after the fallback both sessions should run the same float graph,
    // so no tolerance is needed.
    EXPECT_EQ(session(sample(5)).front().data, plain(sample(5)).front().data);
}

TEST_F(Int8CacheTest, SoundCacheFileRunsInt8) {
    const std::string path = kov::path_to_utf8(model_);
    // Nothing is cached yet at this point, so the session itself triggers the conversion through
    // the request it is given.
    const OrtInferSession session(path, SessionThreads::caller, ModelGraph::int8, &request_);
    EXPECT_EQ(session.graph(), ModelGraph::int8);
    EXPECT_TRUE(session.note().empty()) << session.note();
}

// ---- the real recogniser ----

struct LineCase {
    const char* name;
    const char* text;
    int pixel_size;
};

const LineCase LINE_CASES[] = {
    {"Chinese", "本规定适用于在个人电脑上离线运行的识别程序", 32},
    {"English", "The program reads printed text from images", 30},
    {"Numbers", "Invoice 48213 dated 2026-12-18 total 1234.56", 28},
    {"Mixed", "模型包由检测、方向分类和识别三个模型组成", 26},
    {"SmallText", "Each page is rendered at 144 pixels per inch", 18},
};

// Lets the two precisions differ in spacing alone: "page is" and "pageis" compare as equal, while
// any other character still counts.
std::string without_spaces(std::string s) {
    std::erase(s, ' ');
    return s;
}

// Calibration lines of other texts than the ones read below.
Int8Support real_model_support(const char* folder) {
    Int8Support s;
    s.folder = testsupport::fresh_temp_dir(folder);
    s.digest = test_digest;
    s.write = [](const fs::path& p, const std::string& bytes) { write_all(p, bytes); };
    s.lines = [](int count) {
        const char* texts[] = {"会议纪要：下周二上午九点在三楼会议室讨论年度预算", "Quarterly revenue rose 12.4% to $3.81 million",
                               "订单号 SO-20391，金额 4,718.20（含税），已发货", "Meeting moved to Thursday, 14:30, room B-204"};
        std::vector<cv::Mat> lines;
        // Text and size both repeat after four lines: i = 0..3 gives sizes 16, 23, 30 and 37, and
        // i = 4 is back at 16 with the first text.
        for (int i = 0; i < count; ++i) lines.push_back(testsupport::render_line(texts[i % 4], 16 + (i * 7) % 28, 6).bgr);
        return lines;
    };
    return s;
}

class Int8Recognizer : public ::testing::TestWithParam<LineCase> {
protected:
    // Runs once for the suite, so the models are loaded and converted once and not for every line.
    // The support has to be installed before the int8 recogniser is constructed.
    static void SetUpTestSuite() {
        glyphrun::set_int8_support(real_model_support("int8-rec"));
        glyphrun::Params config = glyphrun::build_params()["Rec"];
        config["keys_path"] = std::string(KOV_TEST_MODELS_DIR) + "/ppocr_keys_v1.txt";
        const std::string model = std::string(KOV_TEST_MODELS_DIR) + "/ch_PP-OCRv4_rec_infer.onnx";
        float_ = new glyphrun::TextRecognizer(model, config);
        // Set only after the float recogniser exists; set earlier, both would ask for int8 and the
        // comparison would lose its reference.
        config["precision"] = "int8";
        int8_ = new glyphrun::TextRecognizer(model, config);
    }
    static void TearDownTestSuite() {
        delete float_;
        delete int8_;
    }
    static glyphrun::TextRecognizer* float_;
    static glyphrun::TextRecognizer* int8_;
};

glyphrun::TextRecognizer* Int8Recognizer::float_ = nullptr;
glyphrun::TextRecognizer* Int8Recognizer::int8_ = nullptr;

TEST_P(Int8Recognizer, ReadsTheLineAsFloatDoes) {
    // A failed conversion falls back to float without an error, and the texts would then agree
    // trivially. This stops the test and prints the session's note instead.
    ASSERT_EQ(int8_->session().graph(), ModelGraph::int8) << int8_->session().note();
    const cv::Mat line = testsupport::render_line(GetParam().text, GetParam().pixel_size, 8).bgr;
    const std::string f = (*float_)(line).first.at(0).text, q = (*int8_)(line).first.at(0).text;
    EXPECT_EQ(without_spaces(q), without_spaces(f)) << "float: " << f << "\nint8:  " << q;
}

INSTANTIATE_TEST_SUITE_P(Lines, Int8Recognizer, ::testing::ValuesIn(LINE_CASES), testsupport::CaseName());

// ---- the real direction classifier ----

class Int8Classifier : public ::testing::TestWithParam<LineCase> {
protected:
    static void SetUpTestSuite() {
        // Replaces the support that an earlier suite installed, with a folder of its own.
        glyphrun::set_int8_support(real_model_support("int8-cls"));
        glyphrun::Params config = glyphrun::build_params()["Cls"];
        const std::string model = std::string(KOV_TEST_MODELS_DIR) + "/ch_ppocr_mobile_v2.0_cls_infer.onnx";
        float_ = new glyphrun::TextClassifier(model, config);
        config["precision"] = "int8";
        int8_ = new glyphrun::TextClassifier(model, config);
    }
    static void TearDownTestSuite() {
        delete float_;
        delete int8_;
    }
    static glyphrun::TextClassifier* float_;
    static glyphrun::TextClassifier* int8_;
};

glyphrun::TextClassifier* Int8Classifier::float_ = nullptr;
glyphrun::TextClassifier* Int8Classifier::int8_ = nullptr;

TEST_P(Int8Classifier, TurnsTheLinesFloatTurns) {
    ASSERT_EQ(int8_->session().graph(), ModelGraph::int8) << int8_->session().note();
    const cv::Mat line = testsupport::render_line(GetParam().text, GetParam().pixel_size, 8).bgr;
    cv::Mat turned;
    cv::rotate(line, turned, cv::ROTATE_180);
    // The order matters below: result 0 belongs to the upright line and result 1 to the turned
    // one.
    const std::vector<cv::Mat> crops{line, turned};
    const glyphrun::TextClassifier::Output f = (*float_)(crops), q = (*int8_)(crops);
    // The line is clear enough for float to tell both ways, so agreeing says something.
    ASSERT_FALSE(float_->turns(f.cls_res[0]));
    ASSERT_TRUE(float_->turns(f.cls_res[1])) << f.cls_res[1].label << " " << f.cls_res[1].score;
    for (std::size_t i = 0; i < 2; ++i) {
        // Compares the decision to turn, not the score, so int8 may be more or less sure than
        // float as long as both decide alike.
        EXPECT_EQ(int8_->turns(q.cls_res[i]), float_->turns(f.cls_res[i]))
            << (i == 0 ? "upright" : "turned") << ": float " << f.cls_res[i].label << " " << f.cls_res[i].score
            << ", int8 " << q.cls_res[i].label << " " << q.cls_res[i].score;
    }
}

// Lines large enough for the float classifier to be sure of both ways (at
// 18 pixels it leaves a turned English line unturned).
const LineCase CLASSIFIER_CASES[] = {
    {"Chinese", "本规定适用于在个人电脑上离线运行的识别程序", 32},
    {"English", "The program reads printed text from images", 30},
    {"Numbers", "Invoice 48213 dated 2026-12-18 total 1234.56", 28},
    {"Mixed", "模型包由检测、方向分类和识别三个模型组成", 26},
    {"SmallChinese", "每一页在检测之后按行送去识别", 20},
};

INSTANTIATE_TEST_SUITE_P(Lines, Int8Classifier, ::testing::ValuesIn(CLASSIFIER_CASES), testsupport::CaseName());

}  // namespace
