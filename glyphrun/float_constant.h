// Float constants of an ONNX graph: a tensor's dimensions and values, read
// from its raw bytes or its float list, for the graph rewriters.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <onnx/onnx_pb.h>

namespace glyphrun {

struct FloatConstant {
    std::vector<std::int64_t> dims;
    std::vector<float> values;
};

// Nothing for a tensor that is not float, lies in external data, or whose
// size does not match its dimensions.
inline std::optional<FloatConstant> read_floats(const onnx::TensorProto& t) {
    if (t.data_type() != onnx::TensorProto::FLOAT || t.data_location() == onnx::TensorProto::EXTERNAL) {
        return std::nullopt;
    }
    FloatConstant c;
    std::size_t n = 1;
    for (std::int64_t d : t.dims()) {
        if (d < 0) return std::nullopt;
        c.dims.push_back(d);
        n *= static_cast<std::size_t>(d);
    }
    if (t.has_raw_data()) {
        if (t.raw_data().size() != n * sizeof(float)) return std::nullopt;
        c.values.resize(n);
        std::memcpy(c.values.data(), t.raw_data().data(), t.raw_data().size());
    } else {
        if (static_cast<std::size_t>(t.float_data_size()) != n) return std::nullopt;
        c.values.assign(t.float_data().begin(), t.float_data().end());
    }
    return c;
}

}  // namespace glyphrun
