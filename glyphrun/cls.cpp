/*
 * Classifies text crops in batches and turns those that read as upside down. The list call copies
 * the crops, groups them by the order that order_by_ratio gives, and runs the batches side by side
 * through one shared session. Each batch scales its crops into one input tensor, lets
 * ClsPostProcess pick a label per row, and writes labels and turned crops back at the caller's
 * indexes. Calibration samples for an 8-bit model go through the same crop scaling as real input,
 * so both see crops prepared alike.
 */
#include "cls.h"

#include "model_shapes.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "glyphrun/crop_tensor.h"
#include "glyphrun/int8_cache.h"
#include "parallel.h"

namespace glyphrun {

namespace {

// Gives the address of a temporary, which the & operator refuses to take directly. The pointer is
// valid until the end of the full expression that made the temporary, so a callee must not keep it
// longer.
template <typename T>
const T* borrow(const T& t) {
    return &t;
}

// Lines the 8-bit classifier is calibrated on, each upright and turned.
constexpr int CALIBRATION_LINES = 48;

// Each calibration line as a crop to classify, once as drawn and once turned
// by 180 degrees, so that the ranges cover both answers.
Int8Request classifier_int8(const Params& config) {
    // Read now and captured by value below, so the sampling function does not depend on config
    // still existing when it runs.
    const std::vector<std::int64_t> shape = param_image_shape(config, "cls_image_shape");
    Int8Request r;
    r.kind = "cls";
    r.samples = [shape](const Int8Support& s) {
        std::vector<Tensor> out;
        // Without a source of lines there are no samples, and calling the empty function would
        // throw.
        if (!s.lines) return out;
        const int channels = static_cast<int>(shape[0]), height = static_cast<int>(shape[1]);
        const int width = static_cast<int>(shape[2]);
        for (const cv::Mat& line : s.lines(CALIBRATION_LINES)) {
            cv::Mat turned;
            cv::rotate(line, turned, cv::ROTATE_180);
            // The cast makes both list elements const pointers; with mixed types the list would
            // not compile.
            for (const cv::Mat* crop : {&line, static_cast<const cv::Mat*>(&turned)}) {
                Tensor t({1, channels, height, width});
                detail::write_normalised_crop(*crop, channels, height, width, detail::fitted_width(*crop, height, width),
                                              t.data.data(), "calibration");
                out.push_back(std::move(t));
            }
        }
        return out;
    };
    return r;
}

}  // namespace

ClsPostProcess::ClsPostProcess(std::vector<std::string> label_list) : label_list_(std::move(label_list)) {}

// With labels {"0", "180"}, a row {0.2, 0.8} gives {"180", 0.8}.
std::vector<ClsResult> ClsPostProcess::operator()(const Tensor& preds) const {
    if (preds.shape.size() != 2) throw std::invalid_argument("classification output must be N x K");
    const auto rows = static_cast<std::size_t>(preds.shape[0]);
    const auto classes = static_cast<std::size_t>(preds.shape[1]);
    std::vector<ClsResult> out;
    out.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = preds.data.data() + r * classes;
        const float* best = std::max_element(row, row + classes);  // first of equal maxima
        // With K = 0 the search returns the end of the row, so this check must come before best is
        // read.
        if (best == row + classes) throw std::out_of_range("classification output has no classes");
        out.push_back({label_list_.at(static_cast<std::size_t>(best - row)), *best});
    }
    return out;
}

TextClassifier::TextClassifier(const std::string& model_path, const Params& config)
    : cls_image_shape_(param_image_shape(config, "cls_image_shape")),
      cls_batch_num_(param_count(config, "cls_batch_num")),
      cls_thresh_(param_double(config, "cls_thresh")),
      postprocess_op_(param_string_list(config, "label_list")),
      infer_(model_path, SessionThreads::caller, precision_graph(config), borrow(classifier_int8(config))),
      threads_(thread_count()) {
    // Needs the finished session as well as the label count, hence in the body and not in the
    // initialiser list.
    check_classifier_shapes(infer_, postprocess_op_.label_list().size());
}

