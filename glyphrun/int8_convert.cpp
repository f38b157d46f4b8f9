/*
 * Turns a float ONNX model into one whose convolutions, matrix products and some element-wise
 * steps are described in 8 bits by QuantizeLinear and DequantizeLinear pairs. calibration_model()
 * exposes the values whose ranges matter as extra outputs, RangeRecorder gathers those ranges over
 * sample runs, and convert_to_int8() uses them to choose scales and rewrite the graph. Both graph
 * functions parse the same float model and select work through Graph::candidates() and
 * make_plan(), so the value names agree between the two passes. A model that cannot be parsed or
 * has nothing to quantize gives nullopt.
 */
#include "glyphrun/int8_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include <onnx/onnx_pb.h>

#include "opset_upgrade.h"
#include "float_constant.h"

namespace glyphrun {

namespace {

static_assert(std::endian::native == std::endian::little, "raw tensor data is little-endian");

// Weights in 7 bits: see the header.
constexpr int WEIGHT_MAX = 63;
// Weights as u8 around a zero of 128 (see Int8Options::wide_weights).
constexpr int WIDE_WEIGHT_MAX = 127;
// Added to codes in -127..127 it gives 1..255: -127 becomes 1, 0 becomes 128 and 127 becomes 255.
constexpr std::uint8_t WIDE_WEIGHT_ZERO = 128;
constexpr int ACTIVATION_MAX = 255;

// Nodes inside a subgraph may read values of the outer graph by name, and the rewiring below walks
// only the top-level nodes. External tensors keep their data outside the model bytes. A model with
// either is declined as a whole.
bool has_subgraphs_or_external_data(const onnx::GraphProto& g) {
    for (const auto& t : g.initializer()) {
        if (t.data_location() == onnx::TensorProto::EXTERNAL) return true;
    }
    for (const auto& n : g.node()) {
        for (const auto& a : n.attribute()) {
            if (a.has_g() || a.graphs_size() > 0) return true;
            if (a.has_t() && a.t().data_location() == onnx::TensorProto::EXTERNAL) return true;
        }
    }
    return false;
}

// The size is checked first because ParseFromArray takes an int length. The returned model may
// already differ from the input bytes, since the opset upgrade edits it in place.
std::optional<onnx::ModelProto> parse(std::string_view bytes) {
    onnx::ModelProto model;
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) || !model.has_graph()) {
        return std::nullopt;
    }
    // Per-channel quantization (the `axis` of DequantizeLinear) needs opset 13.
    if (has_subgraphs_or_external_data(model.graph()) || !detail::upgrade_to_opset13(model)) return std::nullopt;
    return model;
}

// An operator the converter would turn into its integer form.
struct Candidate {
    // Index into the graph's node list. It stays right during the conversion because nodes are
    // only edited in place until the final reordering, and new ones wait in separate lists.
    int node = 0;
    std::string input;  // the data input, as named before any rewiring
    bool matmul = false;
    bool depthwise = false;
    FloatConstant weights;
    std::optional<std::vector<float>> bias;
};

// Name lookups over a graph, built once in the constructor. Later edits are not seen, apart from
// names handed out by fresh(). The stored indices survive the conversion's additions because
// initializers are appended, never inserted.
class Graph {
public:
    explicit Graph(onnx::GraphProto& g) : g_(g) {
        std::unordered_set<std::string> inputs;
        for (const auto& in : g_.input()) inputs.insert(in.name());
        for (int i = 0; i < g_.initializer_size(); ++i) {
            // An initializer that is also a graph input can be overridden by the caller.
            if (!inputs.count(g_.initializer(i).name())) initializers_[g_.initializer(i).name()] = i;
        }
        for (int i = 0; i < g_.node_size(); ++i) {
            const onnx::NodeProto& n = g_.node(i);
            if (n.op_type() == "Constant" && n.domain().empty() && n.output_size() == 1) constant_nodes_[n.output(0)] = i;
        }
        for (const auto& o : g_.output()) outputs_.insert(o.name());
        for (const auto& in : g_.input()) names_.insert(in.name());
        for (const auto& t : g_.initializer()) names_.insert(t.name());
        for (const auto& n : g_.node()) {
            for (const auto& o : n.output()) names_.insert(o);
        }
    }

    onnx::GraphProto& proto() { return g_; }

    bool is_graph_output(const std::string& v) const { return outputs_.count(v) > 0; }

    bool is_constant(const std::string& name) const {
        return initializers_.count(name) > 0 || constant_nodes_.count(name) > 0;
    }

    // Gives nothing for a value computed at run time and for a Constant node that does not hold
    // its data in a tensor attribute named "value"; callers then leave the operator in float.
    std::optional<FloatConstant> constant(const std::string& name) const {
        if (const auto it = initializers_.find(name); it != initializers_.end()) {
            return read_floats(g_.initializer(it->second));
        }
        if (const auto it = constant_nodes_.find(name); it != constant_nodes_.end()) {
            for (const auto& a : g_.node(it->second).attribute()) {
                if (a.name() == "value" && a.type() == onnx::AttributeProto::TENSOR) return read_floats(a.t());
            }
        }
        return std::nullopt;
    }

