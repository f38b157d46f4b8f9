// The pipeline parameter set: section ("Global", "Det", "Cls", "Rec") -> key -> value.
// Held as an ordered JSON object so that numbers, booleans, texts and lists keep
// their types, and per-pack overrides (which the catalogue stores in the same
// form) merge without conversion.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace glyphrun {

using Params = nlohmann::ordered_json;

// A required key is missing from a parameter section, or has the wrong type.
class ParamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The defaults of every pipeline parameter. Never changed at run time.
const Params& DEFAULT_PARAMS();

// A deep copy of the defaults with `overrides` merged in: a map value merges
// key by key into its section (each given key replaced whole), any other value
// replaces the section. Null overrides mean none.
Params build_params(const Params& overrides = Params());

// Typed reads of one key of a section; throw ParamError when the key is absent
// or cannot be read as the type.
bool param_bool(const Params& section, const char* key);
std::int64_t param_int(const Params& section, const char* key);
double param_double(const Params& section, const char* key);
std::string param_string(const Params& section, const char* key);
std::vector<std::int64_t> param_int_list(const Params& section, const char* key);
std::vector<std::string> param_string_list(const Params& section, const char* key);
// A count such as a batch size: a whole number from 1 to 1000000.
int param_count(const Params& section, const char* key);
// A model input shape: three whole numbers [channels, height, width], each
// from 1 to 100000.
std::vector<std::int64_t> param_image_shape(const Params& section, const char* key);
// The named section of a parameter set; throws ParamError when absent.
const Params& param_section(const Params& params, const char* name);

}  // namespace glyphrun
