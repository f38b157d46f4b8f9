// The 8-bit forms of the pack's models, made once and kept in the data
// folder. A kept model is keyed by the float file's digest, the runtime's
// version and the converter's version, so a new pack file, another runtime or
// a changed converter makes a new one. glyphrun knows neither the data folder
// nor fonts: the program hands them over once (set_int8_support).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "glyphrun/int8_convert.h"
#include "glyphrun/params.h"
#include "glyphrun/session.h"

namespace glyphrun {

// Bumped whenever the converter would write another model for the same file.
inline constexpr int INT8_CONVERTER_VERSION = 1;

struct Int8Support {
    std::filesystem::path folder;                                     // where the converted models are kept
    std::function<std::string(const std::filesystem::path&)> digest;  // of a model file, as text
    // Writes a file so that it is either whole or absent, never torn.
    std::function<void(const std::filesystem::path&, const std::string&)> write;
    std::function<std::vector<cv::Mat>(int)> lines;  // calibration crops, BGR
    std::function<std::vector<cv::Mat>(int)> pages;  // calibration pages, BGR
};

// The graph a stage's parameter section asks for: its "precision" key,
// "float" (the default) or "int8". Anything else throws ParamError.
ModelGraph precision_graph(const Params& config);

// Process-wide; until it is set, int8 requests load float.
void set_int8_support(Int8Support support);

// Told while a model is converted (not when a kept one is read): the kind
// ("rec", "det", "cls") and the calibration inputs run so far of all. Called
// on the thread that loads the model, which may be one of several loading
// side by side. Process-wide; empty: nobody is told.
using Int8Progress = std::function<void(const std::string& kind, int done, int total)>;
void set_int8_progress(Int8Progress progress);

// How one kind of model is converted: the inputs its calibration runs and
// the layers kept in float.
struct Int8Request {
    std::string kind;  // "rec", "det", "cls": part of the cache file's name
    std::function<std::vector<Tensor>(const Int8Support&)> samples;
    Int8Options options;
};

struct Int8Model {
    std::string bytes;
    std::filesystem::path file;  // where it is kept
    bool built = false;          // made now, not read from the folder
};

// Calibrates `float_model` on `samples` (each run once through a model that
// also returns the measured values) and converts it.
// `progress` is told after each sample, as (done, total).
std::optional<std::string> make_int8(std::string_view float_model, const std::vector<Tensor>& samples,
                                     const Int8Options& options, Int8Counts* counts = nullptr,
                                     const std::function<void(int, int)>& progress = {});

// The cache file a float model maps to under the current keys.
std::filesystem::path int8_cache_file(const Int8Support& support, const std::string& kind,
                                      const std::filesystem::path& model, const std::string& runtime_version);

// The 8-bit form of `model` (a rewritten float graph is converted), read
// from the folder or made and written there; nothing, with the reason in
// `note`, when there is no support, the model does not convert or the folder
// cannot be written (the model is still returned then, unkept).
std::optional<Int8Model> int8_model(const std::filesystem::path& model, const Int8Request& request, std::string* note);

}  // namespace glyphrun
