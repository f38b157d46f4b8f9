#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "case_name_support.h"
#include "glyphrun/rec.h"
#include "onnx_model_support.h"
#include "render_support.h"

namespace {

using glyphrun::CTCLabelDecode;
using glyphrun::Params;
using glyphrun::RecResult;
using glyphrun::Tensor;
using glyphrun::TextRecognizer;

const std::string REC_MODEL = KOV_TEST_MODELS_DIR "/ch_PP-OCRv4_rec_infer.onnx";
const std::string KEYS = KOV_TEST_MODELS_DIR "/ppocr_keys_v1.txt";
constexpr const char* NO_DICTIONARY =
    "识别模型既没有内置词表（ONNX metadata 的 character 字段），也没有提供 keys_path 词表文件";

// ids 1..7 are "a".."g", 8 is the appended space.
const CTCLabelDecode& letters() {
    static const CTCLabelDecode decoder(std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"});
    return decoder;
}

double f(float v) { return static_cast<double>(v); }

// ---- CTC decoding ----

struct DecodeCase {
    const char* name;
    std::vector<std::int64_t> ids;
    std::vector<float> probs;  // empty: no probabilities given
    bool remove_duplicate;
    std::string text;
    double score;
};

class CtcDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CtcDecode, GivesTextAndTheMeanOfTheKeptProbabilities) {
    const DecodeCase& c = GetParam();
    const std::vector<std::vector<float>> probs = c.probs.empty() ? std::vector<std::vector<float>>{}
                                                                  : std::vector<std::vector<float>>{c.probs};
    const std::vector<RecResult> r = letters().decode({c.ids}, probs, c.remove_duplicate);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, c.text);
    EXPECT_DOUBLE_EQ(r[0].score, c.score);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CtcDecode,
    ::testing::Values(
        // A blank separates two equal characters; a repeat without one is dropped.
        DecodeCase{"DuplicatesAndBlank", {5, 5, 0, 5, 7, 7}, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f}, true, "eeg",
                   (f(0.9f) + f(0.6f) + f(0.5f)) / 3},
        DecodeCase{"DuplicatesKeptWithoutRemoval", {5, 5, 0, 5}, {0.9f, 0.8f, 0.7f, 0.6f}, false, "eee",
                   (f(0.9f) + f(0.8f) + f(0.6f)) / 3},
        DecodeCase{"AllBlankScoresZero", {0, 0, 0}, {0.9f, 0.9f, 0.9f}, true, "", 0.0},
        DecodeCase{"NoStepsScoreZero", {}, {}, true, "", 0.0},
        DecodeCase{"OneStepKeepsItsProbability", {1}, {0.9f}, true, "a", f(0.9f)},
        DecodeCase{"TwoSteps", {1, 2}, {0.9f, 0.8f}, true, "ab", (f(0.9f) + f(0.8f)) / 2},
        DecodeCase{"LastClassIsASpace", {1, 8, 2}, {1.0f, 1.0f, 1.0f}, true, "a b", 1.0},
        DecodeCase{"NoProbabilitiesCountAsOne", {1, 0, 2}, {}, true, "ab", 1.0}),
    testsupport::CaseName());

TEST(CtcDecode, OneSureCharacterScoresAboveTheLineThreshold) {
    // A page number "7" read at 0.999 must be able to pass a threshold of 0.5.
    const auto one = letters().decode({{0, 3, 0}}, {{0.99f, 0.999f, 0.99f}}, true);
    EXPECT_NEAR(one[0].score, 0.999, 1e-6);
    const auto two = letters().decode({{3, 4}}, {{0.9f, 0.8f}}, true);
    EXPECT_NEAR(two[0].score, 0.85, 1e-7);
}

TEST(CtcDecode, EntriesAreEmittedWholeAndBlankIsFirst) {
    const CTCLabelDecode d(std::vector<std::string>{"ab", "", "中文"});
    EXPECT_EQ(d.character(), (std::vector<std::string>{"blank", "ab", "", "中文", " "}));
    EXPECT_EQ(d.get_ignored_tokens(), std::vector<std::int64_t>{0});
    const auto r = d.decode({{1, 2, 3, 4}}, {{1, 1, 1, 1}}, true);
    EXPECT_EQ(r[0].text, "ab中文 ");
    EXPECT_DOUBLE_EQ(r[0].score, 1.0);  // the empty entry still counts as kept
}

