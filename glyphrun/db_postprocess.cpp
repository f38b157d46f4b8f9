#include "glyphrun/db_postprocess.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <geos_c.h>
#include <opencv2/imgproc.hpp>
#include <polyclipping/clipper.hpp>

namespace glyphrun {

namespace {

constexpr const char* GEOMETRY_FAILED = "文字区域的几何计算失败。";

// A GEOS context of one computation, so that detectors on different threads
// never share one. Not kept per thread: MinGW's run time can run the
// destructors of thread-local objects on storage it has already released as a
// std::thread ends, and the context's release then faults.
class GeosContext {
public:
    GeosContext() : handle_(GEOS_init_r()) {
        if (handle_ == nullptr) throw std::runtime_error(GEOMETRY_FAILED);
    }
    ~GeosContext() { GEOS_finish_r(handle_); }
    GeosContext(const GeosContext&) = delete;
    GeosContext& operator=(const GeosContext&) = delete;
    GEOSContextHandle_t get() const { return handle_; }

private:
    GEOSContextHandle_t handle_;
};

// Area and perimeter of the closed polygon through the four points.
std::pair<double, double> area_and_perimeter(const Quad& box) {
    const GeosContext context;
    GEOSContextHandle_t ctx = context.get();
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, 5, 2);
    if (seq == nullptr) throw std::runtime_error(GEOMETRY_FAILED);
    for (unsigned int i = 0; i < 5; ++i) {
        const cv::Point2f& p = box[i % 4];
        if (GEOSCoordSeq_setXY_r(ctx, seq, i, p.x, p.y) == 0) {
            GEOSCoordSeq_destroy_r(ctx, seq);
            throw std::runtime_error(GEOMETRY_FAILED);
        }
    }
    // The ring takes the sequence, the polygon the ring.
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(ctx, seq);
    if (ring == nullptr) throw std::runtime_error(GEOMETRY_FAILED);
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(ctx, ring, nullptr, 0);
    if (polygon == nullptr) {
        GEOSGeom_destroy_r(ctx, ring);
        throw std::runtime_error(GEOMETRY_FAILED);
    }
    double area = 0.0;
    double length = 0.0;
    const bool ok = GEOSArea_r(ctx, polygon, &area) != 0 && GEOSLength_r(ctx, polygon, &length) != 0;
    GEOSGeom_destroy_r(ctx, polygon);
    if (!ok) throw std::runtime_error(GEOMETRY_FAILED);
    return {area, length};
}

// Scales one map coordinate to the source size: the quotient in single
// precision, the product in double, halves to even, clamped to [0, dest].
int scale_coordinate(float v, int map_size, int dest_size) {
    const float q = v / static_cast<float>(map_size);
    const double scaled = round_half_even(static_cast<double>(q) * dest_size);
    return static_cast<int>(std::clamp(scaled, 0.0, static_cast<double>(dest_size)));
}

int clamp_int(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// The bounding window of a polygon in the map and the polygon's mask in it: the
// window runs from the floor of the smallest to the ceiling of the largest
// coordinate, clamped to the map; the points are shifted into the window and
// truncated to whole pixels before filling. Serves the four float corners of
// a fitted rectangle and a contour's integer points alike. polygon_mean is
// the mean map value under the mask.
template <class Points>
std::pair<cv::Mat, cv::Mat> polygon_window(const cv::Mat& bitmap, const Points& points) {
    auto min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
    for (const auto& p : points) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    const int xmin = clamp_int(static_cast<int>(std::floor(min_x)), 0, bitmap.cols - 1);
    const int xmax = clamp_int(static_cast<int>(std::ceil(max_x)), 0, bitmap.cols - 1);
    const int ymin = clamp_int(static_cast<int>(std::floor(min_y)), 0, bitmap.rows - 1);
    const int ymax = clamp_int(static_cast<int>(std::ceil(max_y)), 0, bitmap.rows - 1);

    using Coord = decltype(min_x);
    std::vector<cv::Point> shifted;
    shifted.reserve(points.size());
    for (const auto& p : points) {
        shifted.emplace_back(static_cast<int>(p.x - static_cast<Coord>(xmin)),
                             static_cast<int>(p.y - static_cast<Coord>(ymin)));
    }
    cv::Mat mask = cv::Mat::zeros(ymax - ymin + 1, xmax - xmin + 1, CV_8UC1);
    const std::vector<std::vector<cv::Point>> polys{shifted};
    cv::fillPoly(mask, polys, cv::Scalar(1));
    return {bitmap(cv::Range(ymin, ymax + 1), cv::Range(xmin, xmax + 1)), mask};
}

template <class Points>
double polygon_mean(const cv::Mat& bitmap, const Points& points) {
    const auto [window, mask] = polygon_window(bitmap, points);
    return cv::mean(window, mask)[0];
}

}  // namespace

double round_half_even(double v) {
    const double lower = std::floor(v);
    const double frac = v - lower;
    if (frac < 0.5) return lower;
    if (frac > 0.5) return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

DBPostProcess::DBPostProcess(double thresh_, double box_thresh_, std::int64_t max_candidates_,
                             double unclip_ratio_, bool use_dilation, std::string score_mode_)
    : thresh(thresh_),
      box_thresh(box_thresh_),
      max_candidates(max_candidates_),
      unclip_ratio(unclip_ratio_),
      score_mode(std::move(score_mode_)) {
    if (use_dilation) dilation_kernel = cv::Mat::ones(2, 2, CV_8UC1);
}

std::vector<DbResult> DBPostProcess::operator()(const Tensor& pred, const std::vector<ShapeRow>& shape_list) const {
    if (pred.shape.size() != 4 || pred.shape[0] < 1 || pred.shape[1] < 1 || pred.shape[2] < 1 ||
        pred.shape[3] < 1 || pred.shape[2] > INT32_MAX || pred.shape[3] > INT32_MAX ||
        pred.data.size() != Tensor::element_count(pred.shape)) {
        throw std::invalid_argument("检测模型输出的概率图形状不对。");
    }
    const std::size_t batch = static_cast<std::size_t>(pred.shape[0]);
    if (shape_list.size() != batch) throw std::invalid_argument("检测结果与图片尺寸的数量不一致。");
    const int height = static_cast<int>(pred.shape[2]);
    const int width = static_cast<int>(pred.shape[3]);
    const std::size_t plane = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    const std::size_t item = plane * static_cast<std::size_t>(pred.shape[1]);

    std::vector<DbResult> results;
    results.reserve(batch);
    for (std::size_t n = 0; n < batch; ++n) {
        // Channel 0 of element n, read in place.
        const cv::Mat map(height, width, CV_32FC1, const_cast<float*>(pred.data.data() + n * item));
        const cv::Mat mask = text_mask(map);
        const int src_h = static_cast<int>(shape_list[n][0]);
        const int src_w = static_cast<int>(shape_list[n][1]);
        results.push_back(DbResult{boxes_from_bitmap(map, mask, src_w, src_h)});
    }
    return results;
}

cv::Mat DBPostProcess::text_mask(const cv::Mat& pred) const {
    // The map is single precision and so is the comparison: a map value that
    // reads as the threshold itself is not text.
    cv::Mat mask;
    cv::compare(pred, cv::Scalar(static_cast<float>(thresh)), mask, cv::CMP_GT);  // 255 where text
    mask &= 1;
    if (!dilation_kernel.empty()) {
        // Default anchor (the lower-right cell of a 2 x 2 kernel): regions grow
        // one pixel to the right and downwards.
        cv::Mat dilated;
        cv::dilate(mask, dilated, dilation_kernel);
        return dilated;
    }
    return mask;
}

std::vector<IntBox> DBPostProcess::boxes_from_bitmap(const cv::Mat& pred, const cv::Mat& bitmap, int dest_width,
                                                     int dest_height) const {
    const int height = bitmap.rows;
    const int width = bitmap.cols;
    // findContours treats every non-zero pixel as set, so the 0/1 mask serves
    // as well as a 0/255 one.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(max_candidates, 0));
    const std::size_t num_contours = std::min(contours.size(), limit);

    std::vector<IntBox> boxes;
    for (std::size_t index = 0; index < num_contours; ++index) {
        const std::vector<cv::Point>& contour = contours[index];
        const auto [points, sside] = get_mini_boxes(contour);
        if (sside < min_size) continue;
        const double score = score_mode == "fast" ? box_score_fast(pred, points) : box_score_slow(pred, contour);
        if (box_thresh > score && !(sside < small_side && box_peak(pred, points) >= sure_peak)) continue;

        const std::vector<cv::Point> grown = unclip(points);
        if (grown.empty()) continue;
        const auto [box, grown_sside] = get_mini_boxes(grown);
        if (grown_sside < min_size + 2) continue;

        IntBox scaled;
        for (std::size_t i = 0; i < 4; ++i) {
            scaled[i] = cv::Point(scale_coordinate(box[i].x, width, dest_width),
                                  scale_coordinate(box[i].y, height, dest_height));
        }
        boxes.push_back(scaled);
    }
    return boxes;
}

std::pair<Quad, double> DBPostProcess::get_mini_boxes(cv::InputArray contour) {
    const cv::RotatedRect rect = cv::minAreaRect(contour);
    std::array<cv::Point2f, 4> corners;
    rect.points(corners.data());  // boxPoints order
    std::stable_sort(corners.begin(), corners.end(),
                     [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    Quad box;
    if (corners[1].y > corners[0].y) {
        box[0] = corners[0];
        box[3] = corners[1];
    } else {
        box[0] = corners[1];
        box[3] = corners[0];
    }
    if (corners[3].y > corners[2].y) {
        box[1] = corners[2];
        box[2] = corners[3];
    } else {
        box[1] = corners[3];
        box[2] = corners[2];
    }
    const double sside = std::min(rect.size.width, rect.size.height);
    return {box, sside};
}

double DBPostProcess::box_score_fast(const cv::Mat& bitmap, const Quad& box) {
    return polygon_mean(bitmap, box);
}

double DBPostProcess::box_peak(const cv::Mat& bitmap, const Quad& box) {
    const auto [window, mask] = polygon_window(bitmap, box);
    double peak = 0.0;
    cv::minMaxLoc(window, nullptr, &peak, nullptr, nullptr, mask);
    return peak;
}

double DBPostProcess::box_score_slow(const cv::Mat& bitmap, const std::vector<cv::Point>& contour) {
    if (contour.empty()) return 0.0;
    return polygon_mean(bitmap, contour);
}

std::vector<cv::Point> DBPostProcess::unclip(const Quad& box) const {
    const auto [area, length] = area_and_perimeter(box);
    if (!(length > 0.0)) return {};
    const double distance = area * unclip_ratio / length;

    ClipperLib::ClipperOffset offset;  // miter limit 2.0, arc tolerance 0.25
    ClipperLib::Path path;
    path.reserve(4);
    for (const cv::Point2f& p : box) {
        path.emplace_back(static_cast<ClipperLib::cInt>(p.x), static_cast<ClipperLib::cInt>(p.y));
    }
    offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    offset.Execute(solution, distance);

    // A convex quadrilateral grows into one path; should there ever be more,
    // the rectangle fit afterwards covers all of their points.
    std::vector<cv::Point> points;
    for (const ClipperLib::Path& p : solution) {
        for (const ClipperLib::IntPoint& q : p) {
            points.emplace_back(static_cast<int>(q.X), static_cast<int>(q.Y));
        }
    }
    return points;
}

}  // namespace glyphrun
