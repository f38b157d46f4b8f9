/*
 * Turns detected quads into ordered, padded and cut-out text regions, keeping no state between
 * calls. Ordering reduces each quad to its upright extent, gathers the extents into lines and
 * returns indices, which sorted_boxes then uses to copy the quads. line_height supplies the unit
 * that widen_marks and uncovered_ink measure against; when it is 0 the first returns its input and
 * the second returns nothing. Cropping works on the real corners instead of the extent, so it
 * depends on their order: top-left, top-right, bottom-right, bottom-left.
 */
#include "glyphrun/regions.h"

#include <algorithm>
#include <cmath>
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

cv::Mat rotate_crop(const cv::Mat& img, const Quad& points) {
    // Opposite edges of a skewed quad differ in length, and taking the longer avoids shrinking the
    // text. The minimum of 1 keeps the output size valid for a collapsed box.
    const int crop_w = std::max(
        1, static_cast<int>(std::max(distance(points[0], points[1]), distance(points[2], points[3]))));
    const int crop_h = std::max(
        1, static_cast<int>(std::max(distance(points[0], points[3]), distance(points[1], points[2]))));
    // Listed in the same corner order as points, since the transform pairs the two arrays by
    // index.
    const cv::Point2f dst[4] = {
        {0.0f, 0.0f},
        {static_cast<float>(crop_w), 0.0f},
        {static_cast<float>(crop_w), static_cast<float>(crop_h)},
        {0.0f, static_cast<float>(crop_h)},
    };
    const cv::Mat m = cv::getPerspectiveTransform(points.data(), dst);
    cv::Mat crop;
    // Replicated borders fill whatever part of a box lies outside the image with the nearest edge
    // colour, so no black rim appears beside the text.
    cv::warpPerspective(img, crop, m, cv::Size(crop_w, crop_h), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    // The casts matter, as integer division would turn 39 by 20 into 1. A crop 30 high and 20 wide
    // is just turned, while one 29 high is left upright.
    if (static_cast<double>(crop.rows) / static_cast<double>(crop.cols) >= 1.5) {
        cv::Mat turned;
        cv::rotate(crop, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        return turned;
    }
    return crop;
}

}  // namespace glyphrun
