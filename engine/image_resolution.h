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

// The stored dots per inch, absent when the header declares none (or only an
// aspect ratio, or a value of zero).
std::optional<ImageResolution> stored_resolution(std::string_view bytes);

}  // namespace engine
