// Turns the probability map of a DB (Differentiable Binarization) detection
// model into text boxes in source-image pixels: threshold, optional dilation,
// contours, minimum-area rectangles, a score against the map, the "unclip"
// growth, a second rectangle fit and the scaling back to the source size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "glyphrun/quad.h"
#include "glyphrun/session.h"

namespace glyphrun {

// Nearest integer, an exact half going to the even neighbour (22.5 -> 22,
// 34.5 -> 34, 1.5 -> 2). Independent of the floating-point rounding mode.
double round_half_even(double v);

// Four whole-number corners in source-image pixels: top-left, top-right,
// bottom-right, bottom-left. Held in 32 bits so that sides beyond 32767
// pixels still scale correctly.
using IntBox = std::array<cv::Point, 4>;

// The boxes found in one map of the batch, in contour order.
struct DbResult {
    std::vector<IntBox> points;
};

// One row per batch element: source height, source width, height ratio, width
// ratio. Only the source size is read; scale factors come from the map size.
using ShapeRow = std::array<double, 4>;

class DBPostProcess {
public:
    DBPostProcess(double thresh = 0.3, double box_thresh = 0.7, std::int64_t max_candidates = 1000,
                  double unclip_ratio = 2.0, bool use_dilation = false, std::string score_mode = "fast");

    // `pred`: the model output N x C x H x W (channel 0 is the map); one shape
    // row per batch element. Throws std::invalid_argument when the tensor is
    // not of that form or the rows do not match the batch.
    std::vector<DbResult> operator()(const Tensor& pred, const std::vector<ShapeRow>& shape_list) const;

    // The 8-bit 0/1 text mask of one H x W map: value > thresh, then the 2 x 2
    // dilation when it is on.
    cv::Mat text_mask(const cv::Mat& pred) const;

    // Boxes of one map (`pred`, CV_32F) and its mask (`bitmap`, CV_8U, 0/1),
    // scaled to dest_width x dest_height.
    std::vector<IntBox> boxes_from_bitmap(const cv::Mat& pred, const cv::Mat& bitmap, int dest_width,
                                          int dest_height) const;

    // Corners of the minimum-area rectangle of a point set (int or float
    // points), ordered top-left, top-right, bottom-right, bottom-left, and the
    // rectangle's shorter side.
    static std::pair<Quad, double> get_mini_boxes(cv::InputArray contour);

    // Mean map value inside the four-point polygon, within its bounding window.
    static double box_score_fast(const cv::Mat& bitmap, const Quad& box);
    // Mean map value inside the contour itself.
    static double box_score_slow(const cv::Mat& bitmap, const std::vector<cv::Point>& contour);
    // Highest map value inside the four-point polygon.
    static double box_peak(const cv::Mat& bitmap, const Quad& box);

    // The polygon grown outward by area * unclip_ratio / perimeter, with
    // rounded corners (integer points).
    std::vector<cv::Point> unclip(const Quad& box) const;

    double thresh;
    double box_thresh;
    std::int64_t max_candidates;
    double unclip_ratio;
    int min_size = 3;
    // A small candidate (shorter side under small_side) scoring below
    // box_thresh is still kept when its highest map value reaches sure_peak:
    // a lone short mark (a page number, a single digit) falls short on its
    // mean only because most of its small rectangle is the faint rim around
    // a sure core. Larger candidates are judged on their mean alone.
    double small_side = 8;
    double sure_peak = 0.9;
    std::string score_mode;
    // The 2 x 2 ones kernel when dilation is on, empty otherwise.
    cv::Mat dilation_kernel;
};

}  // namespace glyphrun
