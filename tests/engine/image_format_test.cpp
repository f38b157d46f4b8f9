// Image formats outside PNG, JPEG, BMP, GIF, TIFF and WebP are refused by
// name before their decoder runs, including inputs that made Qt's plug-ins
// ask for gigabytes.
#include <string>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include "engine/image_input.h"
#include "io_image_support.h"

namespace {

using engine::ImageBytes;

struct FormatCase {
    const char* name;
    const char* qt_format;  // written by Qt's own encoder, or
    const char* base64;     // these bytes
    const char* shown;      // the name in the message
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

ImageBytes bytes_of(const FormatCase& c) {
    if (c.base64) {
        const QByteArray raw = QByteArray::fromBase64(c.base64);
        return ImageBytes(raw.begin(), raw.end());
    }
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    return io_support::encode(image, c.qt_format);
}

class UnsupportedFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(UnsupportedFormatTest, IsRefusedByName) {
    const FormatCase& c = GetParam();
    const ImageBytes bytes = bytes_of(c);
    try {
        engine::to_bgr(bytes);
        FAIL() << c.name << " was decoded";
    } catch (const engine::ImageDecodeError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("不支持的图片格式（") + c.shown +
                                             "），只能读取 PNG、JPEG、BMP、GIF、TIFF 和 WebP 图片。");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, UnsupportedFormatTest,
    ::testing::Values(
        // 170 bytes whose table of contents claims an entry of almost 4 GB:
        // the ICNS plug-in allocated it before reading.
        FormatCase{"IcnsWithAHugeEntry", nullptr,
                   "aWNucwAAAKpUT0MgAAAAEGljcDT//wCSaWNwNAAAAJKJUE5HDQoaCgAAAA1JSERSAAAAEAAAABAQAAAAAGoIfP4AAAAJcEhZ"
                   "cwAADsQAAA7EAZUrDhsAAAA8SURBVCiRY/z/lwEvYMIvTawCRmYEdGCkiRUUKWDBFJooeGsDAwMDQ8F71QCoCf//IuCB/3R3"
                   "JCPtIwsAAXIWGXdb52wAAAAASUVORK5CYII=",
                   "ICNS"},
        FormatCase{"Icns", "icns", nullptr, "ICNS"}, FormatCase{"Ico", "ico", nullptr, "ICO"},
        FormatCase{"CurReadAsIco", "cur", nullptr, "ICO"}, FormatCase{"Ppm", "ppm", nullptr, "PPM"},
        FormatCase{"Pgm", "pgm", nullptr, "PGM"}, FormatCase{"Xpm", "xpm", nullptr, "XPM"}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

}  // namespace
