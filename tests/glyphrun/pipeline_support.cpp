/*
 * Supplies parameters that name the test dictionary, and two pipelines that are built on first use
 * and then shared, so the models load once per pipeline.
 */
#include "pipeline_support.h"

namespace testsupport {

glyphrun::Params test_params(const glyphrun::Params& overrides) {
    glyphrun::Params p = glyphrun::build_params(overrides);
    // Set after the merge, so it wins over a keys_path given in the overrides.
    p["Rec"]["keys_path"] = KEYS;
    return p;
}

const glyphrun::OcrPipeline& full_pipeline() {
    static const glyphrun::OcrPipeline pipeline(DET_MODEL, REC_MODEL, CLS_MODEL, test_params());
    return pipeline;
}

const glyphrun::OcrPipeline& pipeline_without_cls() {
    static const glyphrun::OcrPipeline pipeline(DET_MODEL, REC_MODEL, std::nullopt, test_params());
    return pipeline;
}

}  // namespace testsupport
