// Image input: every format and pixel mode to BGR, size limits, sources.
#include <functional>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <opencv2/core.hpp>

#include "engine/engine_texts.h"
#include "engine/image_input.h"
#include "engine/ocr_error.h"
#include "hostile_files_support.h"
#include "io_image_support.h"
#include "io_sample_files_support.h"

namespace {

using engine::ImageBytes;
using io_support::encode;

// QImage's constructor leaves the pixels uninitialised, so the fill is needed. Filling with a
// QColor converts it to the image's own format, alpha and 16-bit grey included, which lets one
// helper serve RGB32, ARGB32, RGBA64 and the grey modes.
QImage filled(int w, int h, QImage::Format format, QColor colour) {
    QImage image(w, h, format);
    image.fill(colour);
    return image;
}

// Pixels that do not compress, so that half of an encoded file holds the
// header and part of the pixel data.
QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // A fixed seed gives the same pixels on every run, so the encoded size, and with it the place
    // where the tests cut the file, does not vary between runs of one encoder.
    std::uint32_t state = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A linear congruential step, taken modulo 2^32 by unsigned overflow.
            state = state * 1664525u + 1013904223u;
            // The low bits of such a generator repeat quickly (bit 0 simply alternates), so the
            // shift drops the lowest eight and the upper 24 become red, green and blue.
            image.setPixel(x, y, 0xFF000000u | (state >> 8));
        }
    }
    return image;
}

QImage palette_image() {
    // In an indexed image both fill and setPixel take a palette index, not a colour: index 0 is
    // rgb(200, 40, 30) and index 1 is blue. The one blue pixel sits in the last column and last
    // row, so a picture shifted or mirrored on the way shows up.
    QImage image(12, 10, QImage::Format_Indexed8);
    image.setColorTable({qRgb(200, 40, 30), qRgb(0, 0, 255)});
    image.fill(0);
    image.setPixel(11, 9, 1);
    return image;
}