TEST(CtcDecode, IdOutsideTheDictionaryFails) {
    EXPECT_THROW(letters().decode({{1, 9}}, {{1, 1}}, true), std::out_of_range);
}

TEST(CtcDecode, ModelOutputTakesTheFirstLargestClassPerStep) {
    // N = 2, T = 3, C = 4 (ids 0..3 -> blank, a, b, c).
    const CTCLabelDecode d(std::vector<std::string>{"a", "b"});
    const Tensor preds({2, 3, 4}, {
                                      0.1f, 0.7f, 0.1f, 0.1f,  // a
                                      0.1f, 0.7f, 0.1f, 0.1f,  // a repeated: dropped
                                      0.2f, 0.4f, 0.4f, 0.0f,  // tie between a and b: a (first), a repeat again
                                      0.9f, 0.1f, 0.0f, 0.0f,  // blank
                                      0.1f, 0.1f, 0.3f, 0.5f,  // the space
                                      0.3f, 0.3f, 0.3f, 0.1f,  // tie of three: blank
                                  });
    const std::vector<RecResult> r = d(preds);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, "a");
    EXPECT_DOUBLE_EQ(r[0].score, f(0.7f));
    EXPECT_EQ(r[1].text, " ");
    EXPECT_DOUBLE_EQ(r[1].score, f(0.5f));
}

// ---- the largest class of a step ----

struct MaximumCase {
    const char* name;
    std::vector<float> values;
    std::size_t expected;
};

// A row of `n` small values with `v` written at the given places.
std::vector<float> row_with(std::size_t n, std::initializer_list<std::pair<std::size_t, float>> at) {
    std::vector<float> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = 0.001f * static_cast<float>(i % 13);
    for (const auto& [i, v] : at) r[i] = v;
    return r;
}

class FirstMaximum : public ::testing::TestWithParam<MaximumCase> {};

TEST_P(FirstMaximum, IsTheFirstPlaceOfTheLargestValueAsMaxElementGivesIt) {
    const MaximumCase& c = GetParam();
    const std::size_t got = glyphrun::first_maximum(c.values.data(), c.values.size());
    EXPECT_EQ(got, c.expected);
    if (!c.values.empty()) {
        EXPECT_EQ(got, static_cast<std::size_t>(std::max_element(c.values.begin(), c.values.end()) - c.values.begin()));
    }
}

const float NOT_A_NUMBER = std::nanf("");

INSTANTIATE_TEST_SUITE_P(
    Rows, FirstMaximum,
    ::testing::Values(MaximumCase{"Empty", {}, 0}, MaximumCase{"Short", {0.2f, 0.9f, 0.9f, 0.1f}, 1},
                      MaximumCase{"AtTheStart", row_with(6625, {{0, 0.9f}}), 0},
                      MaximumCase{"InTheLastFullBlock", row_with(6625, {{6615, 0.9f}}), 6615},
                      MaximumCase{"InTheTailPastTheBlocks", row_with(6625, {{6624, 0.9f}}), 6624},
                      // Ties held by different lanes, the later place seen first by its lane.
                      MaximumCase{"TieAcrossLanesKeepsTheFirst", row_with(100, {{9, 0.9f}, {3, 0.9f}}), 3},
                      MaximumCase{"TieInOneLaneKeepsTheFirst", row_with(100, {{12, 0.9f}, {20, 0.9f}}), 12},
                      MaximumCase{"TieBetweenBlockAndTail", row_with(21, {{20, 0.9f}, {17, 0.9f}}), 17},
                      MaximumCase{"AllNegative", std::vector<float>(40, -3.0f), 0},
                      MaximumCase{"SignedZerosAreEqual", {-0.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,
                                                          -1.0f, 0.0f,  -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f},
                                  0},
                      MaximumCase{"NaNFirst", row_with(64, {{0, NOT_A_NUMBER}, {30, 0.9f}}), 0},
                      MaximumCase{"NaNStartingALane", row_with(64, {{5, NOT_A_NUMBER}, {13, 0.9f}}), 13},
                      MaximumCase{"NaNLaterIsPassedOver", row_with(64, {{40, NOT_A_NUMBER}, {48, 0.9f}}), 48}),
    testsupport::CaseName());

// ---- word spaces from the gaps between characters ----

struct SpaceCase {
    const char* name;
    std::vector<std::string> entries;
    std::vector<double> gaps;  // before each entry, in pixels of a 40-pixel-high crop
    std::string text;
};