    // One counter serves every base name, and each result is reserved at once. Two calls with base
    // "w" can give "w/kov_q0" and "w/kov_q1", so callers may ask repeatedly for the same base.
    std::string fresh(const std::string& base) {
        std::string name;
        do {
            name = base + "/kov_q" + std::to_string(fresh_++);
        } while (names_.count(name));
        names_.insert(name);
        return name;
    }

    // Lists convertible operators in graph order. Operators are identified by the name of their
    // output, which is what keep_float holds. kept_float counts only operators that could have
    // been converted but were held back by the options, not those that fail the structural checks.
    std::vector<Candidate> candidates(const Int8Options& options, int* kept_float) const {
        std::vector<Candidate> found;
        for (int i = 0; i < g_.node_size(); ++i) {
            const onnx::NodeProto& n = g_.node(i);
            if (!n.domain().empty() || n.output_size() != 1 || n.input_size() < 2 || n.input(0).empty() ||
                is_constant(n.input(0)) || is_graph_output(n.output(0))) {
                continue;
            }
            std::optional<Candidate> c;
            if (n.op_type() == "Conv") c = conv_candidate(i);
            if (n.op_type() == "MatMul") c = matmul_candidate(i);
            if (!c) continue;
            if (options.keep_float.count(n.output(0)) || (c->depthwise && !options.depthwise)) {
                if (kept_float) ++*kept_float;
                continue;
            }
            found.push_back(std::move(*c));
        }
        return found;
    }

private:
    onnx::GraphProto& g_;
    std::unordered_map<std::string, int> initializers_;
    std::unordered_map<std::string, int> constant_nodes_;
    std::unordered_set<std::string> outputs_;
    std::unordered_set<std::string> names_;
    int fresh_ = 0;

    // Accepts a convolution whose weights are constant and at least three-dimensional. A bias must
    // be constant too, with one entry per output channel, because it is later stored as integers
    // scaled channel by channel; otherwise the whole operator stays float.
    std::optional<Candidate> conv_candidate(int i) const {
        const onnx::NodeProto& n = g_.node(i);
        if (n.input_size() > 3) return std::nullopt;
        std::optional<FloatConstant> w = constant(n.input(1));
        if (!w || w->dims.size() < 3 || w->dims[0] <= 0 || w->values.empty()) return std::nullopt;
        Candidate c{i, n.input(0), false, false, std::move(*w), std::nullopt};
        if (n.input_size() == 3 && !n.input(2).empty()) {
            std::optional<FloatConstant> b = constant(n.input(2));
            if (!b || b->dims.size() != 1 || b->dims[0] != c.weights.dims[0]) return std::nullopt;
            c.bias = std::move(b->values);
        }
        std::int64_t group = 1;
        for (const auto& a : n.attribute()) {
            if (a.name() == "group" && a.type() == onnx::AttributeProto::INT) group = a.i();
        }
        // True when each filter sees exactly one input channel and there are as many filters as
        // groups. Weights of 32x1x3x3 with group 32 qualify; 64 filters in 32 groups do not and
        // count as an ordinary convolution.
        c.depthwise = group > 1 && c.weights.dims[1] == 1 && group == c.weights.dims[0];
        return c;
    }

    // Only a two-dimensional constant on the right-hand side is accepted, since its columns are
    // the channels that get separate scales.
    std::optional<Candidate> matmul_candidate(int i) const {
        const onnx::NodeProto& n = g_.node(i);
        if (n.input_size() != 2) return std::nullopt;
        std::optional<FloatConstant> w = constant(n.input(1));
        if (!w || w->dims.size() != 2 || w->values.empty()) return std::nullopt;
        return Candidate{i, n.input(0), true, false, std::move(*w), std::nullopt};
    }
};

onnx::TensorProto* add_initializer(onnx::GraphProto& g, const std::string& name, onnx::TensorProto::DataType type,
                                   const std::vector<std::int64_t>& dims) {
    onnx::TensorProto* t = g.add_initializer();
    t->set_name(name);
    t->set_data_type(type);
    for (std::int64_t d : dims) t->add_dims(d);
    return t;
}

// Copies the host's bytes as they lie in memory, which is why the file asserts a little-endian
// machine. T must match the data type given to add_initializer().
template <typename T>
void set_raw(onnx::TensorProto* t, const std::vector<T>& values) {
    t->set_raw_data(values.data(), values.size() * sizeof(T));
}

onnx::NodeProto make_node(const char* op, std::initializer_list<std::string> inputs, const std::string& output,
                          std::optional<std::int64_t> axis = std::nullopt) {
    onnx::NodeProto n;
    n.set_op_type(op);
    n.set_name(output);
    for (const std::string& in : inputs) n.add_input(in);
    n.add_output(output);
    if (axis) {
        onnx::AttributeProto* a = n.add_attribute();
        a->set_name("axis");
        a->set_type(onnx::AttributeProto::INT);
        a->set_i(*axis);
    }
    return n;
}

// A code q stands for the real value (q - zero) * scale.
struct ActivationScale {
    float scale = 1.0f;
    std::uint8_t zero = 0;
};