bool TextClassifier::turns(const ClsResult& r) const {
    // The score is widened to double and compared strictly: a float 0.9 becomes about 0.89999998
    // and does not pass a threshold of 0.9.
    return r.label.find("180") != std::string::npos && static_cast<double>(r.score) > cls_thresh_;
}

// dest must have room for C x H x W floats, the size of one slot in a batch.
void TextClassifier::fill_crop(const cv::Mat& img, float* dest) const {
    const int height = static_cast<int>(cls_image_shape_[1]);
    const int width = static_cast<int>(cls_image_shape_[2]);
    detail::write_normalised_crop(img, static_cast<int>(cls_image_shape_[0]), height, width,
                                  detail::fitted_width(img, height, width), dest, "classification");
}

Tensor TextClassifier::resize_norm_img(const cv::Mat& img) const {
    Tensor t(cls_image_shape_);
    fill_crop(img, t.data.data());
    return t;
}

TextClassifier::Output TextClassifier::operator()(const std::vector<cv::Mat>& img_list) const {
    Output out;
    const std::size_t count = img_list.size();
    out.img_list.reserve(count);
    // A plain cv::Mat copy shares its pixels, so a caller who later drew on a result would change
    // the input image as well.
    for (const cv::Mat& img : img_list) out.img_list.push_back(img.clone());
    out.cls_res.assign(count, ClsResult{"", 0.0f});

    const std::vector<std::size_t> order = detail::order_by_ratio(img_list).order;

    const auto batch = static_cast<std::size_t>(cls_batch_num_);
    // Rounds up: 13 crops in batches of 6 give 18 / 6 = 3 batches, and no crops give 0.
    const std::size_t batches = (count + batch - 1) / batch;
    const std::size_t per_crop = Tensor::element_count(cls_image_shape_);
    // Batch b holds the crops order[beg, end); each writes only its own
    // results. Every crop is scaled into its own slot of the input, so how
    // the crops are batched does not change what they read as.
    const auto run_batch = [&](std::size_t b) {
        const std::size_t beg = b * batch;
        const std::size_t end = std::min(count, beg + batch);
        Tensor input({static_cast<std::int64_t>(end - beg), cls_image_shape_[0], cls_image_shape_[1],
                      cls_image_shape_[2]});
        for (std::size_t k = beg; k < end; ++k) {
            fill_crop(out.img_list[order[k]], input.data.data() + (k - beg) * per_crop);
        }
        const std::vector<Tensor> outputs = infer_(input);
        std::vector<ClsResult> batch_results = postprocess_op_(outputs.at(0));
        // Checked before anything is stored, because a surplus row would index past this batch's
        // part of order.
        if (batch_results.size() != end - beg) throw std::runtime_error("classification output does not match its batch");
        for (std::size_t j = 0; j < batch_results.size(); ++j) {
            // Maps a row back to the caller's index: with order {2, 0, 1} and batches of 2, the
            // first row of batch 1 belongs to crop order[2] = 1.
            const std::size_t i = order[beg + j];
            out.cls_res[i] = std::move(batch_results[j]);
            if (turns(out.cls_res[i])) {
                cv::Mat turned;
                cv::rotate(out.img_list[i], turned, cv::ROTATE_180);
                out.img_list[i] = turned;
            }
        }
    };
    // As in recognition: a batch this small spreads over a thread pool worse
    // than batches side by side on one thread each.
    const auto start = std::chrono::steady_clock::now();
    // run_batch refers to locals of this call, so every job must have ended when run_jobs returns.
    // The time taken below depends on that too.
    run_jobs(batches, threads_, run_batch);
    if (count > 0) out.elapse = detail::seconds_since(start);
    return out;
}

TextClassifier::Output TextClassifier::operator()(const cv::Mat& img) const {
    return (*this)(std::vector<cv::Mat>{img});
}

}  // namespace glyphrun
