#include "glyphrun/letter_case.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <opencv2/imgproc.hpp>

#include "text_ink.h"

namespace glyphrun {

namespace {

// Capitals over lower-case x-height in common text faces (DejaVu 1.33,
// Noto 1.32, Times 1.47).
constexpr double CAP_OVER_X = 1.38;

bool is_twin(char c) {
    switch (c) {
    case 'c': case 'o': case 's': case 'u': case 'v': case 'w': case 'x': case 'z':
    case 'C': case 'O': case 'S': case 'U': case 'V': case 'W': case 'X': case 'Z':
        return true;
    default:
        return false;
    }
}

bool reaches_x_height(const std::string& e) {
    return e.size() == 1 && std::string_view("aemnr").find(e[0]) != std::string_view::npos;
}

bool reaches_cap_height(const std::string& e) {
    return e.size() == 1 && std::string_view("ABDEFHKLMNPRTbdhkl").find(e[0]) != std::string_view::npos;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

std::vector<double> entry_ink_heights(const cv::Mat& crop, const RecResult& reading) {
    const std::size_t n = reading.chars.size();
    std::vector<double> heights(n, -1.0);
    if (n == 0 || crop.empty() || reading.pixels_per_step <= 0) return heights;
    const cv::Mat binary = detail::text_ink(crop);
    std::vector<double> centre(n);
    for (std::size_t k = 0; k < n; ++k) {
        const CharSteps& c = reading.chars[k];
        centre[k] = (static_cast<double>(c.first + c.last) / 2.0 + 0.5) * reading.pixels_per_step;
    }
    // Each piece of ink belongs to the one entry whose centre it spans, else
    // to the entry of the nearest centre; a piece spanning several centres
    // (touching letters, a rule under the line) tells nothing. An entry is as
    // high as its highest piece: the dot of an i or a speck of noise is lower.
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8);
    for (int label = 1; label < count; ++label) {
        const int left = stats.at<int>(label, cv::CC_STAT_LEFT);
        const int right = left + stats.at<int>(label, cv::CC_STAT_WIDTH);
        const auto height = static_cast<double>(stats.at<int>(label, cv::CC_STAT_HEIGHT));
        std::size_t owner = n, spanned = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (centre[k] >= left && centre[k] < right) {
                owner = k;
                ++spanned;
            }
        }
        if (spanned > 1) continue;
        if (spanned == 0) {
            const double middle = (left + right) / 2.0;
            owner = 0;
            for (std::size_t k = 1; k < n; ++k) {
                if (std::abs(centre[k] - middle) < std::abs(centre[owner] - middle)) owner = k;
            }
        }
        heights[owner] = std::max(heights[owner], height);
    }
    return heights;
}

CaseHeights case_heights(const std::vector<std::string>& entries, const std::vector<double>& heights) {
    std::vector<double> low, tall;
    for (std::size_t k = 0; k < entries.size() && k < heights.size(); ++k) {
        if (heights[k] <= 0) continue;
        if (reaches_x_height(entries[k])) low.push_back(heights[k]);
        if (reaches_cap_height(entries[k])) tall.push_back(heights[k]);
    }
    // One letter alone may be a misreading (an n read as h); it sets no height.
    const auto height = [](std::vector<double>& v) { return v.size() >= 2 ? median(v) : 0.0; };
    return CaseHeights{height(low), height(tall)};
}

void settle_letter_case(RecResult& reading, const std::vector<double>& heights, CaseHeights ref) {
    std::vector<CharSteps>& chars = reading.chars;
    if (!ref.known() || heights.size() != chars.size()) return;
    const double x = ref.x_height > 0 ? ref.x_height : ref.cap_height / CAP_OVER_X;
    const double cap = ref.cap_height > 0 ? ref.cap_height : ref.x_height * CAP_OVER_X;
    // Heights so close together tell nothing.
    if (cap < 1.1 * x) return;
    // Only a height clearly nearer one of the two decides; between the
    // thirds the reading stands (at small sizes a pixel or two of
    // anti-aliasing is a third of the difference).
    const double lower_below = x + (cap - x) / 3, upper_above = cap - (cap - x) / 3;
    std::string text = reading.text;
    std::vector<std::string> entries;
    std::size_t pos = 0;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        std::string e = chars[k].entry;
        while (pos < text.size() && text[pos] == ' ' && e != " ") ++pos;
        if (text.compare(pos, e.size(), e) != 0) return;
        // A height far from both belongs to another size of type.
        const bool near = heights[k] >= 0.8 * x && heights[k] <= 1.25 * cap;
        if (e.size() == 1 && is_twin(e[0]) && near) {
            const auto c = static_cast<unsigned char>(e[0]);
            if (heights[k] < lower_below) e[0] = static_cast<char>(std::tolower(c));
            if (heights[k] > upper_above) e[0] = static_cast<char>(std::toupper(c));
            text[pos] = e[0];
        }
        entries.push_back(std::move(e));
        pos += entries.back().size();
    }
    reading.text = std::move(text);
    for (std::size_t k = 0; k < chars.size(); ++k) chars[k].entry = std::move(entries[k]);
}

}  // namespace glyphrun
