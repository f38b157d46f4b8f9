// Shared pieces of the pipeline tests: the npm model files, parameter sets
// that name their dictionary, pipelines built once, and a progress recorder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "glyphrun/params.h"
#include "glyphrun/pipeline.h"

namespace testsupport {

inline const std::string DET_MODEL = KOV_TEST_MODELS_DIR "/ch_PP-OCRv4_det_infer.onnx";
inline const std::string REC_MODEL = KOV_TEST_MODELS_DIR "/ch_PP-OCRv4_rec_infer.onnx";
inline const std::string CLS_MODEL = KOV_TEST_MODELS_DIR "/ch_ppocr_mobile_v2.0_cls_infer.onnx";
inline const std::string KEYS = KOV_TEST_MODELS_DIR "/ppocr_keys_v1.txt";

// build_params(overrides) with the npm dictionary as Rec keys_path.
glyphrun::Params test_params(const glyphrun::Params& overrides = glyphrun::Params());

// The three real models (built once per test run).
const glyphrun::OcrPipeline& full_pipeline();
// Detection and recognition only.
const glyphrun::OcrPipeline& pipeline_without_cls();

struct ProgressLog {
    std::vector<std::pair<int, std::string>> reports;
    glyphrun::ProgressCallback callback() {
        return [this](int pct, const std::string& label) { reports.emplace_back(pct, label); };
    }
};

}  // namespace testsupport
