// Letter case from the letters' heights. The recogniser tells c, o, s, u, v,
// w, x and z from their capitals by size alone, and a short word of only such
// letters is often read in the wrong case ("cOW", "OX" for "cow", "ox"). The
// ink of each read letter is measured in its crop and set against the height
// of letters whose case is plain from their shape: a, e, m, n and r reach the
// x-height, capitals and b, d, h, k, l the cap height.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "glyphrun/rec.h"

namespace glyphrun {

// The x-height and the cap height in pixels; either may be unknown (0).
struct CaseHeights {
    double x_height = 0.0;
    double cap_height = 0.0;
    bool known() const { return x_height > 0 || cap_height > 0; }
};

// The ink height in pixels of each kept entry of the reading: the height of
// the highest connected piece of ink that spans the entry's centre alone, or
// that spans no centre and lies nearest to this one. -1 where not known.
std::vector<double> entry_ink_heights(const cv::Mat& crop, const RecResult& reading);

// The median heights of the entries whose case their shape shows, each from
// two such entries at least (else 0); entries of unknown height (negative)
// are left out.
CaseHeights case_heights(const std::vector<std::string>& entries, const std::vector<double>& heights);

// Puts each of c, o, s, u, v, w, x, z (either case) of the reading, in its
// text and its entries, in the case its height shows against `ref`: lower
// case below the first third from the x-height to the cap height, upper case
// above the second; between them the letter keeps its case. With one height of the two known, the other is taken as
// 1.38 times (or 1 / 1.38 of) it. A letter whose height lies below 0.8 of the
// x-height or above 1.25 of the cap height is of another size of type and
// keeps its case. A reading whose text does not match its entries, heights
// that do not match the entries or an unknown reference leave it as it is.
void settle_letter_case(RecResult& reading, const std::vector<double>& heights, CaseHeights ref);

}  // namespace glyphrun
