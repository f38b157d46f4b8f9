// ONNX Runtime is loaded at run time rather than linked, so that a missing or
// broken runtime is reported as a missing component instead of a loader crash.
// Every unit that uses the ONNX Runtime C++ API calls ensure_ort_runtime()
// first; it loads the library once per process and initialises the C++ API.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace glyphrun {

// The runtime library could not be found, loaded or initialised. The message
// names the library file and the loader's reason.
class OrtRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OrtRuntimeInfo {
    std::filesystem::path library;  // the file that was loaded
    std::string version;            // the runtime's own version text, e.g. "1.29.0"
};

// Loads the runtime on first use (thread-safe); later calls return the same
// result or throw the same error again.
const OrtRuntimeInfo& ensure_ort_runtime();

// The file ensure_ort_runtime() tries: the KOV_ONNXRUNTIME environment variable
// when set, else the library beside the executable.
std::filesystem::path ort_library_path();

}  // namespace glyphrun
