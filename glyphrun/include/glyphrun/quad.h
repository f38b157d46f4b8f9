// A text region: four corner points in image pixels, in the order top-left,
// top-right, bottom-right, bottom-left. Stored in single precision, as the
// detector computes them; readers that need doubles widen each value.
#pragma once

#include <array>

#include <opencv2/core/types.hpp>

namespace glyphrun {

using Quad = std::array<cv::Point2f, 4>;

}  // namespace glyphrun
