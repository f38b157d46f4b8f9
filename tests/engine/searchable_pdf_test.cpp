// The searchable PDF writer, read back with poppler (pdftotext, pdfinfo,
// pdfimages) rather than with the writer's own library: the layer's text for
// every kind of character, the words on their boxes, page sizes from the
// stored resolution, lossless and JPEG embedding, PDF pages kept as they
// were (pixels, sizes, original bytes), rotated pages and other zooms, text
// detection, and the atomic save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <opencv2/core.hpp>

#include "engine/ocr_error.h"
#include "engine/pdf_render.h"
#include "engine/searchable_pdf.h"
#include "core_text_support.h"
#include "io_image_support.h"
#include "hostile_files_support.h"
#include "io_pdf_support.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <chrono>

#include "linux_side_process.h"
#endif

namespace engine {
// Failures name the kind of page text instead of its bytes.
void PrintTo(PageText kind, std::ostream* os) {
    const char* const names[] = {"none", "ocr_layer", "stamped", "typed"};
    *os << names[static_cast<int>(kind)];
}
}  // namespace engine

namespace {

namespace fs = std::filesystem;
using engine::OcrOutput;
using engine::SearchablePdf;
using engine::TextLine;
using io_support::PdfPage;
using io_support::ScratchDir;

struct Finished {
    std::optional<int> code;  // none: it did not end normally within a minute
    std::string out;
    std::string error;  // what it wrote to standard error (under Wine its last line)
};

Finished run_program(const QString& program, const QStringList& args) {
#ifdef _WIN32
    // A Windows test program under Wine reads with the build machine's
    // poppler-utils, run on the Linux side (tests/linux_side); Windows paths
    // among the arguments reach them as the same files.
    std::vector<std::string> arguments;
    for (const QString& a : args) arguments.push_back(a.toStdString());
    linux_side::Process process(program.toStdString(), arguments);
    if (!process.failure().empty()) throw std::runtime_error(program.toStdString() + ": " + process.failure());
    Finished done;
    while (const auto line = process.read_line(std::chrono::seconds(60))) done.out += *line + "\n";
    done.code = process.wait(std::chrono::seconds(60));
    done.error = process.last_error();
    return done;
#else
    QProcess process;
    process.start(program, args);
    Finished done;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) done.code = process.exitCode();
    done.out = process.readAllStandardOutput().toStdString();
    done.error = process.readAllStandardError().toStdString();
    return done;
#endif
}

std::string run(const QString& program, const QStringList& args) {
    Finished done = run_program(program, args);
    if (done.code != 0) throw std::runtime_error(program.toStdString() + " failed: " + done.error);
    return std::move(done.out);
}

// Goes through UTF-8 because some tests use Chinese file names.
QString q(const fs::path& path) { return QString::fromStdString(kov::path_to_utf8(path)); }

