#include "regions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace glyphrun {

namespace {

float distance(const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

std::vector<Quad> sorted_boxes(const std::vector<Quad>& dt_boxes) {
    std::vector<Quad> boxes;
    boxes.reserve(dt_boxes.size());
    for (const std::size_t i : reading_order(dt_boxes)) boxes.push_back(dt_boxes[i]);
    return boxes;
}

// Works in three passes: boxes join lines in order of their centres, each line is sorted by left
// edge, and the lines are sorted by mean centre. The result holds each index of dt_boxes exactly
// once.
std::vector<std::size_t> reading_order(const std::vector<Quad>& dt_boxes) {
    struct Extent {
        float top, bottom, left, right;
        // The floor of one pixel keeps the division in vertical_share defined for a flat box.
        float height() const { return std::max(bottom - top, 1.0f); }
        float width() const { return std::max(right - left, 1.0f); }
        float centre_y() const { return (top + bottom) / 2.0f; }
    };
    std::vector<Extent> ext;
    ext.reserve(dt_boxes.size());
    for (const Quad& q : dt_boxes) {
        Extent e{q[0].y, q[0].y, q[0].x, q[0].x};
        for (const cv::Point2f& p : q) {
            e.top = std::min(e.top, p.y);
            e.bottom = std::max(e.bottom, p.y);
            e.left = std::min(e.left, p.x);
            e.right = std::max(e.right, p.x);
        }
        ext.push_back(e);
    }
    // Shared height of two boxes as a share of the lower one: ascenders, a
    // slight slope or a small marker beside big text still share most of it,
    // while two touching lines share only a sliver.
    const auto vertical_share = [&](std::size_t a, std::size_t b) {
        // Negative when the boxes do not overlap vertically, which then fails the one-half test.
        // Extents 10 to 30 and 18 to 42 share 12 of the lower height 20, giving 0.6, enough for
        // one line.
        const float shared = std::min(ext[a].bottom, ext[b].bottom) - std::max(ext[a].top, ext[b].top);
        return shared / std::min(ext[a].height(), ext[b].height());
    };
    const auto side_by_side = [&](std::size_t a, std::size_t b) {
        const float shared = std::min(ext[a].right, ext[b].right) - std::max(ext[a].left, ext[b].left);
        // Slight horizontal overlap is tolerated, up to half the narrower box: 0 to 100 and 80 to
        // 120 share 20 of 40 and still count as side by side.
        return shared <= 0.5f * std::min(ext[a].width(), ext[b].width());
    };
    const auto horizontal_gap = [&](std::size_t a, std::size_t b) {
        // Overlapping boxes have gap 0, so several members can tie as nearest; the strict
        // comparison in the loop below then keeps the one that joined first.
        return std::max(0.0f, std::max(ext[a].left, ext[b].left) - std::min(ext[a].right, ext[b].right));
    };

    std::vector<std::size_t> order(dt_boxes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Lines grow greedily, so the order in which boxes arrive affects the grouping. The stable
    // sort keeps input order for equal centres and so makes the result repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ext[a].centre_y() < ext[b].centre_y(); });

    // Each box joins the line whose horizontally nearest member it shares
    // most height with (more than half); comparing with the nearest member
    // rather than the whole line follows a sloped line along its length.
    std::vector<std::vector<std::size_t>> lines;
    for (const std::size_t b : order) {
        // An index one past the last line means that no line fits yet.
        std::size_t best = lines.size();
        // The strict comparison against this start value means that a share of exactly one half
        // opens a new line, and that the earlier line wins a tie.
        float best_share = 0.5f;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            std::size_t nearest = lines[l].front();
            for (const std::size_t m : lines[l]) {
                if (horizontal_gap(m, b) < horizontal_gap(nearest, b)) nearest = m;
            }
            if (!side_by_side(nearest, b)) continue;
            const float share = vertical_share(nearest, b);
            if (share > best_share) {
                best_share = share;
                best = l;
            }
        }
        if (best == lines.size()) lines.emplace_back();
        lines[best].push_back(b);
    }

    std::vector<float> line_y(lines.size(), 0.0f);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        for (const std::size_t m : lines[l]) line_y[l] += ext[m].centre_y();
        // A line is created only together with its first member, so the divisor is never 0.
        line_y[l] /= static_cast<float>(lines[l].size());
        // Sorting waits until grouping is finished, because members join by centre height and not
        // from left to right.
        std::stable_sort(lines[l].begin(), lines[l].end(),
                         [&](std::size_t a, std::size_t b) { return ext[a].left < ext[b].left; });
    }
    std::vector<std::size_t> line_order(lines.size());
    std::iota(line_order.begin(), line_order.end(), std::size_t{0});
    std::stable_sort(line_order.begin(), line_order.end(),
                     [&](std::size_t a, std::size_t b) { return line_y[a] < line_y[b]; });

    std::vector<std::size_t> out;
    out.reserve(dt_boxes.size());
    for (const std::size_t l : line_order) out.insert(out.end(), lines[l].begin(), lines[l].end());
    return out;
}

Quad turned_box(const Quad& box, int img_height, int img_width) {
    const auto turn = [&](const cv::Point2f& p) {
        return cv::Point2f(static_cast<float>(img_width - 1) - p.x, static_cast<float>(img_height - 1) - p.y);
    };
    // The half turn swaps opposite corners, so the old bottom-right becomes the new top-left. In
    // an image 100 wide and 50 high, the corner (30, 15) moves to (69, 34) and leads the new quad.
    return {turn(box[2]), turn(box[3]), turn(box[0]), turn(box[1])};
}

namespace {

cv::Rect2f extent(const Quad& q) {
    float x0 = q[0].x, y0 = q[0].y, x1 = q[0].x, y1 = q[0].y;
    for (const cv::Point2f& p : q) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return cv::Rect2f(x0, y0, x1 - x0, y1 - y0);
}

Quad quad_of(float x0, float y0, float x1, float y1) {
    return {cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
}

}  // namespace

float line_height(const std::vector<Quad>& boxes) {
    std::vector<float> heights;
    for (const Quad& q : boxes) {
        const cv::Rect2f r = extent(q);
        // The height test drops flat boxes, which would otherwise pass the width test trivially.
        if (r.height > 0 && r.width >= 2.0f * r.height) heights.push_back(r.height);
    }
    if (heights.empty()) return 0.0f;
    // Only the middle element has to be in place, so a full sort is not needed. With an even count
    // this takes the upper of the two middle values: 10 and 20 give 20.
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

std::vector<Quad> widen_marks(const std::vector<Quad>& boxes, int img_height, int img_width) {
    // Measured once on the input boxes, so widening one mark does not shift the measure for the
    // next.
    const float line_h = line_height(boxes);
    if (line_h <= 0) return boxes;
    std::vector<Quad> out = boxes;
    for (Quad& q : out) {
        const cv::Rect2f r = extent(q);
        if (!(r.height < 0.75f * line_h && r.width < line_h)) continue;
        // The same amount is added on all four sides. With a line height of 40, a mark 10 wide and
        // 20 high grows by 10 per side to 30 by 40, before clipping.
        const float grow = (line_h - r.height) / 2.0f;
        q = quad_of(std::max(0.0f, r.x - grow), std::max(0.0f, r.y - grow),
                    std::min(static_cast<float>(img_width - 1), r.x + r.width + grow),
                    std::min(static_cast<float>(img_height - 1), r.y + r.height + grow));
    }
    return out;
}

std::vector<Quad> uncovered_ink(const cv::Mat& img, const std::vector<Quad>& boxes) {
    const float page_line_h = line_height(boxes);
    if (page_line_h < 6.0f || img.empty()) return {};
    // Large print (a photographed page) is looked at reduced to
    // LOOK_LINE_HEIGHT pixels per line, which bounds time and memory.
    const float scale = std::min(1.0f, LOOK_LINE_HEIGHT / page_line_h);
    const float line_h = page_line_h * scale;
    cv::Mat gray;
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    if (scale < 1.0f) cv::resize(gray, gray, cv::Size(), scale, scale, cv::INTER_AREA);
    // Ink stands clearly off the local ground, dark on light or light on
    // dark; grain and gentle shading do not.
    const int window = 2 * static_cast<int>(2.0f * line_h) + 1;
    cv::Mat ground;
    cv::medianBlur(gray, ground, 5);
    cv::blur(ground, ground, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat diff;
    // The absolute difference catches both polarities. It uses the unfiltered grey, since the
    // median filter serves only the ground estimate and would thin fine strokes.
    cv::absdiff(gray, ground, diff);
    cv::Mat ink = diff > INK_CONTRAST;
    // What a found box holds, with its antialiased rim, is that box's business.
    const float margin = 0.1f * line_h;
    for (const Quad& q : boxes) {
        const cv::Rect2f page_r = extent(q);
        const cv::Rect2f r(page_r.x * scale, page_r.y * scale, page_r.width * scale, page_r.height * scale);
        // The upright extent is cleared, so for a sloped box the corners of its bounding rectangle
        // go too. The added 1 is there because cv::Rect excludes its bottom-right point.
        const cv::Rect covered(cv::Point(static_cast<int>(r.x - margin), static_cast<int>(r.y - margin)),
                               cv::Point(static_cast<int>(r.x + r.width + margin) + 1,
                                         static_cast<int>(r.y + r.height + margin) + 1));
        // The intersection is required: a box or margin reaching past the image would make the
        // submatrix access throw.
        ink(covered & cv::Rect(0, 0, ink.cols, ink.rows)).setTo(0);
    }
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    struct Part {
        cv::Rect r;
        int area;
    };
    std::vector<Part> parts;
    // Label 0 is the background.
    for (int i = 1; i < n; ++i) {
        const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        // Specks, and shapes taller than a line (pictures, frames), are no marks.
        if (area < 4 || r.height > 1.5f * line_h) continue;
        parts.push_back({r, area});
    }
    if (parts.size() > MAX_UNCOVERED_PARTS) return {};  // a picture or a texture, not a few lost marks
    // Joining needs the parts from left to right, because it measures the gap only from a run's
    // right edge.
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.r.x < b.r.x; });

    // Parts that follow each other along one row, closer than a line
    // height, make one run (a row of dashes, a brace, a page number).
    struct Run {
        cv::Rect r;
        int area;
    };
    std::vector<Run> runs;
    for (const Part& p : parts) {
        bool joined = false;
        for (Run& run : runs) {
            const float centre = run.r.y + run.r.height / 2.0f;
            const float p_centre = p.r.y + p.r.height / 2.0f;
            const int gap = p.r.x - (run.r.x + run.r.width);
            // The gap is negative when a part lies above or below the run, as with the dot of an
            // i, and such a part may still join. Centre and height are taken from the run as grown
            // so far, and the cap on the joint height stops it from creeping into a neighbouring
            // row.
            if (std::abs(centre - p_centre) < 0.5f * line_h && gap < line_h &&
                (run.r | p.r).height <= 1.5f * line_h) {
                run.r |= p.r;
                // Counts ink pixels, not rectangle area; the solid-bar test below needs the
                // difference.
                run.area += p.area;
                joined = true;
                break;
            }
        }
        if (!joined) runs.push_back({p.r, p.area});
    }

    std::vector<Quad> found;
    for (const Run& run : runs) {
        if (std::max(run.r.width, run.r.height) < 0.3f * line_h) continue;
        // One solid bar is a rule, not text.
        if (run.r.width > 2 * run.r.height && run.area > 0.8 * run.r.area()) continue;
        const float cx = run.r.x + run.r.width / 2.0f;
        const float cy = run.r.y + run.r.height / 2.0f;
        const float half_h = std::max(1.1f * static_cast<float>(run.r.height), line_h) / 2.0f;
        const float half_w = run.r.width / 2.0f + 0.4f * line_h;
        // Dividing by scale returns to the pixels of img, so the clipping uses the full image size
        // and not that of the reduced copy.
        found.push_back(quad_of(std::max(0.0f, (cx - half_w) / scale), std::max(0.0f, (cy - half_h) / scale),
                                std::min(static_cast<float>(img.cols - 1), (cx + half_w) / scale),
                                std::min(static_cast<float>(img.rows - 1), (cy + half_h) / scale)));
    }
    return found;
}

std::vector<cv::Mat> get_crop_img_list(const cv::Mat& img, const std::vector<Quad>& dt_boxes) {
    std::vector<cv::Mat> crops;
    crops.reserve(dt_boxes.size());
    for (const Quad& box : dt_boxes) crops.push_back(rotate_crop(img, box));
    return crops;
}

namespace {

// The box's perspective cut, not turned.
cv::Mat perspective_cut(const cv::Mat& img, const Quad& points) {
    const int crop_w = std::max(
        1, static_cast<int>(std::max(distance(points[0], points[1]), distance(points[2], points[3]))));
    const int crop_h = std::max(
        1, static_cast<int>(std::max(distance(points[0], points[3]), distance(points[1], points[2]))));
    const cv::Point2f dst[4] = {
        {0.0f, 0.0f},
        {static_cast<float>(crop_w), 0.0f},
        {static_cast<float>(crop_w), static_cast<float>(crop_h)},
        {0.0f, static_cast<float>(crop_h)},
    };
    const cv::Mat m = cv::getPerspectiveTransform(points.data(), dst);
    cv::Mat crop;
    cv::warpPerspective(img, crop, m, cv::Size(crop_w, crop_h), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    return crop;
}

bool turns(const cv::Mat& crop) { return static_cast<double>(crop.rows) / static_cast<double>(crop.cols) >= 1.5; }

}  // namespace

bool is_tall_box(const Quad& points) {
    const int crop_w = std::max(
        1, static_cast<int>(std::max(distance(points[0], points[1]), distance(points[2], points[3]))));
    const int crop_h = std::max(
        1, static_cast<int>(std::max(distance(points[0], points[3]), distance(points[1], points[2]))));
    return static_cast<double>(crop_h) / static_cast<double>(crop_w) >= 1.5;
}

cv::Mat rotate_crop(const cv::Mat& img, const Quad& points) {
    cv::Mat crop = perspective_cut(img, points);
    if (turns(crop)) {
        cv::Mat turned;
        cv::rotate(crop, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        return turned;
    }
    return crop;
}

namespace {

struct Run {
    int a = 0, b = 0;  // rows a..b-1
    int height() const { return b - a; }
};

// Cuts a run of touching characters at the emptiest rows near whole
// multiples of the character height.
void cut_run(const Run& run, const std::vector<int>& row_ink, double char_h, std::vector<Run>& out) {
    const int n = std::max(1, static_cast<int>(std::lround(run.height() / char_h)));
    int start = run.a;
    for (int k = 1; k < n; ++k) {
        const int nominal = run.a + static_cast<int>(std::lround(run.height() * static_cast<double>(k) / n));
        const int reach = std::max(1, static_cast<int>(char_h * 0.2));
        int best = nominal;
        for (int y = std::max(start + 1, nominal - reach); y <= std::min(run.b - 1, nominal + reach); ++y) {
            if (row_ink[static_cast<std::size_t>(y)] < row_ink[static_cast<std::size_t>(best)]) best = y;
        }
        if (best <= start) continue;
        out.push_back({start, best});
        start = best;
    }
    out.push_back({start, run.b});
}

// The crop vertical_line_crop describes; with `whole_run` a column whose
// ink is one run keeps it whole. `cut_lone_run` tells whether the column's
// ink was one run and it was (or, with `whole_run`, would have been) cut.
cv::Mat stand_up(const cv::Mat& img, const Quad& points, bool whole_run, bool& cut_lone_run) {
    cut_lone_run = false;
    const cv::Mat crop = perspective_cut(img, points);
    cv::Mat gray;
    cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
    cv::Mat dark;
    cv::threshold(gray, dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    // Ink is the smaller of the two classes (dark text on light ground or
    // light text on dark).
    cv::Mat ink = dark;
    if (2 * cv::countNonZero(dark) > dark.rows * dark.cols) cv::bitwise_not(dark, ink);
    // Single specks of noise are no ink.
    const int least = std::max(1, crop.cols / 40);
    std::vector<int> row_ink(static_cast<std::size_t>(crop.rows), 0);
    int ink_x0 = crop.cols, ink_x1 = -1;
    for (int y = 0; y < crop.rows; ++y) {
        const std::uint8_t* row = ink.ptr<std::uint8_t>(y);
        int count = 0;
        for (int x = 0; x < crop.cols; ++x) {
            if (row[x] == 0) continue;
            ++count;
        }
        if (count < least) continue;
        // A row inked from one side of the box to the other is a rule
        // crossing it (a table's line under a cell), not part of a character.
        if (row[0] != 0 && row[crop.cols - 1] != 0 && 10 * count >= 9 * crop.cols) continue;
        row_ink[static_cast<std::size_t>(y)] = count;
        for (int x = 0; x < crop.cols; ++x) {
            if (row[x] == 0) continue;
            ink_x0 = std::min(ink_x0, x);
            ink_x1 = std::max(ink_x1, x);
        }
    }
    std::vector<Run> runs;
    for (int y = 0; y < crop.rows; ++y) {
        if (row_ink[static_cast<std::size_t>(y)] == 0) continue;
        if (!runs.empty() && runs.back().b == y) {
            runs.back().b = y + 1;
        } else {
            runs.push_back({y, y + 1});
        }
    }
    if (runs.empty() || ink_x1 < ink_x0) {
        cv::Mat turned;
        cv::rotate(crop, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        return turned;
    }
    const int ink_w = ink_x1 - ink_x0 + 1;
    const double char_h = ink_w;

    // Runs apart by blank rows that fit in one character join it.
    std::vector<Run> joined;
    for (const Run& r : runs) {
        if (!joined.empty() && r.b - joined.back().a <= 1.15 * char_h) {
            joined.back().b = r.b;
        } else {
            joined.push_back(r);
        }
    }
    std::vector<Run> pieces;
    for (const Run& r : joined) {
        if (r.height() > 1.5 * char_h) {
            cut_lone_run = joined.size() == 1;
            if (cut_lone_run && whole_run) {
                pieces.push_back(r);
                continue;
            }
            cut_run(r, row_ink, char_h, pieces);
        } else {
            pieces.push_back(r);
        }
    }

    // Every character in a cell one character high (or its own height) with
    // a quarter of a character of ground around it.
    int tallest = 0;
    for (const Run& p : pieces) tallest = std::max(tallest, p.height());
    // A run kept whole is one glyph, its height the character's size.
    const int char_size = whole_run && cut_lone_run ? tallest : ink_w;
    const int pad = std::max(2, char_size / 4);
    const int cell_h = std::max(ink_w, tallest) + 2 * pad;
    const int x0 = std::max(0, ink_x0 - pad / 2);
    const int x1 = std::min(crop.cols, ink_x1 + 1 + pad / 2);
    const int cell_w = x1 - x0;
    // The ground: the median colour of the crop's rim.
    std::vector<cv::Vec3b> rim;
    for (int x = 0; x < crop.cols; ++x) {
        rim.push_back(crop.at<cv::Vec3b>(0, x));
        rim.push_back(crop.at<cv::Vec3b>(crop.rows - 1, x));
    }
    for (int y = 0; y < crop.rows; ++y) {
        rim.push_back(crop.at<cv::Vec3b>(y, 0));
        rim.push_back(crop.at<cv::Vec3b>(y, crop.cols - 1));
    }
    cv::Vec3b ground;
    for (int c = 0; c < 3; ++c) {
        std::vector<std::uint8_t> v;
        v.reserve(rim.size());
        for (const cv::Vec3b& p : rim) v.push_back(p[c]);
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        ground[c] = v[v.size() / 2];
    }
    cv::Mat out(cell_h, pad + cell_w * static_cast<int>(pieces.size()) + pad, CV_8UC3,
                cv::Scalar(ground[0], ground[1], ground[2]));
    int at = pad;
    for (const Run& p : pieces) {
        cv::Rect src(x0, p.a, cell_w, p.height());
        int top = (cell_h - p.height()) / 2;
        int left = at;
        // A small mark low and to the left, as a full stop stands.
        int mark_x0 = crop.cols, mark_x1 = -1;
        for (int y = p.a; y < p.b; ++y) {
            const std::uint8_t* row = ink.ptr<std::uint8_t>(y);
            for (int x = 0; x < crop.cols; ++x) {
                if (row[x] == 0) continue;
                mark_x0 = std::min(mark_x0, x);
                mark_x1 = std::max(mark_x1, x);
            }
        }
        if (p.height() < 0.4 * char_h && mark_x1 >= mark_x0 && mark_x1 - mark_x0 + 1 < 0.5 * char_h) {
            src = cv::Rect(mark_x0, p.a, mark_x1 - mark_x0 + 1, p.height());
            top = pad + ink_w - p.height();
            left = at + pad / 2 + ink_w / 8;
        }
        crop(src).copyTo(out(cv::Rect(left, top, src.width, src.height)));
        at += cell_w;
    }
    return out;
}

}  // namespace

cv::Mat vertical_line_crop(const cv::Mat& img, const Quad& points) {
    bool cut_lone_run = false;
    return stand_up(img, points, false, cut_lone_run);
}

cv::Mat whole_run_crop(const cv::Mat& img, const Quad& points) {
    bool cut_lone_run = false;
    cv::Mat whole = stand_up(img, points, true, cut_lone_run);
    return cut_lone_run ? whole : cv::Mat();
}

}  // namespace glyphrun
