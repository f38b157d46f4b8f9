/*
 * Checks how an inference session loads a model, runs it and reads the character list from its
 * metadata. The loading and running tests pin down which error type reaches the caller: a path
 * without a regular file gives ModelError, a file the runtime can't parse gives the runtime's own
 * exception, and a failed run gives a wrapper with the runtime's exception nested inside. Small
 * models written into a temporary directory give outputs that can be worked out by hand, while the
 * classifier model covers a real network. Line splitting is tested both through a model's metadata
 * and by calling the splitter directly, with one case type shared by the two suites.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "glyphrun/session.h"
#include "case_name_support.h"
#include "onnx_model_support.h"
#include "platform/platform.h"

namespace {

using glyphrun::ModelError;
using glyphrun::ONNXRuntimeError;
using glyphrun::OrtInferSession;
using glyphrun::Tensor;

const std::string CLS_MODEL = KOV_TEST_MODELS_DIR "/ch_ppocr_mobile_v2.0_cls_infer.onnx";

// ---- missing files and files that are not models ----

struct MissingCase {
    const char* name;
    // When true, a directory is created at the model path, so the path exists but still has to be
    // reported as a missing file.
    bool make_directory;
};

class SessionMissingFile : public ::testing::TestWithParam<MissingCase> {};

// The file name is Chinese, so the test also covers the path's way through UTF-8 into the session
// and back into the message as native text.
TEST_P(SessionMissingFile, RaisesModelErrorNamingThePath) {
    const auto dir = testsupport::fresh_temp_dir("session");
    const auto path = dir / "模型.onnx";
    if (GetParam().make_directory) std::filesystem::create_directory(path);
    const std::string text = kov::path_to_utf8(path);
    try {
        OrtInferSession session(text);
        // FAIL records the failure and returns from the test; it doesn't throw, so the handler
        // below never sees it.
        FAIL() << "no error";
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "模型文件不存在：" + kov::native_path_text(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionMissingFile,
                         ::testing::Values(MissingCase{"MissingFile", false}, MissingCase{"Directory", true}),
                         testsupport::CaseName());

TEST(Session, FileThatIsNotAModelGivesTheRuntimesOwnError) {
    const auto dir = testsupport::fresh_temp_dir("session");
    const auto path = dir / "not-a-model.onnx";
    {
        // The inner block closes the stream, so the text is on disk before the session opens the
        // file.
        std::ofstream out(path);
        out << "this is plain text, not a protobuf";
    }
    try {
        OrtInferSession session(kov::path_to_utf8(path));
        FAIL() << "no error";
    } catch (const ModelError&) {
        // Both project error types are caught by name, so that wrapping a load failure in either
        // one fails with a clear message.
        FAIL() << "a load failure must not become ModelError";
    } catch (const ONNXRuntimeError&) {
        FAIL() << "a load failure must not become ONNXRuntimeError";
    } catch (const Ort::Exception& e) {
        // The runtime's own message, unchanged.
        EXPECT_NE(std::string(e.what()).find("not-a-model.onnx"), std::string::npos) << e.what();
    }
}

// ---- running ----

TEST(Session, WrongRankIsWrappedWithTheRuntimeErrorAsCause) {
    OrtInferSession session(CLS_MODEL);
    try {
        // Three dimensions, without the leading batch dimension that
        // RealModelGivesItsDeclaredOutputShape passes to the same model.
        session(Tensor({3, 48, 192}));
        FAIL() << "no error";
    } catch (const ONNXRuntimeError& e) {
        EXPECT_STREQ(e.what(), "模型推理失败。");
        try {
            // Returns quietly when `e` carries no nested exception, and then the FAIL below
            // reports it. A cause of another type would escape the handler and fail the test as
            // well.
            std::rethrow_if_nested(e);
            FAIL() << "no cause attached";
        } catch (const Ort::Exception& cause) {
            // The cause must keep its own text instead of repeating the wrapper's.
            EXPECT_NE(std::string(cause.what()), "模型推理失败。");
        }
    }
}

TEST(Session, ReturnsEveryOutputInDeclaredOrder) {
    const auto dir = testsupport::fresh_temp_dir("session");
    testsupport::TinyModelSpec desc;
    // The names are not in alphabetical order, so sorted outputs (alpha, mid, zeta) would be
    // noticed. Each output also has a different operator, so values attached to the wrong name
    // show up in the data checks.
    desc.outputs = {{"zeta", "Neg"}, {"alpha", "Identity"}, {"mid", "Abs"}};
    OrtInferSession session(testsupport::write_tiny_model(dir / "three.onnx", desc));
    EXPECT_EQ(session.input_names(), std::vector<std::string>{"x"});
    EXPECT_EQ(session.output_names(), (std::vector<std::string>{"zeta", "alpha", "mid"}));

    // Mixed signs keep the three results apart: for 1, -2 Neg gives -1, 2, Identity gives 1, -2
    // and Abs gives 1, 2.
    const Tensor input({2, 3}, {1, -2, 3, -4, 5, -6});
    const std::vector<Tensor> out = session(input);
    // Stops the test here on a wrong count, before out[0] to out[2] are indexed.
    ASSERT_EQ(out.size(), 3u);
    for (const Tensor& t : out) EXPECT_EQ(t.shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(out[0].data, (std::vector<float>{-1, 2, -3, 4, -5, 6}));
    EXPECT_EQ(out[1].data, input.data);
    EXPECT_EQ(out[2].data, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(Session, RealModelGivesItsDeclaredOutputShape) {
    OrtInferSession session(CLS_MODEL);
    const std::vector<Tensor> out = session(Tensor({2, 3, 48, 192}));
    ASSERT_EQ(out.size(), session.output_names().size());
    EXPECT_EQ(out[0].shape, (std::vector<std::int64_t>{2, 2}));
}

// ---- the dictionary in the metadata ----

TEST(SessionMetadata, AbsentEntryGivesNoValue) {
    const auto dir = testsupport::fresh_temp_dir("session");
    OrtInferSession session(testsupport::write_tiny_model(dir / "plain.onnx", {}));
    // No value is expected both for the default key and for one given by name.
    EXPECT_FALSE(session.get_character_list().has_value());
    EXPECT_FALSE(session.get_character_list("other").has_value());
}

// One text and the lines expected from it. SessionMetadataLines stores the text in a model file
// first, while SplitLines passes it straight to split_lines.
struct MetadataCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

class SessionMetadataLines : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(SessionMetadataLines, SplitsAtEveryLineBoundary) {
    const auto dir = testsupport::fresh_temp_dir("session");
    testsupport::TinyModelSpec desc;
    desc.character = GetParam().text;
    OrtInferSession session(testsupport::write_tiny_model(dir / "dict.onnx", desc));
    const auto lines = session.get_character_list();
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, GetParam().lines);
}

// A boundary ends a line rather than separating two: "a\nb\n" gives two lines with no empty one
// after them, while "a\n\nb" gives three, the middle one empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, SessionMetadataLines,
    ::testing::Values(MetadataCase{"Empty", "", {}},
                      MetadataCase{"TrailingLineFeeds", "a\nb\n", {"a", "b"}},
                      MetadataCase{"CarriageReturnLineFeed", "a\r\nb", {"a", "b"}},
                      MetadataCase{"TwoLineFeeds", "a\n\nb", {"a", "", "b"}},
                      MetadataCase{"LineSeparator", "a\u2028b", {"a", "b"}},
                      MetadataCase{"ChineseEntries", "的\n一\n是", {"的", "一", "是"}}),
    testsupport::CaseName());

// The splitting itself, over every boundary character.
class SplitLines : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(SplitLines, Splits) { EXPECT_EQ(glyphrun::split_lines(GetParam().text), GetParam().lines); }

// Carriage return plus line feed counts as one boundary, but the reverse order counts as two, so
// "a\n\rb" has an empty line in the middle. The separator case is written as adjacent literals
// because b, c and d are hex digits and would otherwise be read as part of the \x escape before
// them.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, SplitLines,
    ::testing::Values(MetadataCase{"LoneCarriageReturn", "a\rb", {"a", "b"}},
                      MetadataCase{"CarriageReturnThenLineFeedTwice", "a\r\n\nb", {"a", "", "b"}},
                      MetadataCase{"LineFeedThenCarriageReturn", "a\n\rb", {"a", "", "b"}},
                      MetadataCase{"LineTabulation", "a\vb", {"a", "b"}},
                      MetadataCase{"FormFeed", "a\fb", {"a", "b"}},
                      MetadataCase{"FileGroupRecordSeparators", "a\x1c" "b\x1d" "c\x1e" "d", {"a", "b", "c", "d"}},
                      MetadataCase{"NextLine", "a\u0085b", {"a", "b"}},
                      MetadataCase{"ParagraphSeparator", "a\u2029b", {"a", "b"}},
                      MetadataCase{"OnlyABoundary", "\n", {""}},
                      MetadataCase{"LeadingBoundary", "\na", {"", "a"}},
                      MetadataCase{"NoBoundary", "abc", {"abc"}},
                      MetadataCase{"TabAndSpaceStay", " \t", {" \t"}},
                      // U+2027 and U+0080 share lead bytes with boundaries but are none.
                      MetadataCase{"LookalikesAreNoBoundaries", "a\u2027b\u0080c", {"a\u2027b\u0080c"}}),
    testsupport::CaseName());

TEST(SplitLines, RejectsInvalidUtf8) {
    // The byte 0xFF can't occur anywhere in UTF-8.
    EXPECT_THROW(glyphrun::split_lines("ab\xff"), std::invalid_argument);
    // These are the first two bytes of U+2028, itself a boundary, without the third.
    EXPECT_THROW(glyphrun::split_lines("\xe2\x80"), std::invalid_argument);       // cut short
    EXPECT_THROW(glyphrun::split_lines("\xc0\xaf"), std::invalid_argument);       // overlong
    // The three bytes would encode U+D800, which UTF-8 doesn't allow.
    EXPECT_THROW(glyphrun::split_lines("\xed\xa0\x80"), std::invalid_argument);   // surrogate
}

}  // namespace
