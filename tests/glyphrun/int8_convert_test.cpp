#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <onnx/onnx_pb.h>

#include "glyphrun/int8_cache.h"
#include "glyphrun/int8_convert.h"
#include "glyphrun/session.h"
#include "case_name_support.h"
#include "onnx_graph_support.h"
#include "onnx_model_support.h"
#include "platform/platform.h"

namespace {

using glyphrun::Int8Counts;
using glyphrun::Int8Options;
using glyphrun::OrtInferSession;
using glyphrun::SessionThreads;
using glyphrun::Tensor;
using testsupport::Net;

constexpr std::int64_t H = 10, W = 12;

// Deterministic inputs in about -2..2, different per seed.
Tensor sample(std::int64_t channels, int seed) {
    Tensor t({1, channels, H, W});
    for (std::size_t i = 0; i < t.data.size(); ++i) {
        t.data[i] = 2.0f * std::sin(0.37f * static_cast<float>(i) + 1.7f * static_cast<float>(seed)) *
                    std::cos(0.05f * static_cast<float>(i * (seed + 1)));
    }
    return t;
}

std::vector<float> run(const std::string& model, const Tensor& input) {
    const OrtInferSession session(OrtInferSession::Bytes{model}, SessionThreads::caller);
    return session(input).front().data;
}

// x * HardSigmoid(x), as the graph rewrite leaves every hard-swish.
std::string hard_swish(Net& n, const std::string& x, const std::string& out) {
    onnx::NodeProto& hs = n.node("HardSigmoid", {x}, out + "_gate");
    Net::floats(hs, "alpha", 1.0f / 6.0f);
    Net::floats(hs, "beta", 0.5f);
    n.node("Mul", {x, out + "_gate"}, out);
    return out;
}

// A BatchNormalization that is one scale and shift for every channel.
std::string uniform_norm(Net& n, const std::string& x, const std::string& out, std::int64_t channels, float a, float b) {
    const std::vector<std::int64_t> dims{channels};
    const auto all = [&](float v) { return std::vector<float>(static_cast<std::size_t>(channels), v); };
    const std::string s = n.constant(out + "_s", dims, all(a), false), t = n.constant(out + "_b", dims, all(b), false);
    const std::string m = n.constant(out + "_m", dims, all(0.0f), false), v = n.constant(out + "_v", dims, all(1.0f), false);
    Net::floats(n.node("BatchNormalization", {x, s, t, m, v}, out), "epsilon", 0.0f);
    return out;
}

struct ConvertCase {
    const char* name;
    std::int64_t channels;
    // Ends in a value named "y". A quantized operator must not write a graph
    // output itself (the runtime fuses it only when a Quantize follows), so
    // each graph ends in an Identity.
    std::function<void(Net&)> build;
    Int8Counts expected;              // conv, depthwise, matmul, elementwise
    // Largest difference to the float graph allowed, as a share of the
    // float output's range (one 8-bit step is 0.4 %): three steps after one
    // quantized layer, four after a block; the matrix product sums fewer,
    // larger terms.
    double tolerance;
    Int8Options options = {};
};

Int8Options with(bool depthwise, bool elementwise) {
    Int8Options o;
    o.depthwise = depthwise;
    o.elementwise = elementwise;
    return o;
}

Int8Options wide() {
    Int8Options o;
    o.wide_weights = true;
    return o;
}

Int8Counts counts(int conv, int depthwise, int matmul, int elementwise) {
    Int8Counts c;
    c.conv = conv;
    c.depthwise = depthwise;
    c.matmul = matmul;
    c.elementwise = elementwise;
    return c;
}

const ConvertCase CONVERT_CASES[] = {
    {"PaddedConv", 3,
     [](Net& n) {
         n.conv("x", "c", 8, 3, 1);
         n.node("Identity", {"c"}, "y");
     },
     counts(1, 0, 0, 0), 0.012},
    {"PaddedConvWideWeights", 3,  // twice as fine weights: within 0.8 %, which the 7-bit form just misses
     [](Net& n) {
         n.conv("x", "c", 8, 3, 1);
         n.node("Identity", {"c"}, "y");
     },
     counts(1, 0, 0, 0), 0.008, wide()},
    {"BiasAsLargeAsTheSums", 3,  // the bias is added at the scale of input times weight
     [](Net& n) {
         std::vector<float> bias;
         for (int o = 0; o < 4; ++o) bias.push_back(o % 2 ? 6.0f : -5.0f);
         onnx::NodeProto& conv =
             n.node("Conv", {"x", n.conv_weights("bw", 4, 3, 1), n.constant("bb", {4}, bias, false)}, "c");
         Net::ints(conv, "kernel_shape", {3, 3});
         Net::ints(conv, "pads", {1, 1, 1, 1});
         n.node("Identity", {"c"}, "y");
     },
     counts(1, 0, 0, 0), 0.012},
    {"DepthwiseConv", 6,
     [](Net& n) {
         n.conv("x", "c", 6, 3, 1, 6);
         n.node("Identity", {"c"}, "y");
     },
     counts(0, 1, 0, 0), 0.012, with(true, false)},
    {"DepthwiseKeptFloatByDefault", 6,
     [](Net& n) {
         n.conv("x", "c", 6, 1, 0);
         n.conv("c", "d", 6, 3, 1, 6);
         n.node("Identity", {"d"}, "y");
     },
     counts(1, 0, 0, 0), 0.012},
    {"HardSwishBlock", 4,
     [](Net& n) {
         n.conv("x", "c", 4, 3, 1);
         hard_swish(n, "c", "h");
         n.conv("h", "d", 4, 1, 0);
         n.node("Identity", {"d"}, "y");
     },
     counts(2, 0, 0, 2), 0.016, with(false, true)},
    {"AffineBeforeDepthwise", 4,
     [](Net& n) {
         n.conv("x", "c", 4, 1, 0);
         hard_swish(n, "c", "h");
         uniform_norm(n, "h", "a", 4, 1.3f, 0.45f);
         n.conv("a", "d", 4, 3, 1, 4);
         n.node("Identity", {"d"}, "y");
     },
     counts(1, 1, 0, 3), 0.016, with(true, true)},
    {"MatMulByConstant", 3,
     [](Net& n) {
         std::vector<float> w;
         for (int i = 0; i < W * 5; ++i) w.push_back(std::cos(0.9f * static_cast<float>(i)));
         n.node("MatMul", {"x", n.constant("w", {W, 5}, w, false)}, "m");
         n.node("Identity", {"m"}, "y");
     },
     counts(0, 0, 1, 0), 0.025},
};

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTest, Int8StaysCloseToFloat) {
    const ConvertCase& c = GetParam();
    Net net(c.channels, 13, {H, W});
    c.build(net);
    const std::string model = net.bytes();
    std::vector<Tensor> samples;
    for (int s = 0; s < 6; ++s) samples.push_back(sample(c.channels, s));
    Int8Counts done;
    const std::optional<std::string> int8 = glyphrun::make_int8(model, samples, c.options, &done);
    ASSERT_TRUE(int8.has_value());
    EXPECT_EQ(done.conv, c.expected.conv);
    EXPECT_EQ(done.depthwise, c.expected.depthwise);
    EXPECT_EQ(done.matmul, c.expected.matmul);
    EXPECT_EQ(done.elementwise, c.expected.elementwise);

    // An input the calibration never saw, inside the calibrated range.
    const Tensor input = sample(c.channels, 17);
    const std::vector<float> f = run(model, input), q = run(*int8, input);
    ASSERT_EQ(f.size(), q.size());
    const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
    double worst = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(f[i]) - q[i]));
    EXPECT_LE(worst, c.tolerance * (*hi - *lo)) << "output range " << *lo << " .. " << *hi;
}

