/*
 * Builds the settings as a two-level JSON map, section then key, and reads them back with type
 * checks. Defaults are copied, overrides are laid over the copy, and callers then pick a section
 * and ask a typed getter for a key. Merging does not validate anything: a wrong type, a missing
 * key or a value outside a getter's range surfaces as a ParamError when that getter runs.
 */
#include "glyphrun/params.h"

namespace glyphrun {

// The static local is filled once, on first use, and initialisation is thread-safe; callers share
// the one const object.
const Params& DEFAULT_PARAMS() {
    static const Params defaults = [] {
        Params p = Params::object();
        p["Global"] = {
            {"text_score", 0.5},
            {"use_angle_cls", true},
            {"use_text_det", true},
            {"min_height", 30},
            {"width_height_ratio", 8},
        };
        p["Det"] = {
            {"limit_side_len", 736},
            {"limit_type", "min"},
            {"max_pixels", 2048 * 2048},
            {"max_enlarge", 2.0},
            {"thresh", 0.3},
            {"box_thresh", 0.5},
            {"max_candidates", 1000},
            {"unclip_ratio", 1.6},
            {"use_dilation", true},
            {"score_mode", "fast"},
        };
        // A braced list becomes an object if every element is a pair starting with a string,
        // otherwise an array. So label_list stays an array of two texts while the section around
        // it becomes a map.
        p["Cls"] = {
            {"cls_image_shape", {3, 48, 192}},
            {"cls_batch_num", 6},
            {"cls_thresh", 0.9},
            {"label_list", {"0", "180"}},
        };
        p["Rec"] = {
            {"rec_img_shape", {3, 48, 320}},
            // One crop per model run: runs go side by side on the threads,
            // and a line-sized run is faster alone than in a batch of six.
            {"rec_batch_num", 1},
        };
        return p;
    }();
    return defaults;
}

// Merges one level deep: overriding Det with thresh 0.4 keeps box_thresh at 0.5, while a list
// value replaces the default list whole. Unknown sections and keys are kept. Overrides that are
// not a map leave the defaults unchanged.
Params build_params(const Params& overrides) {
    Params cfg = DEFAULT_PARAMS();  // a deep copy
    if (!overrides.is_object()) return cfg;
    for (const auto& [section, value] : overrides.items()) {
        if (value.is_object()) {
            Params& target = cfg[section];
            // A section absent from the defaults was just created as null by operator[]; it must
            // be a map before keys are added.
            if (!target.is_object()) target = Params::object();
            for (const auto& [key, v] : value.items()) target[key] = v;
        } else {
            // A non-map value, null included, replaces the whole section, so later getters on it
            // throw.
            cfg[section] = value;
        }
    }
    return cfg;
}

namespace {

// Uses find because operator[] on a const map requires the key to exist. The returned reference
// points into section and is valid only as long as that element is.
const Params& lookup(const Params& section, const char* key) {
    if (!section.is_object()) throw ParamError(std::string("parameter section is not a map (key ") + key + ")");
    auto it = section.find(key);
    if (it == section.end()) throw ParamError(std::string("missing parameter: ") + key);
    return *it;
}

[[noreturn]] void wrong_type(const char* key, const char* want) {
    throw ParamError(std::string("parameter ") + key + " is not " + want);
}

}  // namespace

bool param_bool(const Params& section, const char* key) {
    const Params& v = lookup(section, key);
    if (!v.is_boolean()) wrong_type(key, "a boolean");
    return v.get<bool>();
}

// Accepts fractional numbers and drops the fraction toward zero: 2.9 gives 2, -2.9 gives -2.
std::int64_t param_int(const Params& section, const char* key) {
    const Params& v = lookup(section, key);
    if (!v.is_number()) wrong_type(key, "a number");
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());  // truncates
    return v.get<std::int64_t>();
}

double param_double(const Params& section, const char* key) {
    const Params& v = lookup(section, key);
    // Integers pass too, so a default written as 8 reads as 8.0.
    if (!v.is_number()) wrong_type(key, "a number");
    return v.get<double>();
}

std::string param_string(const Params& section, const char* key) {
    const Params& v = lookup(section, key);
    if (!v.is_string()) wrong_type(key, "a text");
    return v.get<std::string>();
}

std::vector<std::int64_t> param_int_list(const Params& section, const char* key) {
    const Params& v = lookup(section, key);
    if (!v.is_array()) wrong_type(key, "a list");
    std::vector<std::int64_t> out;
    for (const auto& e : v) {
        if (!e.is_number()) wrong_type(key, "a list of numbers");
        out.push_back(e.is_number_float() ? static_cast<std::int64_t>(e.get<double>()) : e.get<std::int64_t>());
    }
    return out;
}

std::vector<std::string> param_string_list(const Params& section, const char* key) {
    const Params& v = lookup(section, key);
    if (!v.is_array()) wrong_type(key, "a list");
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) wrong_type(key, "a list of texts");
        out.push_back(e.get<std::string>());
    }
    return out;
}

int param_count(const Params& section, const char* key) {
    const std::int64_t v = param_int(section, key);
    // The range is checked on the 64-bit value, before narrowing to int. Truncation comes first,
    // so 0.5 becomes 0 and is rejected.
    if (v < 1 || v > 1000000) throw ParamError(std::string("parameter ") + key + " must be from 1 to 1000000");
    return static_cast<int>(v);
}

std::vector<std::int64_t> param_image_shape(const Params& section, const char* key) {
    std::vector<std::int64_t> shape = param_int_list(section, key);
    bool valid = shape.size() == 3;
    // An empty list skips this loop but has already failed the size test.
    for (std::int64_t v : shape) valid = valid && v >= 1 && v <= 100000;
    if (!valid) throw ParamError(std::string("parameter ") + key + " must be three whole numbers from 1 to 100000");
    return shape;
}

const Params& param_section(const Params& params, const char* name) {
    if (!params.is_object()) throw ParamError("parameter set is not a map");
    auto it = params.find(name);
    if (it == params.end()) throw ParamError(std::string("missing parameter section: ") + name);
    return *it;
}

}  // namespace glyphrun
