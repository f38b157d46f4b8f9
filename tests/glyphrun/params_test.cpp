/*
 * Pins down the default parameter set, how overrides are merged into it, and how the typed readers
 * treat good and bad values. The merge tests compare build_params with an expectation assembled
 * section by section, so they do not repeat the merge logic they check. The defaults are shared by
 * the whole process, so several tests also confirm that neither a merge nor a change to its result
 * reaches them.
 */
#include <gtest/gtest.h>

#include <string>

#include "case_name_support.h"
#include "glyphrun/params.h"

namespace {

using glyphrun::build_params;
using glyphrun::DEFAULT_PARAMS;
using glyphrun::Params;

TEST(DefaultParams, HoldEveryKeyWithItsTypedDefault) {
    const Params& p = DEFAULT_PARAMS();
    const Params expected = Params::parse(R"({
        "Global": {"text_score": 0.5, "use_angle_cls": true, "use_text_det": true,
                   "min_height": 30, "width_height_ratio": 8},
        "Det": {"limit_side_len": 736, "limit_type": "min", "max_pixels": 4194304, "max_enlarge": 2.0,
                "thresh": 0.3, "box_thresh": 0.5,
                "max_candidates": 1000, "unclip_ratio": 1.6, "use_dilation": true, "score_mode": "fast"},
        "Cls": {"cls_image_shape": [3, 48, 192], "cls_batch_num": 6, "cls_thresh": 0.9,
                "label_list": ["0", "180"]},
        "Rec": {"rec_img_shape": [3, 48, 320], "rec_batch_num": 1}
    })");
    // JSON equality does not tell 30 from 30.0, which is why the number types are checked
    // separately below.
    EXPECT_EQ(p, expected);
    // Whole numbers are integers, the rest doubles.
    EXPECT_TRUE(p["Global"]["min_height"].is_number_integer());
    EXPECT_TRUE(p["Global"]["width_height_ratio"].is_number_integer());
    EXPECT_TRUE(p["Global"]["text_score"].is_number_float());
    EXPECT_TRUE(p["Det"]["max_candidates"].is_number_integer());
    EXPECT_TRUE(p["Det"]["thresh"].is_number_float());
    EXPECT_TRUE(p["Cls"]["cls_image_shape"][0].is_number_integer());
    // The dictionary path has no default; a caller has to add it, as test_params does.
    EXPECT_FALSE(p["Rec"].contains("keys_path"));
}

// A null `overrides` stands for a null JSON value, which is a different input from the empty map
// "{}". A section named in `expected_changes` must be written out in full, because the test swaps
// in whole sections.
struct MergeCase {
    const char* name;
    const char* overrides;
    const char* expected_changes;  // merged into the defaults by hand
};

class BuildParams : public ::testing::TestWithParam<MergeCase> {};

TEST_P(BuildParams, MergesOverridesIntoACopyOfTheDefaults) {
    // A real copy, taken first, so that a merge writing into the shared defaults shows up in the
    // last check.
    const Params before = DEFAULT_PARAMS();
    const Params overrides = GetParam().overrides ? Params::parse(GetParam().overrides) : Params();
    const Params got = build_params(overrides);

    Params expected = DEFAULT_PARAMS();
    const Params changes = Params::parse(GetParam().expected_changes);
    // Replaces the section without merging. For DetResizeToMax the override has two keys, but the
    // expectation lists all ten of Det. With "{}" the loop does nothing and the plain defaults are
    // expected.
    for (const auto& [section, keys] : changes.items()) expected[section] = keys;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(DEFAULT_PARAMS(), before);
}