class WordSpaces : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(WordSpaces, PutsASpaceWhereTheGapIsClearlyWide) {
    const SpaceCase& c = GetParam();
    EXPECT_EQ(glyphrun::join_with_word_spaces(c.entries, c.gaps, 40.0), c.text);
}

// With height 40 a gap must exceed 5.6 pixels and twice the line's median gap.
INSTANTIATE_TEST_SUITE_P(
    Rule, WordSpaces,
    ::testing::Values(
        SpaceCase{"WideGapBetweenLetters", {"n", "o", "w", "a"}, {-1, 2, 10, 2}, "no wa"},
        SpaceCase{"TypicalGapsStayJoined", {"w", "o", "r", "d"}, {-1, 2, 3, 2}, "word"},
        SpaceCase{"DigitThenLetter", {"1", "8", "D", "e"}, {-1, 1, 12, 1}, "18 De"},
        SpaceCase{"SentenceStopThenLetter", {"e", ".", "F", "o"}, {-1, 1, 12, 1}, "e. Fo"},
        SpaceCase{"NarrowDecimalPoint", {"3", ".", "1", "4"}, {-1, 1, 2, 1}, "3.14"},
        // A narrow "1" between wide digit cells: 5 px is wide for letters only.
        SpaceCase{"NarrowDigitStaysInItsNumber", {"5", "1", "2", "b"}, {-1, 5, 5, 12}, "512 b"},
        SpaceCase{"NumbersApart", {"4", "8", "2", "1"}, {-1, 1, 14, 1}, "48 21"},
        SpaceCase{"AccentedLetters", {"é", "t", "é", "s"}, {-1, 1, 12, 1}, "ét és"},
        // Letter-spaced text: every gap is wide, none is wide for this line.
        SpaceCase{"WithinTwiceTheTypicalGap", {"a", "b", "c", "d"}, {-1, 6, 8, 6}, "abcd"},
        SpaceCase{"BelowTheHeightShare", {"a", "b", "c", "d"}, {-1, 1, 4, 1}, "abcd"},
        // A narrow capital stands 0.13 of the height before its next letter
        // in small screen text: no word gap.
        SpaceCase{"NarrowCapitalKeepsItsWord", {"I", "n", "v", "o", "i", "c", "e"}, {-1, 5.2, 1, 1, 1, 1, 1},
                  "Invoice"},
        SpaceCase{"CjkNeverSpaced", {"中", "文", "字"}, {-1, 2, 20}, "中文字"},
        SpaceCase{"LatinBesideCjkNotSpaced", {"A", "中", "B"}, {-1, 20, 20}, "A中B"},
        // Between Han and Latin a gap must exceed 0.18 of the height (7.2 px),
        // beside a digit 0.24 (9.6 px), and 1.6 times the line's median gap.
        SpaceCase{"HanThenLatinWordSpaced", {"中", "文", "O", "C", "R"}, {-1, 3, 12, 2, 2}, "中文 OCR"},
        SpaceCase{"HanBesideLatinWithinItsBearing", {"中", "文", "O", "C", "R"}, {-1, 3, 6, 2, 2}, "中文OCR"},
        SpaceCase{"LatinThenHanSpaced", {"O", "C", "R", "识", "别"}, {-1, 2, 2, 12, 3}, "OCR 识别"},
        SpaceCase{"HanThenNumberSpaced", {"话", "0", "1", "0"}, {-1, 12, 2, 2}, "话 010"},
        SpaceCase{"NarrowDigitCellBesideHan", {"和", "1", "2"}, {-1, 8, 2}, "和12"},
        SpaceCase{"CjkPunctuationBesideLatinNotSpaced", {"。", "A", "b"}, {-1, 14, 2}, "。Ab"},
        SpaceCase{"ModelSpaceKeptNotDoubled", {"a", " ", "b", "c"}, {-1, 10, 10, 1}, "a bc"},
        SpaceCase{"PunctuationPairNotSpaced", {"a", ",", "(", "b"}, {-1, 1, 12, 1}, "a,(b"},
        SpaceCase{"UnknownGapsNeverSpaced", {"a", "b"}, {-1, -1}, "ab"},
        // Between the model's own spaces, a word whose letter gaps are all
        // wide (a monospace name inside proportional text) stays whole.
        SpaceCase{"MonospaceWordBetweenModelSpaces",
                  {"a", "n", "d", " ", "b", "z", "i", "p", "2", " ", "r", "e", "a", "d", "s"},
                  {-1, 1, 1, -1, 8, 6, 7, 6, 6, -1, 8, 1, 1, 1, 1},
                  "and bzip2 reads"},
        // A stretch gapped like the rest of the line still gets the space
        // the model left out.
        // The model spaced "$ hello": the 6 px after the narrow "." of a
        // monospace cell is under half the 14 px across that space.
        SpaceCase{"NarrowCellBelowHalfTheModelSpaces",
                  {"$", " ", "h", "e", "l", "l", "o", ".", "c", "o", "b"},
                  {-1, 7, 7, 2, 2, 3, 2, 4, 6, 2, 2},
                  "$ hello.cob"},
        SpaceCase{"GapAsWideAsTheModelSpacesSpaced", {"a", " ", "b", "c", "d", "e"}, {-1, 6, 6, 1, 12, 1},
                  "a bc de"},
        SpaceCase{"MissedSpaceInsideAStretch", {"a", "t", " ", "t", "h", "e", "m", "a", "n"},
                  {-1, 2, -1, 2, 2, 2, 12, 2, 2}, "at the man"},
        SpaceCase{"NoEntries", {}, {}, ""}),
    testsupport::CaseName());