INSTANTIATE_TEST_SUITE_P(Graphs, ConvertTest, ::testing::ValuesIn(CONVERT_CASES),
                         testsupport::CaseName());

// Which kernels the runtime picks is its business, but the converted graph
// must hold the form its integer fusion looks for: s8 weights behind a
// per-channel DequantizeLinear, u8 activations.
TEST(ConvertForm, WeightsAreSevenBitPerChannel) {
    Net net(3, 13, {H, W});
    net.conv("x", "c", 5, 3, 1);
    net.node("Identity", {"c"}, "y");
    const std::string model = net.bytes();
    const glyphrun::ValueRanges ranges{{"x", {-2.0f, 2.0f}}, {"c", {-9.0f, 9.0f}}};
    const std::optional<std::string> int8 = glyphrun::convert_to_int8(model, ranges);
    ASSERT_TRUE(int8.has_value());
    onnx::ModelProto m;
    ASSERT_TRUE(m.ParseFromString(*int8));
    int weights = 0;
    for (const auto& t : m.graph().initializer()) {
        if (t.data_type() != onnx::TensorProto::INT8 || t.dims_size() != 4) continue;
        ++weights;
        const auto* codes = reinterpret_cast<const std::int8_t*>(t.raw_data().data());
        const auto [lo, hi] = std::minmax_element(codes, codes + t.raw_data().size());
        // 7 bits, so that the AVX2 u8 x s8 pair sums cannot saturate;
        // each channel's largest weight takes the full code.
        EXPECT_GE(*lo, -63);
        EXPECT_LE(*hi, 63);
        EXPECT_TRUE(*lo == -63 || *hi == 63);
    }
    EXPECT_EQ(weights, 1);
    bool per_channel = false;
    for (const auto& n : m.graph().node()) {
        if (n.op_type() != "DequantizeLinear") continue;
        for (const auto& a : n.attribute()) per_channel = per_channel || (a.name() == "axis" && a.i() == 0);
    }
    EXPECT_TRUE(per_channel);
}

