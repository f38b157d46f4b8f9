// One line that the pipeline delivers, with its place in the page's layout.
#pragma once

#include <string>
#include <vector>

#include "glyphrun/layout.h"
#include "glyphrun/quad.h"

namespace glyphrun {

// Its box (single-precision corners, tl, tr, br, bl, in pixels of the
// image), a non-empty text, its score, its place in the layout and, per code
// point of the text, where the recogniser saw it: its centre along the box's
// top edge from tl (0) to tr (1). `glyphs` is empty when not known (a box
// read as a vertical line, a line made by hand).
struct OcrLine {
    Quad box{};
    std::string text;
    double score = 0.0;
    LineLayout layout{};
    std::vector<float> glyphs{};
};

}  // namespace glyphrun
