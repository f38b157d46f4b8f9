/*
 * Thresholds a crop's grey values and flips the mask when the bright side covers more than half.
 */
#include "text_ink.h"

#include <opencv2/imgproc.hpp>

namespace glyphrun::detail {

cv::Mat text_ink(const cv::Mat& crop) {
    cv::Mat gray;
    if (crop.channels() == 3) {
        cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
    } else {
        // Shares the crop's pixels; threshold writes into binary, so the crop stays unchanged.
        gray = crop;
    }
    cv::Mat binary;
    cv::threshold(gray, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (cv::countNonZero(binary) * 2 > binary.rows * binary.cols) cv::bitwise_not(binary, binary);
    return binary;
}

}  // namespace glyphrun::detail