// The cases fix these rules: maps merge key by key, lists are replaced rather than joined, a value
// that is not a map takes the place of its whole section, and unknown sections and keys are kept.
INSTANTIATE_TEST_SUITE_P(
    Overrides, BuildParams,
    ::testing::Values(
        MergeCase{"None", nullptr, "{}"},
        MergeCase{"EmptyMap", "{}", "{}"},
        MergeCase{"DetResizeToMax", R"({"Det": {"limit_type": "max", "limit_side_len": 960}})",
                  R"({"Det": {"limit_side_len": 960, "limit_type": "max", "max_pixels": 4194304, "max_enlarge": 2.0,
                      "thresh": 0.3, "box_thresh": 0.5,
                      "max_candidates": 1000, "unclip_ratio": 1.6, "use_dilation": true, "score_mode": "fast"}})"},
        MergeCase{"OneClsKey", R"({"Cls": {"cls_thresh": 0.95}})",
                  R"({"Cls": {"cls_image_shape": [3, 48, 192], "cls_batch_num": 6, "cls_thresh": 0.95,
                      "label_list": ["0", "180"]}})"},
        MergeCase{"ListReplacedWhole", R"({"Cls": {"label_list": ["0"]}})",
                  R"({"Cls": {"cls_image_shape": [3, 48, 192], "cls_batch_num": 6, "cls_thresh": 0.9,
                      "label_list": ["0"]}})"},
        MergeCase{"KeysPathAdded", R"({"Rec": {"keys_path": "/x/keys.txt"}})",
                  R"({"Rec": {"rec_img_shape": [3, 48, 320], "rec_batch_num": 1, "keys_path": "/x/keys.txt"}})"},
        MergeCase{"NonMapReplacesSection", R"({"Rec": 7})", R"({"Rec": 7})"},
        MergeCase{"NewSectionCreated", R"({"Extra": {"k": [1, 2]}})", R"({"Extra": {"k": [1, 2]}})"},
        MergeCase{"LaterOverrideOfTheSameSectionWins", R"({"Rec": 7, "Global": {"text_score": 0.8}})",
                  R"({"Rec": 7, "Global": {"text_score": 0.8, "use_angle_cls": true, "use_text_det": true,
                      "min_height": 30, "width_height_ratio": 8}})"}),
    testsupport::CaseName());

TEST(BuildParams, ResultIsADeepCopy) {
    Params p = build_params();
    // Three depths are changed: a list inside a section, a single value, and a whole section. A
    // result that shared storage with the defaults at one of these levels would fail here and
    // spoil later tests.
    p["Cls"]["label_list"].push_back("90");
    p["Det"]["thresh"] = 0.9;
    p.erase("Rec");
    EXPECT_EQ(DEFAULT_PARAMS()["Cls"]["label_list"], Params::parse(R"(["0", "180"])"));
    EXPECT_DOUBLE_EQ(DEFAULT_PARAMS()["Det"]["thresh"].get<double>(), 0.3);
    EXPECT_TRUE(DEFAULT_PARAMS().contains("Rec"));
}

TEST(BuildParams, OverridesAreCopiedNotShared) {
    Params overrides = Params::parse(R"({"Cls": {"label_list": ["0", "180"]}})");
    const Params got = build_params(overrides);
    // The opposite direction: the caller's list now has three entries, while the merged one must
    // still have two.
    overrides["Cls"]["label_list"].push_back("90");
    EXPECT_EQ(got["Cls"]["label_list"].size(), 2u);
}

TEST(ParamReaders, ReadTypedValuesAndRefuseMissingOrMistypedKeys) {
    const Params& p = DEFAULT_PARAMS();
    EXPECT_EQ(glyphrun::param_int(p["Det"], "limit_side_len"), 736);
    EXPECT_EQ(glyphrun::param_string(p["Det"], "limit_type"), "min");
    EXPECT_TRUE(glyphrun::param_bool(p["Det"], "use_dilation"));
    EXPECT_EQ(glyphrun::param_string_list(p["Cls"], "label_list"), (std::vector<std::string>{"0", "180"}));
    EXPECT_EQ(glyphrun::param_image_shape(p["Rec"], "rec_img_shape"), (std::vector<std::int64_t>{3, 48, 320}));
    EXPECT_EQ(glyphrun::param_count(p["Rec"], "rec_batch_num"), 1);

    // The refusals cover a missing key, a wrong type and a missing section, then values of the
    // right type but out of range: a count of 0, a shape with two entries, and a shape with a zero
    // side. ParamError is expected for them all.
    EXPECT_THROW(glyphrun::param_int(p["Det"], "no_such_key"), glyphrun::ParamError);
    EXPECT_THROW(glyphrun::param_bool(p["Det"], "limit_type"), glyphrun::ParamError);
    EXPECT_THROW(glyphrun::param_section(p, "Nope"), glyphrun::ParamError);
    EXPECT_THROW(glyphrun::param_count(Params::parse(R"({"n": 0})"), "n"), glyphrun::ParamError);
    EXPECT_THROW(glyphrun::param_image_shape(Params::parse(R"({"s": [3, 48]})"), "s"), glyphrun::ParamError);
    EXPECT_THROW(glyphrun::param_image_shape(Params::parse(R"({"s": [3, 0, 320]})"), "s"), glyphrun::ParamError);
}

}  // namespace
