// Shared by the recogniser and the classifier, which prepare their batches of
// text-line crops the same way: crops in ascending order of aspect ratio, each
// resized to the model's height and laid out channel-first in -1..1 with zero
// padding on the right. Internal to glyphrun.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace glyphrun::detail {

// Seconds from `start` until now on the monotonic clock.
double seconds_since(std::chrono::steady_clock::time_point start);

// The crops' width / height ratios, and their positions in ascending order of
// ratio (equal ratios keep their list order).
struct RatioOrder {
    std::vector<double> ratios;
    std::vector<std::size_t> order;
};
RatioOrder order_by_ratio(const std::vector<cv::Mat>& img_list);

// ceil(height * crop width / crop height), capped at `max_width`.
int fitted_width(const cv::Mat& img, int height, int max_width);

// Resizes the crop (8-bit, `channels` channels, else std::logic_error naming
// `what`) to resized_w x height with bilinear interpolation and writes every
// value v as (v / 255 - 0.5) / 0.5 in single precision, channel-first in the
// crop's channel order, into columns 0..resized_w - 1 of `dest`, a zeroed
// channels x height x width block. A resized_w of 0 makes the resize throw.
void write_normalised_crop(const cv::Mat& img, int channels, int height, int width, int resized_w, float* dest,
                           const char* what);

}  // namespace glyphrun::detail
