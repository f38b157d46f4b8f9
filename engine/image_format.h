// The image formats the program reads: PNG, JPEG, BMP, GIF, TIFF and WebP.
// Qt's plug-ins decode many more (ICNS, MNG, TGA, ICO, PPM, ...), and some of
// them allocate gigabytes for a few hundred bytes of input (an ICNS entry
// claiming a 4 GB length, an MNG frame of 9 x 3231816 pixels); those formats
// are refused before their decoder reads past the header.
#pragma once

#include <QImageReader>

namespace engine {

// Throws ImageDecodeError naming the format when the reader recognises the
// content as a format outside the six. Content no decoder recognises is left
// to the decoder's own failure.
void refuse_unsupported_format(QImageReader& reader);

}  // namespace engine
