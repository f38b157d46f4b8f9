/*
 * Changes a serialised ONNX model in memory and gives back new bytes. rewrite_model parses and
 * checks the model, then lets Rewriter merge small node patterns into cheaper ones: it indexes who
 * writes and reads each value, applies four rules in a fixed order, and removes what nothing uses
 * any longer. with_byte_input instead puts the normalisation of the first input into the graph,
 * which then takes bytes. Both return nullopt when the model doesn't meet their conditions, and
 * rewrite_model also when no rule applied, so the caller has to go on with the bytes it has.
 */
#include "glyphrun/model_rewrite.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <onnx/onnx_pb.h>

#include "float_constant.h"

namespace glyphrun {

namespace {

// The float vectors are copied byte for byte into raw_data, which ONNX defines as little-endian,
// so a big-endian host would store swapped numbers.
static_assert(std::endian::native == std::endian::little, "raw tensor data is little-endian");

// The rules rely on Mul/Add broadcasting (opset 7) and the BatchNormalization
// of opset 9 (no `spatial` attribute).
constexpr std::int64_t LEAST_OPSET = 9;
// Clip takes its bounds as inputs instead of attributes from this opset on.
constexpr std::int64_t CLIP_BOUNDS_AS_INPUTS = 11;


bool uses_external_data(const onnx::TensorProto& t) { return t.data_location() == onnx::TensorProto::EXTERNAL; }

// The pointer leads into `node` and is good only until the node's attributes are changed.
const onnx::AttributeProto* find_attribute(const onnx::NodeProto& node, std::string_view name) {
    for (const auto& a : node.attribute()) {
        if (a.name() == name) return &a;
    }
    return nullptr;
}

std::int64_t int_attribute(const onnx::NodeProto& node, std::string_view name, std::int64_t fallback) {
    const onnx::AttributeProto* a = find_attribute(node, name);
    // An attribute of another type counts as absent and gives the fallback.
    return a && a->type() == onnx::AttributeProto::INT ? a->i() : fallback;
}

// Makes `node` an operator of the default domain with these inputs, one
// output and no attributes yet.
void become(onnx::NodeProto& node, const char* op, std::initializer_list<std::string> inputs, const std::string& output) {
    // `output` is a reference and must not refer to a string inside `node`, whose outputs are
    // cleared before it is read. The callers pass local copies. The node's name is left as it is.
    node.set_op_type(op);
    node.clear_domain();
    node.clear_input();
    for (const std::string& in : inputs) node.add_input(in);
    node.clear_output();
    node.add_output(output);
    node.clear_attribute();
}

void add_float(onnx::NodeProto& node, const char* name, float value) {
    onnx::AttributeProto* a = node.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::FLOAT);
    a->set_f(value);
}

// y = scale * x + shift, composed from a chain of Mul and Add by scalars.
struct Affine {
    double scale = 1.0;
    double shift = 0.0;

    // Steps have to come in the order the data meets them: Mul 2, Add 3, Mul 4 gives scale 8 and
    // shift 12. Anything but "Mul" counts as Add, so the operator must have passed affine_step.
    // The doubles put off the rounding to float until the whole chain is composed.
    void then(const std::string& op, double k) {
        if (op == "Mul") {
            scale *= k;
            shift *= k;
        } else {
            shift += k;
        }
    }
};

// Nodes are named by their index in the graph. The rules keep these indices valid by only marking
// nodes dead and by appending initializers; compact moves both, after which `initializers_` no
// longer fits. An object is therefore good for one run.
class Rewriter {
public:
    Rewriter(onnx::GraphProto& graph, std::int64_t opset) : graph_(graph), opset_(opset) {
        std::unordered_set<std::string> inputs;
        for (const auto& in : graph_.input()) inputs.insert(in.name());
        for (int i = 0; i < graph_.initializer_size(); ++i) {
            const onnx::TensorProto& t = graph_.initializer(i);
            // An initializer that is also a graph input can be overridden by the caller.
            if (!inputs.count(t.name())) initializers_[t.name()] = i;
        }
        for (const auto& in : graph_.input()) names_.insert(in.name());
        for (const auto& t : graph_.initializer()) names_.insert(t.name());
        for (const auto& node : graph_.node()) {
            for (const auto& o : node.output()) names_.insert(o);
        }
        // Must be sized before reindex, which looks up every node in it.
        dead_.assign(static_cast<std::size_t>(graph_.node_size()), false);
        reindex();
    }