class InkGaps : public ::testing::TestWithParam<bool> {};

// Three glyph blocks at x 10..19, 22..31 and 50..59; the CTC steps (4 pixels
// each) put the characters' centres at x 14, 26 and 54.
TEST_P(InkGaps, MeasureTheBlankColumnsBetweenCharacterCentres) {
    const bool dark_ground = GetParam();
    const cv::Scalar ground = dark_ground ? cv::Scalar(30, 30, 30) : cv::Scalar(250, 250, 250);
    const cv::Scalar ink = dark_ground ? cv::Scalar(220, 220, 220) : cv::Scalar(10, 10, 10);
    cv::Mat crop(40, 100, CV_8UC3, ground);
    for (const int x : {10, 22, 50}) cv::rectangle(crop, cv::Rect(x, 10, 10, 20), ink, cv::FILLED);
    RecResult reading;
    reading.chars = {{"a", 3, 3}, {"b", 6, 6}, {"c", 13, 13}};
    reading.steps = 25;
    EXPECT_EQ(glyphrun::ink_gaps(crop, reading, 4.0), (std::vector<double>{-1, 2, 18}));
}

INSTANTIATE_TEST_SUITE_P(Grounds, InkGaps, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "LightOnDark" : "DarkOnLight"); });

struct GlyphCase {
    const char* name;
    std::string text;
    std::vector<glyphrun::CharSteps> chars;
    std::vector<float> centres;
};
void PrintTo(const GlyphCase& c, std::ostream* os) { *os << c.name; }

class GlyphCentres : public ::testing::TestWithParam<GlyphCase> {};

// 40 steps of 5 crop pixels over a crop 200 wide: step s is centred at
// (s + 0.5) * 5 / 200.
TEST_P(GlyphCentres, PlaceEachCodePointAtItsSteps) {
    glyphrun::RecResult r;
    r.text = GetParam().text;
    r.chars = GetParam().chars;
    r.steps = 40;
    r.pixels_per_step = 5.0;
    const std::vector<float> got = glyphrun::glyph_centres(r, 200);
    ASSERT_EQ(got.size(), GetParam().centres.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], GetParam().centres[i], 1e-4) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlyphCentres,
    ::testing::Values(
        GlyphCase{"OneStepEach", "ab", {{"a", 3, 3}, {"b", 11, 11}}, {0.0875f, 0.2875f}},
        GlyphCase{"SeveralStepsTakeTheirMiddle", "a", {{"a", 3, 6}}, {0.125f}},
        // A space the word-space rule put in stands between its neighbours.
        GlyphCase{"InsertedSpaceHalfway", "a b", {{"a", 3, 3}, {"b", 11, 11}}, {0.0875f, 0.1875f, 0.2875f}},
        GlyphCase{"ModelSpaceHasItsOwnSteps", "a b", {{"a", 3, 3}, {" ", 5, 5}, {"b", 11, 11}},
                  {0.0875f, 0.1375f, 0.2875f}},
        GlyphCase{"CjkEntries", "中文", {{"中", 0, 1}, {"文", 8, 9}}, {0.025f, 0.225f}},
        // Text that the steps do not spell gives nothing.
        GlyphCase{"TextOtherThanTheStepsGivesNothing", "ax", {{"a", 3, 3}, {"b", 11, 11}}, {}},
        GlyphCase{"StepsLeftOverGiveNothing", "a", {{"a", 3, 3}, {"b", 11, 11}}, {}}),
    testsupport::CaseName());

