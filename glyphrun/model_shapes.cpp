#include "model_shapes.h"

#include <stdexcept>

namespace glyphrun {

namespace {

// More values than one output of any of the pack's models holds for a page
// within the pixel cap (a detector's map of 30 megapixels and some).
constexpr double MAX_DECLARED_VALUES = 64.0 * 1024 * 1024;

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
    }
    return text + "]";
}

[[noreturn]] void refuse(const char* model, const char* what, const std::vector<std::int64_t>& shape,
                         const std::string& why) {
    throw std::runtime_error(std::string(model) + "的" + what + "形状是 " + shape_text(shape) + "，" + why);
}

bool fixed_and_not(std::int64_t dim, std::int64_t value) { return dim >= 0 && dim != value; }

// A batch of colour images, N x 3 x H x W, where the graph says so much.
void check_colour_input(const OrtInferSession& session, const char* model) {
    const std::vector<std::int64_t> in = session.input_shape();
    if (in.size() == 4 && fixed_and_not(in[1], 3)) refuse(model, "输入", in, "不是三通道彩色图片");
}

// An output whose declared constant dimensions alone hold more values than
// any page needs is a graph built to exhaust memory.
void check_output_size(const OrtInferSession& session, const char* model) {
    const std::vector<std::int64_t> out = session.output_shape(0);
    double values = 1.0;
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i] > 0) values *= static_cast<double>(out[i]);
    if (values > MAX_DECLARED_VALUES) refuse(model, "输出", out, "大得不可能是这个模型包的模型");
}

}  // namespace

void check_detector_shapes(const OrtInferSession& session) {
    check_colour_input(session, "检测模型");
    check_output_size(session, "检测模型");
    const std::vector<std::int64_t> out = session.output_shape(0);
    if (out.size() == 4 && fixed_and_not(out[1], 1)) refuse("检测模型", "输出", out, "不是一张概率图");
}

void check_recognizer_shapes(const OrtInferSession& session, std::int64_t crop_height, std::size_t classes) {
    check_colour_input(session, "识别模型");
    check_output_size(session, "识别模型");
    const std::vector<std::int64_t> in = session.input_shape();
    if (in.size() == 4 && fixed_and_not(in[2], crop_height))
        refuse("识别模型", "输入", in, "行高不是 " + std::to_string(crop_height));
    const std::vector<std::int64_t> out = session.output_shape(0);
    if (out.size() == 3 && fixed_and_not(out[2], static_cast<std::int64_t>(classes)))
        throw std::runtime_error("识别模型输出 " + std::to_string(out[2]) + " 个类别，而它的词表连同空白和空格有 " +
                                 std::to_string(classes) + " 个");
}

void check_classifier_shapes(const OrtInferSession& session, std::size_t labels) {
    check_colour_input(session, "方向分类模型");
    const std::vector<std::int64_t> out = session.output_shape(0);
    if (out.size() == 2 && fixed_and_not(out[1], static_cast<std::int64_t>(labels)))
        refuse("方向分类模型", "输出", out, "不是 " + std::to_string(labels) + " 个方向的分数");
}

}  // namespace glyphrun