// u8, asymmetric; the range always holds 0 so that zero padding is exact.
ActivationScale activation_scale(const ValueRange& r) {
    // For the range -1..3 the scale is 4 / 255, about 0.0157, and the zero point is round(63.75) =
    // 64. A range of 2..3 is first widened to 0..3, giving zero point 0.
    const double lo = std::min(0.0, static_cast<double>(r.lo));
    double hi = std::max(0.0, static_cast<double>(r.hi));
    // A value that was 0 in every sample has a range of no width. The tiny substitute width keeps
    // the scale above zero, so the division below stays defined.
    if (!(hi - lo > 1e-12)) hi = lo + 1e-6;
    const double scale = (hi - lo) / ACTIVATION_MAX;
    const double zero = std::clamp(std::round(-lo / scale), 0.0, static_cast<double>(ACTIVATION_MAX));
    return {static_cast<float>(scale), static_cast<std::uint8_t>(zero)};
}

// NaN fails these tests as well as infinity does, so the scale arithmetic later sees only ordered,
// finite bounds.
bool finite_range(const ValueRange& r) { return std::isfinite(r.lo) && std::isfinite(r.hi) && r.lo <= r.hi; }

// Per-channel symmetric s8 of `w` along `axis` (0: rows of a convolution's
// weights, 1: columns of a matrix): the codes and one scale per channel.
std::pair<std::vector<std::int8_t>, std::vector<float>> quantize_weights(const FloatConstant& w, int axis, int limit) {
    const auto channels = static_cast<std::size_t>(w.dims[static_cast<std::size_t>(axis)]);
    const std::size_t n = w.values.size();
    // Element k's channel: along axis 0 it is k / (n / channels), along the
    // last axis of a matrix k % channels.
    const auto channel_of = [&](std::size_t k) { return axis == 0 ? k / (n / channels) : k % channels; };
    std::vector<float> peak(channels, 0.0f);
    for (std::size_t k = 0; k < n; ++k) peak[channel_of(k)] = std::max(peak[channel_of(k)], std::fabs(w.values[k]));
    std::vector<float> scale(channels);
    // The largest magnitude in a channel maps to the limit. With peak 1.26 and limit 63 the scale
    // is 0.02, and a weight of -0.5 gets code -25. A channel of zeros takes scale 1 to avoid
    // dividing by zero; its codes are all 0.
    for (std::size_t c = 0; c < channels; ++c) scale[c] = peak[c] > 0.0f ? peak[c] / static_cast<float>(limit) : 1.0f;
    std::vector<std::int8_t> codes(n);
    for (std::size_t k = 0; k < n; ++k) {
        const float q = std::round(w.values[k] / scale[channel_of(k)]);
        codes[k] = static_cast<std::int8_t>(std::clamp(q, static_cast<float>(-limit), static_cast<float>(limit)));
    }
    return {std::move(codes), std::move(scale)};
}

// Removes initializers and Constant nodes that nothing reads any longer.
void drop_unread_constants(onnx::GraphProto& g) {
    // Graph outputs count as readers, and an initializer that is also a graph input is kept
    // because it belongs to the model's interface. One pass is enough, since a constant reads no
    // other value.
    std::unordered_set<std::string> read;
    for (const auto& n : g.node()) {
        for (const auto& in : n.input()) read.insert(in);
    }
    for (const auto& o : g.output()) read.insert(o.name());
    std::unordered_set<std::string> inputs;
    for (const auto& in : g.input()) inputs.insert(in.name());
    google::protobuf::RepeatedPtrField<onnx::TensorProto> kept_init;
    for (auto& t : *g.mutable_initializer()) {
        // Swap moves the tensor over without copying its data and keeps the order. The emptied
        // originals are discarded when the lists change places.
        if (read.count(t.name()) || inputs.count(t.name())) kept_init.Add()->Swap(&t);
    }
    g.mutable_initializer()->Swap(&kept_init);
    google::protobuf::RepeatedPtrField<onnx::NodeProto> kept_nodes;
    for (auto& n : *g.mutable_node()) {
        const bool unread_constant = n.op_type() == "Constant" && n.domain().empty() && n.output_size() == 1 &&
                                     !read.count(n.output(0));
        if (!unread_constant) kept_nodes.Add()->Swap(&n);
    }
    g.mutable_node()->Swap(&kept_nodes);
}

float float_attribute(const onnx::NodeProto& n, const char* name, float fallback) {
    for (const auto& a : n.attribute()) {
        if (a.name() == name && a.type() == onnx::AttributeProto::FLOAT) return a.f();
    }
    return fallback;
}

// What gets quantized: the convolutions and matrix products, then in graph
// order the element-wise steps between them whose inputs are all quantized
// already. A HardSigmoid there is clip(x + beta / alpha, 0, 1 / alpha) times
// alpha: an Add whose quantization clips for free, read back at a scale
// alpha times smaller. The hard-swish after each convolution then runs as
// the runtime's QLinearAdd and QLinearMul, which keep the bytes small and
// the layout the integer convolutions use, instead of four float passes.
// A per-tensor affine y = a * x + b (a > 0) between two quantized values:
// the graph rewrite leaves one as a BatchNormalization before each padded
// convolution. It costs nothing in 8 bits: y's codes are x's codes, read at
// y's scale and zero point, with b a whole number of y's steps.
struct Affine {
    int node = 0;
    std::string x, y;
    double a = 1.0, b = 0.0;
};

