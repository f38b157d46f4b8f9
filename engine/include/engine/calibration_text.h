// Text the program draws itself to calibrate its 8-bit models: lines of
// Chinese and Latin in the system's fonts at several sizes, on light and dark
// grounds, some blurred, some with sensor noise, some JPEG-like soft. The set
// is the same on every call (a fixed seed), so a conversion is repeatable.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

namespace engine {

// `count` single-line crops (BGR, CV_8UC3), each with a margin of about a
// fifth of its height around the ink, as the detector cuts them.
std::vector<cv::Mat> calibration_lines(int count);

// `count` pages (BGR) of a few hundred pixels a side holding lines of mixed
// text at several sizes, for the detector.
std::vector<cv::Mat> calibration_pages(int count);

}  // namespace engine