    // Applies the rules in turn and returns how often each applied.
    RewriteCounts run() {
        // Scalars between two Convs go into the earlier one, at no extra node; what is left before
        // a Conv is taken by the last rule, which may need a normalisation node. The Add that
        // starts a hard swish isn't swallowed here, because its x is also read by the Mul and so
        // has two consumers.
        apply_each("Conv", [&](int n) { fold_affine_after(n); });
        apply_each("Add", [&](int n) { hard_swish_at(n); });
        apply_each("Add", [&](int n) { gated_residual_at(n); });
        apply_each("Conv", [&](int n) { fold_affine_before(n); });
        // No rule adds anything before it is sure to apply, so a graph with a total of 0 is
        // unchanged and needs no clean-up.
        if (counts_.total() > 0) compact();
        return counts_;
    }

private:
    onnx::GraphProto& graph_;
    std::int64_t opset_;
    std::unordered_map<std::string, int> initializers_;   // constant initializer -> index
    std::unordered_set<std::string> names_;               // every value name in use
    std::vector<bool> dead_;
    std::unordered_map<std::string, std::vector<int>> consumers_;  // value -> nodes, once per use
    std::unordered_map<std::string, int> producer_;
    std::unordered_set<std::string> graph_outputs_;
    int fresh_ = 0;
    RewriteCounts counts_;

    onnx::NodeProto& node(int i) { return *graph_.mutable_node(i); }

    void reindex() {
        consumers_.clear();
        producer_.clear();
        graph_outputs_.clear();
        for (const auto& o : graph_.output()) graph_outputs_.insert(o.name());
        for (int i = 0; i < graph_.node_size(); ++i) {
            if (dead_[static_cast<std::size_t>(i)]) continue;
            for (const auto& in : graph_.node(i).input()) {
                // An empty name is how ONNX marks an omitted optional input; it is no value and
                // must not link nodes to each other.
                if (!in.empty()) consumers_[in].push_back(i);
            }
            for (const auto& o : graph_.node(i).output()) producer_[o] = i;
        }
    }

    // Runs `rule` once on every live node of type `op`. The rules keep the
    // index up to date as they change nodes.
    void apply_each(const std::string& op, const std::function<void(int)>& rule) {
        for (int i = 0; i < graph_.node_size(); ++i) {
            // The type is read when the node's turn comes, so a node that an earlier call turned
            // into another operator is judged by what it is now. The rules add no nodes, so the
            // bound is fixed.
            if (dead_[static_cast<std::size_t>(i)] || graph_.node(i).op_type() != op || !graph_.node(i).domain().empty()) {
                continue;
            }
            rule(i);
        }
    }

    // Takes node `i`'s uses and results out of the index.
    void unlink(int i) {
        for (const auto& in : graph_.node(i).input()) {
            if (in.empty()) continue;
            const auto it = consumers_.find(in);
            if (it == consumers_.end()) continue;
            std::vector<int>& readers = it->second;
            // Takes out one entry per use, matching link: a node that reads a value twice is
            // listed twice and is removed twice.
            if (const auto at = std::find(readers.begin(), readers.end(), i); at != readers.end()) readers.erase(at);
            // compact tells an unread value by the absence of its key, so no empty list may stay
            // behind.
            if (readers.empty()) consumers_.erase(it);
        }
        for (const auto& o : graph_.node(i).output()) {
            // The name may have passed to another node by now, whose entry must stay.
            if (const auto it = producer_.find(o); it != producer_.end() && it->second == i) producer_.erase(it);
        }
    }

    void link(int i) {
        for (const auto& in : graph_.node(i).input()) {
            if (!in.empty()) consumers_[in].push_back(i);
        }
        for (const auto& o : graph_.node(i).output()) producer_[o] = i;
    }

    // Changes node `i` through `change`, keeping the index true.
    void edit(int i, const std::function<void(onnx::NodeProto&)>& change) {
        // unlink has to see the old inputs and outputs and link the new ones. While `change` runs,
        // the node isn't in the index.
        unlink(i);
        change(node(i));
        link(i);
    }

    void kill(int i) {
        // The node stays in the graph, so the indices of the others don't move; compact takes it
        // out.
        unlink(i);
        dead_[static_cast<std::size_t>(i)] = true;
    }

    // The one node that reads `value`, when exactly one does (once) and the
    // graph does not return it.
    std::optional<int> sole_consumer(const std::string& value) const {
        // A returned value must go on existing under its name, even if just one node reads it.
        if (graph_outputs_.count(value)) return std::nullopt;
        const auto it = consumers_.find(value);
        if (it == consumers_.end() || it->second.size() != 1) return std::nullopt;
        return it->second.front();
    }

