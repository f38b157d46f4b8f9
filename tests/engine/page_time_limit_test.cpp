// A page whose content never ends in reasonable time (forms nested ten deep,
// each drawing the one below it ten times: 10^10 squares from 3 KB) is
// stopped by its time limit or by a cancel, with a message of its own; an
// ordinary page still renders, and text detection of such a page ends too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/engine_texts.h"
#include "engine/pdf_render.h"
#include "engine/searchable_pdf.h"
#include "engine/ocr_error.h"
#include "io_pdf_support.h"
#include "io_image_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct LimitCase {
    const char* name;
    int depth;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds cancel_after;  // 0: never
    const char* outcome;  // "rendered", "timeout" or "cancelled"
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class PageTimeLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PageTimeLimitTest, EndsAsExpected) {
    const LimitCase& c = GetParam();
    const io_support::ScratchDir dir("page-limit");
    const fs::path file = dir / "forms.pdf";
    std::ofstream(file, std::ios::binary) << io_support::nested_forms_pdf(c.depth);
    const engine::PdfDocument doc(file);
    const auto start = Clock::now();
    const auto cancelled = [&] {
        return c.cancel_after.count() > 0 && Clock::now() - start >= c.cancel_after;
    };
    std::string outcome;
    std::string message;
    try {
        const cv::Mat bgr = engine::render_pdf_page(doc, 0, engine::PAGE_ZOOM, cancelled, c.limit);
        outcome = bgr.empty() ? "empty" : "rendered";
    } catch (const engine::PdfRenderCancelled&) {
        outcome = "cancelled";
    } catch (const engine::PdfError& e) {
        outcome = "timeout";
        message = e.what();
    }
    std::printf("%s: %s after %.2f s\n", c.name, outcome.c_str(),
                std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_EQ(outcome, c.outcome) << message;
    if (outcome == "timeout")
        EXPECT_EQ(message, engine::filled(engine::filled(engine::PDF_PAGE_TIMEOUT, "page", "1"), "seconds", "1"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageTimeLimitTest,
    ::testing::Values(LimitCase{"ShallowFormsRender", 2, std::chrono::seconds(20), {}, "rendered"},
                      LimitCase{"DeepFormsHitTheLimit", 10, std::chrono::seconds(1), {}, "timeout"},
                      LimitCase{"DeepFormsStopAtACancel", 10, std::chrono::seconds(60),
                                std::chrono::milliseconds(200), "cancelled"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PageTimeLimitTest, LookingForTextOnSuchAPageEndsWithTheLimitsMessage) {
    const io_support::ScratchDir dir("page-limit-text");
    const fs::path file = dir / "forms.pdf";
    std::ofstream(file, std::ios::binary) << io_support::nested_forms_pdf(10);
    engine::SearchablePdf pdf(file);
    std::string message;
    try {
        pdf.page_has_text(0);
    } catch (const engine::OcrError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, engine::filled(engine::filled(engine::PDF_PAGE_TIMEOUT, "page", "1"), "seconds",
                                      std::to_string(engine::PAGE_TIME_LIMIT_SECONDS)));
}

}  // namespace