// Built twice: for calibration, where every range is assumed to be available, and for conversion,
// where only recorded ranges count. The measured list holds the operators' inputs and outputs
// first and the products after them. Its order ties calibration outputs to values, while the
// conversion looks ranges up by name.
struct Plan {
    std::vector<Candidate> ops;
    std::vector<Affine> affines;
    std::vector<int> gates;            // HardSigmoid nodes
    std::vector<int> muls;             // Mul nodes of two quantized values
    std::vector<std::string> measured; // values whose ranges are needed, in graph order
};

// The normalisation as one scale and shift for every channel, when it is one.
std::optional<Affine> uniform_affine(const Graph& graph, const onnx::NodeProto& n) {
    // Normalisation computes (x - mean) * scale / sqrt(var + eps) + shift, so a = scale / sqrt(var
    // + eps) and b = shift - mean * a. Scale 2, shift 5, mean 3 and variance 4 give a of about 1
    // and b of about 2. All four inputs must be constants of equal length.
    std::optional<FloatConstant> scale = graph.constant(n.input(1)), shift = graph.constant(n.input(2)),
                                 mean = graph.constant(n.input(3)), var = graph.constant(n.input(4));
    if (!scale || !shift || !mean || !var || scale->values.empty()) return std::nullopt;
    const std::size_t c = scale->values.size();
    if (shift->values.size() != c || mean->values.size() != c || var->values.size() != c) return std::nullopt;
    const double eps = float_attribute(n, "epsilon", 1e-5f);
    Affine f;
    f.x = n.input(0);
    f.y = n.output(0);
    for (std::size_t k = 0; k < c; ++k) {
        const double a = scale->values[k] / std::sqrt(static_cast<double>(var->values[k]) + eps);
        const double b = shift->values[k] - mean->values[k] * a;
        // The first channel sets the pair and the others must agree with it: a within one part in
        // a million, b within the same fraction of its size or of 1, whichever is larger. A single
        // channel that differs rejects the node.
        if (k == 0) {
            f.a = a;
            f.b = b;
        } else if (std::fabs(a - f.a) > 1e-6 * std::fabs(f.a) || std::fabs(b - f.b) > 1e-6 * std::max(1.0, std::fabs(f.b))) {
            return std::nullopt;
        }
    }
    // A negative slope would reverse the order of the codes, which a positive scale cannot
    // express. Written as a negation, the test also turns away NaN.
    if (!(f.a > 0.0)) return std::nullopt;
    return f;
}

Plan make_plan(const onnx::GraphProto& g, const Graph& graph, std::vector<Candidate> ops, const Int8Options& options,
               const std::function<bool(const std::string&)>& has_range) {
    Plan plan;
    plan.ops = std::move(ops);
    // quantized holds every value that will be available in 8 bits, while seen holds those that
    // need a measured range. Gate outputs are only in the first, because their range is fixed by
    // the operator.
    std::unordered_set<std::string> quantized, seen;
    std::unordered_set<int> op_nodes;
    const auto measure = [&](const std::string& v) {
        quantized.insert(v);
        // A value shared by two operators, such as one convolution's output feeding the next, is
        // listed once and so gets one scale and one calibration output.
        if (seen.insert(v).second) plan.measured.push_back(v);
    };
    for (const Candidate& c : plan.ops) {
        measure(c.input);
        measure(g.node(c.node).output(0));
        op_nodes.insert(c.node);
    }
    if (!options.elementwise) return plan;
    // A single pass finds whole chains because producers come before their readers: a gate
    // accepted here makes its output available to a Mul further on, whose own output can feed
    // another.
    for (int i = 0; i < g.node_size(); ++i) {
        const onnx::NodeProto& n = g.node(i);
        if (!n.domain().empty() || n.output_size() != 1 || graph.is_graph_output(n.output(0)) ||
            options.keep_float.count(n.output(0)) || op_nodes.count(i)) {
            continue;
        }
        // alpha must be positive because the conversion divides by it, both for the shift and for
        // the scale of the codes.
        if (n.op_type() == "HardSigmoid" && n.input_size() == 1 && quantized.count(n.input(0)) &&
            float_attribute(n, "alpha", 0.2f) > 0.0f) {
            plan.gates.push_back(i);
            quantized.insert(n.output(0));
        } else if (n.op_type() == "Mul" && n.input_size() == 2 && quantized.count(n.input(0)) &&
                   quantized.count(n.input(1)) && has_range(n.output(0))) {
            plan.muls.push_back(i);
            measure(n.output(0));
        }
    }
    // A value takes part in at most one fold, as folding ties its scale to its partner's. Graph
    // inputs are excluded as x because the fold's nodes are placed after the producer of x, and a
    // graph input has none.
    std::unordered_set<std::string> graph_inputs, folded;
    for (const auto& in : g.input()) graph_inputs.insert(in.name());
    for (int i = 0; i < g.node_size(); ++i) {
        const onnx::NodeProto& n = g.node(i);
        if (n.op_type() != "BatchNormalization" || !n.domain().empty() || n.input_size() != 5 || n.output_size() != 1 ||
            !seen.count(n.input(0)) || !seen.count(n.output(0)) || graph_inputs.count(n.input(0)) ||
            folded.count(n.input(0)) || options.keep_float.count(n.output(0))) {
            continue;
        }
        if (std::optional<Affine> f = uniform_affine(graph, n)) {
            f->node = i;
            folded.insert(f->x);
            folded.insert(f->y);
            plan.affines.push_back(std::move(*f));
        }
    }
    return plan;
}

}  // namespace