// poppler-utils is the second reader. Where its programs cannot be run (a
// Windows test program outside scripts/windows/test), the tests that read
// with it skip.
bool poppler_runs() {
    static const bool runs = [] {
        try {
            run("pdfinfo", {"-v"});
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return runs;
}
#define SKIP_WITHOUT_POPPLER() \
    if (!poppler_runs()) GTEST_SKIP() << "poppler-utils (pdftotext, pdfinfo, pdfimages) cannot be run here"

std::string pdftotext(const fs::path& pdf, const QStringList& extra = {}) {
    // Options have to come before the file name, so extra goes in the middle; the final "-" sends
    // the text to standard output instead of a file beside the PDF.
    return run("pdftotext", QStringList{"-enc", "UTF-8"} + extra + QStringList{q(pdf), "-"});
}

// pdftotext sets spaces and line ends by its own reading of the layout and closes a page with a
// form feed, so texts are compared without them. Working byte by byte is fine for UTF-8: the bytes
// of a multi-byte character are all 0x80 or above and cannot match these.
std::string without_spaces(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out.push_back(c);
    return out;
}

struct Word {
    std::string text;
    double x0, y0, x1, y1;  // points, top-left origin of the displayed page
};

// Reads the XHTML of pdftotext -bbox, which has one word element per word. Entities are not turned
// back into characters, so text checked this way should hold no &, < or >.
std::vector<Word> words_of(const fs::path& pdf) {
    const std::string html = pdftotext(pdf, {"-bbox"});
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        words.push_back({m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
    }
    return words;
}

// "Page    1 size: 400 x 300 pts" for each page ("Page size:" when there is one).
std::vector<std::pair<double, double>> page_sizes(const fs::path& pdf) {
    // Without a page range pdfinfo gives the size of the first page alone. 1000 is simply more
    // pages than these tests write; pdfinfo stops at the last one.
    const std::string info = run("pdfinfo", {"-f", "1", "-l", "1000", q(pdf)});
    const std::regex size(R"(Page(?:\s+\d+)? size:\s+([\d.]+) x ([\d.]+) pts)");
    std::vector<std::pair<double, double>> sizes;
    for (auto it = std::sregex_iterator(info.begin(), info.end(), size); it != std::sregex_iterator(); ++it)
        sizes.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return sizes;
}

std::string read_bytes(const fs::path& path) {
    // Binary mode, since the results are compared byte for byte with PDF and JPEG data.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Box corners run clockwise from the top left. expect_words_in_boxes relies on this: it takes left
// and top from corner 0, right from corner 1 and bottom from corner 3.
TextLine line(const std::string& text, float x0, float y0, float x1, float y1) {
    TextLine l;
    l.text = text;
    l.score = 0.99;
    l.box = {cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
    return l;
}

// Width and height are those of the picture the boxes were measured on, which need not be the size
// of the embedded image or of the page.
OcrOutput output_of(int width, int height, std::vector<TextLine> lines) {
    OcrOutput out;
    out.width = width;
    out.height = height;
    out.lines = std::move(lines);
    return out;
}

// Ideographs, full-width punctuation, Latin, digits, ASCII punctuation and an
// ideograph outside the Basic Multilingual Plane (U+20000).
const std::vector<TextLine> MIXED_LINES{
    line("春眠不觉晓，处处闻啼鸟。", 40, 30, 940, 100), line("Hello World 505", 40, 130, 700, 180),
    line("价格：12.5元（含税）", 40, 210, 600, 260), line("\xF0\xA0\x80\x80 ext-B, ok!", 40, 290, 500, 340)};

// The expected text for a whole page: the lines in their given order, stripped in the same way as
// the text read back.
std::string all_text(const std::vector<TextLine>& lines) {
    std::string all;
    for (const TextLine& l : lines) all += l.text;
    return without_spaces(all);
}

// Each word lies inside the box of the line that holds it, give or take a
// point.
void expect_words_in_boxes(const std::vector<Word>& words, const std::vector<TextLine>& lines, double points_per_pixel) {
    // Without words the loop below would check nothing and pass. A failed ASSERT leaves this
    // helper only; the calling test goes on.
    ASSERT_FALSE(words.empty());
    for (const Word& w : words) {
        // The last line that contains the word wins, so a word should occur in one line only, or
        // it may be measured against the wrong box.
        const TextLine* owner = nullptr;
        for (const TextLine& l : lines)
            if (l.text.find(w.text) != std::string::npos) owner = &l;
        ASSERT_NE(owner, nullptr) << w.text;
        // In points. At 72 / 150 = 0.48 points per pixel, a box from x 40 to 940 and y 30 to 100
        // becomes 19.2 to 451.2 and 14.4 to 48, and words may stick out of that by 1.
        const double tol = 1.0;
        EXPECT_GE(w.x0, owner->box[0].x * points_per_pixel - tol) << w.text;
        EXPECT_LE(w.x1, owner->box[1].x * points_per_pixel + tol) << w.text;
        EXPECT_GE(w.y0, owner->box[0].y * points_per_pixel - tol) << w.text;
        EXPECT_LE(w.y1, owner->box[3].y * points_per_pixel + tol) << w.text;
        // and fills the line's height, so selection covers the printed text
        EXPECT_NEAR(w.y1 - w.y0, (owner->box[3].y - owner->box[0].y) * points_per_pixel, 2.0) << w.text;
    }
}

QImage blank_image(int width, int height, QImage::Format format = QImage::Format_RGB888) {
    QImage image(width, height, format);
    image.fill(QColor(250, 250, 245));
    // Some structure, so that a lossy or shifted embedding shows.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 7) image.setPixelColor(x, y, QColor((x * 13) % 256, (y * 7) % 256, 90));
    return image;
}

// PNG bytes without the pHYs chunk Qt always writes: an image that declares
// no resolution.
engine::ImageBytes without_phys(engine::ImageBytes png) {
    const std::string s(png.begin(), png.end());
    // The result is an offset into png as well, because s holds the same bytes. A format without
    // the marker comes back unchanged.
    const auto at = s.find("pHYs");
    if (at == std::string::npos) return png;
    // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. The search
    // finds the type, so the cut starts 4 bytes earlier and takes 4 + 4 + 9 + 4 = 21 bytes.
    // Leaving any of them behind would shift the next chunk and spoil the file.
    png.erase(png.begin() + static_cast<long>(at - 4), png.begin() + static_cast<long>(at + 4 + 9 + 4));
    return png;
}

// A dpi of 0 means that no resolution is stored. That works for PNG alone, as the removal looks
// for a PNG chunk.
engine::ImageBytes encoded(const QImage& image, const char* format, double dpi) {
    QImage copy = image;
    if (dpi > 0) {
        // Qt stores whole dots per metre: 300 dpi is 11811.02, kept as 11811, which reads back as
        // 299.9994 dpi. Page sizes are therefore compared with a tolerance.
        copy.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
        copy.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    }
    engine::ImageBytes bytes = io_support::encode(copy, format, 95);
    if (dpi <= 0) bytes = without_phys(bytes);
    return bytes;
}

// GoogleTest builds a new fixture for each test, so each gets a ScratchDir of its own and names
// such as out.pdf can be used again.
class SearchablePdfTest : public testing::Test {
protected:
    ScratchDir dir_{"searchable-pdf"};
};

// ---- image pages ----

TEST_F(SearchablePdfTest, AnImagePageCarriesEveryCharacterOnItsBox) {
    SKIP_WITHOUT_POPPLER();
    const fs::path out = dir_ / "页面.pdf";
    SearchablePdf pdf;
    pdf.add_image_page(encoded(blank_image(1000, 400), "png", 0), output_of(1000, 400, MIXED_LINES));
    pdf.save(out);

    EXPECT_EQ(without_spaces(pdftotext(out)), all_text(MIXED_LINES));
    // 150 dpi when the image declares none: 72 / 150 points per pixel.
    expect_words_in_boxes(words_of(out), MIXED_LINES, 72.0 / 150.0);
}

TEST_F(SearchablePdfTest, WordsLandWhereTheRecogniserSawThem) {
    SKIP_WITHOUT_POPPLER();
    // Three words far apart on one line: glyph centres as the recogniser's
    // time steps give them, shares of the box's top edge.
    TextLine l = line("open the door", 100, 50, 1100, 90);
    l.glyphs = {0.02f, 0.05f, 0.08f, 0.11f, 0.3f, 0.50f, 0.53f, 0.56f, 0.7f, 0.88f, 0.91f, 0.94f, 0.97f};
    const fs::path out = dir_ / "words.pdf";
    SearchablePdf pdf;
    pdf.add_image_page(encoded(blank_image(1200, 200), "png", 72), output_of(1200, 200, {l}));
    pdf.save(out);
    const std::vector<Word> words = words_of(out);
    ASSERT_EQ(words.size(), 3u) << pdftotext(out);
    // Word centres in pixels (72 dpi: a point is a pixel), half a pitch of
    // 0.03 * 1000 px around the first and last centres.
    const struct { const char* text; double x0, x1; } want[] = {
        {"open", 100 + 5, 100 + 125}, {"the", 100 + 485, 100 + 575}, {"door", 100 + 865, 100 + 985}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(words[i].text, want[i].text);
        EXPECT_NEAR(words[i].x0, want[i].x0, 3.0) << want[i].text;
        EXPECT_NEAR(words[i].x1, want[i].x1, 3.0) << want[i].text;
    }
    // A line without the places is stretched over its box as before.
    const fs::path plain = dir_ / "plain.pdf";
    SearchablePdf whole;
    whole.add_image_page(encoded(blank_image(1200, 200), "png", 72), output_of(1200, 200, {line("open", 100, 50, 500, 90)}));
    whole.save(plain);
    const std::vector<Word> one = words_of(plain);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].x0, 100, 2.0);
    EXPECT_NEAR(one[0].x1, 500, 2.0);
}

TEST_F(SearchablePdfTest, TheLayerFollowsTheChosenModesOrder) {
    SKIP_WITHOUT_POPPLER();
    // Two columns of two lines: the reading order goes down the left column
    // first, the single-column order across the page.
    std::vector<TextLine> lines = {line("左上", 40, 40, 400, 80), line("右上", 600, 40, 960, 80),
                                   line("左下", 40, 100, 400, 140), line("右下", 600, 100, 960, 140)};
    const int order[] = {0, 2, 1, 3};
    for (int i = 0; i < 4; ++i) {
        lines[static_cast<std::size_t>(i)].layout.order = order[i];
        lines[static_cast<std::size_t>(i)].layout.simple = i;
    }
    const struct { glyphrun::LayoutMode mode; const char* text; } cases[] = {
        {glyphrun::LayoutMode::lines, "左上左下右上右下"},
        {glyphrun::LayoutMode::paragraphs, "左上左下右上右下"},
        {glyphrun::LayoutMode::single, "左上右上左下右下"},
        {glyphrun::LayoutMode::indent, "左上右上左下右下"},
    };
    for (const auto& c : cases) {
        const fs::path out = dir_ / (std::string(glyphrun::layout_mode_key(c.mode)) + ".pdf");
        SearchablePdf pdf;
        pdf.set_layout(c.mode);
        pdf.add_image_page(encoded(blank_image(1000, 200), "png", 0), output_of(1000, 200, lines));
        pdf.save(out);
        // -raw keeps the order of the content stream.
        EXPECT_EQ(without_spaces(pdftotext(out, {"-raw"})), c.text) << glyphrun::layout_mode_key(c.mode);
    }
}

TEST_F(SearchablePdfTest, BoxesOfAScaledDownImageStillLandOnTheFullSizePage) {
    SKIP_WITHOUT_POPPLER();
    // The recognition saw the image at half size; the page keeps the full size.
    const fs::path out = dir_ / "scaled.pdf";
    std::vector<TextLine> half{line("缩小识别 half", 20, 15, 470, 50)};
    SearchablePdf pdf;
    pdf.add_image_page(encoded(blank_image(1000, 400), "png", 72), output_of(500, 200, half));
    pdf.save(out);

    ASSERT_EQ(page_sizes(out).size(), 1u);
    EXPECT_NEAR(page_sizes(out)[0].first, 1000, 0.5);
    expect_words_in_boxes(words_of(out), half, 2.0);
}

struct ResolutionCase {
    const char* name;
    const char* format;
    double stored_dpi;  // 0: none stored
    double page_dpi;    // the resolution the page is sized by
};

// Takes the scratch folder from one base and GetParam() from the other; WithParamInterface is used
// because TestWithParam would bring in testing::Test a second time.
class ImageResolutionTest : public SearchablePdfTest, public testing::WithParamInterface<ResolutionCase> {};

TEST_P(ImageResolutionTest, SizesThePageByTheStoredResolution) {
    SKIP_WITHOUT_POPPLER();
    const auto& c = GetParam();
    const fs::path out = dir_ / "res.pdf";
    SearchablePdf pdf;
    pdf.add_image_page(encoded(blank_image(600, 300), c.format, c.stored_dpi), output_of(600, 300, {}));
    pdf.save(out);
    const auto sizes = page_sizes(out);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].first, 600 * 72 / c.page_dpi, 0.5);
    EXPECT_NEAR(sizes[0].second, 300 * 72 / c.page_dpi, 0.5);
}

INSTANTIATE_TEST_SUITE_P(SearchablePdf, ImageResolutionTest,
                         testing::Values(ResolutionCase{"PngWithout", "png", 0, 150},
                                         ResolutionCase{"Png300", "png", 300, 300},
                                         ResolutionCase{"Jpeg72", "jpeg", 72, 72},
                                         ResolutionCase{"Bmp200", "bmp", 200, 200},
                                         ResolutionCase{"Tiff600", "tiff", 600, 600},
                                         // Absurd stored values count as none, not as a page of a fraction of a point.
                                         ResolutionCase{"PngOf100000PixelsPerCentimetre", "png", 254000, 150},
                                         ResolutionCase{"TiffOf2Dpi", "tiff", 2, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchablePdfTest, PngIsEmbeddedLosslesslyAndJpegAsItCame) {
    SKIP_WITHOUT_POPPLER();
    const QImage source = blank_image(320, 200);
    const engine::ImageBytes png = encoded(source, "png", 0);
    const engine::ImageBytes jpeg = encoded(source, "jpeg", 96);
    const fs::path jpeg_file = dir_ / "photo.jpg";
    io_support::write_file(jpeg_file, jpeg);

    const fs::path out = dir_ / "two.pdf";
    SearchablePdf pdf;
    pdf.add_image_page(png, output_of(320, 200, {}));
    pdf.add_image_page(jpeg_file, output_of(320, 200, {}));
    pdf.save(out);

    const std::string list = run("pdfimages", {"-list", q(out)});
    EXPECT_NE(list.find("image"), std::string::npos) << list;
    EXPECT_NE(list.find("jpeg"), std::string::npos) << list;

    // The JPEG data is in the file byte for byte: not decoded and re-encoded.
    EXPECT_NE(read_bytes(out).find(std::string(jpeg.begin(), jpeg.end())), std::string::npos);

    // The PNG's pixels come back exactly.
    run("pdfimages", {"-f", "1", "-l", "1", "-png", q(out), q(dir_ / "img")});
    const QImage back(q(dir_ / "img-000.png"));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB888), source);
}

// Every kind of decoded picture is turned into the page's 8-bit pixels band
// by band, into the decoder's own buffer where the result is no larger: a
// picture taller than a band, of an odd width (padded rows) in each of the
// decoders' formats, must come back exactly as its 8-bit form.
struct PixelFormatCase {
    const char* name;
    QImage::Format format;
    bool grey;  // embedded as grey levels
};

class PixelFormatTest : public SearchablePdfTest, public testing::WithParamInterface<PixelFormatCase> {};

TEST_P(PixelFormatTest, PixelsComeBackAsTheirEightBitForm) {
    const PixelFormatCase& c = GetParam();
    QImage picture(203, 611, QImage::Format_RGBA64);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int v = (x * 5 + y * 3) % 256;
            // Opaque: premultiplied and straight colours agree.
            picture.setPixelColor(x, y, c.grey ? QColor(v, v, v) : QColor(v, (y * 7) % 256, (x * 11) % 256));
        }
    QImage source = c.format == QImage::Format_Indexed8
                        ? picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither)
                        : picture.convertToFormat(c.format);
    const engine::ImageBytes png = encoded(source, "png", 0);
    // The decoder hands back the format under test.
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    const QImage::Format expected_format = c.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    const QImage expected = decoded.convertToFormat(expected_format);

    const fs::path out = dir_ / "pixels.pdf";
    SearchablePdf pdf;
    pdf.add_image_page(png, output_of(source.width(), source.height(), {}));
    pdf.save(out);
    run("pdfimages", {"-f", "1", "-l", "1", "-png", q(out), q(dir_ / "px")});
    const QImage back(q(dir_ / "px-000.png"));
    ASSERT_FALSE(back.isNull());
    ASSERT_EQ(back.size(), expected.size());
    EXPECT_EQ(back.convertToFormat(expected_format), expected) << "decoded as format " << decoded.format();
}

