#include "glyphrun/session.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include <opencv2/core/utility.hpp>

#include "glyphrun/int8_cache.h"
#include "glyphrun/model_rewrite.h"
#include "glyphrun/ort_runtime.h"
#include "glyphrun/page_allocator.h"
#include "file_bytes.h"
#include "huge_pages.h"
#include "platform/cpu_count.h"
#include "platform/platform.h"

namespace glyphrun {

namespace {

constexpr const char* RUN_FAILED = "模型推理失败。";

std::atomic<int> g_thread_count{0};  // 0: not set, take the default

std::mutex g_profile_mutex;
std::string g_profile_prefix;

// The runtime's own default starts one intra-op thread per physical core for
// every session and pins each to a core of its choosing, whatever CPUs the
// process was given. Three sessions then run 3 x cores threads that escape
// taskset, cpusets and quotas and fight each other. One pool of the granted
// size serves all sessions instead, and its threads are pinned nowhere, so
// they inherit the process's affinity.
Ort::Env* make_env() {
    const int n = thread_count();
    Ort::ThreadingOptions threading;
    threading.SetGlobalIntraOpNumThreads(n);
    threading.SetGlobalInterOpNumThreads(1);
    // Idle workers sleep instead of spinning: spinning bought no time here
    // and burnt whole cores, worst when the cores are shared.
    threading.SetGlobalSpinControl(0);
    apply_thread_count();
    return new Ort::Env(threading, ORT_LOGGING_LEVEL_FATAL, "glyphrun");
}

// The detector's activations of a document page come to a quarter of a
// gigabyte at their highest, in tensors of 13 to 70 MB, and none of them
// lives past the run. In an arena they stay resident after it, and the
// arena's free blocks merge only within a region, so blocks freed early
// cannot all serve the larger ones that follow: an A4 page held 385 MB of
// arena for 250 MB of live tensors. The environment's allocator is
// therefore page_block_alloc(): each large block is mapped for itself, reused
// for the run's later tensors of its size only while that keeps the run
// below its highest live total, and given back when the run ends. What a
// detection holds resident is what is alive, and nothing after it. Only the
// detector's sessions take it.
//
// The recogniser and the classifier run many small steps on crops of every
// size and keep arenas of their own, which reuse their blocks from run to
// run.
struct ReleasingAllocator : OrtAllocator {
    Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);

    ReleasingAllocator() : OrtAllocator{} {
        version = ORT_API_VERSION;
        Alloc = [](OrtAllocator*, std::size_t size) { return page_block_alloc(size); };
        Free = [](OrtAllocator*, void* p) { page_block_free(p); };
        Info = [](const OrtAllocator* self) -> const OrtMemoryInfo* {
            return static_cast<const ReleasingAllocator*>(self)->info;
        };
    }
};

void register_releasing_allocator(Ort::Env& env) {
    static ReleasingAllocator* allocator = new ReleasingAllocator;  // lives as long as the Env
    Ort::ThrowOnError(Ort::GetApi().RegisterAllocator(env, allocator));
}

// One runtime environment serves every session of the process. It is never
// destroyed: sessions owned by static objects may outlive any static Env.
Ort::Env& ort_env() {
    static Ort::Env* env = [] {
        Ort::Env* e = make_env();
        e->DisableTelemetryEvents();  // also the system event trace of Windows builds
        register_releasing_allocator(*e);
        return e;
    }();
    return *env;
}

// The CPU execution provider as the runtime registers it with the environment,
// so that its provider option can be handed over by name.
std::vector<Ort::ConstEpDevice> cpu_devices(Ort::Env& env) {
    std::vector<Ort::ConstEpDevice> found;
    for (const auto& device : env.GetEpDevices()) {
        if (std::string_view(device.EpName()) == CPU_PROVIDER.name) found.push_back(device);
    }
    return found;
}

Ort::SessionOptions session_options(Ort::Env& env, SessionThreads threads, SessionMemory memory) {
    Ort::SessionOptions options;
    options.SetLogSeverityLevel(ORT_LOGGING_LEVEL_FATAL);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    if (memory == SessionMemory::released) options.AddConfigEntry("session.use_env_allocators", "1");
    // A memory pattern is planned per input shape and held as one block the
    // size of the run's peak; crops and pages come in ever new shapes, and
    // the arena reuses freed blocks anyway.
    options.DisableMemPattern();
    {
        const std::lock_guard lock(g_profile_mutex);
        if (!g_profile_prefix.empty()) options.EnableProfiling(kov::path_from_utf8(g_profile_prefix).c_str());
    }
    if (threads == SessionThreads::caller) {
        options.SetIntraOpNumThreads(1);
        options.SetInterOpNumThreads(1);
    } else {
        options.DisablePerSessionThreads();  // the environment's shared pool
    }
    const std::vector<Ort::ConstEpDevice> devices = cpu_devices(env);
    if (!devices.empty()) {
        const std::unordered_map<std::string, std::string> provider_options{
            {CPU_PROVIDER.option_key, CPU_PROVIDER.option_value}};
        options.AppendExecutionProvider_V2(env, devices, provider_options);
    }
    // Without a registered CPU device the runtime falls back to its built-in
    // CPU provider, which is the same provider.
    return options;
}

// A session with an arena of its own (the recogniser, the classifier) starts
// it with one region of this size, advised as huge pages before any run
// touches it: four lines read side by side fault their tensors in 2 MB at a
// time instead of 4 kB (an A4 page: 18,000 faults and ~5 % of its CPU time
// fewer). Only what the runs touch becomes resident, as before; the region's
// bookkeeping is 2 MB.
constexpr std::size_t OWN_ARENA_FIRST_REGION = std::size_t{64} << 20;

void start_own_arena(const Ort::Session& session) {
    try {
        const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::Allocator arena(session, cpu);
        // The arena's first region is made for its first request, and the
        // block given for it lies at the region's start; once freed, the
        // region serves the runs.
        void* first = arena.Alloc(OWN_ARENA_FIRST_REGION);
        advise_huge_pages(first, OWN_ARENA_FIRST_REGION);
        arena.Free(first);
    } catch (const Ort::Exception&) {
        // The arena then grows from its first run, in small pages.
    }
}

}  // namespace

