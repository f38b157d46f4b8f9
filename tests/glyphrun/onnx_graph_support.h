// Small ONNX models built node by node over ONNX's protobuf classes, for the
// tests of the graph rewrite and the 8-bit converter.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

namespace testsupport {

// A model with input "x" float [1, C, 6, 7] and output "y".
class Net {
public:
    // The input takes its height and width from `input_hw`, whose at() throws if fewer than two
    // are given. The output "y" is declared without a shape, so a graph may end in any size. The
    // caller still has to add a node that produces "y".
    Net(std::int64_t channels, std::int64_t opset, std::vector<std::int64_t> input_hw = {6, 7}) : channels_(channels) {
        model_.set_ir_version(7);
        model_.add_opset_import()->set_version(opset);
        g_ = model_.mutable_graph();
        g_->set_name("net");
        declare(g_->add_input(), "x", {1, channels, input_hw.at(0), input_hw.at(1)});
        declare(g_->add_output(), "y", {});
    }

    std::int64_t channels() const { return channels_; }
    onnx::GraphProto& graph() { return *g_; }

    // A float constant, as a Constant node or as an initializer.
    std::string constant(const std::string& name, std::vector<std::int64_t> dims, std::vector<float> values,
                         bool as_node = true) {
        // The number of values must equal the product of `dims`; nothing here checks it. The name
        // is returned so that the call can stand directly in another node's input list.
        onnx::TensorProto t;
        t.set_name(name);
        t.set_data_type(onnx::TensorProto::FLOAT);
        for (std::int64_t d : dims) t.add_dims(d);
        for (float v : values) t.add_float_data(v);
        if (as_node) {
            onnx::NodeProto* n = g_->add_node();
            n->set_op_type("Constant");
            n->add_output(name);
            onnx::AttributeProto* a = n->add_attribute();
            a->set_name("value");
            a->set_type(onnx::AttributeProto::TENSOR);
            *a->mutable_t() = t;
        } else {
            *g_->add_initializer() = t;
        }
        return name;
    }

    // An empty `dims` makes a true scalar of rank 0, while the default makes a vector of one
    // element.
    std::string scalar(const std::string& name, float v, std::vector<std::int64_t> dims = {1}) {
        return constant(name, std::move(dims), {v});
    }

    // Nodes are stored in the order of the calls, and ONNX wants a value produced before it is
    // read, so build the inputs first. The returned reference lets the caller add attributes.
    onnx::NodeProto& node(const std::string& op, std::vector<std::string> inputs, const std::string& output) {
        onnx::NodeProto* n = g_->add_node();
        n->set_op_type(op);
        n->set_name(output + "_node");
        for (const auto& in : inputs) n->add_input(in);
        n->add_output(output);
        return *n;
    }

    // Conv with deterministic weights [out, in / group, k, k] and a bias.
    onnx::NodeProto& conv(const std::string& in, const std::string& out, std::int64_t out_channels, std::int64_t k,
                          std::int64_t pad, std::int64_t group = 1, const std::string& weights = "") {
        // Passing the name of existing weights lets several convs share one tensor; otherwise the
        // conv gets its own, named after its output.
        const std::string w = weights.empty() ? conv_weights(out + "_w", out_channels, k, group) : weights;
        std::vector<float> bias;
        // The biases run -0.2, -0.1, 0, 0.1 and so on, so channels can be told apart.
        for (std::int64_t o = 0; o < out_channels; ++o) bias.push_back(0.1f * static_cast<float>(o) - 0.2f);
        const std::string b = constant(out + "_b", {out_channels}, bias);
        onnx::NodeProto& n = node("Conv", {in, w, b}, out);
        ints(n, "kernel_shape", {k, k});
        ints(n, "pads", {pad, pad, pad, pad});
        // ONNX takes a missing group as 1, so the attribute is written only for other values.
        if (group != 1) ints(n, "group", {group}, true);
        return n;
    }

    std::string conv_weights(const std::string& name, std::int64_t out_channels, std::int64_t k, std::int64_t group) {
        // The input channels are those of the graph's input, so a conv built here must read a
        // value with that same number of channels, and `group` must divide it: 4 channels in 2
        // groups give 2 for each.
        const std::int64_t per_group = channels_ / group;
        std::vector<float> w;
        for (std::int64_t i = 0; i < out_channels * per_group * k * k; ++i) {
            // The sine gives fixed weights of both signs that hardly repeat, so swapped or wrongly
            // scaled weights show in the output.
            w.push_back(std::sin(0.7f * static_cast<float>(i) + 0.3f));
        }
        return constant(name, {out_channels, per_group, k, k}, w);
    }

    // ONNX keeps a single integer and a list of integers as different attribute types. `single`
    // picks the first kind, which group needs, while kernel_shape and pads are lists.
    static void ints(onnx::NodeProto& n, const std::string& name, std::vector<std::int64_t> v, bool single = false) {
        onnx::AttributeProto* a = n.add_attribute();
        a->set_name(name);
        if (single) {
            a->set_type(onnx::AttributeProto::INT);
            a->set_i(v.front());
        } else {
            a->set_type(onnx::AttributeProto::INTS);
            for (std::int64_t x : v) a->add_ints(x);
        }
    }

    // Despite the plural name this sets one FLOAT value, not a list.
    static void floats(onnx::NodeProto& n, const std::string& name, float v) {
        onnx::AttributeProto* a = n.add_attribute();
        a->set_name(name);
        a->set_type(onnx::AttributeProto::FLOAT);
        a->set_f(v);
    }

    // Another float input of the graph, with these dimensions.
    void input(const std::string& name, const std::vector<std::int64_t>& dims) { declare(g_->add_input(), name, dims); }

    // This is a snapshot: changes made to the graph afterwards need another call.
    std::string bytes() const {
        std::string out;
        model_.SerializeToString(&out);
        return out;
    }

private:
    onnx::ModelProto model_;
    // Points into `model_`, which owns the graph. A copied Net would still point at the first
    // one's graph, so pass a Net by reference.
    onnx::GraphProto* g_;
    std::int64_t channels_;

    static void declare(onnx::ValueInfoProto* v, const std::string& name, const std::vector<std::int64_t>& dims) {
        v->set_name(name);
        onnx::TypeProto_Tensor* t = v->mutable_type()->mutable_tensor_type();
        t->set_elem_type(onnx::TensorProto::FLOAT);
        // Returning before mutable_shape() leaves the shape unset, which means unknown. Creating
        // it without dimensions would declare a scalar.
        if (dims.empty()) return;
        for (std::int64_t d : dims) t->mutable_shape()->add_dim()->set_dim_value(d);
    }
};

}  // namespace testsupport