    std::optional<FloatConstant> constant(const std::string& name) const {
        // An initializer the caller can override was never entered in `initializers_` and has no
        // producer, so it ends in nullopt and isn't folded.
        if (const auto it = initializers_.find(name); it != initializers_.end()) {
            return read_floats(graph_.initializer(it->second));
        }
        const auto p = producer_.find(name);
        if (p == producer_.end()) return std::nullopt;
        const onnx::NodeProto& n = graph_.node(p->second);
        if (n.op_type() != "Constant" || !n.domain().empty()) return std::nullopt;
        for (const auto& a : n.attribute()) {
            if (a.name() == "value" && a.type() == onnx::AttributeProto::TENSOR) return read_floats(a.t());
            if (a.name() == "value_float" && a.type() == onnx::AttributeProto::FLOAT) {
                return FloatConstant{{}, {a.f()}};
            }
        }
        return std::nullopt;
    }

    // The value of a one-element constant of at most `max_rank` dimensions
    // (a larger rank would broadcast its operand up).
    std::optional<float> scalar(const std::string& name, std::size_t max_rank) const {
        const std::optional<FloatConstant> c = constant(name);
        if (!c || c->values.size() != 1 || c->dims.size() > max_rank) return std::nullopt;
        return c->values.front();
    }

    // For a Mul or Add of `value` and a scalar: the scalar.
    std::optional<float> affine_step(const onnx::NodeProto& n, const std::string& value, std::size_t max_rank) const {
        if ((n.op_type() != "Mul" && n.op_type() != "Add") || !n.domain().empty() || n.input_size() != 2 ||
            n.output_size() != 1) {
            return std::nullopt;
        }
        // With the value on both sides, as in x + x, neither line matches and the step is refused.
        if (n.input(0) == value && n.input(1) != value) return scalar(n.input(1), max_rank);
        if (n.input(1) == value && n.input(0) != value) return scalar(n.input(0), max_rank);
        return std::nullopt;
    }

    std::string fresh_name(const std::string& base) {
        std::string name;
        do {
            // The counter runs on over all bases, giving names such as "w/kov0" and "b/kov1".
            // Names of removed nodes stay in `names_` and aren't given out again.
            name = base + "/kov" + std::to_string(fresh_++);
        } while (names_.count(name));
        names_.insert(name);
        return name;
    }

    // The product of `dims` must equal the number of values; empty `dims` with one value make a
    // scalar of rank 0.
    std::string add_initializer(const std::string& base, std::vector<std::int64_t> dims, const std::vector<float>& values) {
        const std::string name = fresh_name(base);
        onnx::TensorProto* t = graph_.add_initializer();
        t->set_name(name);
        t->set_data_type(onnx::TensorProto::FLOAT);
        for (std::int64_t d : dims) t->add_dims(d);
        t->set_raw_data(values.data(), values.size() * sizeof(float));
        initializers_[name] = graph_.initializer_size() - 1;
        return name;
    }

    struct ConvWeights {
        FloatConstant w;
        std::vector<float> bias;  // zeros when the Conv has none
    };

    std::optional<ConvWeights> conv_weights(const onnx::NodeProto& conv) const {
        if (conv.input_size() < 2 || conv.output_size() != 1) return std::nullopt;
        std::optional<FloatConstant> w = constant(conv.input(1));
        // The weights are laid out as output channels, input channels per group, then at least one
        // kernel dimension. Ruling out zero output channels also keeps the division by their
        // number in fold_affine_before defined.
        if (!w || w->dims.size() < 3 || w->dims[0] == 0) return std::nullopt;
        const auto out_channels = static_cast<std::size_t>(w->dims[0]);
        // The rules work on copies of the weights, so giving up half-way leaves the graph as it
        // was.
        ConvWeights cw{std::move(*w), std::vector<float>(out_channels, 0.0f)};
        if (conv.input_size() > 2 && !conv.input(2).empty()) {
            std::optional<FloatConstant> b = constant(conv.input(2));
            if (!b || b->dims.size() != 1 || b->values.size() != out_channels) return std::nullopt;
            cw.bias = std::move(b->values);
        }
        return cw;
    }

    void set_conv_weights(onnx::NodeProto& conv, const ConvWeights& cw) {
        // Always writes new initializers, since other nodes may read the old ones. compact drops
        // the old ones if nobody does.
        const std::string w = add_initializer(conv.input(1), cw.w.dims, cw.w.values);
        const std::string b = add_initializer(conv.input(1) + "/bias", {static_cast<std::int64_t>(cw.bias.size())}, cw.bias);
        conv.set_input(1, w);
        // The bias position may exist with an empty name; then it is filled rather than appended
        // to.
        if (conv.input_size() > 2) {
            conv.set_input(2, b);
        } else {
            conv.add_input(b);
        }
    }

