/*
 * Prepares text-line crops for a model's input tensor. A caller walks its crops in the order from
 * order_by_ratio, takes each one's scaled width from fitted_width and passes it to
 * write_normalised_crop, which resizes the crop and writes its values into the caller's block. The
 * only shared state is a constant lookup table, so threads can work side by side as long as their
 * blocks do not overlap.
 */
#include "glyphrun/crop_tensor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace glyphrun::detail {

namespace {

// (v / 255 - 0.5) / 0.5 in single precision, for every 8-bit value.
const std::array<float, 256>& normalised_values() {
    // Built on the first call, with C++ guaranteeing a single initialisation even when threads
    // arrive together. 0 maps to -1 and 255 to 1.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) {
            // Each step rounds to single precision, so merging them into one formula could change
            // the last bits of the model's input.
            float f = static_cast<float>(v) / 255.0f;
            f -= 0.5f;
            f /= 0.5f;
            t[static_cast<std::size_t>(v)] = f;
        }
        return t;
    }();
    return table;
}

}  // namespace

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

RatioOrder order_by_ratio(const std::vector<cv::Mat>& img_list) {
    RatioOrder r;
    const std::size_t count = img_list.size();
    r.ratios.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Crops need at least one row: 0 / 0 would give NaN, which has no place in the ordering
        // used by the sort.
        r.ratios[i] = static_cast<double>(img_list[i].cols) / static_cast<double>(img_list[i].rows);
    }
    r.order.resize(count);
    std::iota(r.order.begin(), r.order.end(), std::size_t{0});
    // Sorts positions and leaves the crops where they are: ratios 4, 1, 2 give the order 1, 2, 0.
    std::stable_sort(r.order.begin(), r.order.end(),
                     [&](std::size_t a, std::size_t b) { return r.ratios[a] < r.ratios[b]; });
    return r;
}

int fitted_width(const cv::Mat& img, int height, int max_width) {
    const double ratio = static_cast<double>(img.cols) / static_cast<double>(img.rows);
    // For height 48, a 101 x 32 crop gives 48 * 3.15625 = 151.5 and so 152.
    const double want = std::ceil(static_cast<double>(height) * ratio);
    // Compared as double before the cast, since the width of an extremely long crop might not fit
    // an int.
    return want > static_cast<double>(max_width) ? max_width : static_cast<int>(want);
}

void write_normalised_crop(const cv::Mat& img, int channels, int height, int width, int resized_w, float* dest,
                           const char* what) {
    if (img.channels() != channels || img.depth() != CV_8U) {
        throw std::logic_error(std::string(what) + " crop must have " + std::to_string(channels) +
                               " 8-bit channels");
    }
    cv::Mat resized;
    cv::resize(img, resized, cv::Size(resized_w, height));  // throws for a zero width
    const std::array<float, 256>& norm = normalised_values();
    const std::size_t plane = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = resized.ptr<std::uint8_t>(y);
        for (int x = 0; x < resized_w; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Rows are `width` apart, not resized_w, which leaves the right-hand columns
                // untouched. With height 48 and width 192, channel 1, y = 2, x = 3 lands at 9216 +
                // 384 + 3 = 9603.
                dest[static_cast<std::size_t>(c) * plane + static_cast<std::size_t>(y) * width + x] =
                    norm[src[x * channels + c]];
            }
        }
    }
}

}  // namespace glyphrun::detail
