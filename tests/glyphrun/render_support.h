// Renders text lines into BGR images for the tests on the real models, with
// Qt's painter and the Noto Sans CJK SC font.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace testsupport {

struct TextItem {
    std::string text;   // UTF-8
    int x = 0;          // left end of the baseline
    int baseline = 0;   // y of the baseline
    int pixel_size = 32;
    std::string family = "Noto Sans CJK SC";
};

struct RenderedPage {
    cv::Mat bgr;                  // CV_8UC3
    std::vector<cv::Rect> ink;    // per item: the bounding rectangle of its painted pixels
};

// Paints the items in `ink_bgr` on a `ground_bgr` page of width x height.
RenderedPage render_page(int width, int height, const std::vector<TextItem>& items,
                         cv::Scalar ground_bgr = cv::Scalar(255, 255, 255),
                         cv::Scalar ink_bgr = cv::Scalar(0, 0, 0));

// One line of text with `margin` pixels of ground around its ink.
RenderedPage render_line(const std::string& text, int pixel_size, int margin,
                         cv::Scalar ground_bgr = cv::Scalar(255, 255, 255),
                         cv::Scalar ink_bgr = cv::Scalar(0, 0, 0));

// Pixel width of the text at the given size in the given font.
int text_width(const std::string& text, int pixel_size, const std::string& family = "Noto Sans CJK SC");

// The image saved as a JPEG of the given quality (1-100) and read back; an
// empty image when the codec is missing.
cv::Mat jpeg_copy(const cv::Mat& bgr, int quality);

// Fraction of the area of `inner` that lies inside `outer`.
double covered_fraction(const cv::Rect& inner, const cv::Rect& outer);

}  // namespace testsupport