    // Conv -> (Mul|Add by a scalar)+ : scale the weights, shift the bias, and
    // let the Conv write the chain's last value.
    void fold_affine_after(int c) {
        onnx::NodeProto& conv = node(c);
        std::optional<ConvWeights> cw = conv_weights(conv);
        if (!cw) return;
        Affine f;
        std::vector<int> chain;
        std::string value = conv.output(0);
        // The walk stops at the first value that has a second reader or is a graph output, because
        // that value must still be computed.
        while (const std::optional<int> next = sole_consumer(value)) {
            // A Conv's output has as many dimensions as its weights, so a one-element constant up
            // to that rank doesn't change the shape.
            const std::optional<float> k = affine_step(graph_.node(*next), value, cw->w.dims.size());
            if (!k) break;
            f.then(graph_.node(*next).op_type(), *k);
            chain.push_back(*next);
            value = graph_.node(*next).output(0);
        }
        if (chain.empty()) return;
        for (float& w : cw->w.values) w = static_cast<float>(w * f.scale);
        // scale * (w * x + b) + shift: with bias 1 and the chain Mul 2, Add 3 the weights double
        // and the bias becomes 1 * 2 + 3 = 5.
        for (float& b : cw->bias) b = static_cast<float>(b * f.scale + f.shift);
        // The chain's last node gives up `value` before the Conv is linked as its producer.
        // Readers of `value` need no change, as the name stays.
        for (int n : chain) kill(n);
        edit(c, [&](onnx::NodeProto& n) {
            set_conv_weights(n, *cw);
            n.set_output(0, value);
        });
        ++counts_.conv_then_affine;
    }

    // A Clip node's bounds, when both are known constants.
    std::optional<std::pair<float, float>> clip_bounds(const onnx::NodeProto& clip) const {
        if (opset_ < CLIP_BOUNDS_AS_INPUTS) {
            // Before opset 11 the bounds are attributes, and an absent one means the end of the
            // float range.
            float lo = std::numeric_limits<float>::lowest(), hi = std::numeric_limits<float>::max();
            if (const auto* a = find_attribute(clip, "min")) lo = a->f();
            if (const auto* a = find_attribute(clip, "max")) hi = a->f();
            return std::pair{lo, hi};
        }
        // A bound left out gives nullopt, as it can't match the pair the caller looks for.
        if (clip.input_size() != 3 || clip.input(1).empty() || clip.input(2).empty()) return std::nullopt;
        const std::optional<float> lo = scalar(clip.input(1), 0), hi = scalar(clip.input(2), 0);
        if (!lo || !hi) return std::nullopt;
        return std::pair{*lo, *hi};
    }

    // Add(x, 3) -> Clip(0, 6) -> Mul(x, .) -> Div(., 6) becomes
    // HardSigmoid(x; 1/6, 1/2) -> Mul(x, .): two passes instead of four, both
    // of which the runtime keeps in its blocked layout.
    void hard_swish_at(int a) {
        const onnx::NodeProto& add = graph_.node(a);
        if (add.input_size() != 2 || add.output_size() != 1) return;
        std::string x;
        for (int k = 0; k < 2; ++k) {
            // The constant may be on either side. Rank 0 makes sure it doesn't raise the rank of
            // x. A value that is no constant compares unequal to 3.
            if (scalar(add.input(k), 0) == 3.0f) x = add.input(1 - k);
        }
        if (x.empty() || (x == add.input(0) && x == add.input(1))) return;
        const std::optional<int> cl = sole_consumer(add.output(0));
        if (!cl) return;
        const onnx::NodeProto& clip = graph_.node(*cl);
        // The sum has to be the data input of the Clip, not one of its bounds.
        if (clip.op_type() != "Clip" || !clip.domain().empty() || clip.input(0) != add.output(0) || clip.output_size() != 1 ||
            clip_bounds(clip) != std::pair{0.0f, 6.0f}) {
            return;
        }
        const std::optional<int> m = sole_consumer(clip.output(0));
        if (!m) return;
        const onnx::NodeProto& mul = graph_.node(*m);
        if (mul.op_type() != "Mul" || !mul.domain().empty() || mul.input_size() != 2 || mul.output_size() != 1 ||
            !((mul.input(0) == x && mul.input(1) == clip.output(0)) || (mul.input(1) == x && mul.input(0) == clip.output(0)))) {
            return;
        }
        const std::optional<int> d = sole_consumer(mul.output(0));
        if (!d) return;
        const onnx::NodeProto& div = graph_.node(*d);
        // Division isn't symmetric, so the product must be the dividend.
        if (div.op_type() != "Div" || !div.domain().empty() || div.input_size() != 2 || div.output_size() != 1 ||
            div.input(0) != mul.output(0) || scalar(div.input(1), 0) != 6.0f) {
            return;
        }
        // clip(x + 3, 0, 6) / 6 is clip(x / 6 + 1/2, 0, 1), which is what HardSigmoid computes: x
        // = 1 gives 4 / 6 both ways, up to rounding. Two names carry over: the new node writes the
        // Clip's output, so the Mul keeps its inputs, and the Mul writes the Div's output, so
        // later readers notice nothing.
        const std::string gate = clip.output(0), result = div.output(0);
        kill(*cl);
        kill(*d);
        edit(a, [&](onnx::NodeProto& hs) {
            become(hs, "HardSigmoid", {x}, gate);
            add_float(hs, "alpha", 1.0f / 6.0f);
            add_float(hs, "beta", 0.5f);
        });
        edit(*m, [&](onnx::NodeProto& n) { n.set_output(0, result); });
        ++counts_.hard_swish;
    }

