// Counting the scans of a JPEG from its markers, and the refusal of a file
// split into more scans than any encoder writes: such a file would keep the
// decoder busy for minutes while it is only a few hundred kilobytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include "engine/engine_texts.h"
#include "engine/image_input.h"
#include "engine/jpeg_scans.h"
#include "engine/ocr_error.h"
#include "hostile_files_support.h"
#include "io_image_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Integer division places the rectangle: at 64 x 48 it starts at (16, 12) and measures 32 x 24.
QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(width / 4, height / 4, width / 2, height / 2, QColor(40, 90, 160));
    return image;
}

// Encodes in memory. The progressive flag decides whether the picture is split into several scans,
// which is what the count cases compare.
Bytes jpeg(const QImage& image, bool progressive) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(90);
    writer.write(image);
    return Bytes(data.begin(), data.end());
}

// `make` is a plain function pointer, so the lambdas in the table must capture nothing. The bytes
// are built when the test runs, not while the table is initialised.
struct ScanCase {
    const char* name;
    Bytes (*make)();
    int expected;
};

// GoogleTest finds this by the argument's type and shows the case name in place of the struct's
// raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class JpegScanCountTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(JpegScanCountTest, CountsTheStartOfScanMarkers) {
    const Bytes bytes = GetParam().make();
    // The limit of 1 << 30 lies far above the expected counts, so it does not cut the counting
    // short here.
    EXPECT_EQ(engine::count_jpeg_scans(bytes.data(), bytes.size(), 1 << 30), GetParam().expected);
}

// The hand-made cases fix the edges. A segment that claims 0x40 = 64 bytes with one byte following
// counts as no scan, start-of-scan markers behind the end marker FF D9 are ignored, and data that
// does not begin with FF D8 gives 0.
const ScanCase SCAN_CASES[] = {
    {"Baseline", [] { return jpeg(picture(64, 48), false); }, 1},
    // libjpeg's progressive script: 10 scans for a colour picture.
    {"Progressive", [] { return jpeg(picture(64, 48), true); }, 10},
    // Entropy-coded bytes FF 00 (stuffed) and FF D0 (restart) inside a scan are no markers.
    {"StuffedBytesAndRestartsInsideAScan",
     [] {
         // Both scan headers have length 2, the length field alone. FF FF 00 in the first scan's
         // data must not be taken for a marker either; the next FF DA starts the second scan.
         return Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0,
                      0x56, 0xFF, 0xFF, 0x00, 0xFF, 0xDA, 0x00, 0x02, 0x78, 0xFF, 0xD9};
     },
     2},
    {"TruncatedInsideASegment", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x40, 0x01}; }, 0},
    {"NothingAfterTheEndMarker",
     [] { return Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x02}; }, 0},
    {"NoJpegAtAll", [] { return Bytes{0x89, 'P', 'N', 'G', 0xFF, 0xDA, 0x00, 0x02}; }, 0},
    {"ManyScans", [] { return io_support::jpeg_with_scans(700, 64, 48); }, 700},
};

INSTANTIATE_TEST_SUITE_P(Files, JpegScanCountTest, ::testing::ValuesIn(SCAN_CASES),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(JpegScanCountTest, CountingStopsAfterTheLimit) {
    const Bytes bomb = io_support::jpeg_with_scans(2000, 64, 48);
    // The result is one more than the limit, not 2000: a caller learns that the limit was passed,
    // not by how much.
    EXPECT_EQ(engine::count_jpeg_scans(bomb.data(), bomb.size(), 50), 51);
}

// The wide picture of a scan bomb split into 20 000 scans: far more than any encoder writes.
class ScanBombTest : public ::testing::Test {
protected:
    // Built once for the suite because it is large; the tests share it through the pointer and
    // must not change it.
    static void SetUpTestSuite() { bomb_ = new Bytes(io_support::jpeg_with_scans(20000)); }
    static void TearDownTestSuite() {
        delete bomb_;
        bomb_ = nullptr;
    }
    static Bytes* bomb_;
};

Bytes* ScanBombTest::bomb_ = nullptr;

// Returns the error text, or an empty string when the picture decodes, which then fails the
// caller's comparison. The time is taken after the catch, so it covers both outcomes.
std::string refusal(const engine::ImageSource& source, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    std::string message;
    try {
        engine::decode_image(source);
    } catch (const std::exception& e) {
        message = e.what();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return message;
}

TEST_F(ScanBombTest, BytesAreRefusedBeforeDecoding) {
    double seconds = 0;
    const std::string message = refusal(*bomb_, seconds);
    // Comparing the whole message tells this refusal from another decoding error. The time is
    // printed for the record and not checked.
    EXPECT_EQ(message, engine::filled(engine::IMAGE_TOO_MANY_SCANS, "max", std::to_string(engine::MAX_JPEG_SCANS)));
    std::printf("scan bomb in memory refused after %.2f s\n", seconds);
}

TEST_F(ScanBombTest, AFileIsRefusedBeforeDecoding) {
    // The random number keeps test runs at the same time from sharing a file.
    const fs::path file = fs::temp_directory_path() / ("kov-scan-bomb-" + std::to_string(std::random_device{}()) + ".jpg");
    io_support::write_file(file, *bomb_);
    double seconds = 0;
    const std::string message = refusal(file, seconds);
    // Removed before the comparison, so a wrong message leaves no file behind.
    fs::remove(file);
    EXPECT_EQ(message, engine::filled(engine::IMAGE_TOO_MANY_SCANS, "max", std::to_string(engine::MAX_JPEG_SCANS)));
    std::printf("scan bomb file refused after %.2f s\n", seconds);
}

// The counterpart of the refusals: a progressive file has several scans by nature, so a limit set
// too low would show here.
TEST(JpegScanLimitTest, AnOrdinaryProgressivePictureStillDecodes) {
    const Bytes file = jpeg(picture(640, 480), true);
    const cv::Mat bgr = engine::to_bgr(file);
    EXPECT_EQ(bgr.cols, 640);
    EXPECT_EQ(bgr.rows, 480);
}

}  // namespace