// Wide weights: u8 codes around 128 over the full 8 bits, per channel.
TEST(ConvertForm, WideWeightsAreEightBitAroundTheMiddle) {
    Net net(3, 13, {H, W});
    net.conv("x", "c", 5, 3, 1);
    net.node("Identity", {"c"}, "y");
    const glyphrun::ValueRanges ranges{{"x", {-2.0f, 2.0f}}, {"c", {-9.0f, 9.0f}}};
    const std::optional<std::string> int8 = glyphrun::convert_to_int8(net.bytes(), ranges, wide());
    ASSERT_TRUE(int8.has_value());
    onnx::ModelProto m;
    ASSERT_TRUE(m.ParseFromString(*int8));
    int weights = 0, zeros = 0;
    for (const auto& t : m.graph().initializer()) {
        if (t.data_type() != onnx::TensorProto::UINT8) continue;
        const auto* codes = reinterpret_cast<const std::uint8_t*>(t.raw_data().data());
        const auto [lo, hi] = std::minmax_element(codes, codes + t.raw_data().size());
        if (t.dims_size() == 4) {
            ++weights;
            EXPECT_GE(*lo, 1);
            EXPECT_LE(*hi, 255);
            EXPECT_TRUE(*lo == 1 || *hi == 255);
        } else if (t.dims_size() == 1) {
            ++zeros;  // one zero point per output channel, all 128
            EXPECT_EQ(t.dims(0), 5);
            EXPECT_EQ(*lo, 128);
            EXPECT_EQ(*hi, 128);
        }
    }
    EXPECT_EQ(weights, 1);
    EXPECT_EQ(zeros, 1);
}