    // Add(x, Mul(x, g)) with g the output of a HardSigmoid or Sigmoid (the
    // residual of a squeeze-and-excitation block, g one value per channel)
    // becomes Mul(x, Add(g, 1)): the addition runs over the gate's few values
    // instead of the whole map, and the map-sized product is never held
    // beside x and the sum. The same value up to rounding, not bit for bit.
    void gated_residual_at(int a) {
        const onnx::NodeProto& add = graph_.node(a);
        if (add.input_size() != 2 || add.output_size() != 1 || add.input(0) == add.input(1)) return;
        for (int k = 0; k < 2; ++k) {
            const std::string x = add.input(k), product = add.input(1 - k);
            const auto p = producer_.find(product);
            // The product must have no reader but this Add, because it is no longer computed
            // afterwards. An empty optional also compares unequal to `a`.
            if (p == producer_.end() || sole_consumer(product) != a) continue;
            const int m = p->second;
            const onnx::NodeProto& mul = graph_.node(m);
            if (mul.op_type() != "Mul" || !mul.domain().empty() || mul.input_size() != 2 || mul.output_size() != 1) continue;
            std::string gate;
            if (mul.input(0) == x && mul.input(1) != x) gate = mul.input(1);
            if (mul.input(1) == x && mul.input(0) != x) gate = mul.input(0);
            const auto g = gate.empty() ? producer_.end() : producer_.find(gate);
            if (g == producer_.end()) continue;
            const onnx::NodeProto& gate_node = graph_.node(g->second);
            if ((gate_node.op_type() != "HardSigmoid" && gate_node.op_type() != "Sigmoid") || !gate_node.domain().empty()) {
                continue;
            }
            // A scalar of rank 0, so g + 1 keeps the shape of g. For x = 4 and g = 0.25 both forms
            // give 5: 4 + 4 * 0.25 and 4 * 1.25.
            const std::string one = add_initializer(gate + "/one", {}, {1.0f});
            const std::string scale = fresh_name(gate + "/plus_one");
            const std::string result = add.output(0);
            // The Mul comes first in the node list and becomes the gate's
            // addition, so the list stays in an order that computes.
            edit(m, [&](onnx::NodeProto& n) { become(n, "Add", {gate, one}, scale); });
            edit(a, [&](onnx::NodeProto& n) { become(n, "Mul", {x, scale}, result); });
            ++counts_.gated_residual;
            // `add` now refers to a Mul, so the other side must not be tried any more.
            return;
        }
    }

    bool unpadded_pointwise(const onnx::NodeProto& conv, const FloatConstant& w) const {
        // Dimensions 0 and 1 are the channels; from 2 on they are the kernel's extent.
        for (std::size_t k = 2; k < w.dims.size(); ++k) {
            if (w.dims[k] != 1) return false;
        }
        if (const auto* pads = find_attribute(conv, "pads")) {
            if (std::any_of(pads->ints().begin(), pads->ints().end(), [](std::int64_t p) { return p != 0; })) return false;
        }
        // SAME padding of a strided 1 x 1 kernel pads too.
        if (const auto* ap = find_attribute(conv, "auto_pad")) {
            return ap->s().empty() || ap->s() == "NOTSET" || ap->s() == "VALID";
        }
        return true;
    }

