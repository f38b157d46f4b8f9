// Page layout of the recognised boxes: text blocks apart by white space,
// columns and the blocks that span them, tables read row by row, paragraphs,
// page furniture, and the visual lines that the detector cut into several
// boxes. The result is the order a person reads the page in.
#pragma once

#include <string>
#include <vector>

#include "glyphrun/quad.h"

namespace glyphrun {

// Where one box stands in its page's layout. Indices count from 0 over the
// whole page; -1 means "not part of one" (row and cell outside tables) or
// "not analysed" (every field of a default value).
struct LineLayout {
    int order = -1;      // position in the reading order
    int simple = -1;     // position in the one-rule order: lines top to bottom, boxes left to right
    int block = -1;      // text block: a column's run of lines, a table, a headline, page furniture
    int column = -1;     // column within the block's column group; 0 for blocks across the page
    int paragraph = -1;  // paragraph (a table row counts as one)
    int line = -1;       // visual line; boxes on one line share it
    int row = -1;        // table row within the block
    int cell = -1;       // table column within the block
    bool furniture = false;  // a page number or running header apart from the body
    bool operator==(const LineLayout&) const = default;
};

// Analyses one page. `boxes` and `texts` correspond by position (texts are
// UTF-8; they matter only for the width of a word). Gives per box its place,
// `order` being a permutation of 0..n-1 and `simple` as well. Boxes in the
// image of an upside-down page are passed as they lie in the turned page.
// A page whose text stands mostly in tall boxes (by the characters of boxes
// of two and more, against those in wide boxes) is read as vertical text:
// columns right to left, each top to bottom, as lines of the layout.
std::vector<LineLayout> analyse_layout(const std::vector<Quad>& boxes, const std::vector<std::string>& texts);

// Whether analyse_layout reads the page as vertical text.
bool set_vertically(const std::vector<Quad>& boxes, const std::vector<std::string>& texts);

}  // namespace glyphrun