INSTANTIATE_TEST_SUITE_P(SearchablePdf, PixelFormatTest,
                         testing::Values(PixelFormatCase{"Rgba16Bit", QImage::Format_RGBA64, false},
                                         PixelFormatCase{"Rgb16Bit", QImage::Format_RGBX64, false},
                                         PixelFormatCase{"Argb32", QImage::Format_ARGB32, false},
                                         PixelFormatCase{"Rgb32", QImage::Format_RGB32, false},
                                         // Colour pixels that are all grey: embedded as grey levels.
                                         PixelFormatCase{"GreyInRgb32", QImage::Format_RGB32, true},
                                         PixelFormatCase{"Grey16Bit", QImage::Format_Grayscale16, true},
                                         PixelFormatCase{"Grey8Bit", QImage::Format_Grayscale8, true},
                                         PixelFormatCase{"OneBit", QImage::Format_Mono, true},
                                         PixelFormatCase{"Palette", QImage::Format_Indexed8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An alpha channel goes into the file only where the picture has any
// transparency (as a soft mask); an opaque one is left out.
TEST_F(SearchablePdfTest, OnlyATransparentPictureGetsAMask) {
    for (const int alpha : {255, 128}) {
        QImage picture = blank_image(120, 90, QImage::Format_ARGB32);
        for (int x = 0; x < 40; ++x) picture.setPixelColor(x, 10, QColor(20, 30, 40, alpha));
        const fs::path out = dir_ / ("alpha" + std::to_string(alpha) + ".pdf");
        SearchablePdf pdf;
        pdf.add_image_page(encoded(picture, "png", 0), output_of(120, 90, {}));
        pdf.save(out);
        const std::string list = run("pdfimages", {"-list", q(out)});
        EXPECT_EQ(list.find("smask") != std::string::npos, alpha != 255) << "alpha " << alpha << "\n" << list;
    }
}

// ---- PDF input ----

// A letter page with vector art and text, a small grey page, a page turned
// by /Rotate 90, and a poster page too big to render at the page zoom.
std::vector<PdfPage> source_pages() {
    return {PdfPage{612, 792, "1 0 0 rg 0 0 50 50 re f\n" + io_support::text_lines({"Original words"}, 20, 792), ""},
            PdfPage{200, 100, "0.5 g 0 0 200 100 re f", ""},
            PdfPage{300, 200, "0 0 1 rg 10 10 80 40 re f", "/Rotate 90"},
            PdfPage{4000, 4000, "0 1 0 rg 100 100 800 400 re f", ""}};
}

// Opens the file anew on each call, so it shows what is on disk and not the state of a
// SearchablePdf still in memory.
cv::Mat render(const fs::path& pdf, int page, double zoom = engine::PAGE_ZOOM) {
    const engine::PdfDocument doc(pdf);
    return engine::render_pdf_page(doc, page, zoom);
}

TEST_F(SearchablePdfTest, PdfPagesKeepTheirSizeBytesAndPixels) {
    SKIP_WITHOUT_POPPLER();
    const fs::path in = dir_ / "in.pdf";
    const fs::path out = dir_ / "out.pdf";
    io_support::write_pdf(in, source_pages());
    {
        SearchablePdf pdf(in);
        ASSERT_EQ(pdf.page_count(), 4);
        pdf.add_text_layer(1, output_of(400, 200, {line("灰色页 grey", 20, 20, 300, 60)}));
        pdf.add_text_layer(2, output_of(400, 600, {line("转过的页", 50, 100, 350, 160)}));
        pdf.save(out);
    }
    const std::string original = read_bytes(in);
    EXPECT_EQ(read_bytes(out).substr(0, original.size()), original) << "an incremental update keeps the original bytes";
    EXPECT_EQ(page_sizes(out), page_sizes(in));
    for (int page = 0; page < 4; ++page) {
        const cv::Mat a = render(in, page);
        const cv::Mat b = render(out, page);
        ASSERT_EQ(a.size(), b.size()) << "page " << page;
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << "page " << page;
    }
    const std::string text = without_spaces(pdftotext(out));
    EXPECT_NE(text.find("Originalwords"), std::string::npos) << text;
    EXPECT_NE(text.find("灰色页grey"), std::string::npos) << text;
    EXPECT_NE(text.find("转过的页"), std::string::npos) << text;
}

// A locked PDF is opened with its password and written with the same lock:
// a reader without the password is refused, with it the pages look as before
// and carry the layer, both when the update is appended (every page) and when
// the file is written anew (some pages kept).
struct LockedCase {
    const char* name;
    std::vector<int> kept;  // empty: every page
    bool replace = false;   // the layers through replace_text_layer
};

class LockedPdfTest : public SearchablePdfTest, public testing::WithParamInterface<LockedCase> {};

TEST_P(LockedPdfTest, KeepsItsLockAndCarriesTheLayer) {
    SKIP_WITHOUT_POPPLER();
    const LockedCase& c = GetParam();
    const fs::path plain = dir_ / "plain.pdf";
    const fs::path locked = dir_ / "locked.pdf";
    const fs::path out = dir_ / "out.pdf";
    // Pages whose layer is replaced carry an earlier one.
    const std::string earlier = c.replace ? " BT 3 Tr /F1 12 Tf 10 80 Td (EarlierLayer) Tj ET" : "";
    io_support::write_pdf(plain, {PdfPage{300, 200, "0 0 1 rg 10 10 80 40 re f" + earlier, ""},
                                  PdfPage{200, 100, "0.5 g 0 0 200 100 re f" + earlier, ""}});
    io_support::write_locked_pdf(read_bytes(plain), locked, "s3cret");

    const auto password_failure = [&](const std::string& password) -> std::optional<bool> {
        try {
            SearchablePdf pdf(locked, password);
        } catch (const engine::PdfPasswordError& e) {
            return e.wrong_password();
        }
        return std::nullopt;
    };
    EXPECT_EQ(password_failure(""), std::optional<bool>(false)) << "no password: refused as needing one";
    EXPECT_EQ(password_failure("guess"), std::optional<bool>(true)) << "a wrong one: refused as wrong";

    {
        SearchablePdf pdf(locked, "s3cret");
        const auto lay = [&](int page, const OcrOutput& output) {
            if (c.replace)
                pdf.replace_text_layer(page, output);
            else
                pdf.add_text_layer(page, output);
        };
        lay(0, output_of(300, 200, {line("LockedLayer", 10, 10, 250, 60)}));
        lay(1, output_of(200, 100, {line("SecondPage", 10, 10, 180, 60)}));
        if (!c.kept.empty()) pdf.keep_pages(c.kept);
        pdf.save(out);
    }
    // Still locked: poppler refuses it without the password.
    const Finished info = run_program("pdfinfo", {q(out)});
    ASSERT_TRUE(info.code.has_value()) << "pdfinfo did not end";
    EXPECT_NE(*info.code, 0) << "opened without the password";
    EXPECT_NE(QString::fromStdString(info.error).indexOf("password", 0, Qt::CaseInsensitive), -1) << info.error;

    const std::string text = without_spaces(pdftotext(out, {"-upw", "s3cret"}));
    EXPECT_EQ(text.find("EarlierLayer"), std::string::npos) << text;
    const std::vector<int> pages = c.kept.empty() ? std::vector<int>{0, 1} : c.kept;
    const char* const words[] = {"LockedLayer", "SecondPage"};
    for (int p = 0; p < 2; ++p) {
        const bool kept = std::find(pages.begin(), pages.end(), p) != pages.end();
        EXPECT_EQ(text.find(words[p]) != std::string::npos, kept) << text;
    }
    // The pages draw as they did: nothing of their streams was lost.
    const engine::PdfDocument source(locked, "s3cret");
    const engine::PdfDocument written(out, "s3cret");
    ASSERT_EQ(engine::pdf_page_count(out, "s3cret"), static_cast<int>(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const cv::Mat a = engine::render_pdf_page(source, pages[i], engine::PAGE_ZOOM);
        const cv::Mat b = engine::render_pdf_page(written, static_cast<int>(i), engine::PAGE_ZOOM);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << "page " << pages[i];
    }
}

INSTANTIATE_TEST_SUITE_P(SearchablePdf, LockedPdfTest,
                         testing::Values(LockedCase{"EveryPageAppended", {}}, LockedCase{"OnePageWrittenAnew", {1}},
                                         // The pages' content is read and written again, encrypted.
                                         LockedCase{"EveryPageReplaced", {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PlacementCase {
    const char* name;
    int page;           // of source_pages()
    // May be more than the renderer grants for a large page, so the test works from the size of
    // the rendering it gets.
    double zoom;        // asked of the renderer for the boxes
    double shown_width; // points across the page as displayed
};

class LayerPlacementTest : public SearchablePdfTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(LayerPlacementTest, BoxesOfTheRenderingLandOnTheDisplayedPage) {
    SKIP_WITHOUT_POPPLER();
    const auto& c = GetParam();
    const fs::path in = dir_ / "in.pdf";
    const fs::path out = dir_ / "out.pdf";
    io_support::write_pdf(in, source_pages());
    const cv::Mat shown = render(in, c.page, c.zoom);
    const auto w = static_cast<float>(shown.cols);
    const auto h = static_cast<float>(shown.rows);
    const std::vector<TextLine> lines{line("放置 placed", 0.1f * w, 0.2f * h, 0.8f * w, 0.3f * h),
                                      line("第二行 second", 0.1f * w, 0.5f * h, 0.6f * w, 0.6f * h)};
    SearchablePdf pdf(in);
    pdf.add_text_layer(c.page, output_of(shown.cols, shown.rows, lines));
    pdf.save(out);

    // pdftotext -bbox reports the displayed (rotated) page in points.
    std::vector<Word> words;
    for (const Word& word : words_of(out))
        if (word.text != "Original" && word.text != "words") words.push_back(word);
    EXPECT_EQ(words.size(), 4u);
    // The renderer may have used a smaller zoom than asked (its pixel cap).
    expect_words_in_boxes(words, lines, c.shown_width / shown.cols);
}

// The shown width is that of the page as displayed: page 2 is stored 300 wide, but its quarter
// turn makes it 200. At zoom 1 that is one point per pixel, so swapped axes or a missed rotation
// put words outside their boxes.
INSTANTIATE_TEST_SUITE_P(SearchablePdf, LayerPlacementTest,
                         testing::Values(PlacementCase{"LetterAtTheDefaultZoom", 0, engine::PAGE_ZOOM, 612},
                                         PlacementCase{"LetterAtAnotherZoom", 0, 1.3, 612},
                                         PlacementCase{"RotatedPage", 2, engine::PAGE_ZOOM, 200},
                                         PlacementCase{"RotatedPageAtZoomOne", 2, 1.0, 200},
                                         PlacementCase{"PosterWithinThePixelCap", 3, engine::PAGE_ZOOM, 4000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    // A raw PDF content stream, placed on a single page of 300 x 200 points.
    std::string content;
    bool has_text;
};

class PageTextTest : public SearchablePdfTest, public testing::WithParamInterface<TextCase> {};

TEST_P(PageTextTest, TellsPagesWithTextFromScans) {
    const fs::path in = dir_ / "in.pdf";
    io_support::write_pdf(in, {PdfPage{300, 200, GetParam().content, ""}});
    const SearchablePdf pdf(in);
    EXPECT_EQ(pdf.page_has_text(0), GetParam().has_text);
}

// Text counts even when it cannot be seen: "3 Tr" is the PDF rendering mode that paints nothing.
// Spaces alone do not count, nor does vector art.
INSTANTIATE_TEST_SUITE_P(SearchablePdf, PageTextTest,
                         testing::Values(TextCase{"PrintedText", io_support::text_lines({"Hello"}, 20, 200), true},
                                         TextCase{"InvisibleText", "BT 3 Tr /F1 20 Tf 20 100 Td (Hidden) Tj ET", true},
                                         TextCase{"OnlyArt", "0 0 1 rg 10 10 80 40 re f", false},
                                         TextCase{"OnlySpaces", "BT /F1 20 Tf 20 100 Td (   ) Tj ET", false},
                                         TextCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Detection has to see the writer's own layers, so that a page already given text is recognized as
// such when its file is opened again.
TEST_F(SearchablePdfTest, AnAddedLayerCountsAsTextAfterwards) {
    const fs::path in = dir_ / "in.pdf";
    const fs::path out = dir_ / "out.pdf";
    io_support::write_pdf(in, {PdfPage{300, 200, "0 0 1 rg 10 10 80 40 re f", ""}});
    {
        SearchablePdf pdf(in);
        // 600 x 400 pixels for a page of 300 x 200 points, so the scale is half a point per pixel.
        pdf.add_text_layer(0, output_of(600, 400, {line("层", 10, 10, 60, 60)}));
        pdf.save(out);
    }
    EXPECT_TRUE(SearchablePdf(out).page_has_text(0));
}

// ---- earlier text ----

// A grey picture over the whole of a 300 x 200 point page (or `share` of its
// width), drawn inline as a scanner's page would be.
std::string scan_content(double share = 1.0) {
    return "q " + std::to_string(300 * share) + " 0 0 200 0 0 cm BI /W 4 /H 4 /CS /G /BPC 8 ID " +
           std::string(16, '\x80') + " EI Q\n";
}

std::string shown_line(const std::string& text, double y) {
    return "BT /F1 12 Tf 20 " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

struct KindCase {
    const char* name;
    std::string content;
    engine::PageText kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class PageKindTest : public SearchablePdfTest, public testing::WithParamInterface<KindCase> {};

TEST_P(PageKindTest, TellsLayersStampsAndTypedPagesApart) {
    const fs::path in = dir_ / "in.pdf";
    io_support::write_pdf(in, {PdfPage{300, 200, GetParam().content, ""}});
    EXPECT_EQ(SearchablePdf(in).page_text(0), GetParam().kind);
}

std::string lines_over_scan(int count) {
    std::string content = scan_content();
    for (int i = 0; i < count; ++i) content += shown_line("Line " + std::to_string(i), 180 - 16.0 * i);
    return content;
}

using engine::PageText;
INSTANTIATE_TEST_SUITE_P(
    SearchablePdf, PageKindTest,
    testing::Values(KindCase{"Nothing", "", PageText::none},
                    KindCase{"AScanAlone", scan_content(), PageText::none},
                    KindCase{"InvisibleText", "BT 3 Tr /F1 20 Tf 20 100 Td (Hidden) Tj ET", PageText::ocr_layer},
                    KindCase{"InvisibleTextOverAScan",
                             scan_content() + "BT 3 Tr /F1 20 Tf 20 100 Td (Hidden) Tj ET", PageText::ocr_layer},
                    KindCase{"AStampedLineOverAScan", scan_content() + shown_line("CONFIDENTIAL", 185),
                             PageText::stamped},
                    KindCase{"AStampAndALayerOverAScan",
                             scan_content() + shown_line("CONFIDENTIAL", 185) +
                                 "BT 3 Tr /F1 20 Tf 20 100 Td (Hidden) Tj ET",
                             PageText::stamped},
                    KindCase{"FourLinesOverAScan", lines_over_scan(4), PageText::stamped},
                    KindCase{"FiveLinesOverAScan", lines_over_scan(5), PageText::typed},
                    KindCase{"ALineWithoutAScan", shown_line("Typed", 100), PageText::typed},
                    KindCase{"ALineBesideASmallPicture", scan_content(0.5) + shown_line("Typed", 100),
                             PageText::typed},
                    KindCase{"APrintedPage", io_support::text_lines({"Hello", "World"}, 20, 200), PageText::typed},
                    // Text that only clips cannot be taken away: it is the page's own.
                    KindCase{"ClippingText", "BT 7 Tr /F1 20 Tf 20 100 Td (Clip) Tj ET", PageText::typed}),
    [](const auto& row) { return std::string(row.param.name); });

// Text in an annotation's appearance is never taken away, so even drawn
// invisibly it is the page's own: the page is no earlier layer to replace.
TEST_F(SearchablePdfTest, InvisibleTextOfAnAnnotationIsThePagesOwn) {
    const std::string look = "BT 3 Tr /F1 20 Tf 20 100 Td (Note) Tj ET";
    const std::string pdf_bytes = io_support::assemble_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 4 0 R ] /Count 1 >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [ 5 0 R ] /Contents 7 0 R >>",
         "<< /Type /Annot /Subtype /Stamp /Rect [0 0 300 200] /AP << /N 6 0 R >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Length " +
             std::to_string(look.size()) + " >>\nstream\n" + look + "\nendstream",
         "<< /Length 0 >>\nstream\n\nendstream"});
    const fs::path in = dir_ / "annotated.pdf";
    std::ofstream(in, std::ios::binary) << pdf_bytes;
    EXPECT_EQ(SearchablePdf(in).page_text(0), PageText::typed);
}

// The recognised line "But you should" on a scan, written with this writer.
fs::path layered_scan(const fs::path& dir, std::vector<TextLine>* lines) {
    *lines = {line("But you should", 40, 100, 560, 160), line("see this", 40, 220, 360, 280)};
    const fs::path out = dir / "layered.pdf";
    SearchablePdf pdf;
    pdf.add_image_page(encoded(blank_image(600, 400), "png", 144), output_of(600, 400, *lines));
    pdf.save(out);
    return out;
}

TEST_F(SearchablePdfTest, ThisWritersLayerIsAnEarlierLayer) {
    std::vector<TextLine> lines;
    EXPECT_EQ(SearchablePdf(layered_scan(dir_.path(), &lines)).page_text(0), PageText::ocr_layer);
}

TEST_F(SearchablePdfTest, ReplacingALayerAgainAndAgainGivesEachWordOnce) {
    SKIP_WITHOUT_POPPLER();
    std::vector<TextLine> lines;
    fs::path previous = layered_scan(dir_.path(), &lines);
    const std::string once = all_text(lines);
    ASSERT_EQ(without_spaces(pdftotext(previous)), once);
    for (int round = 1; round <= 2; ++round) {
        const fs::path out = dir_ / ("again" + std::to_string(round) + ".pdf");
        {
            SearchablePdf pdf(previous);
            pdf.replace_text_layer(0, output_of(600, 400, lines));
            pdf.save(out);
        }
        EXPECT_EQ(without_spaces(pdftotext(out)), once) << "round " << round;
        expect_words_in_boxes(words_of(out), lines, 0.5);
        EXPECT_EQ(cv::norm(render(previous, 0), render(out, 0), cv::NORM_INF), 0) << "round " << round;
        previous = out;
    }
}

// Invisible text in the shapes other programs write it, with visible text
// beside it. Replacing the layer with "NEW" (at the page's foot) takes every
// invisible word away and keeps the visible ones where they were.
struct StripCase {
    const char* name;
    std::string content;
    const char* remaining;  // the visible text, in content order
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class StripLayerTest : public SearchablePdfTest, public testing::WithParamInterface<StripCase> {};

TEST_P(StripLayerTest, TakesTheInvisibleTextAwayAndKeepsTheShown) {
    SKIP_WITHOUT_POPPLER();
    const StripCase& c = GetParam();
    const fs::path in = dir_ / "in.pdf";
    const fs::path out = dir_ / "out.pdf";
    io_support::write_pdf(in, {PdfPage{300, 200, c.content, ""}});
    {
        SearchablePdf pdf(in);
        pdf.replace_text_layer(0, output_of(600, 400, {line("NEW", 20, 340, 200, 390)}));
        pdf.save(out);
    }
    EXPECT_EQ(without_spaces(pdftotext(out, {"-raw"})), std::string(c.remaining) + "NEW");
    EXPECT_EQ(cv::norm(render(in, 0), render(out, 0), cv::NORM_INF), 0) << "the page draws as before";
}

INSTANTIATE_TEST_SUITE_P(
    SearchablePdf, StripLayerTest,
    testing::Values(
        StripCase{"RenderModeThree", scan_content() + "BT 3 Tr /F1 20 Tf 20 100 Td (Hidden) Tj ET", ""},
        // The shown word after the hidden one keeps its place: the hidden
        // one's advance stays.
        StripCase{"ShownAfterHiddenInOneTextObject",
                  "BT /F1 20 Tf 20 100 Td 3 Tr (Hidden ) Tj 0 Tr (Shown) Tj ET", "Shown"},
        StripCase{"ArraysAndQuotes",
                  "BT /F1 20 Tf 22 TL 20 150 Td 3 Tr [(Hid) -300 (den)] TJ (Also) ' 2 1 (More) \" 0 Tr (Shown) Tj ET",
                  "Shown"},
        StripCase{"ModeRestoredByQ",
                  "q BT 3 Tr /F1 20 Tf 20 150 Td (Hidden) Tj ET Q BT /F1 20 Tf 20 100 Td (Shown) Tj ET", "Shown"},
        StripCase{"ModeKeptAcrossTextObjects",
                  "BT 3 Tr /F1 20 Tf 20 150 Td (Hidden) Tj ET BT /F1 20 Tf 20 100 Td (Also) Tj ET "
                  "BT 0 Tr /F1 20 Tf 20 50 Td (Shown) Tj ET",
                  "Shown"}),
    [](const auto& row) { return std::string(row.param.name); });

// A layer in a form, drawn by two pages: the replaced page gets its own copy
// of the form without the layer; the other keeps the form as it was.
TEST_F(SearchablePdfTest, ALayerInASharedFormIsTakenFromTheReplacedPageOnly) {
    SKIP_WITHOUT_POPPLER();
    const std::string form = "BT 3 Tr /F1 20 Tf 20 100 Td (Hidden) Tj ET 0 0 1 rg 10 10 30 30 re f";
    const std::string page = "q /Fm0 Do Q";
    const std::string pdf_bytes = io_support::assemble_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 5 0 R 6 0 R ] /Count 2 >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Length " +
             std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /XObject << /Fm0 4 0 R >> >> "
         "/Contents 7 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /XObject << /Fm0 4 0 R >> >> "
         "/Contents 7 0 R >>",
         "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream"});
    const fs::path in = dir_ / "forms.pdf";
    const fs::path out = dir_ / "out.pdf";
    std::ofstream(in, std::ios::binary) << pdf_bytes;
    {
        SearchablePdf pdf(in);
        ASSERT_EQ(pdf.page_text(0), PageText::ocr_layer);
        pdf.replace_text_layer(0, output_of(600, 400, {line("NEW", 20, 340, 200, 390)}));
        pdf.save(out);
    }
    EXPECT_EQ(without_spaces(pdftotext(out, {"-f", "1", "-l", "1"})), "NEW");
    EXPECT_EQ(without_spaces(pdftotext(out, {"-f", "2", "-l", "2"})), "Hidden");
    for (int p = 0; p < 2; ++p) EXPECT_EQ(cv::norm(render(in, p), render(out, p), cv::NORM_INF), 0) << "page " << p;
}

// Recognised words over text the page shows are left out; the rest of the
// recognition gets its layer. Page 300 x 200 points, recognised at 600 x 400.
struct OverlapCase {
    const char* name;
    std::string content;
    std::vector<TextLine> lines;
    const char* text;  // the whole page's text afterwards, in content order
};

TextLine with_glyphs(TextLine l, std::vector<float> glyphs) {
    l.glyphs = std::move(glyphs);
    return l;
}

void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class OverlapTest : public SearchablePdfTest, public testing::WithParamInterface<OverlapCase> {};

TEST_P(OverlapTest, WordsOverShownTextAreLeftOut) {
    SKIP_WITHOUT_POPPLER();
    const OverlapCase& c = GetParam();
    const fs::path in = dir_ / "in.pdf";
    const fs::path out = dir_ / "out.pdf";
    io_support::write_pdf(in, {PdfPage{300, 200, c.content, ""}});
    for (const bool replace : {false, true}) {
        {
            SearchablePdf pdf(in);
            if (replace)
                pdf.replace_text_layer(0, output_of(600, 400, c.lines));
            else
                pdf.add_text_layer(0, output_of(600, 400, c.lines));
            pdf.save(out);
        }
        EXPECT_EQ(without_spaces(pdftotext(out, {"-raw"})), c.text) << (replace ? "replaced" : "added");
    }
}

// "Hello World" in Helvetica 20 at (20, 150): x 20..135, y 30..55 from the top.
const std::string HELLO = "BT /F1 20 Tf 20 150 Td (Hello World) Tj ET";

INSTANTIATE_TEST_SUITE_P(
    SearchablePdf, OverlapTest,
    testing::Values(OverlapCase{"ATypedLine", HELLO,
                                {line("Hello World", 36, 56, 276, 116), line("Extra words", 40, 300, 400, 360)},
                                "HelloWorldExtrawords"},
                    OverlapCase{"AStampOverAScan", scan_content() + HELLO,
                                {line("Hello World", 36, 56, 276, 116), line("Body text", 40, 300, 400, 360)},
                                "HelloWorldBodytext"},
                    // Word by word where the recogniser's places are known:
                    // "Hello" is shown, "again" beside it is not.
                    OverlapCase{"OneWordOfALine", "BT /F1 20 Tf 20 150 Td (Hello) Tj ET",
                                {with_glyphs(line("Hello again", 36, 56, 336, 116),
                                             {0.05f, 0.12f, 0.19f, 0.26f, 0.33f, 0.45f, 0.6f, 0.7f, 0.8f, 0.9f,
                                              0.95f})},
                                "Helloagain"}),
    [](const auto& row) { return std::string(row.param.name); });

// The page's own words, found where poppler shows them and "recognised" on
// the same places, are left out however the page is turned or cropped: the
// survey's places and the output's pixels meet on the displayed page.
struct TurnedCase {
    const char* name;
    std::string extra;     // page dictionary entries
    double width, height;  // of the displayed page, points
};

void PrintTo(const TurnedCase& c, std::ostream* os) { *os << c.name; }

class TurnedOverlapTest : public SearchablePdfTest, public testing::WithParamInterface<TurnedCase> {};

TEST_P(TurnedOverlapTest, TheOwnWordsAreLeftOutOnTheDisplayedPage) {
    SKIP_WITHOUT_POPPLER();
    const fs::path in = dir_ / "in.pdf";
    const fs::path out = dir_ / "out.pdf";
    io_support::write_pdf(in, {PdfPage{300, 200, "BT /F1 16 Tf 30 150 Td (Alpha Beta) Tj 0 -80 Td (Gamma) Tj ET",
                                       GetParam().extra}});
    // The words on the displayed page (turned, cropped) as poppler shows
    // them (its page size there is the unturned one); two output pixels a
    // point of the displayed page, each word a line.
    const std::string html = pdftotext(in, {"-bbox", "-cropbox"});
    const double width = GetParam().width, height = GetParam().height;
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<TextLine> lines;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const auto at = [&](int k) { return static_cast<float>(2 * std::stod((*it)[k])); };
        lines.push_back(line((*it)[5], at(1), at(2), at(3), at(4)));
    }
    ASSERT_EQ(lines.size(), 3u) << html;
    lines.push_back(line("Delta", 10, static_cast<float>(2 * height - 40), 120, static_cast<float>(2 * height - 10)));
    {
        SearchablePdf pdf(in);
        pdf.add_text_layer(0, output_of(static_cast<int>(2 * width), static_cast<int>(2 * height), lines));
        pdf.save(out);
    }
    EXPECT_EQ(without_spaces(pdftotext(out, {"-raw"})), "AlphaBetaGammaDelta");
}

INSTANTIATE_TEST_SUITE_P(SearchablePdf, TurnedOverlapTest,
                         testing::Values(TurnedCase{"Upright", "", 300, 200},
                                         TurnedCase{"Turned90", "/Rotate 90", 200, 300},
                                         TurnedCase{"Turned180", "/Rotate 180", 300, 200},
                                         TurnedCase{"Turned270", "/Rotate 270", 200, 300},
                                         TurnedCase{"Cropped", "/CropBox [20 10 280 190]", 260, 180}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SearchablePdfTest, ADamagedPdfIsWrittenOutWhole) {
    SKIP_WITHOUT_POPPLER();
    // Cross-reference offsets that point nowhere: MuPDF repairs the file,
    // which then cannot take an incremental update.
    std::string bytes = io_support::make_pdf({PdfPage{300, 200, "0 0 1 rg 10 10 80 40 re f", ""}});
    const auto xref = bytes.find("xref\n");
    for (std::size_t at = bytes.find(" 00000 n", xref); at != std::string::npos; at = bytes.find(" 00000 n", at + 1))
        bytes[at - 1] = '9';
    const fs::path in = dir_ / "damaged.pdf";
    const fs::path out = dir_ / "out.pdf";
    std::ofstream(in, std::ios::binary) << bytes;
    {
        SearchablePdf pdf(in);
        pdf.add_text_layer(0, output_of(600, 400, {line("修复 repaired", 10, 10, 300, 60)}));
        pdf.save(out);
    }
    EXPECT_EQ(without_spaces(pdftotext(out)), "修复repaired");
    EXPECT_EQ(cv::norm(render(in, 0), render(out, 0), cv::NORM_INF), 0);
}

TEST_F(SearchablePdfTest, AFileThatIsNoPdfFailsWithTheOpenMessage) {
    const fs::path in = dir_ / "not.pdf";
    std::ofstream(in) << "plain text";
    try {
        SearchablePdf pdf(in);
        // Reached only if the constructor accepts the file; without it the test would pass when
        // nothing is thrown.
        FAIL() << "opened";
    } catch (const engine::OcrError& e) {
        // rfind with position 0 can match at the start only, so this tests the prefix and leaves
        // the reason after it open.
        EXPECT_EQ(std::string(e.what()).rfind("打不开 PDF：", 0), 0u) << e.what();
    }
}

TEST_F(SearchablePdfTest, OnlyTheKeptPagesRemainWithTheirTextAndPixels) {
    SKIP_WITHOUT_POPPLER();
    // Qt writes its text with subset fonts and ToUnicode maps of its own.
    const fs::path in = dir_ / "qt.pdf";
    const fs::path out = dir_ / "kept.pdf";
    core_support::write_text_pdf(in, {{"PAGE 10101 第一"}, {"PAGE 20202 第二"}, {"PAGE 30303 第三"}});
    {
        SearchablePdf pdf(in);
        pdf.add_text_layer(2, output_of(800, 600, {line("层 layer", 10, 200, 300, 260)}));
        pdf.keep_pages({0, 2});
        pdf.save(out);
    }
    ASSERT_EQ(page_sizes(out).size(), 2u);
    EXPECT_EQ(without_spaces(pdftotext(out, {"-f", "1", "-l", "1"})), without_spaces(pdftotext(in, {"-f", "1", "-l", "1"})));
    EXPECT_EQ(without_spaces(pdftotext(out, {"-f", "2", "-l", "2", "-raw"})),
              without_spaces(pdftotext(in, {"-f", "3", "-l", "3", "-raw"})) + "层layer");
    EXPECT_EQ(cv::norm(render(in, 2), render(out, 1), cv::NORM_INF), 0);
}

// ---- saving ----

TEST_F(SearchablePdfTest, SavingReplacesAnExistingFileAndLeavesNoTemporary) {
    SKIP_WITHOUT_POPPLER();
    const fs::path out = dir_ / "out.pdf";
    std::ofstream(out) << "old";
    SearchablePdf pdf;
    pdf.add_image_page(encoded(blank_image(100, 100), "png", 0), output_of(100, 100, {}));
    pdf.save(out);
    EXPECT_EQ(read_bytes(out).substr(0, 5), "%PDF-");
    EXPECT_FALSE(fs::exists(dir_ / "out.pdf.tmp"));
    EXPECT_EQ(page_sizes(out).size(), 1u);
}

// A stop asked for at the first piece, midway or at the very last question
// (just before the replace) leaves the old file and nothing beside it.
TEST_F(SearchablePdfTest, AStopDuringTheWriteLeavesTheOldFileAndNoTemporary) {
    SKIP_WITHOUT_POPPLER();
    const fs::path out = dir_ / "out.pdf";
    const auto make = [] {
        auto pdf = std::make_unique<SearchablePdf>();
        // Noise compresses badly: the file is written in many pieces.
        QImage noise(1000, 400, QImage::Format_RGB888);
        std::uint32_t seed = 1;
        for (int y = 0; y < noise.height(); ++y) {
            uchar* row = noise.scanLine(y);
            for (int x = 0; x < noise.width() * 3; ++x) {
                seed = seed * 1103515245u + 12345u;
                row[x] = static_cast<uchar>(seed >> 24);
            }
        }
        pdf->add_image_page(encoded(noise, "png", 0), output_of(1000, 400, MIXED_LINES));
        return pdf;
    };
    int questions = 0;
    {
        auto pdf = make();
        pdf->set_stop([&] { return ++questions < 0; });
        pdf->save(out);
        ASSERT_GT(questions, 3) << "the file was written in too few pieces to stop midway";
        EXPECT_EQ(without_spaces(pdftotext(out)), all_text(MIXED_LINES));
    }
    const struct {
        const char* name;
        int at;
    } stops[] = {{"first piece", 1}, {"midway", questions / 2}, {"before the replace", questions}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        std::ofstream(out, std::ios::trunc) << "old";
        auto pdf = make();
        int asked = 0;
        pdf->set_stop([&] { return ++asked >= stop.at; });
        EXPECT_THROW(pdf->save(out), engine::JobCancelled);
        EXPECT_EQ(asked, stop.at) << "asked again after it said stop";
        EXPECT_EQ(read_bytes(out), "old");
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(dir_.path())) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<fs::path>{"out.pdf"});
    }
}

TEST_F(SearchablePdfTest, AReadOnlyFolderFailsWithTheSystemReasonAndKeepsTheOldFile) {
    const fs::path folder = dir_ / "locked";
    fs::create_directory(folder);
    const fs::path out = folder / "out.pdf";
    std::ofstream(out) << "old";
    // Read and search rights remain, so the old file can still be reached, but an ordinary user
    // can create or rename nothing in the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // An administrator writes into a read-only folder anyway; an immutable
    // folder stops everybody where the file system allows it.
    bool immutable = false;
    // Setting the flag needs administrator rights and a file system that supports it; if chattr
    // fails, immutable stays false and the probe below decides.
    if (QFile::exists("/usr/bin/chattr") || QFile::exists("/bin/chattr"))
        immutable = QProcess::execute("chattr", {"+i", q(folder)}) == 0;
    // Finds out by trying, since permission bits do not tell what an administrator may do. The
    // probe is removed with the error_code form, which does not throw when the file was never
    // created.
    const bool writable = [&] {
        std::ofstream probe(folder / "probe");
        const bool ok = static_cast<bool>(probe);
        probe.close();
        std::error_code ec;
        fs::remove(folder / "probe", ec);
        return ok;
    }();
    std::string message;
    if (!writable) {
        SearchablePdf pdf;
        pdf.add_image_page(encoded(blank_image(100, 100), "png", 0), output_of(100, 100, {}));
        // The error is caught and its text kept, so that the folder is unlocked before anything is
        // checked.
        try {
            pdf.save(out);
        } catch (const engine::OcrError& e) {
            message = e.what();
        }
    }
    // The flag has to go first: permissions of an immutable folder cannot be changed. Both steps
    // come before the skip and the checks, because GTEST_SKIP leaves the test at once and would
    // otherwise leave a locked folder behind.
    if (immutable) QProcess::execute("chattr", {"-i", q(folder)});
    fs::permissions(folder, fs::perms::owner_all);
    if (writable) GTEST_SKIP() << "the folder stays writable for this user";

    EXPECT_EQ(message.rfind("无法写入 " + kov::native_path_text(out) + "：", 0), 0u) << message;
    // "ermi" is common to both possible reasons: "Permission denied" from the folder's rights and
    // "Operation not permitted" from the immutable flag.
    EXPECT_NE(message.find("ermi"), std::string::npos) << message;  // the system's own reason
    // The failed save must not have emptied or shortened the file that was already there.
    EXPECT_EQ(read_bytes(out), "old");
    EXPECT_FALSE(fs::exists(folder / "out.pdf.tmp"));
}

}  // namespace
