// The recognition engine: holds the one loaded model pack as a built pipeline
// and turns a BGR image into an OcrOutput. The only place where a pack id
// becomes model file paths and pipeline parameters.
//
// Not safe for use from two threads, but for one exception: a page may be
// detected on one thread while another is read on a second (see detect()).
// The desktop application's engine lives on the worker thread alone; the
// self-check makes its own on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/ocr_output.h"

namespace glyphrun {
class OcrPipeline;
struct DetectedPage;
}

namespace engine {

// The failure when no pack is ready at all.
inline constexpr const char* NO_PACK_READY = "还没有下载任何模型包。";

// Stage progress of one recognition: a percentage 0-100 and the stage label.
using StageProgress = std::function<void(int pct, const std::string& label)>;

// A page the loaded pipeline has detected and not yet read.
class DetectedPage {
public:
    DetectedPage();
    ~DetectedPage();
    DetectedPage(DetectedPage&&) noexcept;
    DetectedPage& operator=(DetectedPage&&) noexcept;

private:
    friend class OcrEngine;
    std::unique_ptr<glyphrun::DetectedPage> _page;
};

// Detection of pages while a pack loads: given the pack's detect(), usable
// for the time of the call only.
using DetectWhileLoading = std::function<void(const std::function<DetectedPage(const cv::Mat&)>& detect)>;

class OcrEngine {
public:
    // Nothing is loaded and no file is touched.
    OcrEngine();
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // The loaded pack's id; absent when nothing is loaded.
    const std::optional<std::string>& pack_id() const { return _pack_id; }

    // Loads a pack (or keeps it when it is the loaded one, without looking at
    // its files again) and returns its id. A pack that is not ready fails with
    // OcrError "{title} 模型不完整，缺少：{files}"; failures of building the
    // pipeline pass through unchanged. A failure leaves the previously loaded
    // pack, if any, loaded.
    //
    // `while_loading`, when given, is called as soon as the new pack's
    // detector is ready, on a thread of its own, while its recogniser and
    // classifier are still being made; the detect() it is given fails and
    // detects as detect() would with the new pack loaded. use_pack returns,
    // or fails as above, only after it has returned. The pages it detects
    // are the new pack's: for read() once use_pack has succeeded, else to be
    // dropped. It is not called when the loaded pack is kept, when the pack
    // is refused before its models are read, or when the detector fails to
    // load.
    std::string use_pack(const std::string& pack_id, const DetectWhileLoading& while_loading = {});

    // Runs the loaded pipeline on a BGR image (CV_8UC3). The output is stamped
    // with `pack_hint` when non-empty, else with the loaded pack id. Fails with
    // OcrError "尚未加载模型。" when nothing is loaded; the detector's size
    // refusal becomes OcrError with the same message; every other failure
    // passes through unchanged.
    OcrOutput recognize(const cv::Mat& bgr, const std::string& pack_hint = {},
                        const StageProgress& progress = {});

    // recognize() in two halves, read(detect(bgr)) giving the same output:
    // detect() fails as recognize() does on the image; read() takes a page
    // detected by the pack still loaded. While read() runs, detect() may run
    // on another thread, so the next page is detected as this one is read;
    // use_pack() and release() must wait until neither runs.
    DetectedPage detect(const cv::Mat& bgr, const StageProgress& progress = {}) const;
    OcrOutput read(DetectedPage page, const std::string& pack_hint = {}, const StageProgress& progress = {}) const;

    // The precision later loads ask for, "float" or "int8" (anything else
    // throws std::invalid_argument); without a call, the settings' value.
    // A loaded pack is loaded again by the next use_pack when it differs.
    void set_precision(const std::string& precision);

    // What the loaded recogniser runs, "float" or "int8" (empty when
    // nothing is loaded), and why an int8 request runs float.
    std::string precision() const;
    std::string precision_note() const;

    // Forgets the loaded pack; the pipeline and its sessions are freed.
    void release();

    // One-shot recognition of an image file with a new engine, for headless
    // use. The pack is `pack_id` when given, else the active pack; without any
    // ready pack it fails with OcrError "还没有下载任何模型包。".
    static OcrOutput recognize_image_file(const std::filesystem::path& path,
                                          const std::optional<std::string>& pack_id = std::nullopt);

private:
    static DetectedPage detect_with(const glyphrun::OcrPipeline& pipeline, const cv::Mat& bgr,
                                    const StageProgress& progress);

    // Both set (a pack is loaded) or both empty; they change together and only
    // on success.
    std::unique_ptr<glyphrun::OcrPipeline> _pipeline;
    std::optional<std::string> _pack_id;
    std::optional<std::string> _precision;         // asked for by set_precision
    std::string _loaded_precision;                 // asked for when the pipeline was built
};

}  // namespace engine
