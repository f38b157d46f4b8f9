// One ONNX model loaded into an ONNX Runtime session on the CPU. The session
// knows nothing of what the model computes: one float tensor goes in, every
// output tensor comes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "platform/utf8.h"

namespace glyphrun {

// The model file does not exist (or is not a regular file).
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A model run failed. Thrown nested (std::throw_with_nested): the runtime's own
// Ort::Exception is reachable through std::rethrow_if_nested as the cause.
class ONNXRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one execution provider of every session, with its provider option: a
// session's own arena grows by doubling its last region (growing by each
// request gave every tensor a region of its own, whose freed blocks could not
// merge with their neighbours').
struct ExecutionProvider {
    const char* name;
    const char* option_key;
    const char* option_value;
};
inline constexpr ExecutionProvider CPU_PROVIDER{"CPUExecutionProvider", "arena_extend_strategy",
                                                "kNextPowerOfTwo"};

// Threads of model work. Every shared-pool session of the process uses one
// intra-op thread pool of this many threads (the caller's thread counts as
// one), OpenCV uses as many, and a recogniser or classifier runs as many
// batches side by side. Set before the first session is made (kov-ocr
// --threads); once the pool exists a later call changes only recognisers and
// classifiers made after it. Without it
// the count is kov::default_thread_count(): KOV_THREADS, else the CPUs the
// process may use. Throws kov::ThreadSettingError for n outside 1..256.
void set_thread_count(int n);

// Sessions made after this call write the runtime's profile of every run
// to files named from `prefix` (a benchmark's view of which kernels ran);
// an empty prefix stops that for later sessions.
void set_profile_prefix(const std::string& prefix);

// Gives OpenCV the thread count, once per process. OpenCV must not be at
// work on another thread meanwhile: changing its count while a parallel loop
// runs elsewhere crashes it. Programs call this at start-up, before they start
// threads of their own; otherwise the first session does. Throws
// kov::ThreadSettingError as thread_count() does.
void apply_thread_count();

// Loads the runtime and makes the environment every session shares (its
// thread pool and the detector's allocator), as the first session would
// otherwise do, so that
// this may happen while other work goes on. A failure is left for the first
// session to report.
void prepare_runtime() noexcept;

// The count the shared pool has or will get. Throws kov::ThreadSettingError
// when KOV_THREADS holds nonsense and no count was set.
int thread_count();

// A dense single-precision tensor in row-major order. `data.size()` must equal
// the product of `shape`.
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> data;

    Tensor() = default;
    Tensor(std::vector<std::int64_t> s, std::vector<float> d) : shape(std::move(s)), data(std::move(d)) {}
    // A zero-filled tensor of the given shape.
    explicit Tensor(std::vector<std::int64_t> s);

    static std::size_t element_count(const std::vector<std::int64_t>& shape);
};

// Who runs a session's work: the process's shared pool, or only the thread
// that calls it (for sessions that are called from several threads at once,
// each call doing one small piece of work).
enum class SessionThreads { shared, caller };

// Whether a session runs the model's graph as the file holds it, or as
// rewrite_model() simplifies it (the same function, fewer passes).
enum class ModelGraph { as_written, rewritten, int8 };

struct Int8Request;

// Where a session's tensors live: in an arena of the session's own, which
// keeps freed blocks for its next run, or in blocks that go back to the
// system as soon as they are freed (for a model whose runs are few and
// large, such as the detector's).
enum class SessionMemory { arena, released };

class OrtInferSession {
public:
    // Throws ModelError "模型文件不存在：{path}" when `model_path` (UTF-8) names no
    // regular file, before the runtime is touched. A file the runtime cannot
    // load throws the runtime's own Ort::Exception unchanged. Throws
    // OrtRuntimeError when the runtime library itself cannot be loaded.
    // By default the session runs the graph rewrite_model() makes of the
    // file, or the file's own graph where nothing is rewritten.
    // ModelGraph::int8 runs the 8-bit form int8_model() gives for `int8`
    // (which must then be given); when there is none, or the runtime refuses
    // it (a damaged cache file, which is then removed), the session runs the
    // rewritten float graph and note() says why.
    explicit OrtInferSession(const std::string& model_path, SessionThreads threads = SessionThreads::shared,
                             ModelGraph graph = ModelGraph::rewritten, const Int8Request* int8 = nullptr,
                             SessionMemory memory = SessionMemory::arena);

    // A session on a model held in memory (`bytes` is read only during the
    // call), run as it is. A model the runtime cannot load throws the
    // runtime's own Ort::Exception; OrtRuntimeError as above.
    struct Bytes {
        std::string_view bytes;
    };
    explicit OrtInferSession(Bytes model, SessionThreads threads = SessionThreads::shared,
                             SessionMemory memory = SessionMemory::arena, ModelGraph graph = ModelGraph::as_written);

    OrtInferSession(const OrtInferSession&) = delete;
    OrtInferSession& operator=(const OrtInferSession&) = delete;

    // Runs the model with `input_content` bound to the first input and returns
    // every output in declared order. Any failure becomes ONNXRuntimeError
    // "模型推理失败。" with the runtime's error nested as its cause.
    std::vector<Tensor> operator()(const Tensor& input_content) const;
    // The same for `size` floats at `data` in the given shape, borrowed for
    // the run; a size that is not the shape's element count fails as above.
    std::vector<Tensor> operator()(const float* data, std::size_t size, const std::vector<std::int64_t>& shape) const;
    // The same for a model whose first input holds 8-bit values (takes_bytes()).
    std::vector<Tensor> operator()(const std::uint8_t* data, std::size_t size, const std::vector<std::int64_t>& shape) const;
    // Whether the first input holds 8-bit values instead of floats.
    bool takes_bytes() const;

    // Lines of the model's custom metadata entry `key`; absent when the model
    // has no such entry, an empty list for an empty entry.
    std::optional<std::vector<std::string>> get_character_list(const std::string& key = "character") const;

    // The shapes the graph declares for its first input and its outputs; -1
    // stands for a dimension left open (a batch size, an image side).
    std::vector<std::int64_t> input_shape() const;
    std::vector<std::int64_t> output_shape(std::size_t index) const;

    // The graph the session runs: int8 only when the 8-bit form loaded.
    ModelGraph graph() const { return graph_; }
    // Why an int8 request runs float; empty otherwise.
    const std::string& note() const { return note_; }

    const std::vector<std::string>& input_names() const { return input_names_; }
    const std::vector<std::string>& output_names() const { return output_names_; }

private:
    // A run on `size` values at `data` in `shape`, borrowed for it.
    template <class T>
    std::vector<Tensor> run_borrowed(const T* data, std::size_t size, const std::vector<std::int64_t>& shape) const;
    std::vector<Tensor> run(Ort::Value& input) const;

    // Engaged only once the runtime is loaded: even an empty Ort::Session
    // calls into the runtime when destroyed.
    mutable std::optional<Ort::Session> session_;
    std::vector<std::string> input_names_;
    std::vector<std::string> output_names_;
    ModelGraph graph_ = ModelGraph::as_written;
    SessionMemory memory_ = SessionMemory::arena;
    std::string note_;
};

// Splits text at every line boundary Unicode knows (LF, CR, CR LF as one, VT,
// FF, U+001C..U+001E, U+0085, U+2028, U+2029); a boundary at the end gives no
// trailing empty line. Throws std::invalid_argument on invalid UTF-8.
std::vector<std::string> split_lines(std::string_view text);

// Offset of the first byte that is not part of a valid UTF-8 sequence, or
// std::string_view::npos when the whole text is valid.
using kov::first_invalid_utf8;

}  // namespace glyphrun
