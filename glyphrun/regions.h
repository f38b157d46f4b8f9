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

// The page's line height: the median height of the boxes at least twice as
// wide as high; 0 without such boxes.
float line_height(const std::vector<Quad>& boxes);

// The boxes with every lone mark widened to the page's line height (see
// line_height). A mark is a box less than three quarters that high and less
// wide than it (a page number, a single digit the detector found only
// faintly, whose box then hugs the glyph too tightly to be read). A mark
// becomes the axis-aligned box around its centre that is one line height
// high and as much wider as it grew higher, clipped to the image. Without
// line-like boxes nothing changes.
std::vector<Quad> widen_marks(const std::vector<Quad>& boxes, int img_height, int img_width);

// Grey-level distance from the local ground that counts as ink, and the most
// uncovered ink parts a page may have for uncovered_ink to look at them.
constexpr int INK_CONTRAST = 60;
constexpr std::size_t MAX_UNCOVERED_PARTS = 400;
// Pages whose lines are higher than this many pixels are looked at reduced
// to it.
constexpr float LOOK_LINE_HEIGHT = 32.0f;

// Boxes around ink that no detected box covers and that the detector may have
// passed over: a row of dashes, a lone brace, a page number. Ink is what
// differs from the local ground by more than INK_CONTRAST; ink inside a box
// or within 0.1 line heights of it is left out. The remaining parts of at
// least 4 pixels and no taller than 1.5 line heights join into runs along a
// row (centres within half a line height, gaps under one), and each run at
// least 0.3 line heights long that is not one solid bar gives an upright box
// around its centre, 1.1 times its height but at least one line height high,
// reaching 0.4 line heights past its ends. Nothing
// without line-like boxes or when there are more than MAX_UNCOVERED_PARTS
// parts (a picture, a texture). Pages with lines higher than
// LOOK_LINE_HEIGHT are looked at reduced to that line height; the boxes are
// given in the pixels of `img`.
std::vector<Quad> uncovered_ink(const cv::Mat& img, const std::vector<Quad>& boxes);

// One crop per box, in box order.
std::vector<cv::Mat> get_crop_img_list(const cv::Mat& img, const std::vector<Quad>& dt_boxes);

// The perspective cut of one box (top-left, top-right, bottom-right,
// bottom-left) into a new image as wide as its longer horizontal edge and as
// high as its longer vertical edge; a crop at least 1.5 times as high as wide
// is turned 90 degrees counter-clockwise.
cv::Mat rotate_crop(const cv::Mat& img, const Quad& points);

// Whether rotate_crop turns the box's crop: a box at least 1.5 times as high
// as wide, a vertical line or a turned one.
bool is_tall_box(const Quad& points);

// A tall box read as a vertical line of CJK text (characters upright, top to
// bottom): its perspective cut, not turned, with the characters cut apart
// at the ink-free rows between them and set side by side from left to right
// on the ground of the crop, so the recogniser reads them as a horizontal
// line. A character is taken to be about as high as the column's ink is
// wide: ink runs apart by blank rows join while they fit in 1.15 such
// heights (the strokes of 三 stay one character), longer runs (characters
// that touch) are cut at the emptiest rows near whole multiples of it. A
// small mark (a full stop, a comma) keeps its place low at the left of its
// cell, as it stands in horizontal text. Rows inked across the whole box
// are a rule crossing it (a table's line), no ink. Without ink the crop is
// given turned as rotate_crop gives it.
cv::Mat vertical_line_crop(const cv::Mat& img, const Quad& points);

// For a tall box whose ink is one run that vertical_line_crop cuts as
// characters that touch: the same crop with the run kept whole. Such a run
// is as often one glyph narrower than it is high (a lone digit or letter, a
// table cell's 2) whose halves would be read as two characters; which of the
// two is right only their readings tell. Empty for any other box, whose two
// crops would be the same.
cv::Mat whole_run_crop(const cv::Mat& img, const Quad& points);

}  // namespace glyphrun
