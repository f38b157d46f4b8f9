#include "glyphrun/regions.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace glyphrun {

namespace {

float distance(const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

std::vector<Quad> sorted_boxes(const std::vector<Quad>& dt_boxes) {
    std::vector<Quad> boxes = dt_boxes;
    std::stable_sort(boxes.begin(), boxes.end(), [](const Quad& a, const Quad& b) {
        if (a[0].y != b[0].y) return a[0].y < b[0].y;
        return a[0].x < b[0].x;
    });
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (std::abs(boxes[i + 1][0].y - boxes[i][0].y) < 10.0f && boxes[i + 1][0].x < boxes[i][0].x) {
            std::swap(boxes[i], boxes[i + 1]);
        }
    }
    return boxes;
}

std::vector<cv::Mat> get_crop_img_list(const cv::Mat& img, const std::vector<Quad>& dt_boxes) {
    std::vector<cv::Mat> crops;
    crops.reserve(dt_boxes.size());
    for (const Quad& box : dt_boxes) crops.push_back(rotate_crop(img, box));
    return crops;
}

cv::Mat rotate_crop(const cv::Mat& img, const Quad& points) {
    const int crop_w = std::max(
        1, static_cast<int>(std::max(distance(points[0], points[1]), distance(points[2], points[3]))));
    const int crop_h = std::max(
        1, static_cast<int>(std::max(distance(points[0], points[3]), distance(points[1], points[2]))));
    const cv::Point2f dst[4] = {
        {0.0f, 0.0f},
        {static_cast<float>(crop_w), 0.0f},
        {static_cast<float>(crop_w), static_cast<float>(crop_h)},
        {0.0f, static_cast<float>(crop_h)},
    };
    const cv::Mat m = cv::getPerspectiveTransform(points.data(), dst);
    cv::Mat crop;
    cv::warpPerspective(img, crop, m, cv::Size(crop_w, crop_h), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    if (static_cast<double>(crop.rows) / static_cast<double>(crop.cols) >= 1.5) {
        cv::Mat turned;
        cv::rotate(crop, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        return turned;
    }
    return crop;
}

}  // namespace glyphrun