std::vector<std::string> quantizable_operators(std::string_view bytes) {
    std::optional<onnx::ModelProto> model = parse(bytes);
    if (!model) return {};
    Graph graph(*model->mutable_graph());
    std::vector<std::string> names;
    // Names are operator outputs, the form that keep_float is matched against.
    for (const Candidate& c : graph.candidates({}, nullptr)) names.push_back(model->graph().node(c.node).output(0));
    return names;
}

std::optional<CalibrationModel> calibration_model(std::string_view bytes, const Int8Options& options) {
    std::optional<onnx::ModelProto> model = parse(bytes);
    if (!model) return std::nullopt;
    Graph graph(*model->mutable_graph());
    std::vector<Candidate> ops = graph.candidates(options, nullptr);
    if (ops.empty()) return std::nullopt;
    CalibrationModel result;
    // Ranges are assumed for everything, so a Mul is measured whenever its inputs qualify. That
    // also opens the way for later products that depend on it.
    result.values = make_plan(model->graph(), graph, std::move(ops), options, [](const std::string&) { return true; }).measured;
    // Must be read before outputs are added below. In a model with 2 outputs of its own, the range
    // of values[i] comes from output 2 + i.
    result.first_output = static_cast<std::size_t>(model->graph().output_size());
    std::unordered_set<std::string> graph_inputs;
    for (const auto& in : model->graph().input()) graph_inputs.insert(in.name());
    onnx::GraphProto& g = *model->mutable_graph();
    for (const std::string& v : result.values) {
        std::string shown = v;
        if (graph_inputs.count(v)) {
            // A graph input is passed out through a copy of its own name.
            shown = graph.fresh(v);
            *g.add_node() = make_node("Identity", {v}, shown);
        }
        // Only the element type is declared; the shape is left open.
        onnx::ValueInfoProto* out = g.add_output();
        out->set_name(shown);
        out->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    }
    if (!model->SerializeToString(&result.bytes)) return std::nullopt;
    return result;
}

// The sizes come from the member values_ because the parameter has been moved from by then, so
// values_ must be declared before seen_ and any_.
RangeRecorder::RangeRecorder(std::vector<std::string> values, double clip)
    : values_(std::move(values)), clip_(std::clamp(clip, 0.0, 0.5)), seen_(values_.size()), any_(values_.size(), false) {}

void RangeRecorder::record(std::size_t index, const float* data, std::size_t n) {
    if (index >= values_.size() || n == 0) return;
    float lo = 0.0f, hi = 0.0f;
    // The number of values cut at each end of this one tensor, rounded down. With clip 0.25 and
    // the eight values 0 to 7 the cut is 2, and the range becomes 2..5. With clip 0.01 and 50
    // values the cut is 0, so the full minimum and maximum are used.
    const auto cut = static_cast<std::size_t>(clip_ * static_cast<double>(n));
    if (cut == 0) {
        const auto [l, h] = std::minmax_element(data, data + n);
        lo = *l;
        hi = *h;
    } else {
        scratch_.assign(data, data + n);
        // nth_element puts the wanted order statistic in place without a full sort. It works on a
        // copy, as the caller's data is const, and lo must be read before the second call
        // rearranges the copy.
        std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(cut), scratch_.end());
        lo = scratch_[cut];
        std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n - 1 - cut), scratch_.end());
        hi = scratch_[n - 1 - cut];
    }
    ValueRange& r = seen_[index];
    // The first tensor sets the range outright, so that the default contents of the entry are not
    // merged in. Later tensors can only widen it.
    if (!any_[index]) {
        r = {lo, hi};
        any_[index] = true;
    } else {
        r.lo = std::min(r.lo, lo);
        r.hi = std::max(r.hi, hi);
    }
}

ValueRanges RangeRecorder::ranges() const {
    ValueRanges out;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        // A value that was never recorded is left out instead of getting a made-up range; the
        // conversion then keeps the operators around it in float.
        if (any_[i]) out[values_[i]] = seen_[i];
    }
    return out;
}

