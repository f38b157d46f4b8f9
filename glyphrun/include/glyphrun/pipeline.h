// The front of the OCR pipeline: one loaded set of models (detection,
// recognition, optionally direction classification) turning a BGR image into
// text lines in reading order, with stage times and progress reports.
//
// Not safe for use from two threads at once, except that one page may be
// detected while another is read (detect() and read() use different models);
// nothing here locks or catches.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "glyphrun/ocr_line.h"
#include "glyphrun/params.h"
#include "glyphrun/quad.h"

namespace glyphrun {

class TextDetector;
class TextRecognizer;
class TextClassifier;
struct RecResult;

// Lines in the page's reading order (see analyse_layout), each with its place
// in the layout, and the seconds of model work per stage:
// [detection, classification, recognition].
struct PipelineResult {
    std::vector<OcrLine> lines;
    std::array<double, 3> elapse{0.0, 0.0, 0.0};
};

// A page after detection: the crops to read, in reading order, and where
// they lie. The crops may view the image's pixels, which they keep alive.
struct DetectedPage {
    std::vector<Quad> boxes;
    std::vector<cv::Mat> crops;
    std::vector<bool> second_look;  // per box: found in ink the detector left uncovered
    // Per box: a tall box's crop with its characters stood side by side
    // (vertical_line_crop), empty for the others.
    std::vector<cv::Mat> stood;
    // Per box: a tall box's stood crop with its one ink run kept whole
    // (whole_run_crop), empty where that is the stood crop itself.
    std::vector<cv::Mat> whole;
    int rows = 0;
    int cols = 0;
    double elapse = 0.0;  // seconds of detection
};

// Called at the stage boundaries on the calling thread: percentage 0-100 and
// the stage label.
using ProgressCallback = std::function<void(int pct, const std::string& label)>;

// The trimmed image (a view sharing the source pixels) and its top-left
// corner in the source.
struct TrimmedImage {
    cv::Mat img;
    int x0 = 0;
    int y0 = 0;
};

class OcrPipeline;

// Work that may start while a pipeline is still being made: it is given the
// pipeline as soon as its detector is ready (see OcrPipeline's constructor).
using WhileLoading = std::function<void(const OcrPipeline&)>;

class OcrPipeline {
public:
    // Model paths are UTF-8 text. No det_model means no detection, no
    // cls_model no classification. Null or empty `params` mean the defaults;
    // otherwise the set is used as given (see build_params). Stages load in
    // the order detector, recogniser, classifier; the first failure
    // propagates and no pipeline is made.
    //
    // `while_loading`, when given, is called once the detector is ready
    // (at once without detection), on a thread of its own, while the
    // recogniser and the classifier are still being made: only detect() may
    // be used in it. The constructor returns, or throws the first load
    // failure as above, only after it has returned; it is not called when
    // the detector fails to load. What it throws is rethrown when every
    // stage loaded.
    OcrPipeline(const std::optional<std::string>& det_model, const std::string& rec_model,
                const std::optional<std::string>& cls_model = std::nullopt, const Params& params = Params(),
                const WhileLoading& while_loading = {});
    ~OcrPipeline();
    OcrPipeline(const OcrPipeline&) = delete;
    OcrPipeline& operator=(const OcrPipeline&) = delete;

    // Recognises a BGR image (CV_8UC3). The image is never modified. Lone
    // marks among the detected boxes are cut at the page's line height, and
    // ink no detected box covers (rows of dashes, a page number the detector
    // passed over) is read as well, kept only when it reads with a score of
    // at least 0.7 (and text_score). Every crop is read as it is; with
    // classification, a crop the classifier would turn whose reading is
    // unsure (score under 0.9) is also read turned and the higher-scoring
    // reading kept; when most read lines were upside
    // down, every line is tried turned and the lines come in the reading
    // order of the turned page (boxes stay in this image's coordinates).
    // Failures of any stage (ImageSizeError, ONNXRuntimeError, ...) propagate.
    PipelineResult operator()(const cv::Mat& img, const ProgressCallback& progress = {}) const;

    // The two halves of operator(): read(detect(img)) gives the same result.
    // A detect() may run on one thread while read() runs on another, so
    // that the next page is detected while this one is read.
    DetectedPage detect(const cv::Mat& img, const ProgressCallback& progress = {}) const;
    PipelineResult read(DetectedPage page, const ProgressCallback& progress = {}) const;

    // Whether an image of this size goes straight to recognition as one
    // trimmed crop instead of through detection.
    bool skips_detection(int height, int width) const;

    // The region of an image that differs from its background (estimated from
    // the four corners), padded by pad_ratio of its height on every side.
    static TrimmedImage trim_borders(const cv::Mat& img, double pad_ratio = 0.15);

    // Reading order, crops per box and the perspective cut of one box.
    static std::vector<Quad> sorted_boxes(const std::vector<Quad>& dt_boxes);
    static std::vector<cv::Mat> get_crop_img_list(const cv::Mat& img, const std::vector<Quad>& dt_boxes);
    static cv::Mat rotate_crop(const cv::Mat& img, const Quad& points);

    double text_score() const { return text_score_; }

    // "int8" when the recogniser runs its 8-bit form, else "float"; and why
    // an int8 request runs float (empty otherwise).
    std::string precision() const;
    std::string precision_note() const;
    double min_height() const { return min_height_; }
    double width_height_ratio() const { return width_height_ratio_; }
    bool use_text_det() const { return use_text_det_; }
    bool use_angle_cls() const { return use_angle_cls_; }

private:
    // Recognises the crops at positions `which` turned by 180 degrees and
    // keeps each reading that scores higher than the one in `rec_res`,
    // marking it in `turned`. Gives the seconds the recognition took.
    double read_turned(const std::vector<std::size_t>& which, const std::vector<cv::Mat>& crops,
                       std::vector<RecResult>& rec_res, std::vector<bool>& turned) const;

    double text_score_ = 0.5;
    double min_height_ = 30;
    double width_height_ratio_ = 8;
    bool use_text_det_ = true;
    bool use_angle_cls_ = true;
    std::unique_ptr<TextDetector> text_detector_;
    std::unique_ptr<TextRecognizer> text_recognizer_;
    std::unique_ptr<TextClassifier> text_classifier_;
};

}  // namespace glyphrun
