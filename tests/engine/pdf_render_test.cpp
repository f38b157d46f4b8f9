// PDF documents: page count, rendering at the page zoom, damaged input.
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine/engine_texts.h"
#include "engine/image_input.h"
#include "engine/pdf_render.h"
#include "hostile_files_support.h"
#include "io_image_support.h"
#include "io_pdf_support.h"

namespace {

using engine::PdfDocument;
using engine::PdfError;
using io_support::PdfPage;

// Letter page with a red square in the bottom-left corner, a small landscape
// page drawn in grey, and a page of text.
std::vector<PdfPage> sample_pages() {
    // Tests pick these pages by index and expect their sizes, so the order matters: at the page
    // zoom page 1 is 400 x 200 pixels and page 2 is 600 x 400. PDF coordinates start at the bottom
    // left, which puts the red square there.
    return {PdfPage{612, 792, "1 0 0 rg 0 0 50 50 re f"}, PdfPage{200, 100, "0.5 g 0 0 200 100 re f"},
            PdfPage{300, 200, io_support::text_lines({"Hello PDF"}, 20, 200)}};
}

// Each test gets its own freshly written copy, so one of them can overwrite the file with a
// damaged version without disturbing the others.
class PdfRenderTest : public testing::Test {
protected:
    void SetUp() override { io_support::write_pdf(pdf_, sample_pages()); }
    // Must stay declared before pdf_, whose initializer uses it. Members are built in declaration
    // order, and SetUp runs after both.
    io_support::ScratchDir dir_{"pdf-render"};
    std::filesystem::path pdf_ = dir_ / "文档.pdf";
};

TEST_F(PdfRenderTest, CountsPages) {
    EXPECT_EQ(engine::pdf_page_count(pdf_), 3);
    const PdfDocument doc(pdf_);
    EXPECT_EQ(doc.page_count(), 3);
}

// The expected width and height are in pixels: the page's size in points times the zoom.
struct PageCase {
    const char* name;
    int page;
    double zoom;
    int width;
    int height;
};

// Takes WithParamInterface rather than TestWithParam, because the fixture already derives from
// testing::Test and a second copy of that base would be ambiguous.
class PdfPageSizeTest : public PdfRenderTest, public testing::WithParamInterface<PageCase> {};

TEST_P(PdfPageSizeTest, RendersAtTheZoom) {
    const auto& c = GetParam();
    const PdfDocument doc(pdf_);
    const cv::Mat bgr = engine::render_pdf_page(doc, c.page, c.zoom);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    // The rows follow one another without padding, so the pixels can be read as one block.
    EXPECT_TRUE(bgr.isContinuous());
    EXPECT_NEAR(bgr.cols, c.width, 1);
    EXPECT_NEAR(bgr.rows, c.height, 1);
}

// The first case fixes the page zoom at 2 pixels a point: 612 x 792 points become 1224 x 1584. The
// second shows that an explicit zoom replaces it.
INSTANTIATE_TEST_SUITE_P(PdfRender, PdfPageSizeTest,
                         testing::Values(PageCase{"LetterDefaultZoom", 0, engine::PAGE_ZOOM, 1224, 1584},
                                         PageCase{"LetterZoomOne", 0, 1.0, 612, 792},
                                         PageCase{"Landscape", 1, engine::PAGE_ZOOM, 400, 200}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PdfRenderTest, DrawsOnWhiteInBgrOrder) {
    const PdfDocument doc(pdf_);
    const cv::Mat letter = engine::render_pdf_page(doc, 0);
    EXPECT_EQ(letter.at<cv::Vec3b>(5, 5), cv::Vec3b(255, 255, 255));                  // top-left: paper
    // Pixels are addressed as (row, column) with row 0 at the top. At 2 pixels a point the
    // 50-point square covers the last 100 rows and the first 100 columns, so column 10 is inside
    // it and column 110 just outside. Red is (0, 0, 255) in BGR order.
    EXPECT_EQ(letter.at<cv::Vec3b>(letter.rows - 10, 10), cv::Vec3b(0, 0, 255));       // red square
    EXPECT_EQ(letter.at<cv::Vec3b>(letter.rows - 10, 110), cv::Vec3b(255, 255, 255));  // beside it
    const cv::Mat grey = engine::render_pdf_page(doc, 1);
    const cv::Vec3b g = grey.at<cv::Vec3b>(50, 200);
    // Half grey falls between 127 and 128, hence the small tolerance; the three channels must
    // still agree exactly.
    EXPECT_NEAR(g[0], 128, 2);
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);
    // Text leaves dark pixels where it is written.
    const cv::Mat text = engine::render_pdf_page(doc, 2);
    double darkest = 255;
    // minMaxLoc takes the minimum of a single-channel matrix only, so reshape(1) first lays the
    // three channels out as one.
    cv::minMaxLoc(text.reshape(1), &darkest);
    EXPECT_LT(darkest, 60);
}

struct BadPageCase {
    const char* name;
    int page;
};

class PdfBadPageTest : public PdfRenderTest, public testing::WithParamInterface<BadPageCase> {};

// The message only has to be non-empty, so the test does not depend on the library's wording.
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

// Pages count from 0, so 3 is the first index past the three sample pages.
INSTANTIATE_TEST_SUITE_P(PdfRender, PdfBadPageTest,
                         testing::Values(BadPageCase{"OnePastTheEnd", 3}, BadPageCase{"FarBeyond", 99},
                                         BadPageCase{"Negative", -1}),
                         [](const auto& p) { return std::string(p.param.name); });

// The create flag is what separates a missing file from an empty one, as both have no bytes.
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
    // Opening a document and asking only for the count are separate entry points, and both must
    // throw for the same file.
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

// HeaderOnly starts and ends like a PDF but holds no objects, so a look at the first bytes would
// not be enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    PdfRender, PdfBadFileTest,
    testing::Values(BadFileCase{"Missing", "", false}, BadFileCase{"Empty", "", true},
                    BadFileCase{"NotAPdf", "This is plain text, not a document.\n", true},
                    BadFileCase{"HeaderOnly", "%PDF-1.4\n%%EOF\n", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PdfRenderTest, DamagedCrossReferenceIsRepaired) {
    // Offsets in the table no longer match: MuPDF rebuilds it from the objects.
    std::string pdf = io_support::make_pdf(sample_pages());
    // The line starts with %, a PDF comment, so the objects themselves stay intact. It is 35 bytes
    // long and sits before object 1, which leaves every object offset and the startxref value 35
    // too small.
    pdf.insert(pdf.find("1 0 obj"), "% padding that shifts every object\n");
    io_support::write_file(pdf_, engine::ImageBytes(pdf.begin(), pdf.end()));
    const PdfDocument doc(pdf_);
    EXPECT_EQ(doc.page_count(), 3);
    EXPECT_NEAR(engine::render_pdf_page(doc, 0).cols, 1224, 1);
}

TEST_F(PdfRenderTest, DocumentsOnSeveralThreadsAtOnce) {
    // Sized before the threads start, so the vector never reallocates and each thread writes only
    // its own element without a lock.
    std::vector<cv::Mat> pages(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. Each thread opens its own document instead of sharing one.
        threads.emplace_back([&, i] {
            const PdfDocument doc(pdf_);
            for (int round = 0; round < 5; ++round) pages[i] = engine::render_pdf_page(doc, static_cast<int>(i % 3));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_NEAR(pages[0].cols, 1224, 1);
    EXPECT_NEAR(pages[1].cols, 400, 1);
    EXPECT_NEAR(pages[2].cols, 600, 1);
    // Threads 0 and 3 both draw page 0, as 3 % 3 is 0. The largest difference in any channel must
    // be zero, so threads running side by side may not alter a single pixel.
    EXPECT_EQ(cv::norm(pages[0], pages[3], cv::NORM_INF), 0.0);
}

// ---- page sizes: the 30-megapixel bound and page boxes that are no page ----

struct PageSizeCase {
    // The box is kept as text so that a number such as 1000000 reaches the file digit by digit
    // instead of in exponent form.
    const char* name;
    const char* width;   // points, as written in the page box
    const char* height;
    int expected_width;  // 0: refused with the page-size message
    int expected_height;
};

void PrintTo(const PageSizeCase& c, std::ostream* os) { *os << c.name; }

class PdfPixelBoundTest : public testing::TestWithParam<PageSizeCase> {};

TEST_P(PdfPixelBoundTest, StaysWithinTheBoundKeepingTheAspectRatio) {
    const PageSizeCase& c = GetParam();
    io_support::ScratchDir dir("pdf-render");
    // The writer prints numbers in its own form; the box gets the case's text.
    std::string pdf = io_support::make_pdf({PdfPage{612, 792, "0 g 10 10 20 20 re f"}});
    // Must match what make_pdf writes for a 612 x 792 page; otherwise find returns npos and
    // replace throws. A box of another length shifts what follows it, so those cases also rely on
    // the cross-reference table being rebuilt.
    const std::string box = "/MediaBox [0 0 612 792]";
    pdf.replace(pdf.find(box), box.size(), std::string("/MediaBox [0 0 ") + c.width + " " + c.height + "]");
    io_support::write_file(dir / "page.pdf", engine::ImageBytes(pdf.begin(), pdf.end()));
    const PdfDocument doc(dir / "page.pdf");
    if (c.expected_width == 0) {
        try {
            const auto [w, h] = engine::pdf_page_render_size(doc, 0);
            FAIL() << "a size was chosen: " << w << " x " << h;
        } catch (const PdfError& e) {
            // rfind with position 0 tests for a prefix. The message counts pages from 1, though
            // the call counts from 0.
            EXPECT_EQ(std::string(e.what()).rfind("第 1 页的页面尺寸异常（", 0), 0u) << e.what();
        }
        // Drawing must refuse the page as well, not just the size query.
        EXPECT_THROW(engine::render_pdf_page(doc, 0), PdfError);
        return;
    }
    // The size is chosen from the page box before anything is drawn ...
    const auto [width, height] = engine::pdf_page_render_size(doc, 0);
    // MuPDF rounds the scaled box outwards, so a pixel either way.
    EXPECT_NEAR(width, c.expected_width, 1);
    EXPECT_NEAR(height, c.expected_height, 1);
    // The cast comes before the multiplication so that the product is formed in 64 bits.
    EXPECT_LE(static_cast<long long>(width) * height, engine::MAX_PIXELS);
    // ... and the rendering has exactly that size.
    const cv::Mat bgr = engine::render_pdf_page(doc, 0);
    EXPECT_EQ(bgr.cols, width);
    EXPECT_EQ(bgr.rows, height);
}

// Oversized pages shrink by one factor on both sides. The large square would need 829 million
// pixels, and the side that fits 30 million is their square root, 5477. The poster's 4768 x 6740
// shrinks by about 0.966 to 4606 x 6512. ThinStrip would be 2000000 x 2, only 4 million pixels, so
// it is refused for its shape and not for its pixel count.
INSTANTIATE_TEST_SUITE_P(
    PdfRender, PdfPixelBoundTest,
    testing::Values(
        // Within the bound the page zoom decides: 2 pixels a point.
        PageSizeCase{"Letter", "612", "792", 1224, 1584},
        // A large-format page of 200 inches square would be 28800 x 28800.
        PageSizeCase{"LargeFormatSquare", "14400", "14400", 5477, 5477},
        // An A0 poster: 2384 x 3370 points, 32 megapixels at the page zoom.
        PageSizeCase{"A0Poster", "2384", "3370", 4606, 6512},
        // A fuzzed page box of five trillion points by one A4 width.
        PageSizeCase{"ImpossiblyWide", "5933333333335", "842", 0, 0},
        PageSizeCase{"ThinStrip", "1000000", "1", 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PdfRender, ADocumentOf5000PagesOpensAndRendersItsLastPage) {
    io_support::ScratchDir dir("pdf-render");
    // At two objects a page plus the four shared ones this makes a file of 10004 objects. The last
    // page has index 4999, and 100 x 50 points become 200 x 100 pixels.
    std::vector<PdfPage> pages(5000, PdfPage{100, 50, "0 g 10 10 20 20 re f"});
    io_support::write_pdf(dir / "long.pdf", pages);
    const PdfDocument doc(dir / "long.pdf");
    EXPECT_EQ(doc.page_count(), 5000);
    EXPECT_EQ(engine::render_pdf_page(doc, 4999).size(), cv::Size(200, 100));
}

// ---- locked documents ----

class LockedPdfTest : public testing::Test {
protected:
    // The black square fills the left half of the page, so a correctly unlocked page differs from
    // a blank one. The password mixes Chinese characters, a space and ASCII, and the unlocking
    // test must repeat it exactly.
    void SetUp() override {
        io_support::write_locked_pdf(io_support::make_pdf({PdfPage{200, 100, "0 g 0 0 100 100 re f"}}), locked_,
                                     "秘密 key");
    }
    io_support::ScratchDir dir_{"pdf-render"};
    std::filesystem::path locked_ = dir_ / "locked.pdf";
};

// A missing password and a wrong one raise the same exception type; wrong_password() tells a
// caller which of the two happened, and here it must be false.
TEST_F(LockedPdfTest, WithoutAPasswordItIsRefusedNotRenderedBlank) {
    for (const bool via_count : {false, true}) {
        try {
            if (via_count) {
                engine::pdf_page_count(locked_);
            } else {
                const PdfDocument doc(locked_);
            }
            FAIL() << "opened";
        } catch (const engine::PdfPasswordError& e) {
            EXPECT_FALSE(e.wrong_password());
            EXPECT_STREQ(e.what(), engine::PDF_NEEDS_PASSWORD);
        }
    }
}

// The flag and the text both change once a password was tried, so a caller can say that it was
// wrong instead of asking as if for the first time.
TEST_F(LockedPdfTest, AWrongPasswordIsToldApart) {
    try {
        const PdfDocument doc(locked_, "guess");
        FAIL() << "opened";
    } catch (const engine::PdfPasswordError& e) {
        EXPECT_TRUE(e.wrong_password());
        EXPECT_STREQ(e.what(), engine::PDF_WRONG_PASSWORD);
    }
}

TEST_F(LockedPdfTest, TheRightPasswordUnlocksThePages) {
    const PdfDocument doc(locked_, "秘密 key");
    EXPECT_EQ(doc.page_count(), 1);
    const cv::Mat bgr = engine::render_pdf_page(doc, 0);
    ASSERT_EQ(bgr.size(), cv::Size(400, 200));
    // The square's 100 points cover columns 0 to 199, so column 100 is inside it and column 300 in
    // the white half.
    EXPECT_EQ(bgr.at<cv::Vec3b>(100, 100), cv::Vec3b(0, 0, 0));      // the black square
    EXPECT_EQ(bgr.at<cv::Vec3b>(100, 300), cv::Vec3b(255, 255, 255));  // white beside it
}

#ifndef _WIN32
// Opening a pipe for reading normally blocks until a writer appears, and none does here. The file
// type therefore has to be checked before the open, or the test would hang instead of fail.
TEST(PdfRender, APipeIsNeverOpened) {
    io_support::ScratchDir dir("pdf-render");
    ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    try {
        const PdfDocument doc(dir / "pipe.pdf");
        FAIL() << "opened";
    } catch (const PdfError& e) {
        EXPECT_STREQ(e.what(), engine::FILE_NOT_REGULAR);
    }
}
#endif

TEST(PdfRender, ADamagedFileSaysSoAndKeepsMuPdfsReason) {
    io_support::ScratchDir dir("pdf-render");
    const std::string text = "This is plain text, not a document.\n";
    io_support::write_file(dir / "bad.pdf", engine::ImageBytes(text.begin(), text.end()));
    try {
        const PdfDocument doc(dir / "bad.pdf");
        FAIL() << "opened";
    } catch (const PdfError& e) {
        const std::string message = e.what();
        // The fixed text comes first and the library's reason follows in full-width brackets.
        // These take several bytes each in UTF-8, so the closing one is compared by its string
        // size and not as one character.
        EXPECT_EQ(message.rfind(std::string(engine::PDF_DAMAGED) + "（", 0), 0u) << message;
        EXPECT_EQ(message.substr(message.size() - std::string("）").size()), "）") << message;
    }
}

}  // namespace
