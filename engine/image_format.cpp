/*
 * Checks the format the reader detects against a fixed list and throws for a recognised one
 * outside it, before any pixels are decoded.
 */
#include "image_format.h"

#include <string>

#include <QByteArray>

#include "engine/image_input.h"

namespace engine {

namespace {

// Qt's names for the six formats, as QImageReader::format() gives them.
bool is_supported(const QByteArray& format) {
    // The comparison is exact, so the caller lower-cases the name first.
    for (const char* name : {"png", "jpeg", "jpg", "bmp", "gif", "tiff", "tif", "webp"}) {
        if (format == name) return true;
    }
    return false;
}

}  // namespace

void refuse_unsupported_format(QImageReader& reader) {
    const QByteArray format = reader.format().toLower();
    if (format.isEmpty() || is_supported(format)) return;
    throw ImageDecodeError("不支持的图片格式（" + format.toUpper().toStdString() +
                           "），只能读取 PNG、JPEG、BMP、GIF、TIFF 和 WebP 图片。");
}

}  // namespace engine
