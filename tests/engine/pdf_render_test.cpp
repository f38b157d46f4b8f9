// PDF documents: page count, rendering at the page zoom, damaged input.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine/pdf_render.h"
#include "io_image_support.h"
#include "io_pdf_support.h"

namespace {

using engine::PdfDocument;
using engine::PdfError;
using io_support::PdfPage;

// Letter page with a red square in the bottom-left corner, a small landscape
// page drawn in grey, and a page of text.
std::vector<PdfPage> sample_pages() {
    return {PdfPage{612, 792, "1 0 0 rg 0 0 50 50 re f"}, PdfPage{200, 100, "0.5 g 0 0 200 100 re f"},
            PdfPage{300, 200, io_support::text_lines({"Hello PDF"}, 20, 200)}};
}

class PdfRenderTest : public testing::Test {
protected:
    void SetUp() override { io_support::write_pdf(pdf_, sample_pages()); }
    io_support::ScratchDir dir_{"pdf-render"};
    std::filesystem::path pdf_ = dir_ / "文档.pdf";
};

TEST_F(PdfRenderTest, CountsPages) {
    EXPECT_EQ(engine::pdf_page_count(pdf_), 3);
    const PdfDocument doc(pdf_);
    EXPECT_EQ(doc.page_count(), 3);
}

struct PageCase {
    const char* name;
    int page;
    double zoom;
    int width;
    int height;
};

class PdfPageSizeTest : public PdfRenderTest, public testing::WithParamInterface<PageCase> {};

TEST_P(PdfPageSizeTest, RendersAtTheZoom) {
    const auto& c = GetParam();
    const PdfDocument doc(pdf_);
    const cv::Mat bgr = engine::render_pdf_page(doc, c.page, c.zoom);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    EXPECT_TRUE(bgr.isContinuous());
    EXPECT_NEAR(bgr.cols, c.width, 1);
    EXPECT_NEAR(bgr.rows, c.height, 1);
}

INSTANTIATE_TEST_SUITE_P(PdfRender, PdfPageSizeTest,
                         testing::Values(PageCase{"LetterDefaultZoom", 0, engine::PAGE_ZOOM, 1224, 1584},
                                         PageCase{"LetterZoomOne", 0, 1.0, 612, 792},
                                         PageCase{"Landscape", 1, engine::PAGE_ZOOM, 400, 200}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PdfRenderTest, DrawsOnWhiteInBgrOrder) {
    const PdfDocument doc(pdf_);
    const cv::Mat letter = engine::render_pdf_page(doc, 0);
    EXPECT_EQ(letter.at<cv::Vec3b>(5, 5), cv::Vec3b(255, 255, 255));                  // top-left: paper
    EXPECT_EQ(letter.at<cv::Vec3b>(letter.rows - 10, 10), cv::Vec3b(0, 0, 255));       // red square
    EXPECT_EQ(letter.at<cv::Vec3b>(letter.rows - 10, 110), cv::Vec3b(255, 255, 255));  // beside it
    const cv::Mat grey = engine::render_pdf_page(doc, 1);
    const cv::Vec3b g = grey.at<cv::Vec3b>(50, 200);
    EXPECT_NEAR(g[0], 128, 2);
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);
    // Text leaves dark pixels where it is written.
    const cv::Mat text = engine::render_pdf_page(doc, 2);
    double darkest = 255;
    cv::minMaxLoc(text.reshape(1), &darkest);
    EXPECT_LT(darkest, 60);
}

struct BadPageCase {
    const char* name;
    int page;
};

class PdfBadPageTest : public PdfRenderTest, public testing::WithParamInterface<BadPageCase> {};

TEST_P(PdfBadPageTest, FailsWithMuPdfsMessage) {
    const PdfDocument doc(pdf_);
    try {
        engine::render_pdf_page(doc, GetParam().page);
        FAIL() << "rendered";
    } catch (const PdfError& e) {
        EXPECT_STRNE(e.what(), "");
    }
    // The document stays usable after a failed page.
    EXPECT_EQ(engine::render_pdf_page(doc, 1).cols, 400);
}

INSTANTIATE_TEST_SUITE_P(PdfRender, PdfBadPageTest,
                         testing::Values(BadPageCase{"OnePastTheEnd", 3}, BadPageCase{"FarBeyond", 99},
                                         BadPageCase{"Negative", -1}),
                         [](const auto& p) { return std::string(p.param.name); });

struct BadFileCase {
    const char* name;
    std::string bytes;
    bool create;  // false: no file at all
};

class PdfBadFileTest : public testing::TestWithParam<BadFileCase> {};

TEST_P(PdfBadFileTest, FailsToOpenWithMuPdfsMessage) {
    const auto& c = GetParam();
    io_support::ScratchDir dir("pdf-render");
    const auto path = dir / "bad.pdf";
    if (c.create) io_support::write_file(path, engine::ImageBytes(c.bytes.begin(), c.bytes.end()));
    for (const bool via_count : {false, true}) {
        try {
            if (via_count) {
                engine::pdf_page_count(path);
            } else {
                const PdfDocument doc(path);
            }
            FAIL() << "opened";
        } catch (const PdfError& e) {
            EXPECT_STRNE(e.what(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PdfRender, PdfBadFileTest,
    testing::Values(BadFileCase{"Missing", "", false}, BadFileCase{"Empty", "", true},
                    BadFileCase{"NotAPdf", "This is plain text, not a document.\n", true},
                    BadFileCase{"HeaderOnly", "%PDF-1.4\n%%EOF\n", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PdfRenderTest, DamagedCrossReferenceIsRepaired) {
    // Offsets in the table no longer match: MuPDF rebuilds it from the objects.
    std::string pdf = io_support::make_pdf(sample_pages());
    pdf.insert(pdf.find("1 0 obj"), "% padding that shifts every object\n");
    io_support::write_file(pdf_, engine::ImageBytes(pdf.begin(), pdf.end()));
    const PdfDocument doc(pdf_);
    EXPECT_EQ(doc.page_count(), 3);
    EXPECT_NEAR(engine::render_pdf_page(doc, 0).cols, 1224, 1);
}

TEST_F(PdfRenderTest, DocumentsOnSeveralThreadsAtOnce) {
    std::vector<cv::Mat> pages(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        threads.emplace_back([&, i] {
            const PdfDocument doc(pdf_);
            for (int round = 0; round < 5; ++round) pages[i] = engine::render_pdf_page(doc, static_cast<int>(i % 3));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_NEAR(pages[0].cols, 1224, 1);
    EXPECT_NEAR(pages[1].cols, 400, 1);
    EXPECT_NEAR(pages[2].cols, 600, 1);
    EXPECT_EQ(cv::norm(pages[0], pages[3], cv::NORM_INF), 0.0);
}

}  // namespace
