// Makes an 8-bit integer form of a float ONNX model for the CPU provider.
//
// The converter marks values as quantized (QuantizeLinear followed by
// DequantizeLinear, the form the runtime's graph optimiser fuses into its
// integer kernels): the input and output of every convolution (depthwise
// ones on request) and of every matrix product by a constant. Weights are quantized per output channel and
// symmetric; activations per tensor over the ranges a calibration found. The
// runtime then runs those operators as QLinearConv and QLinearMatMul on its
// u8 x s8 kernels; what lies between them (hard-swish, normalisation,
// attention) stays in float on the dequantized values.
//
// On AVX2 without VNNI the runtime multiplies u8 by s8 with an instruction
// that adds two products into 16 bits with saturation: 255 x 127 x 2 does not
// fit, so weights take 7 bits (-63..63) and no sum can clip.
//
// Use: calibration_model() names the values to measure and returns a model
// that outputs them beside its own; run it over sample inputs, feed every
// result to a RangeRecorder, and hand its ranges to convert_to_int8().
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace glyphrun {

struct ValueRange {
    float lo = 0.0f;
    float hi = 0.0f;
};

using ValueRanges = std::unordered_map<std::string, ValueRange>;

struct Int8Options {
    // Operators left in float, named by their first output: the layers
    // whose rounding costs accuracy.
    std::unordered_set<std::string> keep_float;
    // Depthwise convolutions in 8 bits. Off by default: nine weights per
    // channel in 7 bits cost the recogniser the space between Chinese and
    // Latin words and the stroke that tells 1 from l on real pages
    // (bench_quality), for little time (they are a small share of its work).
    bool depthwise = false;
    // The HardSigmoid and Mul steps between quantized operators in 8 bits as
    // well (see the source): a fifth less recognition time again, but more
    // readings change than the quality gate allows. Off by default.
    bool elementwise = false;
    // The share of each calibration sample's values left outside the
    // measured ranges, on each side (see RangeRecorder); 0: the extremes.
    double clip = 0.0;
    // Weights in 8 bits as u8 around 128 instead of 7-bit s8: twice as fine,
    // run by the runtime's u8 x u8 kernels, which do not saturate.
    bool wide_weights = false;
};

// What the conversion did.
struct Int8Counts {
    int conv = 0;         // full and grouped convolutions
    int depthwise = 0;    // one input channel per group
    int matmul = 0;       // matrix products by a constant
    int elementwise = 0;  // HardSigmoid and Mul steps run on 8-bit values
    int kept_float = 0;   // operators left in float by the options
    int values = 0;       // activations given a Quantize/Dequantize pair

    int quantized() const { return conv + depthwise + matmul; }
};

struct CalibrationModel {
    std::string bytes;                // the model with the measured values as further outputs
    std::vector<std::string> values;  // their names, in the order of those outputs
    std::size_t first_output = 0;     // index of the first of them among all outputs
};

// The model's operators that convert_to_int8() would quantize, by first
// output, in graph order.
std::vector<std::string> quantizable_operators(std::string_view model);

// Nothing when the model cannot be read (see convert_to_int8) or nothing in
// it would be quantized.
std::optional<CalibrationModel> calibration_model(std::string_view model, const Int8Options& options = {});

// Running minimum and maximum of each value, over every sample. With a
// `clip` share above 0 a sample's extremes are the values that leave that
// share of its elements below and above (a few outliers then no longer
// widen every step of the rest); the widest of those over all samples is
// kept.
class RangeRecorder {
public:
    explicit RangeRecorder(std::vector<std::string> values, double clip = 0.0);

    // `data` holds `n` elements of value `index` (of the list given).
    void record(std::size_t index, const float* data, std::size_t n);

    // The ranges seen; values never recorded are absent.
    ValueRanges ranges() const;

private:
    std::vector<std::string> values_;
    double clip_ = 0.0;
    std::vector<float> scratch_;
    std::vector<ValueRange> seen_;
    std::vector<bool> any_;
};

// The 8-bit model's bytes, at opset 13 (raised from 9 or later with the same
// meaning); nothing when `model` is unparsable, has subgraphs or external
// data, an operator whose meaning the opset raise does not know, or nothing
// to quantize. An operator whose input or output has no range in
// `ranges` stays in float.
std::optional<std::string> convert_to_int8(std::string_view model, const ValueRanges& ranges,
                                           const Int8Options& options = {}, Int8Counts* counts = nullptr);

}  // namespace glyphrun
