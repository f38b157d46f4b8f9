// Text direction classification: decides per crop whether it is upside down
// and turns such crops by 180 degrees before recognition.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "glyphrun/params.h"
#include "glyphrun/session.h"

namespace glyphrun {

// The label of one crop and its probability from the model.
struct ClsResult {
    std::string label;
    float score = 0.0f;
};

class ClsPostProcess {
public:
    explicit ClsPostProcess(std::vector<std::string> label_list);

    // One (label, probability) per row of the N x K output: the row's largest
    // value, the first on ties. A class id without a label throws
    // std::out_of_range.
    std::vector<ClsResult> operator()(const Tensor& preds) const;

    const std::vector<std::string>& label_list() const { return label_list_; }

private:
    std::vector<std::string> label_list_;
};

class TextClassifier {
public:
    struct Output {
        std::vector<cv::Mat> img_list;    // copies, in the caller's order, some turned
        std::vector<ClsResult> cls_res;   // in the caller's order
        double elapse = 0.0;              // seconds the batches took
    };

    // `config` is the Cls parameter section; cls_image_shape, cls_batch_num,
    // cls_thresh and label_list must all be present (ParamError otherwise).
    TextClassifier(const std::string& model_path, const Params& config);

    // The caller's crops are never modified.
    Output operator()(const std::vector<cv::Mat>& img_list) const;
    Output operator()(const cv::Mat& img) const;

    // One crop as C x H x W: resized to height H keeping its ratio (squeezed
    // to W when wider), normalised to -1..1, zero-padded on the right.
    Tensor resize_norm_img(const cv::Mat& img) const;

    // Whether a crop classified as `r` gets turned.
    bool turns(const ClsResult& r) const;

    const std::vector<std::int64_t>& cls_image_shape() const { return cls_image_shape_; }
    int cls_batch_num() const { return cls_batch_num_; }
    double cls_thresh() const { return cls_thresh_; }
    const ClsPostProcess& postprocess_op() const { return postprocess_op_; }
    const OrtInferSession& session() const { return infer_; }

private:
    void fill_crop(const cv::Mat& img, float* dest) const;

    std::vector<std::int64_t> cls_image_shape_;
    int cls_batch_num_ = 6;
    double cls_thresh_ = 0.9;
    ClsPostProcess postprocess_op_;
    OrtInferSession infer_;
    int threads_ = 1;  // batches side by side
};

}  // namespace glyphrun
