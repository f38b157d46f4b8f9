// Rewrites an ONNX model into one that computes the same function with fewer
// passes over memory on the CPU provider. The text models of this program
// follow every convolution with scalar affine steps and a hard-swish spelled
// as four element-wise operators; each of those reads and writes the whole
// activation, and most of them force the runtime out of its blocked channel
// layout and back. Folding them into the convolutions, or into operators the
// runtime keeps in its layout, cuts recognition by about a quarter and
// detection by more.
//
// Every rule is exact in real arithmetic; results differ from the original
// model only by float rounding. A graph the rules do not match is left as it
// is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphrun {

// How often each rule was applied.
struct RewriteCounts {
    // A chain of scalar Mul/Add after a Conv, folded into its weights and bias.
    int conv_then_affine = 0;
    // Add(x, 3) -> Clip(0, 6) -> Mul(x, .) -> Div(., 6) as Mul(x, HardSigmoid(x)).
    int hard_swish = 0;
    // A chain of scalar Mul/Add before an unpadded 1 x 1 Conv, folded into it.
    int affine_then_pointwise = 0;
    // A chain of scalar Mul/Add before any other Conv, as one BatchNormalization.
    int affine_as_norm = 0;
    // x + x * g with g a gate (HardSigmoid or Sigmoid) as x * (g + 1).
    int gated_residual = 0;

    int total() const {
        return conv_then_affine + hard_swish + affine_then_pointwise + affine_as_norm + gated_residual;
    }
};

// The rewritten model's bytes; nothing when `model` is not a model this reads
// (unparsable, opset before 9, subgraphs, external data) or no rule matches.
std::optional<std::string> rewrite_model(std::string_view model, RewriteCounts* counts = nullptr);

// (v * scale - mean[c]) / std_dev[c] for the 8-bit value v of channel c.
struct ByteNormalisation {
    float scale = 1.0f;
    std::vector<float> mean;
    std::vector<float> std_dev;
};

// The model with its first input, float [N, C, H, W] with C fixed, taken as
// 8-bit values of the same shape instead, each normalised inside the graph
// by `norm` one single-precision step at a time (convert, multiply, subtract,
// divide), which gives exactly the floats a caller computing the formula in
// single precision would pass. The page-sized float tensor then lives only
// until the first layer has read it instead of through the whole run.
// Nothing when the model is not one this reads, its first input is not such
// a float tensor, or `norm` does not have one mean and deviation per channel.
std::optional<std::string> with_byte_input(std::string_view model, const ByteNormalisation& norm);

}  // namespace glyphrun
