// Reading order and crops of detected text regions: the boxes are put in
// top-to-bottom, left-to-right order and each is cut out of the image as an
// upright, axis-aligned crop of its own.
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "glyphrun/quad.h"

namespace glyphrun {

// Reading order: boxes grouped into lines by their vertical overlap (more
// than half the height of the lower box, measured against the line's
// horizontally nearest box, so sloped lines hold together), lines from top to
// bottom by their mean centre, boxes left to right within a line. Boxes that
// lie over each other horizontally never share a line. Equal boxes keep the
// detector's order.
std::vector<Quad> sorted_boxes(const std::vector<Quad>& dt_boxes);

// The same order as positions into `dt_boxes`.
std::vector<std::size_t> reading_order(const std::vector<Quad>& dt_boxes);

// A detected box as it lies in the image turned by 180 degrees (pixel x
// becomes width - 1 - x), its corners again top-left, top-right,
// bottom-right, bottom-left. Turning twice gives the box back.
Quad turned_box(const Quad& box, int img_height, int img_width);

// The boxes with every lone mark widened to the page's line height. The
// line height is the median height of the boxes at least twice as wide as
// high; a mark is a box less than half that high and less wide than it (a
// page number, a single digit the detector found only faintly, whose box
// then hugs the glyph too tightly to be read). A mark becomes the
// axis-aligned box around its centre that is one line height high and as
// much wider as it grew higher, clipped to the image. Without line-like
// boxes nothing changes.
std::vector<Quad> widen_marks(const std::vector<Quad>& boxes, int img_height, int img_width);

// One crop per box, in box order.
std::vector<cv::Mat> get_crop_img_list(const cv::Mat& img, const std::vector<Quad>& dt_boxes);

// The perspective cut of one box (top-left, top-right, bottom-right,
// bottom-left) into a new image as wide as its longer horizontal edge and as
// high as its longer vertical edge; a crop at least 1.5 times as high as wide
// is turned 90 degrees counter-clockwise.
cv::Mat rotate_crop(const cv::Mat& img, const Quad& points);

}  // namespace glyphrun
