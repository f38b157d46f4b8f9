/*
 * Supplies the 8-bit form of a float model, read from the cache folder when a file of the right
 * name is there and otherwise converted and saved. int8_model() copies the registered support,
 * derives the file name from it and falls back to make_int8(), which runs sample tensors through a
 * calibration graph, records the range of each value and passes the ranges to the converter. The
 * support and the progress callback are process-wide, each behind its own mutex, and the support
 * must be set before a request can succeed.
 */
#include "glyphrun/int8_cache.h"

#include <mutex>
#include <system_error>

#include "glyphrun/model_rewrite.h"
#include "glyphrun/ort_runtime.h"
#include "platform/platform.h"
#include "file_bytes.h"

namespace glyphrun {

namespace {

std::mutex g_support_mutex;
std::optional<Int8Support> g_support;

// Returns a copy, so that digest and write run without the mutex held and a later
// set_int8_support() does not disturb a request under way.
std::optional<Int8Support> support() {
    const std::lock_guard lock(g_support_mutex);
    return g_support;
}

// Only letters, digits, dots and dashes go into a file name.
std::string file_safe(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Works on bytes: a character of several UTF-8 bytes becomes several underscores, and
        // different texts can end up as the same name.
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        out += keep ? c : '_';
    }
    return out;
}

// Earlier forms of the same model file (made by another runtime or
// converter) go once a new one is kept: nothing would read them again.
// Forms of other files stay, for the other packs.
void remove_stale(const std::filesystem::path& folder, const std::string& prefix, const std::filesystem::path& keep) {
    std::error_code ec;
    // An error while opening or stepping through the folder ends the loop, and a file that cannot
    // be removed just stays.
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->path() != keep && name.rfind(prefix, 0) == 0 && it->path().extension() == ".onnx") {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

std::string cache_prefix(const Int8Support& s, const std::string& kind, const std::filesystem::path& model) {
    return kind + "-" + file_safe(s.digest(model).substr(0, 32)) + "-";
}

}  // namespace

ModelGraph precision_graph(const Params& config) {
    if (!config.is_object()) return ModelGraph::rewritten;
    const auto it = config.find("precision");
    if (it == config.end() || it->is_null()) return ModelGraph::rewritten;
    const std::string p = param_string(config, "precision");
    if (p == "int8") return ModelGraph::int8;
    if (p == "float") return ModelGraph::rewritten;
    throw ParamError("parameter precision is neither float nor int8: " + p);
}

namespace {
std::mutex g_progress_mutex;
Int8Progress g_progress;
}  // namespace

void set_int8_progress(Int8Progress progress) {
    const std::lock_guard lock(g_progress_mutex);
    g_progress = std::move(progress);
}

void set_int8_support(Int8Support s) {
    const std::lock_guard lock(g_support_mutex);
    g_support = std::move(s);
}

std::optional<std::string> make_int8(std::string_view float_model, const std::vector<Tensor>& samples,
                                     const Int8Options& options, Int8Counts* counts,
                                     const std::function<void(int, int)>& progress) {
    const std::optional<CalibrationModel> cal = calibration_model(float_model, options);
    if (!cal || samples.empty()) return std::nullopt;
    RangeRecorder recorder(cal->values, options.clip);
    {
        const OrtInferSession session(OrtInferSession::Bytes{cal->bytes}, SessionThreads::shared);
        const int total = static_cast<int>(samples.size());
        int done = 0;
        for (const Tensor& t : samples) {
            const std::vector<Tensor> out = session(t);
            if (progress) progress(++done, total);
            // Outputs from first_output on match cal->values by position; those before it are the
            // model's own. With first_output 1, out[1] is recorded at index 0.
            for (std::size_t i = 0; i < cal->values.size() && cal->first_output + i < out.size(); ++i) {
                const Tensor& v = out[cal->first_output + i];
                recorder.record(i, v.data.data(), v.data.size());
            }
        }
    }
    // The ranges are keyed by value name, so the conversion must get the same float_model and
    // options the calibration graph was made from.
    return convert_to_int8(float_model, recorder.ranges(), options, counts);
}

std::filesystem::path int8_cache_file(const Int8Support& s, const std::string& kind, const std::filesystem::path& model,
                                      const std::string& runtime_version) {
 // The runtime and converter versions are part of the name, so a change of either misses the old
 // file and leads to a new conversion.
 return s.folder / (cache_prefix(s, kind, model) + "ort" + file_safe(runtime_version) + "-c" +
                       std::to_string(INT8_CONVERTER_VERSION) + ".onnx");
}

std::optional<Int8Model> int8_model(const std::filesystem::path& model, const Int8Request& request, std::string* note) {
    const std::optional<Int8Support> s = support();
    const auto say = [&](const std::string& why) {
        if (note) *note = why;
    };
    if (!s || !s->digest || !s->write) {
        say("未启用 8 位模型");
        return std::nullopt;
    }
    std::filesystem::path file;
    try {
        file = int8_cache_file(*s, request.kind, model, ensure_ort_runtime().version);
    } catch (const std::exception& e) {
        say(std::string("无法读取模型文件：") + e.what());
        return std::nullopt;
    }
    if (std::optional<std::string> kept = detail::read_file_bytes(file)) return Int8Model{std::move(*kept), file, false};

    const std::optional<std::string> original = detail::read_file_bytes(model);
    if (!original) {
        say("无法读取模型文件：" + kov::native_path_text(model));
        return std::nullopt;
    }
    std::optional<std::string> int8;
    {
        const std::optional<std::string> rewritten = rewrite_model(*original);
        Int8Progress told;
        {
            // Copied under the lock and called outside it, so a callback may itself call
            // set_int8_progress() without a deadlock.
            const std::lock_guard lock(g_progress_mutex);
            told = g_progress;
        }
        const std::vector<Tensor> samples = request.samples(*s);
        if (told) told(request.kind, 0, static_cast<int>(samples.size()));
        const auto step = [&](int done, int total) {
            if (told) told(request.kind, done, total);
        };
        int8 = make_int8(rewritten ? *rewritten : *original, samples, request.options, nullptr, step);
    }
    if (!int8) {
        say("模型无法转换为 8 位：" + kov::native_path_text(model));
        return std::nullopt;
    }
    // A failed save costs only the cache: the note tells why and the converted model is still
    // returned. Older forms are removed after the write, so a write that throws leaves them in
    // place.
    try {
        std::error_code ec;
        std::filesystem::create_directories(s->folder, ec);
        s->write(file, *int8);
        remove_stale(s->folder, cache_prefix(*s, request.kind, model), file);
    } catch (const std::exception& e) {
        say(std::string("8 位模型未能保存：") + e.what());
    }
    return Int8Model{std::move(*int8), file, true};
}

}  // namespace glyphrun
