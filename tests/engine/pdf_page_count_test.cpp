// The page count of a PDF is its page tree's claim; a negative claim means
// no page (found by fuzzing: /Count -1 gave a document of -1 pages).
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <QByteArray>

#include "engine/pdf_render.h"
#include "io_image_support.h"

namespace {

// One whole PDF file as bytes, the page count expected from it, and the name that becomes the
// test's suffix.
struct CountCase {
    const char* name;
    std::string bytes;
    int pages;
};

// GoogleTest finds this by argument type and prints the name for a case, rather than a dump of the
// struct's bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// toStdString copies by length, so a zero byte in the decoded input would not cut it short.
std::string from_base64(const char* text) { return QByteArray::fromBase64(text).toStdString(); }

class PdfPageCountTest : public ::testing::TestWithParam<CountCase> {};

// The count can be had from the free function or from an open document, and both must give the
// same answer.
TEST_P(PdfPageCountTest, IsNeverNegative) {
    const CountCase& c = GetParam();
    io_support::ScratchDir dir("pdf-count");
    const std::filesystem::path file = dir / "doc.pdf";
    // The temporary stream closes at the end of the statement, so the bytes are flushed before the
    // file is opened for reading.
    std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(engine::pdf_page_count(file), c.pages);
    const engine::PdfDocument doc(file);
    EXPECT_EQ(doc.page_count(), c.pages);
}

// The two files spelled out here have no cross-reference table, so their objects must be found by
// scanning.
INSTANTIATE_TEST_SUITE_P(
    Claims, PdfPageCountTest,
    ::testing::Values(
        CountCase{"NegativeCount",
                  "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                  "2 0 obj<</Type/Pages/Kids[]/Count -1>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n",
                  0},
        // The fuzzer's input: a damaged page object under a tree claiming -1.
        CountCase{"NegativeCountOverADamagedPage",
                  from_base64("JVAKMSAwIG9iajw8L1R5cGUvQ2F0YWxvZy9QYWdlcyAyIDAgUj4+ZWoKMiAwIG9iajw8L1R5cGUvUGFnZS9LaWRz"
                              "WzMgMCBSXS9Db3VudCAtMT4+ZW5kb2JqCjMgMCBvYmo8PC9UeXBlUC9hZ2UvUGFyZW50IDMgMCBSL01ldyA0IFI+"
                              "PkVPRgo="),
                  0},
        CountCase{"CountAsClaimed",
                  "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                  "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                  "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 60 40]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n",
                  1}),
    [](const ::testing::TestParamInfo<CountCase>& p) { return std::string(p.param.name); });

}  // namespace
