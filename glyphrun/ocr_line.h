// One line that the pipeline delivers, with its place in the page's layout.
#pragma once

#include <string>

#include "glyphrun/layout.h"
#include "glyphrun/quad.h"

namespace glyphrun {

// Its box (single-precision corners, tl, tr, br, bl, in pixels of the
// image), a non-empty text, its score and its place in the layout.
struct OcrLine {
    Quad box{};
    std::string text;
    double score = 0.0;
    LineLayout layout{};
};

}  // namespace glyphrun
