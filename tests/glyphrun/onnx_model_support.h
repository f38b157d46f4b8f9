// Writes tiny ONNX models for the session tests, encoded by hand as protobuf
// bytes so that the tests depend on no model tooling.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct TinyModelSpec {
    // Input "x" is float [N, width]. Each output is computed from x by one
    // element-wise operator ("Identity", "Neg", "Abs", ...), declared in the
    // order given.
    std::vector<std::pair<std::string, std::string>> outputs{{"y", "Identity"}};
    int width = 3;
    // The custom metadata entry "character", absent when not set.
    std::optional<std::string> character;
};

// The serialised model.
std::string tiny_model_bytes(const TinyModelSpec& desc);

// Writes the model to `path` and returns the path as UTF-8 text.
std::string write_tiny_model(const std::filesystem::path& path, const TinyModelSpec& desc);

// A fresh empty folder under the system temporary folder, unique per call;
// removed with its contents when the test process ends (also after a failed
// test).
std::filesystem::path fresh_temp_dir(const std::string& tag);

}  // namespace testsupport
