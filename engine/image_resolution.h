// The resolution an image file declares for itself, read from its header:
// PNG pHYs, JPEG JFIF density, BMP pixels per metre, TIFF XResolution and
// YResolution. A searchable PDF sizes an image's page by it.
#pragma once

#include <optional>
#include <string_view>

namespace engine {

struct ImageResolution {
    double x_dpi = 0;
    double y_dpi = 0;
};

// Stored resolutions outside this range count as none.
inline constexpr double MIN_STORED_DPI = 10.0;
inline constexpr double MAX_STORED_DPI = 20000.0;

// The stored dots per inch, absent when the header declares none (or only an
// aspect ratio, a value of zero, or one outside MIN/MAX_STORED_DPI).
std::optional<ImageResolution> stored_resolution(std::string_view bytes);

}  // namespace engine
