// Text detection: prepares a BGR image for a DB detection model (resize to
// multiples of 32, normalise, channel-first layout), runs the model, turns its
// probability map into boxes and finishes them (corner order, clipping to the
// image, dropping slivers).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "glyphrun/db_postprocess.h"
#include "glyphrun/params.h"
#include "glyphrun/quad.h"
#include "glyphrun/session.h"

namespace glyphrun {

// The image cannot be resized for detection. Carries only its message; when
// OpenCV's resize itself failed, its error is nested as the cause.
class ImageSizeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record handed from one preparation step to the next.
struct DetData {
    cv::Mat image;
    // Source height, source width, height ratio, width ratio (set by the resize).
    std::array<double, 4> shape{};
};

// One preparation step; no record means "stop".
using DetStep = std::function<std::optional<DetData>(DetData)>;

// Applies the steps in order; stops with no record as soon as a step gives none.
std::optional<DetData> transform(DetData data, const std::vector<DetStep>& ops);

class DetResizeForTest {
public:
    // The detection input's pixel budget (a 2048 x 2048 square) and the most
    // an image is enlarged: together they bound time and memory for any input.
    static constexpr std::int64_t DEFAULT_MAX_PIXELS = 2048 * 2048;
    static constexpr double DEFAULT_MAX_ENLARGE = 2.0;

    // A max_pixels or max_enlarge of 0 switches that bound off.
    explicit DetResizeForTest(std::int64_t limit_side_len = 736, std::string limit_type = "min",
                              std::int64_t max_pixels = DEFAULT_MAX_PIXELS, double max_enlarge = DEFAULT_MAX_ENLARGE);

    std::optional<DetData> operator()(DetData data) const;

    // The resized image and [resized height / source height, resized width /
    // source width]. Both sides become multiples of 32. The ratio of the
    // limit rule is then bounded: at most max_enlarge, at most as large as
    // keeps the image within max_pixels, and no side beyond four times the
    // side of that budget's square (a long narrow strip). A side that a bound
    // shrank below 32 is raised to 32. Throws ImageSizeError.
    std::pair<cv::Mat, std::array<double, 2>> resize_image_type0(const cv::Mat& img) const;

    std::int64_t limit_side_len;
    std::string limit_type;  // "max" shrinks the longer side; anything else enlarges the shorter
    std::int64_t max_pixels;
    double max_enlarge;
};

// (v * scale - mean[c]) / std_dev[c] per channel, in single precision; the
// constants apply to the channels in stored (B, G, R) order. Takes CV_8UC3,
// gives CV_32FC3, or with channel_first the channels x height x width matrix
// ToCHWImage makes of that, in one pass; throws std::invalid_argument for
// other pixel types.
class NormalizeImage {
public:
    std::optional<DetData> operator()(DetData data) const;

    float scale = 1.0f / 255.0f;
    std::array<float, 3> mean{0.485f, 0.456f, 0.406f};
    std::array<float, 3> std_dev{0.229f, 0.224f, 0.225f};
    bool channel_first = false;
};

// Height x width x channels (CV_32FC3) to channels x height x width (a 3-d
// CV_32F matrix).
class ToCHWImage {
public:
    std::optional<DetData> operator()(DetData data) const;
};

// Left pair = the two smallest x (stable), each pair ordered by y (stable):
// top-left, top-right, bottom-right, bottom-left.
Quad order_points_clockwise(const Quad& pts);

// Clamps every corner to 0..width - 1 and 0..height - 1 and drops fractions.
Quad clip_det_res(const Quad& points, int img_height, int img_width);

// Orders and clips every box, then drops those whose top or left edge is at
// most 3 pixels long.
std::vector<Quad> filter_tag_det_res(const std::vector<Quad>& dt_boxes, int img_height, int img_width);

struct DetectionResult {
    std::vector<Quad> boxes;  // in post-processing order, not reading order
    double elapsed = 0.0;     // seconds of inference and post-processing
    cv::Size input_size;      // of the model input, after the resize
};

class TextDetector {
public:
    // `config`: the Det parameter section; missing keys take the detector's
    // fallbacks. Throws ModelError / the runtime's load error for the model.
    TextDetector(const std::string& model_path, const Params& config);

    TextDetector(const TextDetector&) = delete;
    TextDetector& operator=(const TextDetector&) = delete;

    // Boxes of a BGR image (CV_8UC3). Throws std::invalid_argument for an
    // empty image or another pixel type, ImageSizeError from the resize and
    // ONNXRuntimeError from the model run.
    DetectionResult operator()(const cv::Mat& img) const;

    const std::vector<DetStep>& preprocess_op() const { return preprocess_op_; }
    const DBPostProcess& postprocess_op() const { return postprocess_op_; }

private:
    std::vector<DetStep> preprocess_op_;
    DBPostProcess postprocess_op_;
    OrtInferSession infer_;
    // The session takes the resized page's 8-bit values, channel first, and
    // normalises them itself.
    bool byte_input_ = false;
};

}  // namespace glyphrun
