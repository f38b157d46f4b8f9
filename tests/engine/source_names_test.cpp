/*
 * Checks how a file name is sorted by its suffix and how the results of several pages become one.
 * Each table row goes through one parameterised test, which asks for the suffix and both kinds of
 * the same name. The merge tests build small pages with a helper whose numbers show afterwards
 * which page a value came from.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/page_merge.h"
#include "engine/source_names.h"

namespace {

struct NameCase {
    const char* name;
    const char* file_name;
    const char* suffix;  // as written
    bool image;
    bool pdf;
};

class SourceNames : public testing::TestWithParam<NameCase> {};

TEST_P(SourceNames, SuffixAndKind) {
    const NameCase& c = GetParam();
    EXPECT_EQ(engine::name_suffix(c.file_name), c.suffix);
    EXPECT_EQ(engine::is_image_name(c.file_name), c.image);
    EXPECT_EQ(engine::is_pdf_name(c.file_name), c.pdf);
}

// A dot in first place starts no suffix, so ".png" has none and is no image. A suffix must match
// as a whole: ".pdfx" is not a PDF.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceNames,
    testing::Values(NameCase{"UpperCaseImage", "SCAN.PNG", ".PNG", true, false},
                    NameCase{"UpperCasePdf", "REPORT.PDF", ".PDF", false, true},
                    NameCase{"LastDotCounts", "archive.tar.gz", ".gz", false, false},
                    NameCase{"DotsInStem", "scan.page1.jpeg", ".jpeg", true, false},
                    NameCase{"OnlyASuffix", ".png", "", false, false},
                    NameCase{"EndsInDot", "file.", "", false, false},
                    NameCase{"NoDot", "README", "", false, false},
                    NameCase{"PdfLookalike", "notes.pdfx", ".pdfx", false, false}),
    [](const testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

// The height is twice the width, so page(100, "first", 0.5) is 100 x 200 with the times {0.5, 0.0,
// 0.5}.
engine::OcrOutput page(int width, const char* text, double seconds) {
    engine::OcrOutput out;
    engine::TextLine line;
    line.text = text;
    out.lines = {line};
    out.width = width;
    out.height = width * 2;
    out.elapse = {seconds, 0.0, seconds};
    out.pack_id = "v4-ch";
    out.page = width;  // any page index; the merged result has none
    return out;
}

TEST(MergePages, LinesInOrderFirstSizeAndPackTimesAdded) {
    // A different pack makes the check below show that the first page decides.
    engine::OcrOutput second = page(200, "second", 0.25);
    second.pack_id = "v5-multi";
    const engine::OcrOutput merged = engine::merge_pages({page(100, "first", 0.5), second});
    ASSERT_EQ(merged.lines.size(), 2u);
    EXPECT_EQ(merged.lines[0].text, "first");
    EXPECT_EQ(merged.lines[1].text, "second");
    EXPECT_EQ(merged.width, 100);
    EXPECT_EQ(merged.height, 200);
    EXPECT_EQ(merged.pack_id, "v4-ch");
    // Times are added slot by slot: 0.5 + 0.25.
    EXPECT_DOUBLE_EQ(merged.elapse[0], 0.75);
    EXPECT_DOUBLE_EQ(merged.elapse[2], 0.75);
    EXPECT_FALSE(merged.page.has_value());
}

TEST(MergePages, NoPagesIsRefused) {
    EXPECT_THROW(engine::merge_pages({}), std::invalid_argument);
}

}  // namespace