    // (Mul|Add by a scalar)+ -> Conv. An unpadded 1 x 1 Conv takes the affine
    // into its weights exactly; any other Conv would see its zero padding
    // shifted, so the chain becomes one per-channel BatchNormalization.
    void fold_affine_before(int c) {
        onnx::NodeProto& conv = node(c);
        std::optional<ConvWeights> cw = conv_weights(conv);
        if (!cw || conv.input(0).empty()) return;
        std::vector<std::pair<int, float>> chain;  // node and its scalar, from the Conv backwards
        std::string value = conv.input(0);
        while (true) {
            const auto p = producer_.find(value);
            // Each value on the way back must be read by the next node of the chain alone, the
            // Conv itself for the first one. Anyone else reading it would still need it.
            if (p == producer_.end() || sole_consumer(value) != (chain.empty() ? c : chain.back().first)) break;
            const onnx::NodeProto& n = graph_.node(p->second);
            if (n.input_size() != 2) break;
            // Picks the operand that isn't the scalar; if neither is one, affine_step returns
            // nothing and the walk ends.
            const std::string data = scalar(n.input(0), 1) ? n.input(1) : n.input(0);
            const std::optional<float> k = affine_step(n, data, 1);
            if (!k) break;
            chain.emplace_back(p->second, *k);
            value = data;
        }
        if (chain.empty()) return;
        // The chain was gathered from the Conv backwards, but Affine needs data order: Mul 2 then
        // Add 3 is 2x + 3, the other way round 2x + 6.
        std::reverse(chain.begin(), chain.end());
        Affine f;
        for (const auto& [n, k] : chain) f.then(graph_.node(n).op_type(), k);
        const std::string x = value;
        if (unpadded_pointwise(conv, cw->w)) {
            const std::size_t out = cw->bias.size(), per_out = cw->w.values.size() / out;
            for (std::size_t o = 0; o < out; ++o) {
                double sum = 0.0;
                for (std::size_t k = 0; k < per_out; ++k) sum += cw->w.values[o * per_out + k];
                // The shift reaches the output through every weight of the channel, hence the sum.
                // Weights 1 and 3, scale 2, shift 0.5 and bias 1 give bias 1 + 0.5 * 4 = 3 and
                // weights 2 and 6.
                cw->bias[o] = static_cast<float>(cw->bias[o] + f.shift * sum);
            }
            // Has to follow the sums above, which need the weights without the scale.
            for (float& w : cw->w.values) w = static_cast<float>(w * f.scale);
            for (const auto& step : chain) kill(step.first);
            edit(c, [&](onnx::NodeProto& n) {
                set_conv_weights(n, *cw);
                n.set_input(0, x);
            });
            ++counts_.affine_then_pointwise;
            return;
        }
        // A kernel of three ones with shift 2 adds 6 inside the map but 4 where one position is
        // padding, so no single bias can stand for the shift here.
        const std::int64_t group = int_attribute(conv, "group", 1);
        if (group < 1) return;
        // The weights give the input channels of one group: a depthwise Conv with 32 groups has
        // dims[1] = 1 and reads 32 channels.
        const std::int64_t channels = cw->w.dims[1] * group;
        const auto sized = [&](double v) { return std::vector<float>(static_cast<std::size_t>(channels), static_cast<float>(v)); };
        const std::vector<std::int64_t> dims{channels};
        const std::string base = conv.input(0);
        const std::string scale = add_initializer(base + "/scale", dims, sized(f.scale));
        const std::string shift = add_initializer(base + "/shift", dims, sized(f.shift));
        // BatchNormalization computes scale * (x - mean) / sqrt(var + epsilon) + shift. Mean 0,
        // variance 1 and epsilon 0 leave scale * x + shift.
        const std::string mean = add_initializer(base + "/mean", dims, sized(0.0));
        const std::string var = add_initializer(base + "/var", dims, sized(1.0));
        const std::string normalised = conv.input(0);
        // The chain's first node becomes the normalisation and the rest go. It stands after
        // whatever makes x and before the Conv, so the node order still holds, and it writes the
        // name the Conv already reads.
        for (std::size_t k = 1; k < chain.size(); ++k) kill(chain[k].first);
        edit(chain.front().first, [&](onnx::NodeProto& norm) {
            become(norm, "BatchNormalization", {x, scale, shift, mean, var}, normalised);
            add_float(norm, "epsilon", 0.0f);  // variance 1: the normalisation divides by exactly 1
        });
        ++counts_.affine_as_norm;
    }

