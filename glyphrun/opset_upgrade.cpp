/*
 * Rewrites a model's graph in place so that its default-domain operators keep their meaning under
 * a newer opset. The entry function at the end finds the default opset entry, lets Upgrader
 * convert the graph, and raises the version number only once that has succeeded. Upgrader moves
 * nodes in order into a new list, turning attributes that later opsets read as inputs into
 * initializers and replacing one Softmax-like node by four. An operator it can't vouch for stops
 * the conversion with false, which can leave the graph partly emptied, so a caller must not go on
 * using that model.
 */
#include "opset_upgrade.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace glyphrun::detail {

namespace {

// Operators whose every version from opset 9 on computes the same at opset
// 13 for float tensors (later versions only added types, negative axes or
// attributes whose defaults keep the old behaviour).
const std::unordered_set<std::string>& unchanged_operators() {
    // Listing a name here lets its node through untouched. ReduceSum and Split are absent, since
    // opset 13 reads their axes and split sizes from inputs, so graphs that need converting and
    // hold them are refused.
    static const std::unordered_set<std::string> ops{
        "Abs", "Add", "And", "ArgMax", "ArgMin", "AveragePool", "BatchNormalization", "Cast", "Ceil", "Concat",
        "Constant", "ConstantOfShape", "Conv", "ConvTranspose", "Div", "Elu", "Equal", "Erf", "Exp", "Expand",
        "Flatten", "Floor", "Gather", "Gemm", "GlobalAveragePool", "GlobalMaxPool", "Greater", "HardSigmoid",
        "Identity", "InstanceNormalization", "LeakyRelu", "Less", "Log", "MatMul", "Max", "MaxPool", "Mean", "Min",
        "Mul", "Neg", "Not", "Or", "PRelu", "Pow", "Reciprocal", "ReduceL2", "ReduceMax", "ReduceMean", "ReduceMin",
        "ReduceProd", "Relu", "Reshape", "Selu", "Shape", "Sigmoid", "Sign", "Sin", "Cos", "Softplus", "Sqrt", "Sub",
        "Sum", "Tanh", "Tile", "Transpose", "Where",
    };
    return ops;
}

// The pointer leads into the node itself and is valid only until its attributes change; nullptr
// means the attribute is absent and the caller must apply the default.
const onnx::AttributeProto* attribute(const onnx::NodeProto& n, const char* name) {
    for (const auto& a : n.attribute()) {
        if (a.name() == name) return &a;
    }
    return nullptr;
}

// Survivors keep their order. Pointers obtained from attribute() must not be used after this call.
void drop_attributes(onnx::NodeProto& n, std::initializer_list<const char*> names) {
    google::protobuf::RepeatedPtrField<onnx::AttributeProto> kept;
    for (auto& a : *n.mutable_attribute()) {
        bool drop = false;
        for (const char* name : names) drop = drop || a.name() == name;
        if (!drop) kept.Add()->Swap(&a);
    }
    n.mutable_attribute()->Swap(&kept);
}

class Upgrader {
public:
    // Collects the names already taken by inputs, initializers and node outputs, so that fresh()
    // can't produce a duplicate.
    Upgrader(onnx::GraphProto& g, std::int64_t opset) : g_(g), opset_(opset) {
        for (const auto& in : g_.input()) names_.insert(in.name());
        for (const auto& t : g_.initializer()) names_.insert(t.name());
        for (const auto& n : g_.node()) {
            for (const auto& o : n.output()) names_.insert(o);
        }
    }

    bool run() {
        google::protobuf::RepeatedPtrField<onnx::NodeProto> out;
        for (auto& n : *g_.mutable_node()) {
            // Operators of other domains are versioned by their own opset entry, so they pass
            // unchanged.
            if (!n.domain().empty() && n.domain() != "ai.onnx") {
                out.Add()->Swap(&n);
                continue;
            }
            const std::string& op = n.op_type();
            if (op == "Slice" && opset_ < 10) {
                if (!slice(n)) return false;
            } else if (op == "Clip" && opset_ < 11) {
                clip(n);
            } else if ((op == "Squeeze" || op == "Unsqueeze") && opset_ < 13) {
                axes_as_input(n);
            } else if ((op == "Softmax" || op == "LogSoftmax" || op == "Hardmax") && opset_ < 13) {
                one_axis(n, out);
                // one_axis() has already appended the replacements; falling through would add the
                // old node too and define its output twice.
                continue;
            } else if (!((op == "Slice" && opset_ >= 10) || (op == "Clip" && opset_ >= 11) ||
                         ((op == "Resize" || op == "Pad") && opset_ >= 11) || unchanged_operators().count(op))) {
                // Resize and Pad from before opset 11 end here as well.
                return false;
            }
            out.Add()->Swap(&n);
        }
        g_.mutable_node()->Swap(&out);
        return true;
    }

private:
    onnx::GraphProto& g_;
    std::int64_t opset_;
    std::unordered_set<std::string> names_;
    int fresh_ = 0;

    std::string fresh(const std::string& base) {
        std::string name;
        do {
            // The counter is shared by all bases and never reset, so the loop repeats only when
            // the model itself already uses a candidate.
            name = base + "/kov_op" + std::to_string(fresh_++);
        } while (names_.count(name));
        names_.insert(name);
        return name;
    }