TEST(CtcDecode, KeepsTheStepsOfEveryKeptCharacter) {
    // a over steps 1-2, blank, a again at 4, b at 5-6.
    const auto r = letters().decode({{0, 1, 1, 0, 1, 2, 2}}, {}, true);
    ASSERT_EQ(r[0].text, "aab");
    ASSERT_EQ(r[0].chars.size(), 3u);
    EXPECT_EQ(r[0].chars[0].first, 1);
    EXPECT_EQ(r[0].chars[0].last, 2);
    EXPECT_EQ(r[0].chars[1].first, 4);
    EXPECT_EQ(r[0].chars[1].last, 4);
    EXPECT_EQ(r[0].chars[2].entry, "b");
    EXPECT_EQ(r[0].chars[2].first, 5);
    EXPECT_EQ(r[0].chars[2].last, 6);
    EXPECT_EQ(r[0].steps, 7);
}

// ---- dictionary files ----

struct DictFileCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> entries;
};

class DictionaryFile : public ::testing::TestWithParam<DictFileCase> {};

TEST_P(DictionaryFile, GivesOneEntryPerLine) {
    const auto dir = testsupport::fresh_temp_dir("dict");
    const auto path = dir / "keys.txt";
    std::ofstream(path, std::ios::binary) << GetParam().bytes;
    std::vector<std::string> expected{"blank"};
    expected.insert(expected.end(), GetParam().entries.begin(), GetParam().entries.end());
    expected.push_back(" ");
    EXPECT_EQ(CTCLabelDecode(path.string()).character(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DictionaryFile,
    ::testing::Values(DictFileCase{"EndsWithLineFeed", "a\nb\n", {"a", "b"}},
                      DictFileCase{"LastLineWithoutLineFeed", "a\nb", {"a", "b"}},
                      DictFileCase{"CarriageReturnLineFeed", "a\r\nb\r\n", {"a", "b"}},
                      DictFileCase{"LineOfOnlyACarriageReturn", "a\n\r\nb\n", {"a", "", "b"}},
                      DictFileCase{"EmptyLine", "a\n\nb\n", {"a", "", "b"}},
                      DictFileCase{"SpacesAndByteOrderMarkStay", "\xEF\xBB\xBF" "a\n b \n", {"\xEF\xBB\xBF" "a", " b "}},
                      DictFileCase{"LoneCarriageReturnsAreNotLineBreaks", "a\rb\n", {"a\rb"}},
                      DictFileCase{"Chinese", "的\n一\n", {"的", "一"}},
                      DictFileCase{"EmptyFile", "", {}}),
    testsupport::CaseName());

TEST(DictionaryFile, InvalidUtf8AndMissingFilesFail) {
    const auto dir = testsupport::fresh_temp_dir("dict");
    std::ofstream(dir / "bad.txt", std::ios::binary) << "a\n\xff\n";
    EXPECT_THROW(CTCLabelDecode((dir / "bad.txt").string()), std::runtime_error);
    EXPECT_THROW(CTCLabelDecode((dir / "missing.txt").string()), std::runtime_error);
}

// ---- where the recogniser's dictionary comes from ----

struct SourceCase {
    const char* name;
    std::optional<std::string> metadata;  // the model's "character" entry
    const char* keys_path_json;           // the Rec key keys_path, nullptr: absent
    std::vector<std::string> entries;     // empty: construction must fail
};

class RecognizerDictionary : public ::testing::TestWithParam<SourceCase> {};

TEST_P(RecognizerDictionary, PrefersTheModelsOwnAndFallsBackToKeysPath) {
    const SourceCase& c = GetParam();
    const auto dir = testsupport::fresh_temp_dir("recdict");
    std::ofstream(dir / "keys.txt", std::ios::binary) << "x\ny\n";
    testsupport::TinyModelSpec desc;
    desc.character = c.metadata;
    const std::string model = testsupport::write_tiny_model(dir / "rec.onnx", desc);
    Params config = glyphrun::build_params()["Rec"];
    if (c.keys_path_json) {
        std::string json = c.keys_path_json;
        if (json == "\"FILE\"") json = Params((dir / "keys.txt").string()).dump();
        config["keys_path"] = Params::parse(json);
    }
    if (c.entries.empty()) {
        try {
            TextRecognizer rec(model, config);
            FAIL() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), NO_DICTIONARY);
        }
        return;
    }
    TextRecognizer rec(model, config);
    std::vector<std::string> expected{"blank"};
    expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    expected.push_back(" ");
    EXPECT_EQ(rec.postprocess_op().character(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RecognizerDictionary,
    ::testing::Values(SourceCase{"MetadataWinsOverKeysPath", "a\nb\n", "\"FILE\"", {"a", "b"}},
                      SourceCase{"KeysPathFileWithoutMetadata", std::nullopt, "\"FILE\"", {"x", "y"}},
                      SourceCase{"KeysPathListWithoutMetadata", std::nullopt, R"(["p", "q"])", {"p", "q"}},
                      SourceCase{"NeitherFails", std::nullopt, nullptr, {}},
                      SourceCase{"EmptyMetadataFailsEvenWithKeysPath", "", "\"FILE\"", {}},
                      SourceCase{"EmptyKeysPathTextFails", std::nullopt, R"("")", {}},
                      SourceCase{"EmptyKeysPathListFails", std::nullopt, "[]", {}}),
    testsupport::CaseName());

// ---- the dictionary against the model's class count, at load ----

struct DictionaryFitCase {
    const char* name;
    const char* keys_path;  // JSON: the file KEYS as "FILE", or a list
    std::string failure;    // empty: the recogniser loads
};

class DictionaryFit : public ::testing::TestWithParam<DictionaryFitCase> {};

TEST_P(DictionaryFit, ADictionaryThatDoesNotFitTheModelIsRefusedAtLoad) {
    glyphrun::Params config = glyphrun::build_params()["Rec"];
    const std::string keys = GetParam().keys_path;
    config["keys_path"] = keys == "\"FILE\"" ? glyphrun::Params(KEYS) : glyphrun::Params::parse(keys);
    std::string failure;
    try {
        const TextRecognizer rec(REC_MODEL, config);
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Dictionaries, DictionaryFit,
    ::testing::Values(DictionaryFitCase{"TheModelsOwnDictionaryLoads", "\"FILE\"", ""},
                      DictionaryFitCase{"TenEntriesAreRefused", R"(["0","1","2","3","4","5","6","7","8","9"])",
                                        "识别模型输出 6625 个类别，而它的词表连同空白和空格有 12 个"}),
    testsupport::CaseName());

// ---- the batch width W_b and the crop tensor ----

// A recogniser over a tiny model with a built-in dictionary: enough for the
// resizing, which never runs the model.
const TextRecognizer& layout_recognizer() {
    static const TextRecognizer rec = [] {
        const auto dir = testsupport::fresh_temp_dir("reclayout");
        testsupport::TinyModelSpec desc;
        desc.character = "a\n";
        return TextRecognizer(testsupport::write_tiny_model(dir / "rec.onnx", desc), glyphrun::build_params()["Rec"]);
    }();
    return rec;
}

// Number of leading columns that hold crop pixels (white crops map to 1.0,
// padding is 0.0); checks every row and channel agrees.
int filled_columns(const Tensor& t) {
    const auto channels = t.shape[0], height = t.shape[1], width = t.shape[2];
    int filled = -1;
    for (std::int64_t c = 0; c < channels; ++c) {
        for (std::int64_t y = 0; y < height; ++y) {
            int n = 0;
            for (std::int64_t x = 0; x < width; ++x) {
                const float v = t.data[static_cast<std::size_t>((c * height + y) * width + x)];
                if (v == 1.0f && n == x) ++n;
                else if (v != 0.0f && v != 1.0f) return -2;
            }
            if (filled == -1) filled = n;
            if (filled != n) return -3;
        }
    }
    return filled;
}

struct WidthCase {
    const char* name;
    int crop_w, crop_h;
    double max_wh_ratio;
    std::int64_t tensor_w;
    int filled;
};

class RecBatchWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(RecBatchWidth, ResizesToHeight48AndPadsToTheBatchWidth) {
    const WidthCase& c = GetParam();
    const cv::Mat crop(c.crop_h, c.crop_w, CV_8UC3, cv::Scalar(255, 255, 255));
    const Tensor t = layout_recognizer().resize_norm_img(crop, c.max_wh_ratio);
    EXPECT_EQ(t.shape, (std::vector<std::int64_t>{3, 48, c.tensor_w}));
    EXPECT_EQ(filled_columns(t), c.filled);
}

INSTANTIATE_TEST_SUITE_P(
    Crops, RecBatchWidth,
    ::testing::Values(WidthCase{"WidestOfRatioTwo", 96, 48, 2.0, 96, 96},
                      WidthCase{"SquareInARatioTwoBatch", 48, 48, 2.0, 96, 48},
                      // 48 * 3.2 = 153.6: W_b = 153 while ceil gives 154, so the crop is capped.
                      WidthCase{"RatioThreePointTwoIsCapped", 64, 20, 3.2, 153, 153},
                      WidthCase{"NarrowCropKeepsItsRatio", 10, 40, 1.0, 48, 12},
                      WidthCase{"FractionalWidthRoundsUp", 7, 20, 1.0, 48, 17},
                      WidthCase{"SmallRatioStillOneColumnWide", 1, 40, 1.0 / 40.0, 1, 1}),
    testsupport::CaseName());

TEST(RecBatchWidth, ValuesMapToMinusOneToOneInStoredChannelOrder) {
    cv::Mat crop(48, 48, CV_8UC3, cv::Scalar(0, 128, 255));  // B, G, R
    const Tensor t = layout_recognizer().resize_norm_img(crop, 1.0);
    const std::size_t plane = 48 * 48;
    EXPECT_FLOAT_EQ(t.data[0], -1.0f);
    EXPECT_EQ(t.data[plane], ((128.0f / 255.0f) - 0.5f) / 0.5f);
    EXPECT_FLOAT_EQ(t.data[2 * plane], 1.0f);
}

TEST(RecBatchWidth, ZeroBatchWidthMakesTheResizeFail) {
    // More than 48 times taller than wide: W_b = 0.
    const cv::Mat crop(100, 1, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_THROW(layout_recognizer().resize_norm_img(crop, 0.01), cv::Exception);
    EXPECT_THROW(layout_recognizer()(crop), cv::Exception);
}

TEST(RecBatchWidth, EmptyListRunsNothing) {
    const auto [results, elapse] = layout_recognizer()(std::vector<cv::Mat>{});
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(elapse, 0.0);
}

// ---- the real model ----

struct RecSplitCase {
    const char* name;
    int threads;
    int batch;
};

class RecognizerSplit : public ::testing::TestWithParam<RecSplitCase> {};

TEST_P(RecognizerSplit, SevenCropsOfMixedRatiosComeBackInTheCallersOrder) {
    // The ratios are deliberately out of order; however the crops are split
    // into batches and threads, every reading lands at its crop's place.
    const RecSplitCase& c = GetParam();
    glyphrun::set_thread_count(c.threads);
    Params config = glyphrun::build_params()["Rec"];
    config["keys_path"] = KEYS;
    config["rec_batch_num"] = c.batch;
    const TextRecognizer rec(REC_MODEL, config);
    const std::vector<std::string> texts{"文字识别", "2024", "Hello", "中华人民共和国成立", "OCR", "桌面程序", "12345678"};
    std::vector<cv::Mat> crops;
    for (const auto& t : texts) crops.push_back(testsupport::render_line(t, 32, 8).bgr);
    const auto [results, elapse] = rec(crops);
    ASSERT_EQ(results.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(results[i].text, texts[i]) << "crop " << i;
        EXPECT_GT(results[i].score, 0.5) << "crop " << i;
        EXPECT_LE(results[i].score, 1.0) << "crop " << i;
    }
    EXPECT_GT(elapse, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, RecognizerSplit,
    ::testing::Values(RecSplitCase{"OneThreadBatchesOfSixAndOne", 1, 6}, RecSplitCase{"OneThreadOneCropEach", 1, 1},
                      RecSplitCase{"FourThreadsOneCropEach", 4, 1}, RecSplitCase{"ThreeThreadsPairs", 3, 2},
                      RecSplitCase{"MoreThreadsThanCrops", 16, 1}),
    testsupport::CaseName());

TEST(RecognizerOnRealModel, RealModelHasNoBuiltInDictionary) {
    // The npm model needs keys_path; without it construction fails.
    try {
        TextRecognizer rec(REC_MODEL, glyphrun::build_params()["Rec"]);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), NO_DICTIONARY);
    }
}

}  // namespace