// The runtime's own profile names the kernels that ran: integer ones, and
// no float convolution or product left beside them.
TEST(ConvertForm, RuntimeRunsTheIntegerKernels) {
    Net net(3, 13, {H, W});
    net.conv("x", "c", 3, 3, 1);  // the builder's weights read as many channels as the input has
    net.node("Relu", {"c"}, "r");
    net.conv("r", "d", 4, 1, 0);
    std::vector<float> w;
    for (int i = 0; i < W * 5; ++i) w.push_back(std::sin(0.3f * static_cast<float>(i)));
    net.node("MatMul", {"d", net.constant("w", {W, 5}, w, false)}, "m");
    net.node("Identity", {"m"}, "y");
    std::vector<Tensor> samples;
    for (int s = 0; s < 4; ++s) samples.push_back(sample(3, s));
    const std::optional<std::string> int8 = glyphrun::make_int8(net.bytes(), samples, Int8Options{});
    ASSERT_TRUE(int8.has_value());

    const std::filesystem::path dir = testsupport::fresh_temp_dir("int8-profile");
    glyphrun::set_profile_prefix(kov::path_to_utf8(dir / "run"));
    {
        const OrtInferSession session(OrtInferSession::Bytes{*int8}, SessionThreads::caller);
        session(sample(3, 9));
    }
    glyphrun::set_profile_prefix("");
    std::multiset<std::string> ops;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        const nlohmann::json events = nlohmann::json::parse(in);
        for (const auto& e : events) {
            if (e.value("cat", "") == "Node" && e.contains("args") && e["args"].contains("op_name")) {
                ops.insert(e["args"]["op_name"].get<std::string>());
            }
        }
    }
    EXPECT_GT(ops.count("QLinearConv"), 0u);
    EXPECT_GT(ops.count("QLinearMatMul"), 0u);
    EXPECT_EQ(ops.count("Conv"), 0u);
    EXPECT_EQ(ops.count("FusedConv"), 0u);
    EXPECT_EQ(ops.count("MatMul"), 0u);
}

struct RefusalCase {
    const char* name;
    std::int64_t opset;
    std::function<void(Net&)> build;
    glyphrun::ValueRanges ranges;
};

const RefusalCase REFUSAL_CASES[] = {
    {"NothingToQuantize", 13, [](Net& n) { n.node("Relu", {"x"}, "y"); }, {{"x", {-1, 1}}, {"y", {0, 1}}}},
    {"UnknownOperatorBeforeOpset13", 9,
     [](Net& n) {
         n.conv("x", "c", 3, 1, 0);
         onnx::NodeProto& up = n.node("Upsample", {"c"}, "y");  // changed meaning at opset 10
         Net::floats(up, "height_scale", 2.0f);
     },
     {{"x", {-1, 1}}, {"c", {-1, 1}}}},
    {"NoRangeForTheOutput", 13, [](Net& n) { n.conv("x", "y", 3, 3, 1); }, {{"x", {-1, 1}}}},
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, ModelStaysFloat) {
    const RefusalCase& c = GetParam();
    Net net(3, c.opset, {H, W});
    c.build(net);
    EXPECT_FALSE(glyphrun::convert_to_int8(net.bytes(), c.ranges).has_value());
}

INSTANTIATE_TEST_SUITE_P(Graphs, RefusalTest, ::testing::ValuesIn(REFUSAL_CASES),
                         testsupport::CaseName());

// Operators whose form changed between opset 9 and 13 compute the same after
// the raise that the per-channel weights need.
struct UpgradeCase {
    const char* name;
    std::function<void(Net&)> build;  // from "x" [1, 3, H, W] to "y", with one Conv for the converter
};

