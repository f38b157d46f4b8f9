// Brings a model to opset 13 of the default domain, the first with
// per-channel quantization, without changing what it computes. Internal to
// glyphrun (it speaks ONNX's protobuf classes).
#pragma once

#include <onnx/onnx_pb.h>

namespace glyphrun::detail {

// The opset the 8-bit converter writes.
inline constexpr long long TARGET_OPSET = 13;

// Rewrites the operators whose form changed on the way (Slice and Clip take
// their bounds as inputs, Squeeze and Unsqueeze their axes, Softmax works on
// one axis instead of a flattened tail) and raises the import. False, with
// the model possibly half changed, when the graph holds an operator of a
// version whose meaning at opset 13 this does not know, or the default
// domain's opset is missing or before 9; true when it already was 13 or
// later.
bool upgrade_to_opset13(onnx::ModelProto& model);

}  // namespace glyphrun::detail