QImage one_bit_image() {
    // Seventeen pixels need two full bytes and one bit per row, so the unused tail of the third
    // byte is exercised too. Pixel (0, 0) is white and its neighbour (1, 0) black; both lie in the
    // same byte, so a wrong bit order or swapped palette fails one of the two TIFF cases.
    QImage image(17, 9, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.fill(0);
    image.setPixel(0, 0, 1);
    return image;
}

// A JPEG whose EXIF block asks for a 90-degree rotation (orientation 6).
ImageBytes jpeg_with_orientation() {
    ImageBytes jpeg = encode(filled(40, 20, QImage::Format_RGB32, QColor(200, 40, 30)), "jpeg", 95);
    // The segment length 0x0022 is 34: two length bytes, six for the Exif signature and 26 of TIFF
    // data (8 header, 2 entry count, 12 entry, 4 next offset). It leaves out the FF E1 marker
    // itself. Adding an entry means raising the length by 12. MM selects big-endian numbers, so
    // the short value 6 fills the first two bytes of its four-byte field.
    const ImageBytes app1{0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                          'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,         // TIFF header
                          0x00, 0x01,                                           // one entry
                          0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,       // Orientation, SHORT, 1
                          0x00, 0x06, 0x00, 0x00,                               // value 6
                          0x00, 0x00, 0x00, 0x00};                              // no next IFD
    // The first two bytes of a JPEG are its start marker, which has to stay in front; the new
    // segment goes directly behind it.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// The picture is built by `make` when the test body runs, so filling the table encodes nothing.
// The point is x before y, while the colour is in OpenCV's blue, green, red order.
struct FormatCase {
    const char* name;
    std::function<ImageBytes()> make;
    int width;
    int height;
    cv::Point at;       // a pixel whose colour is known
    cv::Vec3b bgr;      // its colour
    int tolerance;      // for lossy formats
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

// Shared body for the table below: one known pixel and both sides are checked per case. Most
// pictures are not square, so exchanged sides are noticed.
TEST_P(FormatTest, DecodesToThreeChannelBgr) {
    const auto& c = GetParam();
    const cv::Mat bgr = engine::to_bgr(c.make());
    // A fatal check, because at<cv::Vec3b> below reads the buffer as three bytes per pixel and
    // would misread another type.
    ASSERT_EQ(bgr.type(), CV_8UC3);
    // Continuous means no padding between rows. Qt pads scan lines to four bytes: a 9-pixel row of
    // three-byte pixels is 27 bytes but takes 28 in a QImage, so a matrix laid straight over such
    // an image would fail here.
    EXPECT_TRUE(bgr.isContinuous());
    EXPECT_EQ(bgr.cols, c.width);
    EXPECT_EQ(bgr.rows, c.height);
    const cv::Vec3b got = bgr.at<cv::Vec3b>(c.at);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(got[ch], c.bgr[ch], c.tolerance) << "channel " << ch;
    }
}

const cv::Vec3b RED_ISH(30, 40, 200);  // rgb(200, 40, 30)

// Lossless cases demand the exact colour; the JPEG and CMYK cases allow a small error per channel.
// For the EXIF case the size is the real evidence: the stored picture is 40x20, and applying the
// rotation would give 20x40. The alpha cases expect the plain colour, which blending with any
// background would shift.
INSTANTIATE_TEST_SUITE_P(
    ImageInput, FormatTest,
    testing::Values(
        FormatCase{"PngRgb", [] { return encode(filled(9, 8, QImage::Format_RGB32, QColor(200, 40, 30)), "png"); },
                   9, 8, {0, 0}, RED_ISH, 0},
        FormatCase{"PngPalette", [] { return encode(palette_image(), "png"); }, 12, 10, {11, 9}, {255, 0, 0}, 0},
        FormatCase{"PngPaletteOtherColour", [] { return encode(palette_image(), "png"); }, 12, 10, {0, 0}, RED_ISH, 0},
        // Alpha is dropped, not blended: the colour under 25 % opacity stays.
        FormatCase{"PngRgbaDropsAlpha",
                   [] { return encode(filled(8, 8, QImage::Format_ARGB32, QColor(200, 40, 30, 64)), "png"); }, 8, 8,
                   {3, 3}, RED_ISH, 0},
        FormatCase{"PngGrey16",
                   [] { return encode(filled(10, 8, QImage::Format_Grayscale16, QColor(200, 200, 200)), "png"); }, 10,
                   8, {0, 0}, {200, 200, 200}, 0},
        FormatCase{"PngRgba64",
                   [] { return encode(filled(8, 9, QImage::Format_RGBA64, QColor(200, 40, 30, 10)), "png"); }, 8, 9,
                   {0, 0}, RED_ISH, 0},
        FormatCase{"JpegRgb",
                   [] { return encode(filled(16, 16, QImage::Format_RGB32, QColor(200, 40, 30)), "jpeg", 95); }, 16,
                   16, {8, 8}, RED_ISH, 6},
        FormatCase{"JpegGrey",
                   [] { return encode(filled(16, 8, QImage::Format_Grayscale8, QColor(120, 120, 120)), "jpeg", 95); },
                   16, 8, {4, 4}, {120, 120, 120}, 2},
        FormatCase{"JpegCmyk", [] { return io_samples::CMYK_JPEG; }, 16, 12, {8, 6}, RED_ISH, 8},
        FormatCase{"JpegExifOrientationIgnored", jpeg_with_orientation, 40, 20, {20, 10}, RED_ISH, 6},
        FormatCase{"Bmp", [] { return encode(filled(9, 11, QImage::Format_RGB32, QColor(200, 40, 30)), "bmp"); }, 9,
                   11, {8, 10}, RED_ISH, 0},
        FormatCase{"GifFirstFrame", [] { return io_samples::ANIMATED_GIF; }, 10, 9, {5, 5}, {0, 0, 255}, 0},
        FormatCase{"TiffRgb", [] { return encode(filled(9, 8, QImage::Format_RGB32, QColor(200, 40, 30)), "tiff"); },
                   9, 8, {0, 0}, RED_ISH, 0},
        FormatCase{"TiffOneBitSet", [] { return encode(one_bit_image(), "tiff"); }, 17, 9, {0, 0}, {255, 255, 255}, 0},
        FormatCase{"TiffOneBitClear", [] { return encode(one_bit_image(), "tiff"); }, 17, 9, {1, 0}, {0, 0, 0}, 0},
        FormatCase{"TiffCmyk", [] { return io_samples::CMYK_TIFF; }, 8, 10, {4, 4}, RED_ISH, 8},
        FormatCase{"TiffFirstPage", [] { return io_samples::MULTI_PAGE_TIFF; }, 10, 9, {0, 0}, {0, 200, 0}, 0},
        FormatCase{"WebpRgb",
                   [] { return encode(filled(12, 8, QImage::Format_RGB32, QColor(200, 40, 30)), "webp", 100); }, 12, 8,
                   {6, 4}, RED_ISH, 0},
        FormatCase{"WebpRgbaDropsAlpha",
                   [] { return encode(filled(8, 12, QImage::Format_ARGB32, QColor(200, 40, 30, 128)), "webp", 100); },
                   8, 12, {4, 6}, RED_ISH, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ImageInput, ExifSampleReallyCarriesARotation) {
    // Guards the orientation case above: the decoder itself sees the tag.
    const ImageBytes bytes = jpeg_with_orientation();
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // QBuffer and QImageReader keep pointers to what they are given, so the byte array must
    // outlive the buffer and the buffer the reader; the declaration order ensures that.
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    // A badly built block would be reported as no transformation, and then the 40x20 size expected
    // in FormatTest would prove nothing.
    EXPECT_EQ(reader.transformation(), QImageIOHandler::TransformationRotate90);
}

// ---- size limits ----

struct SmallCase {
    const char* name;
    int width;
    int height;
    const char* message;  // empty: accepted
};

class MinimumSizeTest : public testing::TestWithParam<SmallCase> {};

TEST_P(MinimumSizeTest, RefusesImagesBelowEightPixelsOnASide) {
    const auto& c = GetParam();
    const ImageBytes png = encode(filled(c.width, c.height, QImage::Format_RGB32, Qt::white), "png");
    // An empty message selects the accepting branch, which also checks that a picture at the lower
    // limit keeps its size.
    if (std::string(c.message).empty()) {
        const cv::Mat bgr = engine::to_bgr(png);
        EXPECT_EQ(bgr.cols, c.width);
        EXPECT_EQ(bgr.rows, c.height);
        return;
    }
    try {
        engine::to_bgr(png);
        // FAIL records the failure and returns from the test body, so the handler below deals with
        // what to_bgr throws and not with the test's own verdict.
        FAIL() << "accepted";
    } catch (const engine::OcrError& e) {
        // Both sides are C strings; EXPECT_STREQ compares their text, where EXPECT_EQ would
        // compare addresses.
        EXPECT_STREQ(e.what(), c.message);
    }
}

// The limit applies to either side, not to the area: 4x300 has 1200 pixels, far more than the 64
// of the accepted 8x8, and is still refused. The message gives width before height.
INSTANTIATE_TEST_SUITE_P(ImageInput, MinimumSizeTest,
                         testing::Values(SmallCase{"EightByEight", 8, 8, ""},
                                         SmallCase{"SevenWide", 7, 100, "图片太小（7x100），至少需要 8x8 像素。"},
                                         SmallCase{"FourByThreeHundred", 4, 300, "图片太小（4x300），至少需要 8x8 像素。"},
                                         SmallCase{"SevenHigh", 100, 7, "图片太小（100x7），至少需要 8x8 像素。"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ImageInput, SizeIsRefusedFromTheHeaderAlone) {
    // The pixel data is cut off: only a header-based size test can refuse it
    // with the size message instead of a decoder failure.
    ImageBytes png = encode(noise(7, 100), "png");
    // The raw pixels take about 7 * 100 * 3 = 2100 bytes and noise hardly shrinks, so half the
    // file still contains the PNG signature and header chunk, 33 bytes together, but not all the
    // pixel data.
    png.resize(png.size() / 2);
    EXPECT_THROW(
        {
            try {
                engine::to_bgr(png);
            } catch (const engine::OcrError& e) {
                EXPECT_STREQ(e.what(), "图片太小（7x100），至少需要 8x8 像素。");
                // Thrown again so that EXPECT_THROW sees it; swallowed here, the exception would
                // count as not thrown. If to_bgr returns normally, the outer check fails as well.
                throw;
            }
        },
        engine::OcrError);
}

struct FitCase {
    const char* name;
    int width;
    int height;
    int fitted_width;
    int fitted_height;
};

class FittedSizeTest : public testing::TestWithParam<FitCase> {};

// The expected sizes follow from one factor for both sides, sqrt(30,000,000 / (width * height)),
// with fractions cut off. For 7000x5000 it is about 0.92582, giving 6480.7 and 4629.1, hence
// 6480x4629. Rounding to the nearest would give 6481x4629 = 30,000,549 pixels, just over the
// budget.
TEST_P(FittedSizeTest, ScalesDownToThePixelBudget) {
    const auto& c = GetParam();
    const auto [w, h] = engine::fitted_size(c.width, c.height);
    EXPECT_EQ(w, c.fitted_width);
    EXPECT_EQ(h, c.fitted_height);
}

// 6000x5000 is exactly 30,000,000 pixels and stays as it is. One more column already scales both
// sides: 5000 becomes 4999.58 and is cut to 4999. The strip shows that the total counts, not the
// length of a side.
INSTANTIATE_TEST_SUITE_P(ImageInput, FittedSizeTest,
                         testing::Values(FitCase{"FourByThree", 8000, 6000, 6324, 4743},
                                         FitCase{"Square", 10000, 10000, 5477, 5477},
                                         FitCase{"SevenByFive", 7000, 5000, 6480, 4629},
                                         FitCase{"ExactlyTheBudget", 6000, 5000, 6000, 5000},
                                         FitCase{"OneColumnOver", 6001, 5000, 6000, 4999},
                                         FitCase{"WideStrip", 40000, 800, 38729, 774}),
                         [](const auto& p) { return std::string(p.param.name); });

struct LargeCase {
    const char* name;
    int width;
    int height;
    int out_width;
    int out_height;
};

class LargeImageTest : public testing::TestWithParam<LargeCase> {};

// Runs the whole path from encoded bytes to the scaled matrix, where FittedSizeTest checks the
// arithmetic alone. The two must agree on the sizes.
TEST_P(LargeImageTest, DecodesAndScalesDownToTheBudget) {
    const auto& c = GetParam();
    // A large plain picture with one dark band, so scaling keeps something to compare.
    QImage image(c.width, c.height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 30));
    for (int y = 0; y < c.height / 2; ++y) {
        // Writing whole scan lines avoids a setPixel call for each of up to 40 million pixels in
        // the band. RGB32 stores one 32-bit QRgb per pixel, which makes the cast fit.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(row, row + c.width, qRgb(10, 20, 30));
    }
    const cv::Mat bgr = engine::to_bgr(encode(image, "png"));
    ASSERT_EQ(bgr.type(), CV_8UC3);
    EXPECT_EQ(bgr.cols, c.out_width);
    EXPECT_EQ(bgr.rows, c.out_height);
    // Both samples lie ten pixels inside opposite corners, far from the border between the halves,
    // so interpolation cannot mix the colours and exact values can be expected. The arguments are
    // row, then column.
    EXPECT_EQ(bgr.at<cv::Vec3b>(10, 10), cv::Vec3b(30, 20, 10));
    EXPECT_EQ(bgr.at<cv::Vec3b>(c.out_height - 10, c.out_width - 10), RED_ISH);
}

INSTANTIATE_TEST_SUITE_P(ImageInput, LargeImageTest,
                         testing::Values(LargeCase{"ExactlyTheBudgetKept", 6000, 5000, 6000, 5000},
                                         LargeCase{"OneColumnOverScaled", 6001, 5000, 6000, 4999},
                                         // 324 MB decoded: above Qt's default allocation limit of 256 MB.
                                         LargeCase{"AboveDecoderDefaultLimit", 9000, 9000, 5477, 5477}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ImageInput, DownScalingAveragesOnePixelStripes) {
    // 60 megapixels of alternating black and white columns, shrunk by about
    // 0.71 per side: each result pixel covers 1.41 columns, so averaging keeps
    // every value between 29 % and 71 % grey. A kernel that does not widen
    // when shrinking samples single columns and gives near black and white.
    const int w = 50000, h = 1200;
    // 50000x1200 is twice the 30-million budget, so the factor is sqrt(0.5) = 0.7071 and the width
    // becomes 35355. Grey with eight bits keeps the source at one byte per pixel, 60 MB in all.
    QImage image(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) row[x] = x % 2 ? 255 : 0;
    }
    const cv::Mat bgr = engine::to_bgr(encode(image, "png"));
    ASSERT_EQ(bgr.cols, 35355);
    cv::Mat gray;
    // minMaxLoc wants a single channel when it reports extremes of a matrix, and a grey source
    // gives three equal ones, so the first will do.
    cv::extractChannel(bgr, gray, 0);
    double lo = 0, hi = 0;
    // All source rows are identical, so one row from the middle stands for the picture.
    cv::minMaxLoc(gray.row(bgr.rows / 2), &lo, &hi);
    // 29 % and 71 % of 255 are about 74 and 181; the limits 60 and 195 leave some 14 levels of
    // slack on either side.
    EXPECT_GE(lo, 60.0);
    EXPECT_LE(hi, 195.0);
}

// ---- sources and failures ----

TEST(ImageInput, BytesAndFileGiveTheSameImage) {
    io_support::ScratchDir dir("image-input");
    QImage image(33, 21, QImage::Format_ARGB32);
    // No channel overflows for 33x21: the largest are 32 * 7 = 224 for red and 20 * 12 = 240 for
    // green. Alpha runs from 40 to 220, so blending or premultiplying would change the colours.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgba(x * 7, y * 12, 255 - x * 3, 40 + y * 9));
    const ImageBytes png = encode(image, "png");
    // The name's extension lies: the content decides the format.
    io_support::write_file(dir / "图片.jpg", png);
    const cv::Mat from_bytes = engine::to_bgr(png);
    const cv::Mat from_file = engine::to_bgr(dir / "图片.jpg");
    const cv::Mat from_source = engine::to_bgr(engine::ImageSource(dir / "图片.jpg"));
    ASSERT_EQ(from_bytes.size(), cv::Size(33, 21));
    // The infinity norm is the largest difference of any channel, so zero means identical pixels.
    // cv::norm itself rejects matrices of different size or type.
    EXPECT_EQ(cv::norm(from_bytes, from_file, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(from_bytes, from_source, cv::NORM_INF), 0.0);
    // Row 5, column 4, so x = 4 and y = 5: red 4 * 7 = 28, green 5 * 12 = 60, blue 255 - 4 * 3 =
    // 243. The alpha of 85 leaves no trace.
    EXPECT_EQ(from_file.at<cv::Vec3b>(5, 4), cv::Vec3b(255 - 12, 60, 28));
}

TEST(ImageInput, PluginFormatsWithoutAnApplicationObject) {
    // TIFF and WebP come from Qt's image-format plug-ins, which must load
    // without a QGuiApplication (the worker and the self-check have none).
    if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "another test of this process created an application";
    for (const char* format : {"tiff", "webp"}) {
        const cv::Mat bgr = engine::to_bgr(encode(filled(9, 8, QImage::Format_RGB32, QColor(7, 8, 9)), format, 100));
        ASSERT_EQ(bgr.size(), cv::Size(9, 8)) << format;
        EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 8, 7)) << format;
    }
    // Neither encoding nor decoding may have created an application object on the side, or the
    // loop would have tested the wrong situation.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST(ImageInput, WorksOnAnotherThread) {
    const ImageBytes tiff = encode(filled(9, 9, QImage::Format_RGB32, QColor(1, 2, 3)), "tiff");
    cv::Mat bgr;
    // The join follows at once, so the captured references stay valid and the matrix is read after
    // the thread has ended. An exception leaving the lambda would terminate the process instead of
    // failing this one test.
    std::thread([&] { bgr = engine::to_bgr(tiff); }).join();
    ASSERT_EQ(bgr.size(), cv::Size(9, 9));
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
}

TEST(ImageInput, AThreadThatDecodedAndMatchedAPatternEndsCleanly) {
    // Decoding loads Qt's image plug-ins, and the plug-in loader and the
    // pattern match each run Qt's regular expressions on this thread; where
    // its thread-local state is torn down wrongly at thread exit, the process
    // dies at the join.
    const ImageBytes tiff = encode(filled(9, 9, QImage::Format_RGB32, QColor(1, 2, 3)), "tiff");
    cv::Mat bgr;
    bool matched = false;
    // The thread's end is the real subject here: a crash in its teardown kills the process before
    // the checks. They run on the main thread and confirm that both the decoding and the match
    // took place.
    std::thread([&] {
        bgr = engine::to_bgr(tiff);
        matched = QRegularExpression(QStringLiteral("^a+b$")).match(QStringLiteral("aaab")).hasMatch();
    }).join();
    ASSERT_EQ(bgr.size(), cv::Size(9, 9));
    EXPECT_TRUE(matched);
}

struct BrokenCase {
    const char* name;
    std::function<ImageBytes()> make;
};

class BrokenInputTest : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenInputTest, FailsWithASentenceOfItsOwnAndTheDecodersMessage) {
    const ImageBytes bytes = GetParam().make();
    // What Qt's own reader says about the same bytes.
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    // A buffer has no file name to hint at the format, so the reader is told to judge by the
    // bytes.
    reader.setDecideFormatFromContent(true);
    // Confirms that Qt itself rejects the sample. The error string is meaningful after a failed
    // read, so it is fetched afterwards.
    ASSERT_TRUE(reader.read().isNull());
    const std::string decoder_message = reader.errorString().toStdString();

    try {
        engine::to_bgr(bytes);
        FAIL() << "decoded";
    } catch (const engine::ImageDecodeError& e) {
        // An empty decoder message would reduce the check below to the fixed opening words.
        EXPECT_FALSE(decoder_message.empty());
        const std::string expected = std::string(engine::IMAGE_UNREADABLE) + "（" + decoder_message;
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // starts-with test. What follows the decoder's message is left open.
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
    }
}

// 64x64 noise is about 12 KB of raw pixels that barely compress, so the middle of the file falls
// well inside the pixel data.
ImageBytes truncated(const char* format) {
    ImageBytes bytes = encode(noise(64, 64), format);
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// JPEG is absent on purpose of the format: half a JPEG still decodes to a partial picture, which
// TruncatedImageTest covers.
INSTANTIATE_TEST_SUITE_P(ImageInput, BrokenInputTest,
                         testing::Values(BrokenCase{"TruncatedPng", [] { return truncated("png"); }},
                                         BrokenCase{"TruncatedTiff", [] { return truncated("tiff"); }},
                                         BrokenCase{"NotAnImage",
                                                    [] { return ImageBytes{'h', 'e', 'l', 'l', 'o', '\n'}; }},
                                         BrokenCase{"Empty", [] { return ImageBytes{}; }}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- paths that are no readable image file ----

struct PathCase {
    const char* name;
    // Makes the path to read inside the folder.
    std::function<std::filesystem::path(const io_support::ScratchDir&)> make;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of the
// type. Without it, a failure would show the parameter as a dump of raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class UnreadablePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(UnreadablePathTest, FailsAtOnceWithTheSentenceOfItsKind) {
    io_support::ScratchDir dir("image-input");
    // Stands outside the try block, so trouble while preparing the path cannot be mistaken for the
    // error under test.
    const std::filesystem::path path = GetParam().make(dir);
    try {
        engine::to_bgr(path);
        FAIL() << "decoded";
    } catch (const engine::OcrError& e) {
        EXPECT_EQ(e.message(), GetParam().message);
    }
}

// A preprocessor condition may not stand inside a macro's arguments, so the
// table is built here.
std::vector<PathCase> unreadable_path_cases() {
    std::vector<PathCase> cases{
        PathCase{"Missing", [](const auto& d) { return d / "absent.png"; }, engine::FILE_NOT_FOUND},
        PathCase{"Folder",
                 [](const auto& d) {
                     // The folder carries an image extension, so the name gives no reason to
                     // refuse it; the kind of the entry has to be looked at.
                     std::filesystem::create_directories(d / "folder.png");
                     return d / "folder.png";
                 },
                 engine::FILE_IS_FOLDER},
        PathCase{"Empty",
                 [](const auto& d) {
                     io_support::write_file(d / "empty.png", {});
                     return d / "empty.png";
                 },
                 engine::FILE_EMPTY}};
#ifndef _WIN32
    // No writer: opening it the ordinary way would block for ever.
    cases.push_back(PathCase{"PipeWithoutWriter",
                             [](const auto& d) {
                                 // If the pipe could not be made, the path would not exist and the
                                 // test would report a misleading missing file; the exception
                                 // names the real cause.
                                 if (mkfifo((d / "pipe.png").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                                 return d / "pipe.png";
                             },
                             engine::FILE_NOT_REGULAR});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ImageInput, UnreadablePathTest, testing::ValuesIn(unreadable_path_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- hostile and unusual images ----

struct HostileCase {
    const char* name;
    std::function<ImageBytes()> make;
    const char* message;  // the start of the OcrError message
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class OversizedImageTest : public testing::TestWithParam<HostileCase> {};

TEST_P(OversizedImageTest, IsRefusedFromItsHeaderBeforeDecoding) {
    try {
        // For the forged headers the exact size message matters: had decoding started, the missing
        // pixel data would have produced a different error.
        engine::to_bgr(GetParam().make());
        FAIL() << "decoded";
    } catch (const engine::OcrError& e) {
        EXPECT_EQ(e.message(), GetParam().message);
    }
}

// The bound is 120 million pixels. 12001x10000 exceeds it by 10,000, while 9000x9000 in
// LargeImageTest lies below it and is scaled down. 60000x60000 is 3.6 billion, more than a signed
// 32-bit integer holds, so a product computed in that type would overflow. The 1-bit picture shows
// that a small file is no sign of a small image.
INSTANTIATE_TEST_SUITE_P(
    ImageInput, OversizedImageTest,
    testing::Values(HostileCase{"PngHeaderClaims60000Square", [] { return io_support::png_claiming(60000, 60000); },
                                "图片太大（60000x60000），最多只能处理 1.2 亿像素。"},
                    HostileCase{"OneBit30000Square", [] { return io_support::one_bit_png(30000, 30000); },
                                "图片太大（30000x30000），最多只能处理 1.2 亿像素。"},
                    HostileCase{"JustAboveTheDecodeBound",
                                [] { return io_support::png_claiming(12001, 10000); },
                                "图片太大（12001x10000），最多只能处理 1.2 亿像素。"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ImageInput, AnAnimatedGifGivesItsFirstFrame) {
    const ImageBytes gif = io_support::gif_bytes(20, 10, 3);
    const cv::Mat bgr = engine::to_bgr(gif);
    ASSERT_EQ(bgr.size(), cv::Size(20, 10));
    EXPECT_EQ(bgr.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));  // frame 0 is black; 1 white, 2 red
}

TEST(ImageInput, ACmykJpegBecomesBgr) {
    const ImageBytes jpeg = io_support::cmyk_jpeg(16, 16, 0, 255, 255, 0);  // red ink: magenta and yellow
    if (jpeg.empty()) GTEST_SKIP() << "no libjpeg header to write CMYK with";
    const cv::Mat bgr = engine::to_bgr(jpeg);
    ASSERT_EQ(bgr.size(), cv::Size(16, 16));
    const cv::Vec3b px = bgr.at<cv::Vec3b>(8, 8);
    // The limits allow for JPEG loss and the colour conversion. If the ink amounts were read
    // inverted, cyan and black would be full and the pixel black, which fails the check on red.
    EXPECT_LT(px[0], 40);   // blue
    EXPECT_LT(px[1], 40);   // green
    EXPECT_GT(px[2], 215);  // red
}

struct TruncatedCase {
    const char* name;
    std::function<ImageBytes()> make;
    bool decodes;  // a partial picture with a warning; else a failure
};

void PrintTo(const TruncatedCase& c, std::ostream* os) { *os << c.name; }

class TruncatedImageTest : public testing::TestWithParam<TruncatedCase> {};

// Uses decode_image because its result carries the warnings next to the pixels. A damaged file
// either gives a picture of full size with one warning, or throws.
TEST_P(TruncatedImageTest, WarnsInItsOwnWordsOrFails) {
    const TruncatedCase& c = GetParam();
    const ImageBytes bytes = c.make();
    if (!c.decodes) {
        EXPECT_THROW(engine::decode_image(bytes), engine::ImageDecodeError);
        return;
    }
    const engine::DecodedImage decoded = engine::decode_image(bytes);
    EXPECT_EQ(decoded.bgr.size(), cv::Size(64, 64));
    // Fatal, since the next line reads the first element. One warning is expected even when the
    // data is broken in many places, as in the corrupted JPEG.
    ASSERT_EQ(decoded.warnings.size(), 1u);
    EXPECT_EQ(decoded.warnings[0].rfind(std::string(engine::IMAGE_INCOMPLETE) + "（", 0), 0u) << decoded.warnings[0];
}

INSTANTIATE_TEST_SUITE_P(
    ImageInput, TruncatedImageTest,
    testing::Values(
        TruncatedCase{"JpegHalf", [] { return io_support::truncated_to(encode(noise(64, 64), "jpeg", 90), 500); },
                      true},
        TruncatedCase{"JpegCorruptedInTheMiddle",
                      [] {
                          ImageBytes jpeg = encode(noise(64, 64), "jpeg", 90);
                          // Markers in the entropy-coded data break the scan.
                          for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; i += 2) {
                              jpeg[i] = 0xFF;
                              jpeg[i + 1] = 0xD0;
                          }
                          return jpeg;
                      },
                      true},
        TruncatedCase{"PngHalf", [] { return io_support::truncated_to(encode(noise(64, 64), "png"), 500); }, false},
        TruncatedCase{"TiffHalf", [] { return io_support::truncated_to(encode(noise(64, 64), "tiff"), 500); },
                      false},
        TruncatedCase{"WebpHalf", [] { return io_support::truncated_to(encode(noise(64, 64), "webp", 90), 500); },
                      false},
        TruncatedCase{"GifHeaderOnly", [] { return io_support::truncated_to(io_support::gif_bytes(64, 64, 1), 20); },
                      false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