void set_thread_count(int n) {
    if (n < 1 || n > kov::MAX_THREADS) kov::parse_thread_setting(std::to_string(n), "线程数");
    g_thread_count = n;
}

void set_profile_prefix(const std::string& prefix) {
    const std::lock_guard lock(g_profile_mutex);
    g_profile_prefix = prefix;
}

void apply_thread_count() {
    static std::once_flag once;
    // A count that cannot be had (nonsense in KOV_THREADS) throws and leaves
    // the flag unset, so that the next call throws the same.
    std::call_once(once, [] { cv::setNumThreads(thread_count()); });
}

void prepare_runtime() noexcept {
    try {
        ensure_ort_runtime();
        ort_env();
    } catch (...) {
    }
}

int thread_count() {
    const int n = g_thread_count.load();
    return n > 0 ? n : kov::default_thread_count();
}

Tensor::Tensor(std::vector<std::int64_t> s) : shape(std::move(s)), data(element_count(shape), 0.0f) {}

std::size_t Tensor::element_count(const std::vector<std::int64_t>& shape) {
    std::size_t n = 1;
    for (std::int64_t d : shape) n *= d > 0 ? static_cast<std::size_t>(d) : 0;
    return n;
}

OrtInferSession::OrtInferSession(const std::string& model_path, SessionThreads threads, ModelGraph graph,
                                 const Int8Request* int8, SessionMemory memory)
    : memory_(memory) {
    const std::filesystem::path path = kov::path_from_utf8(model_path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw ModelError("模型文件不存在：" + kov::native_path_text(path));
    }
    ensure_ort_runtime();
    Ort::Env& env = ort_env();
    Ort::SessionOptions options = session_options(env, threads, memory);
    if (graph == ModelGraph::int8 && int8) {
        if (std::optional<Int8Model> m = int8_model(path, *int8, &note_)) {
            try {
                session_.emplace(env, m->bytes.data(), m->bytes.size(), options);
                graph_ = ModelGraph::int8;
            } catch (const Ort::Exception& e) {
                session_.reset();
                note_ = std::string("8 位模型无法加载，已改用 32 位浮点：") + e.what();
                std::error_code ignored;
                std::filesystem::remove(m->file, ignored);
            }
        }
        graph = ModelGraph::rewritten;
    } else if (graph == ModelGraph::int8) {
        note_ = "8 位模型不适用于此模型";
        graph = ModelGraph::rewritten;
    }
    if (!session_ && graph == ModelGraph::rewritten) {
        // The rewritten graph computes what the file does; should the runtime
        // refuse it all the same, the file is loaded as it is. The file's
        // bytes are dropped before the runtime makes its own copy.
        const std::optional<std::string> rewritten = [&]() -> std::optional<std::string> {
            const std::optional<std::string> bytes = detail::read_file_bytes(path);
            return bytes ? rewrite_model(*bytes) : std::nullopt;
        }();
        if (rewritten) {
            try {
                session_.emplace(env, rewritten->data(), rewritten->size(), options);
                graph_ = ModelGraph::rewritten;
            } catch (const Ort::Exception&) {
                session_.reset();
            }
        }
    }
    if (!session_) session_.emplace(env, path.c_str(), options);
    if (memory == SessionMemory::arena) start_own_arena(*session_);
    input_names_ = session_->GetInputNames();
    output_names_ = session_->GetOutputNames();
}