    std::string ints(const std::string& base, const google::protobuf::RepeatedField<std::int64_t>& values) {
        const std::string name = fresh(base);
        onnx::TensorProto* t = g_.add_initializer();
        t->set_name(name);
        t->set_data_type(onnx::TensorProto::INT64);
        // One dimension makes this a 1-D tensor, the form in which axes, starts and ends are
        // expected.
        t->add_dims(values.size());
        for (std::int64_t v : values) t->add_int64_data(v);
        return name;
    }

    std::string scalar(const std::string& base, float v) {
        const std::string name = fresh(base);
        onnx::TensorProto* t = g_.add_initializer();
        // No dims are added, which makes the tensor a rank 0 scalar, as Clip requires for its
        // bounds.
        t->set_name(name);
        t->set_data_type(onnx::TensorProto::FLOAT);
        t->add_float_data(v);
        return name;
    }

    bool slice(onnx::NodeProto& n) {
        const onnx::AttributeProto* starts = attribute(n, "starts");
        const onnx::AttributeProto* ends = attribute(n, "ends");
        if (!starts || !ends || n.input_size() != 1) return false;
        const std::string s = ints(n.output(0) + "/starts", starts->ints());
        const std::string e = ints(n.output(0) + "/ends", ends->ints());
        n.add_input(s);
        n.add_input(e);
        // Inputs are positional: data, starts, ends, axes. Without axes the operator slices the
        // leading dimensions, as before.
        if (const onnx::AttributeProto* axes = attribute(n, "axes")) n.add_input(ints(n.output(0) + "/axes", axes->ints()));
        // Must come last, because starts and ends still point into these attributes.
        drop_attributes(n, {"starts", "ends", "axes"});
        return true;
    }

    void clip(onnx::NodeProto& n) {
        // These are the old attribute defaults. Both bounds are always added, so a node with only
        // max = 6 gets the lowest float as input 1 and 6 as input 2.
        float lo = std::numeric_limits<float>::lowest(), hi = std::numeric_limits<float>::max();
        if (const onnx::AttributeProto* a = attribute(n, "min")) lo = a->f();
        if (const onnx::AttributeProto* a = attribute(n, "max")) hi = a->f();
        n.add_input(scalar(n.output(0) + "/min", lo));
        n.add_input(scalar(n.output(0) + "/max", hi));
        drop_attributes(n, {"min", "max"});
    }

    void axes_as_input(onnx::NodeProto& n) {
        // A Squeeze without axes stays as it is and still removes every dimension of size 1.
        if (const onnx::AttributeProto* axes = attribute(n, "axes")) {
            n.add_input(ints(n.output(0) + "/axes", axes->ints()));
            drop_attributes(n, {"axes"});
        }
    }

    // Before opset 13 these flattened the input to 2-D at `axis` (default 1)
    // and worked over the whole tail; now they work over one axis. The old
    // meaning, exactly: Flatten, the operator over the last axis, Reshape
    // back.
    void one_axis(onnx::NodeProto& n, google::protobuf::RepeatedPtrField<onnx::NodeProto>& out) {
        // For a 2 x 3 x 4 input and axis 1, Flatten gives 2 x 12, the operator normalises over
        // those 12 values, and Reshape restores 2 x 3 x 4.
        std::int64_t axis = 1;
        if (const onnx::AttributeProto* a = attribute(n, "axis")) axis = a->i();
        const std::string x = n.input(0), y = n.output(0);
        const std::string flat = fresh(y + "/flat"), applied = fresh(y + "/applied"), shape = fresh(y + "/shape");
        const auto add = [&](const char* op, std::vector<std::string> inputs, const std::string& output) -> onnx::NodeProto& {
            onnx::NodeProto* m = out.Add();
            m->set_op_type(op);
            m->set_name(output);
            for (const auto& in : inputs) m->add_input(in);
            m->add_output(output);
            return *m;
        };
        const auto int_attribute = [](onnx::NodeProto& m, const char* name, std::int64_t v) {
            onnx::AttributeProto* a = m.add_attribute();
            a->set_name(name);
            a->set_type(onnx::AttributeProto::INT);
            a->set_i(v);
        };
        int_attribute(add("Flatten", {x}, flat), "axis", axis);
        int_attribute(add(n.op_type().c_str(), {flat}, applied), "axis", 1);
        add("Shape", {x}, shape);
        // The last node takes over the original output name, so consumers and graph outputs need
        // no change.
        add("Reshape", {applied, shape}, y);
    }
};

}  // namespace

bool upgrade_to_opset13(onnx::ModelProto& model) {
    onnx::OperatorSetIdProto* own = nullptr;
    for (auto& o : *model.mutable_opset_import()) {
        if (o.domain().empty() || o.domain() == "ai.onnx") own = &o;
    }
    // Leaves the model untouched, as does the next line for one that is already new enough.
    if (!own || own->version() < 9) return false;
    if (own->version() >= TARGET_OPSET) return true;
    if (!Upgrader(*model.mutable_graph(), own->version()).run()) return false;
    own->set_version(TARGET_OPSET);
    // IR version 7 is the first that opset 13 may be used with.
    if (model.ir_version() < 7) model.set_ir_version(7);
    return true;
}

}  // namespace glyphrun::detail