const UpgradeCase UPGRADE_CASES[] = {
    {"SliceAttributes",
     [](Net& n) {
         n.conv("x", "c", 3, 1, 0);
         onnx::NodeProto& s = n.node("Slice", {"c"}, "y");
         Net::ints(s, "axes", {2, 3});
         Net::ints(s, "starts", {1, 2});
         Net::ints(s, "ends", {8, 100});
     }},
    {"ClipAttributes",
     [](Net& n) {
         n.conv("x", "c", 3, 1, 0);
         onnx::NodeProto& s = n.node("Clip", {"c"}, "y");
         Net::floats(s, "min", -0.5f);
         Net::floats(s, "max", 0.75f);
     }},
    {"SqueezeAxes",
     [](Net& n) {
         n.conv("x", "c", 3, 1, 0);
         onnx::NodeProto& p = n.node("ReduceMean", {"c"}, "r");
         Net::ints(p, "axes", {2});
         onnx::NodeProto& s = n.node("Squeeze", {"r"}, "y");
         Net::ints(s, "axes", {2});
     }},
    {"SoftmaxOverFlattenedTail",  // axis 1 of 4-D: one distribution over C x H x W
     [](Net& n) {
         n.conv("x", "c", 3, 1, 0);
         onnx::NodeProto& s = n.node("Softmax", {"c"}, "y");
         Net::ints(s, "axis", {1}, true);
     }},
};

class UpgradeTest : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeTest, RaisedModelComputesTheSame) {
    Net net(3, 9, {H, W});
    GetParam().build(net);
    const std::string model = net.bytes();
    // The calibration model is the raised float graph with more outputs.
    const std::optional<glyphrun::CalibrationModel> raised = glyphrun::calibration_model(model);
    ASSERT_TRUE(raised.has_value());
    const Tensor input = sample(3, 3);
    const OrtInferSession original(OrtInferSession::Bytes{model}, SessionThreads::caller);
    const OrtInferSession upgraded(OrtInferSession::Bytes{raised->bytes}, SessionThreads::caller);
    const Tensor a = original(input).front(), b = upgraded(input).front();
    ASSERT_EQ(a.shape, b.shape);
    for (std::size_t i = 0; i < a.data.size(); ++i) ASSERT_NEAR(a.data[i], b.data[i], 1e-5) << "element " << i;
}

INSTANTIATE_TEST_SUITE_P(Operators, UpgradeTest, ::testing::ValuesIn(UPGRADE_CASES),
                         testsupport::CaseName());

TEST(RangeRecorder, KeepsTheExtremesOfEveryRecord) {
    glyphrun::RangeRecorder r({"a", "b", "never"});
    const float first[] = {0.5f, -1.0f, 2.0f};
    const float second[] = {3.5f, 0.0f};
    const float other[] = {-7.0f};
    r.record(0, first, 3);
    r.record(0, second, 2);
    r.record(1, other, 1);
    const glyphrun::ValueRanges ranges = r.ranges();
    ASSERT_EQ(ranges.count("a"), 1u);
    EXPECT_FLOAT_EQ(ranges.at("a").lo, -1.0f);
    EXPECT_FLOAT_EQ(ranges.at("a").hi, 3.5f);
    EXPECT_FLOAT_EQ(ranges.at("b").lo, -7.0f);
    EXPECT_FLOAT_EQ(ranges.at("b").hi, -7.0f);
    EXPECT_EQ(ranges.count("never"), 0u);
}

// With a clip share, each record's own outliers stay outside its range; the
// widest range over the records is kept.
TEST(RangeRecorder, ClipLeavesEachRecordsOutliersOut) {
    glyphrun::RangeRecorder r({"a"}, 0.01);
    std::vector<float> first(1000), second(1000);
    for (int i = 0; i < 1000; ++i) {
        first[static_cast<std::size_t>(i)] = static_cast<float>(i % 100) / 100.0f;  // 0 .. 0.99
        second[static_cast<std::size_t>(i)] = -static_cast<float>(i % 50) / 10.0f;   // -4.9 .. 0
    }
    first[3] = 500.0f;  // outliers, one in a thousand each
    first[7] = -80.0f;
    r.record(0, first.data(), first.size());
    r.record(0, second.data(), second.size());
    const glyphrun::ValueRange a = r.ranges().at("a");
    EXPECT_NEAR(a.hi, 0.99f, 0.011f);
    EXPECT_NEAR(a.lo, -4.9f, 0.11f);
}

}  // namespace