std::vector<std::int64_t> OrtInferSession::input_shape() const {
    if (input_names_.empty()) return {};
    return session_->GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
}

std::vector<std::int64_t> OrtInferSession::output_shape(std::size_t index) const {
    if (index >= output_names_.size()) return {};
    return session_->GetOutputTypeInfo(index).GetTensorTypeAndShapeInfo().GetShape();
}

OrtInferSession::OrtInferSession(Bytes model, SessionThreads threads, SessionMemory memory, ModelGraph graph)
    : graph_(graph), memory_(memory) {
    ensure_ort_runtime();
    Ort::Env& env = ort_env();
    Ort::SessionOptions options = session_options(env, threads, memory);
    session_.emplace(env, model.bytes.data(), model.bytes.size(), options);
    input_names_ = session_->GetInputNames();
    output_names_ = session_->GetOutputNames();
}

std::vector<Tensor> OrtInferSession::operator()(const Tensor& input_content) const {
    return (*this)(input_content.data.data(), input_content.data.size(), input_content.shape);
}

std::vector<Tensor> OrtInferSession::operator()(const float* data, std::size_t size,
                                                const std::vector<std::int64_t>& shape) const {
    return run_borrowed(data, size, shape);
}

std::vector<Tensor> OrtInferSession::operator()(const std::uint8_t* data, std::size_t size,
                                                const std::vector<std::int64_t>& shape) const {
    return run_borrowed(data, size, shape);
}

template <class T>
std::vector<Tensor> OrtInferSession::run_borrowed(const T* data, std::size_t size,
                                                  const std::vector<std::int64_t>& shape) const {
    try {
        if (size != Tensor::element_count(shape)) throw std::invalid_argument("input size does not match its shape");
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
        // The runtime only reads its inputs; the buffer is borrowed, not copied.
        Ort::Value input = Ort::Value::CreateTensor<T>(memory, const_cast<T*>(data), size, shape.data(), shape.size());
        return run(input);
    } catch (...) {
        std::throw_with_nested(ONNXRuntimeError(RUN_FAILED));
    }
}

bool OrtInferSession::takes_bytes() const {
    if (input_names_.empty()) return false;
    return session_->GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetElementType() ==
           ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8;
}

// Runs with `input` bound to the first input. The caller turns failures into
// ONNXRuntimeError.
std::vector<Tensor> OrtInferSession::run(Ort::Value& input) const {
    // Blocks kept for reuse within the run go back to the system however it ends.
    struct Release {
        bool due;
        ~Release() {
            if (due) page_blocks_release();
        }
    } const release{memory_ == SessionMemory::released};
    if (input_names_.empty()) throw std::runtime_error("model declares no input");
    const char* input_name = input_names_.front().c_str();
    std::vector<const char*> outputs;
    outputs.reserve(output_names_.size());
    for (const auto& name : output_names_) outputs.push_back(name.c_str());

    std::vector<Tensor> result;
    std::vector<Ort::Value> values =
        session_->Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, outputs.data(), outputs.size());
    result.reserve(values.size());
    for (Ort::Value& value : values) {
        const Ort::TensorTypeAndShapeInfo info = value.GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            throw std::runtime_error("model output is not a float tensor");
        }
        Tensor t;
        t.shape = info.GetShape();
        const float* begin = value.GetTensorData<float>();
        t.data.assign(begin, begin + info.GetElementCount());
        result.push_back(std::move(t));
    }
    return result;
}

std::optional<std::vector<std::string>> OrtInferSession::get_character_list(const std::string& key) const {
    Ort::AllocatorWithDefaultOptions allocator;
    const Ort::ModelMetadata metadata = session_->GetModelMetadata();
    Ort::AllocatedStringPtr value = metadata.LookupCustomMetadataMapAllocated(key.c_str(), allocator);
    if (!value) return std::nullopt;
    return split_lines(value.get());
}

std::vector<std::string> split_lines(std::string_view text) {
    if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
        throw std::invalid_argument("文本不是有效的 UTF-8 编码（第 " + std::to_string(bad) + " 字节）");
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto cut = [&](std::size_t boundary_len) {
        lines.emplace_back(text.substr(start, i - start));
        i += boundary_len;
        start = i;
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            cut(i + 1 < n && text[i + 1] == '\n' ? 2 : 1);
        } else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
            cut(1);
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut(2);  // U+0085
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(3);  // U+2028, U+2029
        } else {
            ++i;
        }
    }
    if (start < n) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace glyphrun
