#pragma once

#include <opencv2/core.hpp>

namespace glyphrun::detail {

// The crop's ink as a 0/255 mask (Otsu's threshold on its grey values): text
// is taken to be the smaller class, so dark on light and light on dark both
// give the letters as 255.
cv::Mat text_ink(const cv::Mat& crop);

}  // namespace glyphrun::detail
