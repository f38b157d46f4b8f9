// Which pages of a PDF get a text layer: the pages that carry text of their
// own are left as they were (unless forced or, for an earlier layer or a
// stamped scan, redone) and named, whether a front end
// asks page by page before reading (kov-ocr) or lays the pages it has read
// already (the workbench and the batch page). Both ways must leave the same
// pages, or the front ends tell the user different things.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/searchable_pdf.h"
#include "io_image_support.h"
#include "io_pdf_support.h"
#include "output/searchable_export.h"

namespace {

namespace fs = std::filesystem;
using kov_output::ExistingText;
using kov_output::PageLayers;

// Four pages: 1 blank, 2 with text, 3 only a drawing, 4 with text.
fs::path four_pages(const io_support::ScratchDir& dir) {
    const fs::path path = dir / "mixed.pdf";
    io_support::write_pdf(path, {
                                    {612, 792, "", ""},
                                    {612, 792, io_support::text_lines({"Born digital"}, 24, 792), ""},
                                    {612, 792, "0 0 1 rg 100 100 200 200 re f", ""},
                                    {612, 792, io_support::text_lines({"Also text"}, 24, 792), ""},
                                });
    return path;
}

engine::OcrOutput recognised(int page) {
    engine::OcrOutput out;
    engine::TextLine line;
    line.box = {cv::Point2f(100, 100), cv::Point2f(700, 100), cv::Point2f(700, 160), cv::Point2f(100, 160)};
    line.text = "LAYER" + std::to_string(page + 1);
    line.score = 0.9;
    out.lines = {line};
    out.width = 1224;
    out.height = 1584;
    out.page = page;
    return out;
}

struct RuleCase {
    const char* name;
    ExistingText mode;
    std::vector<int> asked;     // 0-based, in this order
    std::vector<bool> wanted;   // the answer for each
    std::vector<int> skipped;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class PageLayersTest : public testing::TestWithParam<RuleCase> {};

TEST_P(PageLayersTest, AsksBeforeReadingAndNamesThePagesLeft) {
    const RuleCase& c = GetParam();
    io_support::ScratchDir dir("page-layers");
    const engine::SearchablePdf pdf(four_pages(dir));
    PageLayers layers(c.mode);
    std::vector<bool> wanted;
    for (const int page : c.asked) wanted.push_back(layers.wants_layer(pdf, page));
    EXPECT_EQ(wanted, c.wanted);
    EXPECT_EQ(layers.skipped(), c.skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PageLayersTest,
    testing::Values(
        RuleCase{"SkipLeavesTextPages", ExistingText::skip, {0, 1, 2, 3}, {true, false, true, false}, {1, 3}},
        RuleCase{"ForceLaysEveryPage", ExistingText::force, {0, 1, 2, 3}, {true, true, true, true}, {}},
        // kov-ocr asks again for a page when reading ahead; it is named once.
        RuleCase{"AskedTwiceNamedOnce", ExistingText::skip, {1, 1, 3, 1}, {false, false, false, false}, {1, 3}},
        RuleCase{"NamedInTheOrderAsked", ExistingText::skip, {3, 0, 1}, {false, true, false}, {3, 1}}),
    [](const auto& row) { return std::string(row.param.name); });

// Four pages, one of each kind of existing text: 1 none, 2 only an earlier
// invisible layer, 3 one stamped line over a page-sized picture, 4 typed.
fs::path four_kinds(const io_support::ScratchDir& dir) {
    const std::string scan = "q 612 0 0 792 0 0 cm BI /W 4 /H 4 /CS /G /BPC 8 ID " + std::string(16, '\x80') + " EI Q\n";
    const fs::path path = dir / "kinds.pdf";
    io_support::write_pdf(path, {
                                    {612, 792, scan, ""},
                                    {612, 792, scan + "BT 3 Tr /F1 24 Tf 72 400 Td (Old layer) Tj ET", ""},
                                    {612, 792, scan + io_support::text_lines({"STAMP"}, 24, 792), ""},
                                    {612, 792, io_support::text_lines({"Typed", "page"}, 24, 792), ""},
                                });
    return path;
}

class ExistingTextTest : public testing::TestWithParam<RuleCase> {};

TEST_P(ExistingTextTest, EachModeReadsItsKindsOfPage) {
    const RuleCase& c = GetParam();
    io_support::ScratchDir dir("page-kinds");
    const engine::SearchablePdf pdf(four_kinds(dir));
    PageLayers layers(c.mode);
    std::vector<bool> wanted;
    for (const int page : c.asked) wanted.push_back(layers.wants_layer(pdf, page));
    EXPECT_EQ(wanted, c.wanted);
    EXPECT_EQ(layers.skipped(), c.skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExistingTextTest,
    testing::Values(
        RuleCase{"SkipReadsOnlyPagesWithoutText", ExistingText::skip, {0, 1, 2, 3}, {true, false, false, false}, {1, 2, 3}},
        RuleCase{"RedoLeavesOnlyTypedPages", ExistingText::redo, {0, 1, 2, 3}, {true, true, true, false}, {3}},
        RuleCase{"ForceReadsEveryKind", ExistingText::force, {0, 1, 2, 3}, {true, true, true, true}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PageLayers, PagesReadFirstLeaveTheSamePagesAsAskingFirst) {
    io_support::ScratchDir dir("page-layers");
    const fs::path source = four_pages(dir);
    for (const ExistingText mode : {ExistingText::skip, ExistingText::redo, ExistingText::force}) {
        engine::SearchablePdf asked_pdf(source);
        PageLayers asked(mode);
        for (int page = 0; page < 4; ++page) {
            if (asked.wants_layer(asked_pdf, page)) asked.lay(asked_pdf, page, recognised(page));
        }
        engine::SearchablePdf read_pdf(source);
        PageLayers read(mode);
        std::vector<engine::OcrOutput> pages;
        for (int page = 0; page < 4; ++page) pages.push_back(recognised(page));
        engine::OcrOutput no_page = recognised(0);
        no_page.page.reset();
        pages.push_back(no_page);  // a result without a page is no page's layer
        read.add_layers(read_pdf, pages);
        EXPECT_EQ(read.skipped(), asked.skipped());
        EXPECT_EQ(read_pdf.to_bytes(), asked_pdf.to_bytes());
    }
}

TEST(PageLayers, TheLaidPagesCarryTextAfterwards) {
    io_support::ScratchDir dir("page-layers");
    engine::SearchablePdf pdf(four_pages(dir));
    PageLayers layers;
    layers.add_layers(pdf, {recognised(0), recognised(1), recognised(2), recognised(3)});
    const fs::path out = dir / "out.pdf";
    pdf.save(out);
    const engine::SearchablePdf written(out);
    for (int page = 0; page < 4; ++page) EXPECT_TRUE(written.page_has_text(page)) << page;
}

struct NoteCase {
    const char* name;
    std::vector<int> pages;
    std::string note;
    ExistingText mode = ExistingText::skip;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class SkippedPagesNoteTest : public testing::TestWithParam<NoteCase> {};

TEST_P(SkippedPagesNoteTest, NamesThePagesFromOne) {
    EXPECT_EQ(kov_output::skipped_pages_note(GetParam().pages, GetParam().mode), GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(Notes, SkippedPagesNoteTest,
                         testing::Values(NoteCase{"None", {}, ""},
                                         NoteCase{"One", {0}, "第 1 页已有文字，未加文字层"},
                                         NoteCase{"Several", {1, 3, 10}, "第 2、4、11 页已有文字，未加文字层"},
                                         NoteCase{"TypedUnderRedo", {1, 3}, "第 2、4 页有排版的文字，未加文字层",
                                                  ExistingText::redo}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