    // Drops the removed nodes, then constants and initializers nothing reads
    // any longer, and shape notes of values that are gone.
    void compact() {
        reindex();
        const auto unread = [&](const std::string& v) { return !consumers_.count(v) && !graph_outputs_.count(v); };
        for (int i = 0; i < graph_.node_size(); ++i) {
            const onnx::NodeProto& n = graph_.node(i);
            if (!dead_[static_cast<std::size_t>(i)] && n.op_type() == "Constant" && n.domain().empty() &&
                n.output_size() == 1 && unread(n.output(0))) {
                // Constant nodes read nothing, so removing one can't leave another unread, and a
                // single pass is enough.
                kill(i);
            }
        }
        google::protobuf::RepeatedPtrField<onnx::NodeProto> kept;
        for (int i = 0; i < graph_.node_size(); ++i) {
            // Swap moves the contents without copying and leaves an empty node in the old list,
            // which is discarded.
            if (!dead_[static_cast<std::size_t>(i)]) kept.Add()->Swap(graph_.mutable_node(i));
        }
        graph_.mutable_node()->Swap(&kept);
        dead_.assign(static_cast<std::size_t>(graph_.node_size()), false);
        // The indices have shifted, so the index is rebuilt here, and the initializer check below
        // relies on it. The flags have to be reset first, because reindex reads them.
        reindex();

        std::unordered_set<std::string> inputs;
        for (const auto& in : graph_.input()) inputs.insert(in.name());
        google::protobuf::RepeatedPtrField<onnx::TensorProto> initializers;
        for (auto& t : *graph_.mutable_initializer()) {
            // An initializer that is also a graph input stays even when unread, as it belongs to
            // the interface the caller sees.
            if (inputs.count(t.name()) || !unread(t.name())) initializers.Add()->Swap(&t);
        }
        graph_.mutable_initializer()->Swap(&initializers);

        std::unordered_set<std::string> live(inputs);
        for (const auto& t : graph_.initializer()) live.insert(t.name());
        for (const auto& n : graph_.node()) {
            for (const auto& o : n.output()) live.insert(o);
        }
        google::protobuf::RepeatedPtrField<onnx::ValueInfoProto> infos;
        for (auto& v : *graph_.mutable_value_info()) {
            // A name the rules passed on to another node keeps its shape, so its note still holds
            // and can stay.
            if (live.count(v.name())) infos.Add()->Swap(&v);
        }
        graph_.mutable_value_info()->Swap(&infos);
    }
};

// Subgraphs may read outer values by name, which the rules rename or remove.
bool has_subgraphs(const onnx::GraphProto& g) {
    for (const auto& n : g.node()) {
        for (const auto& a : n.attribute()) {
            if (a.has_g() || a.graphs_size() > 0) return true;
        }
    }
    return false;
}

// The rules need the values themselves, and tensors stored outside the model aren't in its bytes.
// Constants can hold such tensors as well as initializers, so both are looked through.
bool has_external_data(const onnx::GraphProto& g) {
    for (const auto& t : g.initializer()) {
        if (uses_external_data(t)) return true;
    }
    for (const auto& n : g.node()) {
        for (const auto& a : n.attribute()) {
            if (a.has_t() && uses_external_data(a.t())) return true;
        }
    }
    return false;
}

std::optional<std::int64_t> default_opset(const onnx::ModelProto& m) {
    for (const auto& o : m.opset_import()) {
        // The empty domain and "ai.onnx" are two names for the default operator set.
        if (o.domain().empty() || o.domain() == "ai.onnx") return o.version();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> rewrite_model(std::string_view bytes, RewriteCounts* counts) {
    onnx::ModelProto model;
    // The parser takes its size as an int, so the length is checked before the cast.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) || !model.has_graph()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> opset = default_opset(model);
    if (!opset || *opset < LEAST_OPSET || has_subgraphs(model.graph()) || has_external_data(model.graph())) {
        return std::nullopt;
    }
    const RewriteCounts applied = Rewriter(*model.mutable_graph(), *opset).run();
    // Set even when nothing applied and nullopt follows, but left alone when the model is refused
    // above.
    if (counts) *counts = applied;
    if (applied.total() == 0) return std::nullopt;
    std::string out;
    if (!model.SerializeToString(&out)) return std::nullopt;
    return out;
}

namespace {

std::string unused_name(const onnx::GraphProto& g, const std::string& base) {
    std::unordered_set<std::string> names;
    for (const auto& v : g.input()) names.insert(v.name());
    for (const auto& t : g.initializer()) names.insert(t.name());
    for (const auto& n : g.node()) {
        for (const auto& o : n.output()) names.insert(o);
    }
    std::string name = base;
    // Unlike fresh_name, it gives `base` itself when that is free. The names are gathered anew on
    // each call, so initializers added in between count.
    for (int k = 0; names.count(name); ++k) name = base + "/kov" + std::to_string(k);
    return name;
}

}  // namespace

std::optional<std::string> with_byte_input(std::string_view bytes, const ByteNormalisation& norm) {
    onnx::ModelProto model;
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) || !model.has_graph()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> opset = default_opset(model);
    // No weights are read here, so unlike in rewrite_model external data is no obstacle.
    if (!opset || *opset < LEAST_OPSET || has_subgraphs(model.graph())) return std::nullopt;
    onnx::GraphProto& g = *model.mutable_graph();
    if (g.input_size() < 1) return std::nullopt;
    onnx::ValueInfoProto& input = *g.mutable_input(0);
    for (const auto& t : g.initializer()) {
        if (t.name() == input.name()) return std::nullopt;  // a default value the caller may override
    }
    if (!input.type().has_tensor_type()) return std::nullopt;
    onnx::TypeProto_Tensor& type = *input.mutable_type()->mutable_tensor_type();
    if (type.elem_type() != onnx::TensorProto::FLOAT || !type.has_shape() || type.shape().dim_size() != 4) {
        return std::nullopt;
    }
    const onnx::TensorShapeProto_Dimension& c = type.shape().dim(1);
    // Dimension 1 is taken as the channels and must be a fixed number, with one mean and one
    // deviation for each.
    if (!c.has_dim_value() || c.dim_value() < 1 || norm.mean.size() != static_cast<std::size_t>(c.dim_value()) ||
        norm.std_dev.size() != norm.mean.size()) {
        return std::nullopt;
    }
    const std::string x = input.name();
    // These four aren't in the graph yet when the next one is chosen; their different endings keep
    // them apart.
    const std::string raw = unused_name(g, x + "/bytes");
    const std::string as_float = unused_name(g, x + "/value");
    const std::string scaled = unused_name(g, x + "/scaled");
    const std::string centred = unused_name(g, x + "/centred");
    const auto constant = [&](const std::string& base, std::vector<std::int64_t> dims, const std::vector<float>& values) {
        onnx::TensorProto* t = g.add_initializer();
        t->set_name(unused_name(g, base));
        t->set_data_type(onnx::TensorProto::FLOAT);
        for (std::int64_t d : dims) t->add_dims(d);
        t->set_raw_data(values.data(), values.size() * sizeof(float));
        return t->name();
    };
    // The shape {1, C, 1, 1} lines the values up with dimension 1, so each channel gets its own
    // mean and deviation over the whole picture.
    const std::vector<std::int64_t> per_channel{1, c.dim_value(), 1, 1};
    const std::string scale = constant(x + "/scale", {}, {norm.scale});
    const std::string mean = constant(x + "/mean", per_channel, norm.mean);
    const std::string std_dev = constant(x + "/std_dev", per_channel, norm.std_dev);

    // (v * scale - mean) / std_dev, one single-precision step at a time, as
    // the caller would compute it.
    google::protobuf::RepeatedPtrField<onnx::NodeProto> nodes;
    const auto add = [&](const char* op, std::initializer_list<std::string> inputs, const std::string& output) {
        onnx::NodeProto* n = nodes.Add();
        n->set_op_type(op);
        n->set_name(output);
        for (const std::string& in : inputs) n->add_input(in);
        n->add_output(output);
        return n;
    };
    onnx::AttributeProto* to = add("Cast", {raw}, as_float)->add_attribute();
    to->set_name("to");
    to->set_type(onnx::AttributeProto::INT);
    // Cast names its target by the number of the tensor type, stored as an integer attribute.
    to->set_i(onnx::TensorProto::FLOAT);
    add("Mul", {as_float, scale}, scaled);
    add("Sub", {scaled, mean}, centred);
    // The result takes the old input's name, so the model's own nodes read it without being
    // changed. With scale 1/255, mean 0.5 and deviation 0.5, byte 255 goes to 1, 0.5 and then 1,
    // and byte 0 to -1.
    add("Div", {centred, std_dev}, x);
    // The model's nodes go behind the new ones, since ONNX wants each node after those whose
    // results it reads.
    for (auto& n : *g.mutable_node()) nodes.Add()->Swap(&n);
    g.mutable_node()->Swap(&nodes);

    // The input has to give up its old name, which the Div now writes; two sources for one value
    // would make the graph invalid. Callers must feed the input under its new name, as bytes.
    input.set_name(raw);
    type.set_elem_type(onnx::TensorProto::UINT8);
    std::string out;
    if (!model.SerializeToString(&out)) return std::nullopt;
    return out;
}

}  // namespace glyphrun
