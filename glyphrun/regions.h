// Reading order and crops of detected text regions: the boxes are put in
// top-to-bottom, left-to-right order and each is cut out of the image as an
// upright, axis-aligned crop of its own.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "glyphrun/quad.h"

namespace glyphrun {

// Stable sort on the first corner's (y, x), then one pass that swaps
// neighbours less than 10 pixels apart in y when the right one lies further
// left. A single pass only: a line is not guaranteed to come out fully ordered.
std::vector<Quad> sorted_boxes(const std::vector<Quad>& dt_boxes);

// One crop per box, in box order.
std::vector<cv::Mat> get_crop_img_list(const cv::Mat& img, const std::vector<Quad>& dt_boxes);

// The perspective cut of one box (top-left, top-right, bottom-right,
// bottom-left) into a new image as wide as its longer horizontal edge and as
// high as its longer vertical edge; a crop at least 1.5 times as high as wide
// is turned 90 degrees counter-clockwise.
cv::Mat rotate_crop(const cv::Mat& img, const Quad& points);

}  // namespace glyphrun
