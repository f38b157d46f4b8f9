/*
 * These tests check that rewriting an ONNX model changes its nodes but not its results. Small
 * graphs are built node by node, rewritten, and compared by the number of times each rule applied
 * and by the outputs of two sessions, one running the graph as written and one running it
 * rewritten. The same output comparison is then made on real model files. The last part gives a
 * model an input of raw bytes, with the normalisation moved into the graph, and demands exactly
 * the floats that a caller's own normalisation would lead to. Refusals are checked as an empty
 * result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

#include "glyphrun/det.h"
#include "glyphrun/model_rewrite.h"
#include "glyphrun/session.h"
#include "case_name_support.h"
#include "onnx_graph_support.h"
#include "onnx_model_support.h"
#include "platform/platform.h"

namespace {

using glyphrun::ModelGraph;
using glyphrun::OrtInferSession;
using glyphrun::rewrite_model;
using glyphrun::RewriteCounts;
using glyphrun::SessionThreads;
using glyphrun::Tensor;

// ---- small graphs, built node by node ----

using testsupport::Net;

// Mul by `scale` then Add `shift`, both one-element constants.
std::string affine(Net& net, const std::string& in, const std::string& out, float scale, float shift) {
    // The constant is the first input of Mul but the second of Add, so a rule has to find it on
    // either side. The inner scalar() calls run before node() appends its own node, which keeps
    // each constant ahead of its reader, as ONNX's node order requires.
    net.node("Mul", {net.scalar(out + "_s", scale), in}, out + "_m");
    net.node("Add", {out + "_m", net.scalar(out + "_t", shift)}, out);
    return out;
}

// x * clip(x + 3, 0, 6) / 6, with Clip's bounds as attributes (opset < 11)
// or as inputs.
std::string hard_swish(Net& net, const std::string& x, const std::string& out, bool bounds_as_inputs,
                       float divisor = 6.0f) {
    // The constants here have no dimensions at all, unlike the one-element vectors in affine(), so
    // both forms of a scalar are covered. `x` is read twice, by this Add and by the Mul below.
    net.node("Add", {x, net.scalar(out + "_3", 3.0f, {})}, out + "_a");
    if (bounds_as_inputs) {
        net.node("Clip", {out + "_a", net.scalar(out + "_lo", 0.0f, {}), net.scalar(out + "_hi", 6.0f, {})}, out + "_c");
    } else {
        onnx::NodeProto& clip = net.node("Clip", {out + "_a"}, out + "_c");
        Net::floats(clip, "min", 0.0f);
        Net::floats(clip, "max", 6.0f);
    }
    net.node("Mul", {out + "_c", x}, out + "_m");
    net.node("Div", {out + "_m", net.scalar(out + "_6", divisor, {})}, out);
    return out;
}

// Only the first output is returned, which is enough as the compared graphs are judged by one
// value. `graph` decides whether the session runs the file's graph or the rewritten one.
std::vector<float> run(const std::string& model_path, ModelGraph graph, const Tensor& input) {
    OrtInferSession session(model_path, SessionThreads::shared, graph);
    return session(input).front().data;
}

Tensor test_input(std::int64_t channels) {
    Tensor t({1, channels, 6, 7});
    // The values swing between about -4 and 4, so hard-swish is tried on both of its clipped
    // sides: -4 + 3 is below 0 and 4 + 3 is above 6.
    for (std::size_t i = 0; i < t.data.size(); ++i) t.data[i] = std::cos(1.3f * static_cast<float>(i)) * 4.0f;
    return t;
}

// The loop runs over `a`, so `b` must hold at least as many values.
double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

// The defaults suit most rows. A row that gives Clip its bounds as inputs needs an opset of 11 or
// later and sets its own.
struct GraphCase {
    const char* name;
    std::function<void(Net&)> build;  // ends in a value named "y"
    RewriteCounts expected;
    std::int64_t opset = 9;
    std::int64_t channels = 4;
};

// The arguments follow the order used in the table, with the gated residual last so that rows
// without one can leave it out.
RewriteCounts counts(int after, int swish, int pointwise, int norm, int gated = 0) {
    RewriteCounts c;
    c.gated_residual = gated;
    c.conv_then_affine = after;
    c.hard_swish = swish;
    c.affine_then_pointwise = pointwise;
    c.affine_as_norm = norm;
    return c;
}

// Rows that expect a rewrite stand beside near misses that differ in one respect, such as a second
// reader or another divisor. A near miss expects all counts to be zero, which also means that no
// rewritten model is returned.
const GraphCase GRAPH_CASES[] = {
    {"AffineAfterPaddedConv",
     [](Net& n) {
         // The affine can move into the conv: the weights are multiplied by -1.5, and each bias b
         // becomes -1.5b + 0.25, so the first one, -0.2, becomes 0.55. Padding does no harm here
         // because the affine acts on the conv's output.
         n.conv("x", "c", 3, 3, 1);
         affine(n, "c", "y", -1.5f, 0.25f);
     },
     counts(1, 0, 0, 0)},
    {"ConvReadTwiceKeepsItsAffine",  // the Conv's own output is needed as it is
     [](Net& n) {
         // The last Add needs both 2c + 1 and the plain c. Folding the affine into the conv would
         // leave no node that still computes c.
         n.conv("x", "c", 4, 3, 1);
         affine(n, "c", "a", 2.0f, 1.0f);
         n.node("Add", {"a", "c"}, "y");
     },
     counts(0, 0, 0, 0)},
    {"PerChannelMulIsNoScalar",
     [](Net& n) {
         // The factor has three elements, one for each channel, and the rule takes only a constant
         // of one element.
         n.conv("x", "c", 3, 1, 0);
         n.node("Mul", {"c", n.constant("per", {3, 1, 1}, {1.0f, 2.0f, 3.0f})}, "y");
     },
     counts(0, 0, 0, 0)},
    {"SharedWeightsFoldedPerConv",  // one weight tensor, two convs with different affines
     [](Net& n) {
         // Scaling the shared tensor in place for the first conv would hand the second one weights
         // already multiplied by 3. Each conv therefore needs weights of its own, 3w and -0.5w.
         const std::string w = n.conv_weights("shared_w", 4, 3, 1);
         n.conv("x", "c1", 4, 3, 1, 1, w);
         n.conv("x", "c2", 4, 3, 1, 1, w);
         affine(n, "c1", "a1", 3.0f, -1.0f);
         affine(n, "c2", "a2", -0.5f, 2.0f);
         n.node("Add", {"a1", "a2"}, "y");
     },
     counts(2, 0, 0, 0)},
    {"HardSwishClipAttributes",
     [](Net& n) {
         // The Neg makes the activation read a computed value instead of the graph's input.
         n.node("Neg", {"x"}, "v");
         hard_swish(n, "v", "y", false);
     },
     counts(0, 1, 0, 0)},
    {"HardSwishClipInputs",
     [](Net& n) {
         n.node("Neg", {"x"}, "v");
         hard_swish(n, "v", "y", true);
     },
     counts(0, 1, 0, 0), 13},
    {"DivisionByFiveIsNoHardSwish",
     [](Net& n) {
         // Dividing by 5 gives 1.2 times a hard-swish, so replacing the four nodes by the standard
         // one would change the output.
         n.node("Neg", {"x"}, "v");
         hard_swish(n, "v", "y", false, 5.0f);
     },
     counts(0, 0, 0, 0)},
    {"AffineBeforeGroupedPointwiseConv",
     [](Net& n) {
         // With a 1x1 kernel and no padding, w(0.75x - 2) + b equals 0.75wx + (b - 2 * sum of w).
         // The sum has to stay within the group: the weights are [6, 2, 1, 1], so each output
         // channel adds up only its own two.
         affine(n, "x", "a", 0.75f, -2.0f);
         n.conv("a", "y", 6, 1, 0, 2);
     },
     counts(0, 0, 1, 0)},
    {"AffineBeforePaddedDepthwiseConvBecomesNorm",  // folding would shift the zero padding
     [](Net& n) {
         // The zeros around the border are added after the affine and are never shifted. In a
         // corner only 4 of the 9 weights lie over real input, while a folded bias would carry the
         // shift for all 9. The affine stays a step of its own, in the form of a normalisation
         // node.
         affine(n, "x", "a", 0.75f, -2.0f);
         n.conv("a", "y", 4, 3, 1, 4);
     },
     counts(0, 0, 0, 1)},
    {"AffineReadTwiceStaysBeforeConv",
     [](Net& n) {
         // The affine's output is also an input of the last Add, so it has to be computed whether
         // or not the conv could absorb it.
         affine(n, "x", "a", 0.75f, -2.0f);
         n.conv("a", "c", 4, 1, 0);
         n.node("Add", {"a", "c"}, "y");
     },
     counts(0, 0, 0, 0)},
    {"BlockOfTheTextModels",  // conv, affine, hard-swish, affine, depthwise, affine, hard-swish, affine, pointwise
     [](Net& n) {
         // Both convs take in the affine that follows them, which makes 2, and the two activations
         // make 2 more. The affine `l2` stands before a padded depthwise conv and becomes a norm,
         // while `l4` stands before a 1x1 conv and is folded forward. No affine may be counted
         // under two rules.
         n.conv("x", "c1", 4, 3, 1);
         affine(n, "c1", "l1", 1.2f, 0.1f);
         hard_swish(n, "l1", "h1", false);
         affine(n, "h1", "l2", 0.9f, -0.3f);
         n.conv("l2", "c2", 4, 3, 1, 4);
         affine(n, "c2", "l3", 1.1f, 0.2f);
         hard_swish(n, "l3", "h2", false);
         affine(n, "h2", "l4", 0.8f, 0.05f);
         n.conv("l4", "y", 5, 1, 0);
     },
     counts(2, 2, 1, 1)},
    {"GatedResidualOfASqueezeBlock",  // x + x * hardsigmoid(conv(pool(x)))
     [](Net& n) {
         // Pooling leaves one value per channel, so the gate is [1, 4, 1, 1] and is broadcast over
         // the 6 x 7 plane.
         n.node("GlobalAveragePool", {"x"}, "p");
         n.conv("p", "s", 4, 1, 0);
         onnx::NodeProto& gate = n.node("HardSigmoid", {"s"}, "g");
         Net::floats(gate, "alpha", 0.2f);
         n.node("Mul", {"x", "g"}, "m");
         n.node("Add", {"m", "x"}, "y");
     },
     counts(0, 0, 0, 0, 1)},
    {"GatedResidualWithTheGateFirst",
     [](Net& n) {
         // Both the Mul and the Add have their operands swapped against the row above, and the
         // gate is a plain Sigmoid of full size.
         n.node("Sigmoid", {"x"}, "g");
         n.node("Mul", {"g", "x"}, "m");
         n.node("Add", {"x", "m"}, "y");
     },
     counts(0, 0, 0, 0, 1)},
    {"ProductByNoGateStays",
     [](Net& n) {
         // The shape of the graph matches, but the factor comes from Neg and not from a sigmoid,
         // so the rule must not take it.
         n.node("Neg", {"x"}, "g");
         n.node("Mul", {"x", "g"}, "m");
         n.node("Add", {"x", "m"}, "y");
     },
     counts(0, 0, 0, 0)},
    {"GatedProductReadTwiceStays",  // the product itself is needed
     [](Net& n) {
         // The second Add reads `m` again, so merging the product into the first Add would remove
         // a value that is still needed.
         n.node("Sigmoid", {"x"}, "g");
         n.node("Mul", {"x", "g"}, "m");
         n.node("Add", {"x", "m"}, "r");
         n.node("Add", {"r", "m"}, "y");
     },
     counts(0, 0, 0, 0)},
    {"ResidualOfAnotherValueStays",  // z + x * g is no residual of x
     [](Net& n) {
         n.node("Neg", {"x"}, "z");
         n.node("Sigmoid", {"x"}, "g");
         n.node("Mul", {"x", "g"}, "m");
         n.node("Add", {"z", "m"}, "y");
     },
     counts(0, 0, 0, 0)},
};

class RewriteGraph : public ::testing::TestWithParam<GraphCase> {};

// Each case is checked twice: by calling rewrite_model directly for the counts, and by running
// sessions for the numbers. Cases without a match go through the sessions too, so asking for the
// rewritten graph must still work when there is nothing to rewrite.
TEST_P(RewriteGraph, AppliesTheRulesThatMatchAndComputesTheSame) {
    const GraphCase& c = GetParam();
    Net net(c.channels, c.opset);
    c.build(net);
    RewriteCounts got;
    const std::optional<std::string> rewritten = rewrite_model(net.bytes(), &got);
    EXPECT_EQ(got.conv_then_affine, c.expected.conv_then_affine);
    EXPECT_EQ(got.hard_swish, c.expected.hard_swish);
    EXPECT_EQ(got.affine_then_pointwise, c.expected.affine_then_pointwise);
    EXPECT_EQ(got.affine_as_norm, c.expected.affine_as_norm);
    EXPECT_EQ(got.gated_residual, c.expected.gated_residual);
    EXPECT_EQ(rewritten.has_value(), c.expected.total() > 0);

    const auto dir = testsupport::fresh_temp_dir("rewrite");
    const std::string path = kov::path_to_utf8(dir / "net.onnx");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a session opens it.
    std::ofstream(dir / "net.onnx", std::ios::binary) << net.bytes();
    const Tensor input = test_input(c.channels);
    const std::vector<float> as_written = run(path, ModelGraph::as_written, input);
    const std::vector<float> simplified = run(path, ModelGraph::rewritten, input);
    ASSERT_EQ(as_written.size(), simplified.size());
    // Folding constants changes the order of the float operations and so the rounding, hence a
    // tolerance instead of equality.
    EXPECT_LT(largest_difference(as_written, simplified), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Rules, RewriteGraph, ::testing::ValuesIn(GRAPH_CASES), testsupport::CaseName());

TEST(RewriteModel, LeavesAloneWhatItCannotReadOrMustNotTouch) {
    EXPECT_FALSE(rewrite_model("this is no model"));
    EXPECT_FALSE(rewrite_model(""));

    // The same pair of nodes is rewritten in the "AffineAfterPaddedConv" row, so a refusal below
    // comes from what is changed around it.
    const auto conv_affine = [](Net& n) {
        n.conv("x", "c", 3, 3, 1);
        affine(n, "c", "y", 2.0f, 1.0f);
    };
    // The table's graphs start at opset 9; one lower is refused although the nodes match.
    Net old_opset(4, 8);
    conv_affine(old_opset);
    EXPECT_FALSE(rewrite_model(old_opset.bytes()));

    // Weights the caller can override are no constants.
    Net overridable(4, 9);
    conv_affine(overridable);
    onnx::GraphProto& g = overridable.graph();
    // The conv's weights turn from a Constant node into an initializer that is also a graph input,
    // which in ONNX makes them a default the caller may replace. The tensor has to be copied
    // before clear_attribute() empties the node. It already bears the name "c_w", so the conv
    // finds it unchanged.
    for (onnx::NodeProto& n : *g.mutable_node()) {
        if (n.op_type() == "Constant" && n.output(0) == "c_w") {
            *g.add_initializer() = n.attribute(0).t();
            onnx::ValueInfoProto* in = g.add_input();
            in->set_name("c_w");
            in->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
            n.set_op_type("Identity");  // keeps the node list valid; nothing reads it
            n.clear_attribute();
            n.add_input("x");
            // The old node must give up the name "c_w", or the value would be defined twice.
            n.set_output(0, "unused");
        }
    }
    EXPECT_FALSE(rewrite_model(overridable.bytes()));

    // A subgraph may read any outer value by name.
    Net with_subgraph(4, 9);
    conv_affine(with_subgraph);
    // The branch names no value of the conv or the affine, yet the presence of a subgraph is
    // enough for a refusal. This model is only handed to rewrite_model and never run, so it needs
    // no second branch and no declared "cond".
    onnx::NodeProto& branch = with_subgraph.node("If", {"cond"}, "branch_out");
    onnx::AttributeProto* body = branch.add_attribute();
    body->set_name("then_branch");
    body->set_type(onnx::AttributeProto::GRAPH);
    body->mutable_g()->set_name("then");
    EXPECT_FALSE(rewrite_model(with_subgraph.bytes()));
}

// ---- the real models ----

struct RealModelCase {
    // `shape` is [1, C, H, W]; the test reads the height and width from its last two places.
    const char* name;
    const char* file;
    std::vector<std::int64_t> shape;
};

class RewriteRealModel : public ::testing::TestWithParam<RealModelCase> {};

TEST_P(RewriteRealModel, IsRewrittenAndGivesTheSameOutput) {
    const std::string path = std::string(KOV_TEST_MODELS_DIR) + "/" + GetParam().file;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RewriteCounts got;
    // A model file that could not be opened also stops the test here, since empty bytes give no
    // rewritten model.
    ASSERT_TRUE(rewrite_model(bytes, &got));
    EXPECT_GT(got.hard_swish, 0);

    // Text-like input: dark strokes on a light ground, normalised as the
    // pipeline does.
    Tensor input(GetParam().shape);
    const std::int64_t h = input.shape[2], w = input.shape[3];
    for (std::size_t i = 0; i < input.data.size(); ++i) {
        // Dividing by the width and wrapping at the height gives every channel the same picture.
        // The strokes are 6 px wide and repeat every 15 px; for a height of 48 they cover rows 13
        // to 35.
        const auto x = static_cast<std::int64_t>(i) % w, y = static_cast<std::int64_t>(i) / w % h;
        const bool ink = (x / 3) % 5 < 2 && y > h / 4 && y < 3 * h / 4;
        input.data[i] = ink ? -0.8f : 0.9f;
    }
    const std::vector<float> as_written = run(path, ModelGraph::as_written, input);
    const std::vector<float> simplified = run(path, ModelGraph::rewritten, input);
    ASSERT_EQ(as_written.size(), simplified.size());
    EXPECT_LT(largest_difference(as_written, simplified), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Models, RewriteRealModel,
    ::testing::Values(RealModelCase{"Detector", "ch_PP-OCRv4_det_infer.onnx", {1, 3, 320, 256}},
                      RealModelCase{"Recogniser", "ch_PP-OCRv4_rec_infer.onnx", {1, 3, 48, 320}},
                      RealModelCase{"Classifier", "ch_ppocr_mobile_v2.0_cls_infer.onnx", {1, 3, 48, 192}}),
    testsupport::CaseName());

// ---- the page taken as bytes ----

// Constants unlike the detector's, so that a wrong channel or step shows.
glyphrun::ByteNormalisation odd_norm(std::size_t channels) {
    // Each channel gets a different mean and deviation, 0.30, 0.41, 0.52 and 0.210, 0.223, 0.236
    // for three channels, so constants applied to the wrong channel change the result.
    glyphrun::ByteNormalisation n;
    n.scale = 1.0f / 253.0f;
    for (std::size_t c = 0; c < channels; ++c) {
        n.mean.push_back(0.3f + 0.11f * static_cast<float>(c));
        n.std_dev.push_back(0.21f + 0.013f * static_cast<float>(c));
    }
    return n;
}

std::vector<std::uint8_t> byte_pattern(std::size_t count) {
    std::vector<std::uint8_t> v(count);
    // The i / 7 term shifts the sequence a little every seven bytes, so neighbouring rows of the 7
    // px wide test image differ by more than a fixed step.
    for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
    return v;
}

// The floats a caller computes for `bytes` of a [1, C, H, W] tensor.
Tensor normalised(const std::vector<std::uint8_t>& bytes, const glyphrun::ByteNormalisation& n,
                  std::vector<std::int64_t> shape) {
    Tensor t(shape);
    // The channel is found by dividing by the plane size, which holds for a batch of one only. In
    // [1, 3, 6, 7] a plane has 42 values, so byte 50 belongs to channel 1.
    const std::size_t plane = static_cast<std::size_t>(shape[2] * shape[3]);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t c = i / plane;
        // The scale, the subtraction and the division must keep this order, because the results
        // are compared for exact equality and another order could round differently.
        t.data[i] = (static_cast<float>(bytes[i]) * n.scale - n.mean[c]) / n.std_dev[c];
    }
    return t;
}

// Exact, not close: the graph normalises as the caller would.
void expect_same_as_float_input(const std::string& float_model, const glyphrun::ByteNormalisation& norm,
                                const std::vector<std::int64_t>& shape) {
    const std::optional<std::string> bytes_model = glyphrun::with_byte_input(float_model, norm);
    // This has to be an ASSERT, as the model is dereferenced just below.
    ASSERT_TRUE(bytes_model);
    const OrtInferSession as_floats(OrtInferSession::Bytes{float_model});
    const OrtInferSession as_bytes(OrtInferSession::Bytes{*bytes_model});
    EXPECT_FALSE(as_floats.takes_bytes());
    EXPECT_TRUE(as_bytes.takes_bytes());
    const std::vector<std::uint8_t> input = byte_pattern(Tensor::element_count(shape));
    const std::vector<Tensor> want = as_floats(normalised(input, norm, shape));
    const std::vector<Tensor> got = as_bytes(input.data(), input.size(), shape);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].shape, want[k].shape);
        // The vectors are compared inside EXPECT_TRUE so that a failure prints the largest
        // difference and not thousands of floats.
        EXPECT_TRUE(got[k].data == want[k].data) << "output " << k << " differs by up to "
                                                 << largest_difference(got[k].data, want[k].data);
    }
}

TEST(WithByteInput, SmallGraphComputesExactlyWhatTheCallersFloatsGive) {
    Net net(3, 11);
    // Identity passes the normalised values straight to the output, so an error in the
    // normalisation shows undisturbed by other nodes.
    net.node("Identity", {"x"}, "y");
    expect_same_as_float_input(net.bytes(), odd_norm(3), {1, 3, 6, 7});
}

// With the page's own constants, as the detector runs it.
TEST(WithByteInput, RewrittenDetectorComputesExactlyWhatTheCallersFloatsGive) {
    const std::string path = std::string(KOV_TEST_MODELS_DIR) + "/ch_PP-OCRv4_det_infer.onnx";
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The rewrite comes first and the byte input is added to its result, so this also checks that
    // the two changes can be combined.
    const std::optional<std::string> rewritten = rewrite_model(file);
    ASSERT_TRUE(rewritten);
    const glyphrun::NormalizeImage page;
    const glyphrun::ByteNormalisation norm{page.scale, {page.mean.begin(), page.mean.end()},
                                           {page.std_dev.begin(), page.std_dev.end()}};
    expect_same_as_float_input(*rewritten, norm, {1, 3, 96, 160});
}

TEST(WithByteInput, RefusesWhatItCannotTake) {
    Net net(3, 11);
    net.conv("x", "y", 4, 3, 1);
    const std::string model = net.bytes();
    // The unchanged model with matching constants is accepted, which shows that the refusals below
    // are due to the one thing each of them alters.
    EXPECT_TRUE(glyphrun::with_byte_input(model, odd_norm(3)));
    EXPECT_FALSE(glyphrun::with_byte_input(model, odd_norm(2))) << "constants for two channels";
    glyphrun::ByteNormalisation short_of_one = odd_norm(3);
    short_of_one.std_dev.pop_back();
    EXPECT_FALSE(glyphrun::with_byte_input(model, short_of_one)) << "a deviation missing";
    EXPECT_FALSE(glyphrun::with_byte_input("this is no model", odd_norm(3)));
    const std::string taking_bytes = *glyphrun::with_byte_input(model, odd_norm(3));
    EXPECT_FALSE(glyphrun::with_byte_input(taking_bytes, odd_norm(3))) << "its input holds bytes already";
}

}  // namespace