std::optional<std::string> convert_to_int8(std::string_view bytes, const ValueRanges& ranges, const Int8Options& options,
                                           Int8Counts* counts) {
    std::optional<onnx::ModelProto> model = parse(bytes);
    if (!model) return std::nullopt;
    onnx::GraphProto& g = *model->mutable_graph();
    Graph graph(g);
    Int8Counts done;
    std::vector<Candidate> ops = graph.candidates(options, &done.kept_float);
    const auto has_range = [&](const std::string& v) {
        const auto it = ranges.find(v);
        return it != ranges.end() && finite_range(it->second);
    };
    // Both ends of an operator need a finite range. Those dropped here stay float but are not
    // added to kept_float, which covers only the choices made through the options.
    std::erase_if(ops, [&](const Candidate& c) { return !has_range(c.input) || !has_range(g.node(c.node).output(0)); });
    if (ops.empty()) return std::nullopt;
    Plan plan = make_plan(g, graph, std::move(ops), options, has_range);

    // Each measured value v gets v -> Q -> DQ, and every reader of v but
    // that Q reads the dequantized copy.
    const std::vector<std::string>& values = plan.measured;
    // Maps an original value name to the name its readers must use instead. It is filled by the
    // passes below and applied to the graph in one go.
    std::unordered_map<std::string, std::string> dequantized;
    std::unordered_map<std::string, ActivationScale> scales;
    std::unordered_map<std::string, std::vector<onnx::NodeProto>> pair_after;  // producer's output -> Q, DQ
    std::vector<onnx::NodeProto> first;                                        // before every original node
    std::unordered_set<std::string> graph_inputs;
    for (const auto& in : g.input()) graph_inputs.insert(in.name());
    // Points into plan.affines, which must not change size from here on.
    std::unordered_map<std::string, const Affine*> affine_of_x;
    std::unordered_set<std::string> affine_y;
    std::unordered_set<int> dead;
    std::unordered_map<std::string, int> readers;
    for (const auto& n : g.node()) {
        for (const auto& in : n.input()) ++readers[in];
    }
    for (const Affine& f : plan.affines) {
        // y's scale makes b a whole number of its steps (never a finer
        // scale than y's range asks for); x's codes then hold y exactly.
        ValueRange r = ranges.at(f.y);
        // x = 0 corresponds to y = b, so b has to lie inside y's range for x's zero point to be
        // one of the 256 codes.
        r.lo = std::min(r.lo, static_cast<float>(f.b));
        r.hi = std::max(r.hi, static_cast<float>(f.b));
        ActivationScale y = activation_scale(r);
        const double steps = std::floor(std::fabs(f.b) / y.scale);
        double k = 0.0;
        // With a = 2, b = 1 and y in -1..3 the step is 4 / 255, so b holds 63 whole steps. y's
        // scale becomes 1 / 63 with zero point 63, and x gets zero point 126 and scale 1 / 126.
        // Code 126 then reads as x = 0 and y = 1, as 2 * 0 + 1 requires. A shift below one step is
        // treated as none.
        if (steps >= 1.0) {
            k = f.b > 0 ? steps : -steps;
            y.scale = static_cast<float>(f.b / k);
            y.zero = static_cast<std::uint8_t>(std::clamp(std::round(-std::min(0.0, static_cast<double>(r.lo)) / y.scale), 0.0, 255.0));
        }
        const double x_zero = y.zero + k;
        // Without a usable zero point the fold is given up: the normalisation stays in the graph,
        // and x and y get ordinary pairs in the loop below.
        if (x_zero < 0.0 || x_zero > ACTIVATION_MAX) continue;
        scales[f.y] = y;
        scales[f.x] = {static_cast<float>(y.scale / f.a), static_cast<std::uint8_t>(x_zero)};
        affine_of_x[f.x] = &f;
        affine_y.insert(f.y);
        dead.insert(f.node);
    }
    for (const std::string& v : values) {
        // y needs no quantization of its own; its dequantized copy is made together with x's pair.
        if (affine_y.count(v)) continue;
        if (const auto it = affine_of_x.find(v); it != affine_of_x.end()) {
            const Affine& f = *it->second;
            const ActivationScale x = scales.at(f.x), y = scales.at(f.y);
            const std::string s = graph.fresh(v + "/scale"), z = graph.fresh(v + "/zero");
            const std::string ys = graph.fresh(f.y + "/scale"), yz = graph.fresh(f.y + "/zero");
            set_raw(add_initializer(g, s, onnx::TensorProto::FLOAT, {}), std::vector<float>{x.scale});
            set_raw(add_initializer(g, z, onnx::TensorProto::UINT8, {}), std::vector<std::uint8_t>{x.zero});
            set_raw(add_initializer(g, ys, onnx::TensorProto::FLOAT, {}), std::vector<float>{y.scale});
            set_raw(add_initializer(g, yz, onnx::TensorProto::UINT8, {}), std::vector<std::uint8_t>{y.zero});
            const std::string q = graph.fresh(v), ydq = graph.fresh(f.y);
            std::vector<onnx::NodeProto>& at = pair_after[v];
            at.push_back(make_node("QuantizeLinear", {v, s, z}, q));
            // One reader is the folded normalisation itself, which disappears. A copy at x's own
            // scale is needed only when something else reads x.
            if (readers[v] > 1) {
                const std::string dq = graph.fresh(v);
                at.push_back(make_node("DequantizeLinear", {q, s, z}, dq));
                dequantized[v] = dq;
            }
            at.push_back(make_node("DequantizeLinear", {q, ys, yz}, ydq));
            dequantized[f.y] = ydq;
            continue;
        }
        const ActivationScale a = activation_scale(ranges.at(v));
        scales[v] = a;
        const std::string s = graph.fresh(v + "/scale"), z = graph.fresh(v + "/zero");
        set_raw(add_initializer(g, s, onnx::TensorProto::FLOAT, {}), std::vector<float>{a.scale});
        set_raw(add_initializer(g, z, onnx::TensorProto::UINT8, {}), std::vector<std::uint8_t>{a.zero});
        const std::string q = graph.fresh(v), dq = graph.fresh(v);
        // A graph input has no producer to follow, so its pair goes to the front of the graph.
        std::vector<onnx::NodeProto>& at = graph_inputs.count(v) ? first : pair_after[v];
        at.push_back(make_node("QuantizeLinear", {v, s, z}, q));
        at.push_back(make_node("DequantizeLinear", {q, s, z}, dq));
        dequantized[v] = dq;
    }
    // For alpha 0.2 and beta 0.5 the shift is 2.5 and the code step is 1 / 51. An x of 0.5 gives
    // 3.0, code 153, read back as 153 / 255 = 0.6, which equals 0.2 * 0.5 + 0.5. An x of 4 gives
    // 6.5, beyond the last code, and saturates at 255, read back as 1.
    for (int i : plan.gates) {
        onnx::NodeProto& n = *g.mutable_node(i);
        const float alpha = float_attribute(n, "alpha", 0.2f), beta = float_attribute(n, "beta", 0.5f);
        const std::string gate = n.output(0), shifted = graph.fresh(gate);
        // The shift beta / alpha exactly, as one code of a u8 constant.
        const double c = static_cast<double>(beta) / alpha;
        // A positive shift is code 255 over zero point 0, a negative one code 0 under zero point
        // 255; either way the distance of 255 steps gives the exact magnitude. A zero shift has
        // equal code and zero point, and scale 1 only keeps the scale valid.
        const float c_scale = c != 0.0 ? static_cast<float>(std::fabs(c) / ACTIVATION_MAX) : 1.0f;
        const std::uint8_t c_code = c > 0.0 ? ACTIVATION_MAX : 0, c_zero = c < 0.0 ? ACTIVATION_MAX : 0;
        const std::string cq = graph.fresh(gate + "/shift"), cs = graph.fresh(gate + "/scale"), cz = graph.fresh(gate + "/zero");
        const std::string cdq = graph.fresh(gate + "/shift");
        set_raw(add_initializer(g, cq, onnx::TensorProto::UINT8, {}), std::vector<std::uint8_t>{c_code});
        set_raw(add_initializer(g, cs, onnx::TensorProto::FLOAT, {}), std::vector<float>{c_scale});
        set_raw(add_initializer(g, cz, onnx::TensorProto::UINT8, {}), std::vector<std::uint8_t>{c_zero});
        first.push_back(make_node("DequantizeLinear", {cq, cs, cz}, cdq));
        // The input name is copied before Clear() wipes the node. The node is reused in its place,
        // so the indices held in the plan remain right.
        const std::string x = n.input(0);
        n.Clear();
        n.set_op_type("Add");
        n.set_name(shifted);
        n.add_input(x);
        n.add_input(cdq);
        n.add_output(shifted);
        // Codes of x + c over 0 .. 1 / alpha, read back over 0 .. 1.
        const std::string qs = graph.fresh(gate + "/scale"), ds = graph.fresh(gate + "/scale"), z = graph.fresh(gate + "/zero");
        set_raw(add_initializer(g, qs, onnx::TensorProto::FLOAT, {}), std::vector<float>{1.0f / (alpha * ACTIVATION_MAX)});
        set_raw(add_initializer(g, ds, onnx::TensorProto::FLOAT, {}), std::vector<float>{1.0f / ACTIVATION_MAX});
        set_raw(add_initializer(g, z, onnx::TensorProto::UINT8, {}), std::vector<std::uint8_t>{0});
        const std::string q = graph.fresh(gate), dq = graph.fresh(gate);
        pair_after[shifted].push_back(make_node("QuantizeLinear", {shifted, qs, z}, q));
        pair_after[shifted].push_back(make_node("DequantizeLinear", {q, ds, z}, dq));
        dequantized[gate] = dq;
    }
    // Runs after the gates are rewritten, so that their new Add nodes read dequantized inputs too.
    // The new pairs are still outside the graph at this point; were they inside, each
    // QuantizeLinear would be pointed at the result of its own pair.
    for (auto& n : *g.mutable_node()) {
        for (int k = 0; k < n.input_size(); ++k) {
            if (const auto it = dequantized.find(n.input(k)); it != dequantized.end()) n.set_input(k, it->second);
        }
    }
    // Counts the folds that took effect, not those merely planned, hence dead instead of
    // plan.affines.
    done.elementwise = static_cast<int>(plan.gates.size() + plan.muls.size() + dead.size());

    // Weights as s8 codes behind a DequantizeLinear per channel; a bias as
    // s32 at the scale of input times weight, the form the integer kernel
    // adds to its sums.
    for (const Candidate& c : plan.ops) {
        onnx::NodeProto& n = *g.mutable_node(c.node);
        const int axis = c.matmul ? 1 : 0;
        auto [codes, w_scale] = quantize_weights(c.weights, axis, options.wide_weights ? WIDE_WEIGHT_MAX : WEIGHT_MAX);
        const auto channels = static_cast<std::int64_t>(w_scale.size());
        // Still the name of the original weights, because the rewiring above only touches measured
        // values and gate outputs.
        const std::string base = n.input(1);
        const std::string wq = graph.fresh(base), ws = graph.fresh(base + "/scale"), wz = graph.fresh(base + "/zero");
        const std::string wdq = graph.fresh(base);
        if (options.wide_weights) {
            // u8 codes around 128: the runtime's u8 x u8 kernel widens both
            // to 16 bits before it adds, so the full range cannot clip.
            std::vector<std::uint8_t> wide(codes.size());
            for (std::size_t k = 0; k < codes.size(); ++k) wide[k] = static_cast<std::uint8_t>(codes[k] + WIDE_WEIGHT_ZERO);
            set_raw(add_initializer(g, wq, onnx::TensorProto::UINT8, c.weights.dims), wide);
            set_raw(add_initializer(g, wz, onnx::TensorProto::UINT8, {channels}),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(channels), WIDE_WEIGHT_ZERO));
        } else {
            set_raw(add_initializer(g, wq, onnx::TensorProto::INT8, c.weights.dims), codes);
            set_raw(add_initializer(g, wz, onnx::TensorProto::INT8, {channels}),
                    std::vector<std::int8_t>(static_cast<std::size_t>(channels), 0));
        }
        set_raw(add_initializer(g, ws, onnx::TensorProto::FLOAT, {channels}), w_scale);
        first.push_back(make_node("DequantizeLinear", {wq, ws, wz}, wdq, axis));
        n.set_input(1, wdq);
        if (c.bias) {
            // Looked up by the original input name; the node itself already reads the dequantized
            // copy. The entry exists because every operator's input is measured, whether it was
            // folded or given an ordinary pair.
            const float x_scale = scales.at(c.input).scale;
            std::vector<std::int32_t> b(c.bias->size());
            std::vector<float> b_scale(c.bias->size());
            for (std::size_t o = 0; o < b.size(); ++o) {
                // With an input scale of 0.02 and a weight scale of 0.005 the bias step is 0.0001,
                // so a bias of 0.5 is stored as 5000.
                b_scale[o] = x_scale * w_scale[o];
                const double q = std::round(static_cast<double>((*c.bias)[o]) / b_scale[o]);
                // Clamped before the cast, as converting a double outside the range of a 32-bit
                // integer is undefined. A very small weight scale can produce such values.
                b[o] = static_cast<std::int32_t>(std::clamp(q, -2147483647.0, 2147483647.0));
            }
            const std::string bq = graph.fresh(n.input(2)), bs = graph.fresh(n.input(2) + "/scale");
            const std::string bz = graph.fresh(n.input(2) + "/zero"), bdq = graph.fresh(n.input(2));
            set_raw(add_initializer(g, bq, onnx::TensorProto::INT32, {channels}), b);
            set_raw(add_initializer(g, bs, onnx::TensorProto::FLOAT, {channels}), b_scale);
            set_raw(add_initializer(g, bz, onnx::TensorProto::INT32, {channels}),
                    std::vector<std::int32_t>(static_cast<std::size_t>(channels), 0));
            first.push_back(make_node("DequantizeLinear", {bq, bs, bz}, bdq, 0));
            n.set_input(2, bdq);
        }
        if (c.matmul) {
            ++done.matmul;
        } else if (c.depthwise) {
            ++done.depthwise;
        } else {
            ++done.conv;
        }
    }

    // Node order stays topological: the weight pairs and those of graph
    // inputs first, each value's pair right after its producer.
    google::protobuf::RepeatedPtrField<onnx::NodeProto> ordered;
    for (auto& n : first) ordered.Add()->Swap(&n);
    for (int i = 0; i < g.node_size(); ++i) {
        // A folded normalisation is dropped. Its output is supplied by the second DequantizeLinear
        // that follows the producer of x.
        if (dead.count(i)) continue;
        onnx::NodeProto& n = *g.mutable_node(i);
        // The output names are copied first because Swap leaves the node in the graph empty.
        std::vector<std::string> outs(n.output().begin(), n.output().end());
        ordered.Add()->Swap(&n);
        for (const std::string& o : outs) {
            if (const auto it = pair_after.find(o); it != pair_after.end()) {
                for (auto& p : it->second) ordered.Add()->Swap(&p);
            }
        }
    }
    g.mutable_node()->Swap(&ordered);
    // The float weights and biases replaced above go here, which is what makes the model smaller.
    // One still read by an operator left in float is kept.
    drop_unread_constants(g);
    done.values = static_cast<int>(values.size());
    // Written only once the rewrite is complete; the earlier nullopt returns leave the caller's
    // counts untouched.
    if (counts) *counts = done;
    std::string out;
    if (!model->SerializeToString(&out)) return std::nullopt;
    return out;
}

}  // namespace glyphrun
