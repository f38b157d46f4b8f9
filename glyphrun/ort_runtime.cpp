#include "glyphrun/ort_runtime.h"

#include <mutex>
#include <optional>

#include <onnxruntime_cxx_api.h>

#include "platform/platform.h"

namespace glyphrun {

namespace {

struct LoadState {
    kov::SharedLibrary library;
    std::optional<OrtRuntimeInfo> info;
    std::string error;
};

LoadState& state() {
    // Never destroyed: ONNX Runtime objects may be released during static
    // destruction, after which the library must still be mapped.
    static LoadState* s = new LoadState();
    return *s;
}

void load(LoadState& s) {
    const std::filesystem::path file = ort_library_path();
    const std::string shown = kov::native_path_text(file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        s.error = "无法加载 ONNX Runtime 库 " + shown + "：文件不存在";
        return;
    }
    // The runtime build records usage events (files under the home cache and
    // the temporary folder, a remote collector) unless this is set before the
    // library is loaded; the program sends nothing anywhere.
    kov::set_env_var("ORT_DISABLE_TELEMETRY", "1");
    if (std::string why = s.library.open(file); !why.empty()) {
        s.error = "无法加载 ONNX Runtime 库 " + shown + "：" + why;
        return;
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(s.library.symbol("OrtGetApiBase"));
    if (!get_base) {
        s.error = "无法加载 ONNX Runtime 库 " + shown + "：缺少入口 OrtGetApiBase";
        return;
    }
    const OrtApiBase* base = get_base();
    const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) {
        const char* have = base ? base->GetVersionString() : "?";
        s.error = "无法加载 ONNX Runtime 库 " + shown + "：版本 " + std::string(have) +
                  " 不支持 API " + std::to_string(ORT_API_VERSION);
        return;
    }
    Ort::InitApi(api);
    s.info = OrtRuntimeInfo{file, base->GetVersionString()};
}

}  // namespace

std::filesystem::path ort_library_path() {
    if (auto v = kov::env_var("KOV_ONNXRUNTIME"); v && !v->empty()) return kov::path_from_utf8(*v);
    return kov::executable_dir() / KOV_ORT_LIB_NAME;
}

const OrtRuntimeInfo& ensure_ort_runtime() {
    static std::once_flag once;
    LoadState& s = state();
    std::call_once(once, [&] { load(s); });
    if (!s.info) throw OrtRuntimeError(s.error);
    return *s.info;
}

}  // namespace glyphrun
