#include "engine/ocr_engine.h"

#include <exception>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engine/engine_texts.h"
#include "engine/image_input.h"
#include "engine/int8_support.h"
#include "engine/ocr_error.h"
#include "glyphrun/det.h"
#include "glyphrun/params.h"
#include "glyphrun/pipeline.h"
#include "glyphrun/session.h"
#include "models/catalogue.h"
#include "models/settings.h"
#include "platform/platform.h"

namespace engine {

namespace {

std::optional<std::string> path_text(const models::PackState& state, const char* kind) {
    const auto path = state.present_path(kind);
    if (!path) return std::nullopt;
    return kov::path_to_utf8(*path);
}

// The message of the deepest cause of a nested failure.
std::string innermost_message(const std::exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        return innermost_message(cause);
    } catch (...) {
    }
    return e.what();
}

}  // namespace

OcrEngine::OcrEngine() = default;
OcrEngine::~OcrEngine() = default;

void OcrEngine::set_precision(const std::string& precision) {
    if (precision != "float" && precision != "int8") throw std::invalid_argument("precision is float or int8: " + precision);
    _precision = precision;
}

std::string OcrEngine::precision() const { return _pipeline ? _pipeline->precision() : std::string(); }

std::string OcrEngine::precision_note() const { return _pipeline ? _pipeline->precision_note() : std::string(); }

std::string OcrEngine::use_pack(const std::string& pack_id, const DetectWhileLoading& while_loading) {
    const std::string precision = _precision.value_or(models::precision_setting());
    if (_pipeline && _pack_id == pack_id && _loaded_precision == precision) return pack_id;

    const models::PackState state = models::inspect_pack(pack_id);
    if (!state.ready) {
        std::string files;
        for (const models::ModelFile& file : state.pack.files) {
            bool missing = false;
            for (const std::string& kind : state.missing) missing = missing || kind == file.kind;
            if (!missing) continue;
            if (!files.empty()) files += "、";
            files += file.name;
        }
        throw OcrError(state.pack.title + " 模型不完整，缺少：" + files);
    }

    // The runtime is loaded and its environment made while the files'
    // digests are checked (a pack that fails them leaves it loaded, unused);
    // its own failure is told by the first session, as without this.
    const std::future<void> runtime = [] {
        try {
            return std::async(std::launch::async, glyphrun::prepare_runtime);
        } catch (const std::system_error&) {
            return std::future<void>();
        }
    }();

    // A file of the right size is not yet the right file: a graph built to
    // exhaust memory can be padded to any size. Only the published bytes
    // (or the offline build of them) are loaded.
    if (const std::optional<std::string> unknown = models::first_unknown_file(state))
        throw OcrError(with_detail(filled(MODEL_DAMAGED, "title", state.pack.title),
                                   *unknown + " 的内容与模型目录中的 SHA-256 校验值不符"));

    const std::optional<std::string> det = path_text(state, "det");
    const std::optional<std::string> rec = path_text(state, "rec");
    const std::optional<std::string> cls = path_text(state, "cls");
    // A ready pack has all three; the pipeline reports a vanished file itself.
    std::unique_ptr<glyphrun::OcrPipeline> pipeline;
    try {
        glyphrun::Params params = glyphrun::build_params(state.pack.params);
        if (precision == "int8") {
            enable_int8_models();
            params["Rec"]["precision"] = "int8";
        }
        glyphrun::WhileLoading early;
        if (while_loading) {
            early = [&while_loading](const glyphrun::OcrPipeline& loading) {
                while_loading([&loading](const cv::Mat& bgr) { return detect_with(loading, bgr, {}); });
            };
        }
        pipeline = std::make_unique<glyphrun::OcrPipeline>(det, rec.value_or(std::string()), cls, params, early);
    } catch (const glyphrun::ModelError&) {
        throw;  // already the program's own sentence (a vanished file, a missing dictionary)
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The runtime's parse failure ("Load model from ... failed: Protobuf
        // parsing failed.") names the file; it stays as the detail.
        throw OcrError(with_detail(filled(MODEL_DAMAGED, "title", state.pack.title), innermost_message(e)));
    }

    // Only now, with the new pipeline built, does the old one go.
    _pipeline = std::move(pipeline);
    _pack_id = pack_id;
    _loaded_precision = precision;
    return pack_id;
}

DetectedPage::DetectedPage() = default;
DetectedPage::~DetectedPage() = default;
DetectedPage::DetectedPage(DetectedPage&&) noexcept = default;
DetectedPage& DetectedPage::operator=(DetectedPage&&) noexcept = default;

OcrOutput OcrEngine::recognize(const cv::Mat& bgr, const std::string& pack_hint,
                               const StageProgress& progress) {
    return read(detect(bgr, progress), pack_hint, progress);
}

DetectedPage OcrEngine::detect(const cv::Mat& bgr, const StageProgress& progress) const {
    if (!_pipeline) throw OcrError("尚未加载模型。");
    return detect_with(*_pipeline, bgr, progress);
}

DetectedPage OcrEngine::detect_with(const glyphrun::OcrPipeline& pipeline, const cv::Mat& bgr,
                                    const StageProgress& progress) {
    DetectedPage page;
    try {
        page._page = std::make_unique<glyphrun::DetectedPage>(pipeline.detect(bgr, progress));
    } catch (const glyphrun::ImageSizeError&) {
        // The detector's own text names its resize arithmetic; the user needs
        // to know the image's shape is the trouble.
        throw OcrError(filled(filled(IMAGE_BAD_SHAPE, "w", std::to_string(bgr.cols)), "h", std::to_string(bgr.rows)));
    }
    return page;
}

OcrOutput OcrEngine::read(DetectedPage page, const std::string& pack_hint, const StageProgress& progress) const {
    if (!_pipeline) throw OcrError("尚未加载模型。");
    if (!page._page) throw std::invalid_argument("no detected page");
    const int width = page._page->cols, height = page._page->rows;
    glyphrun::PipelineResult result = _pipeline->read(std::move(*page._page), progress);

    OcrOutput output;
    output.lines.reserve(result.lines.size());
    for (glyphrun::OcrLine& line : result.lines) {
        TextLine text_line;
        text_line.box = line.box;
        text_line.text = std::move(line.text);
        text_line.score = line.score;
        text_line.layout = line.layout;
        text_line.glyphs = std::move(line.glyphs);
        output.lines.push_back(std::move(text_line));
    }
    output.width = width;
    output.height = height;
    output.elapse = result.elapse;
    output.pack_id = !pack_hint.empty() ? pack_hint : _pack_id.value_or(std::string());
    return output;
}

void OcrEngine::release() {
    _pipeline.reset();
    _pack_id.reset();
}

OcrOutput OcrEngine::recognize_image_file(const std::filesystem::path& path,
                                          const std::optional<std::string>& pack_id) {
    OcrEngine engine;
    const std::optional<std::string> pack = pack_id ? pack_id : models::active_pack_id();
    if (!pack) throw OcrError(NO_PACK_READY);
    engine.use_pack(*pack);
    return engine.recognize(to_bgr(path), *pack);
}

}  // namespace engine
