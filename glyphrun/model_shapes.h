// What the graphs of a pack must declare to be the models they stand for: a
// detector maps a colour image of any size to one probability map of the
// same size; a recogniser maps a colour line crop of the configured height
// to one score per character of its dictionary at each time step; a
// classifier gives one score per direction label. A graph declaring other
// shapes (a fixed 30000 x 30000 map, a recogniser of 6625 classes beside a
// dictionary of 10) is refused at load, before it can run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "glyphrun/session.h"

namespace glyphrun {

// Each throws std::runtime_error with the mismatch in the user's words
// (the engine puts it after its "model damaged" sentence). Dimensions a graph
// leaves open (-1) or does not declare pass.
void check_detector_shapes(const OrtInferSession& session);
void check_recognizer_shapes(const OrtInferSession& session, std::int64_t crop_height, std::size_t classes);
void check_classifier_shapes(const OrtInferSession& session, std::size_t labels);

}  // namespace glyphrun
