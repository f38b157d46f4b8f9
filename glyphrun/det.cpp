/*
 * Finds the text boxes of a page. TextDetector resizes the image, runs the model, lets the
 * postprocess turn the probability map into boxes in source pixels, then orders, clips and filters
 * their corners. Normalisation happens in one of two places: in the preprocess steps, or inside
 * the model graph when the session takes 8-bit input. The constructor settles this once by asking
 * the session it got, and each call follows that choice. The resize step also records the source
 * size, which the postprocess needs to scale boxes back.
 */
#include "glyphrun/det.h"

#include "model_shapes.h"
#include "glyphrun/int8_cache.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "glyphrun/model_rewrite.h"
#include "platform/platform.h"
#include "file_bytes.h"

namespace glyphrun {

namespace {

constexpr const char* BGR_ONLY = "检测只接受 8 位 BGR 三通道图片。";

std::string size_text(std::int64_t w, std::int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// A null config has no keys, so every setting falls back to its default. A config that is neither
// null nor an object counts as having the key, so the param_ reader gets to judge it instead of a
// default hiding the mistake.
bool has_key(const Params& config, const char* key) {
    return !config.is_null() && (!config.is_object() || config.contains(key));
}

// The fallback covers a missing key; a key that is present goes to param_int whatever its value.
// The three readers below work the same way.
std::int64_t read_int(const Params& config, const char* key, std::int64_t fallback) {
    return has_key(config, key) ? param_int(config, key) : fallback;
}

double read_double(const Params& config, const char* key, double fallback) {
    return has_key(config, key) ? param_double(config, key) : fallback;
}

bool read_bool(const Params& config, const char* key, bool fallback) {
    return has_key(config, key) ? param_bool(config, key) : fallback;
}

std::string read_string(const Params& config, const char* key, const char* fallback) {
    return has_key(config, key) ? param_string(config, key) : std::string(fallback);
}

float edge_length(const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Each step takes over the data and hands back its successor. A step that returns nothing ends the
// chain and later steps do not run; an empty list returns the data unchanged.
std::optional<DetData> transform(DetData data, const std::vector<DetStep>& ops) {
    for (const DetStep& op : ops) {
        std::optional<DetData> next = op(std::move(data));
        if (!next) return std::nullopt;
        data = std::move(*next);
    }
    return data;
}

DetResizeForTest::DetResizeForTest(std::int64_t limit_side_len_, std::string limit_type_, std::int64_t max_pixels_,
                                   double max_enlarge_)
    : limit_side_len(limit_side_len_), limit_type(std::move(limit_type_)), max_pixels(max_pixels_),
      max_enlarge(max_enlarge_) {}

std::optional<DetData> DetResizeForTest::operator()(DetData data) const {
    // Taken before the image is replaced below. The order is height, width, height ratio, width
    // ratio, and DBPostProcess reads the first two by position.
    const double src_h = data.image.rows;
    const double src_w = data.image.cols;
    auto [resized, ratios] = resize_image_type0(data.image);
    data.image = std::move(resized);
    data.shape = {src_h, src_w, ratios[0], ratios[1]};
    return data;
}

// Picks a ratio from the side limit, lowers it to the bounds, then rounds both sides to multiples
// of 32. With "min" and a limit of 736, a 1600 x 900 page keeps ratio 1; its height of 900 is
// 28.125 multiples, giving 896, while the width stays 1600.
std::pair<cv::Mat, std::array<double, 2>> DetResizeForTest::resize_image_type0(const cv::Mat& img) const {
    const int h = img.rows;
    const int w = img.cols;
    const double limit = static_cast<double>(limit_side_len);
    double ratio = 1.0;
    // "max" can only shrink and the other branch can only enlarge. Any type other than "max" is
    // treated as "min".
    if (limit_type == "max") {
        if (std::max(h, w) > limit) ratio = limit / std::max(h, w);
    } else if (std::min(h, w) < limit) {
        ratio = limit / std::min(h, w);
    }
    // The rule alone is unbounded: "min" enlarges a 400 x 80 snippet to
    // 3680 x 736 and keeps a 30-megapixel photo at full size, which costs
    // gigabytes and breaks lines into fragments.
    bool bounded = false;
    // Lowers the ratio, never raises it, and remembers that it did, because the minimum side
    // further down depends on it.
    const auto bound = [&](double most) {
        if (ratio > most) {
            ratio = most;
            bounded = true;
        }
    };
    if (max_enlarge > 0) bound(max_enlarge);
    if (max_pixels > 0 && h > 0 && w > 0) {
        const double budget = static_cast<double>(max_pixels);
        // The area grows with the square of the ratio, hence the root: a budget of 4,000,000
        // pixels and a 4000 x 4000 image give 0.5, so 2000 x 2000.
        bound(std::sqrt(budget / (static_cast<double>(h) * static_cast<double>(w))));
        // Limits the long side of thin strips, which the area alone lets through. With the same
        // budget the long side may reach 4 x 2000 = 8000, so a 20000 x 100 strip gets ratio 0.4.
        bound(4.0 * std::sqrt(budget) / std::max(h, w));
    }
    // Truncate, then round the multiple of 32 to even on ties (34.5 -> 34).
    double resize_h = 32.0 * round_half_even(std::trunc(h * ratio) / 32.0);
    // Rounding can add up to 16 pixels to a side, so the bounds above hold approximately, not to
    // the pixel.
    double resize_w = 32.0 * round_half_even(std::trunc(w * ratio) / 32.0);
    // A lowered ratio can round a short side away: 16 pixels are 0.5 multiples, which goes to the
    // even 0. Such a side is raised to 32; without a bound in play, a zero side is refused below.
    if (bounded && h > 0 && w > 0) {
        resize_h = std::max(resize_h, 32.0);
        resize_w = std::max(resize_w, 32.0);
    }
    // Out-of-range sides print as the nearest 64-bit value; an image without
    // pixels gives no number at all (0 * inf) and prints as 0.
    const auto as_int = [](double v) {
        // Converting NaN or an out-of-range double to an integer is undefined in C++, so both are
        // dealt with before the cast. 9.0e18 lies just under the 64-bit maximum.
        if (std::isnan(v)) return std::int64_t{0};
        return static_cast<std::int64_t>(std::clamp(v, -9.0e18, 9.0e18));
    };
    const std::int64_t rw = as_int(resize_w);
    const std::int64_t rh = as_int(resize_h);
    // Written as negated comparisons so that NaN, which compares false with everything, is refused
    // too.
    if (!(resize_w > 0) || !(resize_h > 0)) {
        throw ImageSizeError("图片缩放后尺寸非法（" + size_text(w, h) + " -> " + size_text(rw, rh) + "）");
    }
    const std::string failed = "图片缩放失败：" + size_text(w, h) + " -> " + size_text(rw, rh);
    // OpenCV sizes are int; a side beyond that cannot be made at all.
    if (resize_w > INT_MAX || resize_h > INT_MAX) throw ImageSizeError(failed);
    cv::Mat resized;
    try {
        cv::resize(img, resized, cv::Size(static_cast<int>(rw), static_cast<int>(rh)));
    } catch (const cv::Exception&) {
        // Keeps the OpenCV exception nested inside, so its cause can still be unpacked by whoever
        // handles the size error.
        std::throw_with_nested(ImageSizeError(failed));
    }
    // The ratios come from the rounded sides, not from ratio, and therefore differ slightly
    // between the axes: 896 / 900 for the height in the example above, 1 for the width.
    return {resized, {resize_h / h, resize_w / w}};
}

std::optional<DetData> NormalizeImage::operator()(DetData data) const {
    // Every 8-bit value of a channel maps to one float; a table per channel
    // gives exactly the single-precision result of the formula.
    std::array<std::array<float, 256>, 3> table;
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) table[c][v] = (static_cast<float>(v) * scale - mean[c]) / std_dev[c];
    }
    const cv::Mat& src = data.image;
    // The loops below read pixels as three bytes each, so any other type would be misread.
    if (src.type() != CV_8UC3) throw std::invalid_argument(BGR_ONLY);
    if (channel_first) {
        // Straight into the model's layout: no page-sized interleaved copy
        // between the two steps (a tenth of the detection's input memory
        // traffic on a document page, and pages touched for the first time).
        const int sizes[3] = {3, src.rows, src.cols};
        // A three-dimensional cv::Mat reports rows and cols as -1, so whoever reads this result
        // must take its sides from size[1] and size[2].
        cv::Mat chw(3, sizes, CV_32FC1);
        const std::size_t plane = static_cast<std::size_t>(src.rows) * static_cast<std::size_t>(src.cols);
        auto* out = chw.ptr<float>();
        cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const auto* in = src.ptr<cv::Vec3b>(y);
                const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(src.cols);
                for (int c = 0; c < 3; ++c) {
                    // Plane, then row, then column: for an image 4 wide and 2 high a plane has 8
                    // values, so channel 2 of row 1 starts at 16 + 4 = 20. Different rows write to
                    // separate ranges, which lets the strips run in parallel.
                    float* dst = out + c * plane + row;
                    const std::array<float, 256>& t = table[static_cast<std::size_t>(c)];
                    for (int x = 0; x < src.cols; ++x) dst[x] = t[in[x][c]];
                }
            }
        });
        // src refers to data.image, so the replacement has to wait until the last pixel is read.
        data.image = std::move(chw);
        return data;
    }
    cv::Mat out(src.rows, src.cols, CV_32FC3);
    // Rows are independent; the pass is bound by memory, which several
    // threads fill faster than one.
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* in = src.ptr<cv::Vec3b>(y);
            auto* o = out.ptr<cv::Vec3f>(y);
            for (int x = 0; x < src.cols; ++x) {
                o[x] = cv::Vec3f(table[0][in[x][0]], table[1][in[x][1]], table[2][in[x][2]]);
            }
        }
    });
    data.image = std::move(out);
    return data;
}

// Expects an interleaved float image with any number of channels, as NormalizeImage gives without
// channel_first. It must not follow the channel_first form, which is already split into planes and
// has no usable rows or cols.
std::optional<DetData> ToCHWImage::operator()(DetData data) const {
    const cv::Mat& src = data.image;
    if (src.depth() != CV_32F) throw std::invalid_argument("通道重排只接受单精度图片。");
    const int channels = src.channels();
    const int sizes[3] = {channels, src.rows, src.cols};
    cv::Mat chw(3, sizes, CV_32FC1);
    const std::size_t plane = static_cast<std::size_t>(src.rows) * static_cast<std::size_t>(src.cols);
    auto* out = chw.ptr<float>();
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* in = src.ptr<float>(y);
            const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(src.cols);
            for (int c = 0; c < channels; ++c) {
                float* dst = out + c * plane + row;
                for (int x = 0; x < src.cols; ++x) dst[x] = in[x * channels + c];
            }
        }
    });
    data.image = std::move(chw);
    return data;
}

// Splits the corners into a left and a right pair by x, then sorts each pair by y, and returns top
// left, top right, bottom right, bottom left. For (10,0), (0,10), (0,0), (10,10) the sorted array
// is (0,0), (0,10), (10,0), (10,10), and picking 0, 2, 3, 1 gives (0,0), (10,0), (10,10), (0,10).
Quad order_points_clockwise(const Quad& pts) {
    Quad sorted = pts;
    const auto by_x = [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; };
    const auto by_y = [](const cv::Point2f& a, const cv::Point2f& b) { return a.y < b.y; };
    std::stable_sort(sorted.begin(), sorted.end(), by_x);
    std::stable_sort(sorted.begin(), sorted.begin() + 2, by_y);
    std::stable_sort(sorted.begin() + 2, sorted.end(), by_y);
    return {sorted[0], sorted[2], sorted[3], sorted[1]};
}

Quad clip_det_res(const Quad& points, int img_height, int img_width) {
    Quad clipped;
    for (std::size_t i = 0; i < 4; ++i) {
        // The last valid pixel is one less than the side, while the postprocess clamps to the side
        // itself: x = 1000 on an image 1000 wide becomes 999 here.
        const float x = std::min(std::max(points[i].x, 0.0f), static_cast<float>(img_width - 1));
        const float y = std::min(std::max(points[i].y, 0.0f), static_cast<float>(img_height - 1));
        clipped[i] = cv::Point2f(std::trunc(x), std::trunc(y));
    }
    return clipped;
}

std::vector<Quad> filter_tag_det_res(const std::vector<Quad>& dt_boxes, int img_height, int img_width) {
    std::vector<Quad> kept;
    kept.reserve(dt_boxes.size());
    for (const Quad& raw : dt_boxes) {
        const Quad box = clip_det_res(order_points_clockwise(raw), img_height, img_width);
        // Measures the top and left edges, which relies on the corner order set just above.
        // Because clipping comes first, a box lying mostly outside the image can drop out here. An
        // edge of exactly 3 pixels is dropped, one of 4 is kept.
        if (edge_length(box[0], box[1]) <= 3.0f || edge_length(box[0], box[3]) <= 3.0f) continue;
        kept.push_back(box);
    }
    return kept;
}

namespace {

// Pages the 8-bit detector is calibrated on.
constexpr int CALIBRATION_PAGES = 8;

// The pointer lasts as long as the expression that made the temporary, here the construction of
// the session.
template <typename T>
const T* borrow(const T& t) {
    return &t;
}

// Each calibration page prepared as a page to detect is.
Int8Request detector_int8(const std::vector<DetStep>& preprocess) {
    Int8Request r;
    r.kind = "det";
    // The steps are copied into the function, so it does not depend on the caller's list staying
    // alive.
    r.samples = [preprocess](const Int8Support& s) {
        std::vector<Tensor> out;
        if (!s.pages) return out;
        for (const cv::Mat& page : s.pages(CALIBRATION_PAGES)) {
            const std::optional<DetData> data = transform(DetData{page, {}}, preprocess);
            if (!data) continue;
            const cv::Mat& chw = data->image;
            const float* begin = chw.ptr<float>();
            // Copies the values, since the page's matrix is gone after this round. The shape
            // assumes that the steps end in a channel-first matrix without gaps.
            out.emplace_back(std::vector<std::int64_t>{1, chw.size[0], chw.size[1], chw.size[2]},
                             std::vector<float>(begin, begin + chw.total()));
        }
        return out;
    };
    return r;
}

// The detector's float graph, rewritten, taking the page's 8-bit values: the
// page-sized float input (26 MB for an A4 page) then lives inside the run
// only until the first layer has read it, instead of beside the stem's and
// the neck's largest activations. Nothing when the file cannot be read or
// the graph cannot take bytes; the session is then made from the file.
std::optional<std::string> byte_input_model(const std::string& model_path, const NormalizeImage& normalize) {
    const std::optional<std::string> file = detail::read_file_bytes(kov::path_from_utf8(model_path));
    if (!file) return std::nullopt;
    const std::optional<std::string> rewritten = rewrite_model(*file);
    // The constants come from the step that the graph replaces, so both ways of normalising use
    // the same numbers.
    const ByteNormalisation norm{normalize.scale, {normalize.mean.begin(), normalize.mean.end()},
                                 {normalize.std_dev.begin(), normalize.std_dev.end()}};
    // If the rewrite gives nothing, the file's own bytes are tried instead.
    return with_byte_input(rewritten ? *rewritten : *file, norm);
}

// Tries the byte-input model first, and falls back to the file when the config asks for another
// graph, the steps do not fit, no such model can be built, or the runtime refuses it.
OrtInferSession detector_session(const std::string& model_path, const Params& config,
                                 const std::vector<DetStep>& preprocess) {
    const ModelGraph graph = precision_graph(config);
    // target returns null when the second step holds some other type, so an unfamiliar list of
    // steps keeps the float input.
    const NormalizeImage* normalize = preprocess.size() == 2 ? preprocess[1].target<NormalizeImage>() : nullptr;
    if (graph == ModelGraph::rewritten && normalize) {
        if (const std::optional<std::string> model = byte_input_model(model_path, *normalize)) {
            try {
                return OrtInferSession(OrtInferSession::Bytes{*model}, SessionThreads::shared, SessionMemory::released,
                                       ModelGraph::rewritten);
            } catch (const Ort::Exception&) {
                // The file's own graph, below.
            }
        }
    }
    // The 8-bit request is handed over on this path alone. It is a temporary that lives until the
    // constructor returns.
    return OrtInferSession(model_path, SessionThreads::shared, graph, borrow(detector_int8(preprocess)),
                           SessionMemory::released);
}

// The resized page's channels one after the other, as 8-bit values.
std::vector<std::uint8_t> channel_first_bytes(const cv::Mat& bgr) {
    const std::size_t plane = bgr.total();
    std::vector<std::uint8_t> out(3 * plane);
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* in = bgr.ptr<cv::Vec3b>(y);
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(bgr.cols);
        for (std::size_t c = 0; c < 3; ++c) {
            // Same layout as the float planes of NormalizeImage, so input_shape is the same for
            // both kinds of input.
            std::uint8_t* dst = out.data() + c * plane + row;
            for (int x = 0; x < bgr.cols; ++x) dst[x] = in[x][c];
        }
    }
    return out;
}

}  // namespace

// Members are initialised in the order the class declares them, so preprocess_op_ must be declared
// before infer_, which reads it.
TextDetector::TextDetector(const std::string& model_path, const Params& config)
    : preprocess_op_{DetResizeForTest(read_int(config, "limit_side_len", 736),
                                      read_string(config, "limit_type", "min"),
                                      read_int(config, "max_pixels", DetResizeForTest::DEFAULT_MAX_PIXELS),
                                      read_double(config, "max_enlarge", DetResizeForTest::DEFAULT_MAX_ENLARGE)),
                     NormalizeImage{.channel_first = true}},
      postprocess_op_(read_double(config, "thresh", 0.3), read_double(config, "box_thresh", 0.5),
                      read_int(config, "max_candidates", 1000), read_double(config, "unclip_ratio", 1.6),
                      read_bool(config, "use_dilation", true), read_string(config, "score_mode", "fast")),
      infer_(detector_session(model_path, config, preprocess_op_)) {
    check_detector_shapes(infer_);
    // Asks the session instead of repeating the decision, because a failed byte-input attempt
    // silently ends in a float session.
    byte_input_ = infer_.takes_bytes();
}

DetectionResult TextDetector::operator()(const cv::Mat& img) const {
    if (img.empty()) throw std::invalid_argument("没有可供检测的图片。");
    if (img.type() != CV_8UC3) throw std::invalid_argument(BGR_ONLY);
    const int src_h = img.rows;
    const int src_w = img.cols;

    // With byte input the resize is the only step here; the graph normalises.
    std::optional<DetData> data =
        byte_input_ ? transform(DetData{img, {}}, {preprocess_op_.front()}) : transform(DetData{img, {}}, preprocess_op_);
    if (!data) return {};
    // The resized image is still an ordinary matrix with byte input; otherwise it is channel,
    // height, width, so the width is size[2].
    const cv::Size input_size = byte_input_ ? data->image.size() : cv::Size(data->image.size[2], data->image.size[1]);
    const std::vector<std::int64_t> input_shape{1, 3, input_size.height, input_size.width};
    const std::vector<ShapeRow> shape_list{data->shape};

    const auto start = std::chrono::steady_clock::now();
    std::vector<Tensor> outputs;
    if (byte_input_) {
        const std::vector<std::uint8_t> bytes = channel_first_bytes(data->image);
        // Frees the resized page before the model runs, as the bytes now hold its content. Its
        // size and shape values were taken above, which must stay ahead of this line.
        data->image.release();
        outputs = infer_(bytes.data(), bytes.size(), input_shape);
    } else {
        // The page's tensor goes in where it lies: a copy would add a fifth
        // of the detection's peak memory on a document page.
        const cv::Mat& chw = data->image;
        // The session reads directly from the matrix, so data->image has to stay alive and
        // unchanged until the call returns.
        outputs = infer_(chw.ptr<float>(), chw.total(), input_shape);
    }
    if (outputs.empty()) throw std::invalid_argument("检测模型没有输出。");
    const std::vector<DbResult> post = postprocess_op_(outputs.front(), shape_list);
    std::vector<Quad> boxes;
    boxes.reserve(post.front().points.size());
    for (const IntBox& b : post.front().points) {
        boxes.push_back({cv::Point2f(static_cast<float>(b[0].x), static_cast<float>(b[0].y)),
                         cv::Point2f(static_cast<float>(b[1].x), static_cast<float>(b[1].y)),
                         cv::Point2f(static_cast<float>(b[2].x), static_cast<float>(b[2].y)),
                         cv::Point2f(static_cast<float>(b[3].x), static_cast<float>(b[3].y))});
    }
    // The boxes are already in source pixels, hence the source size here and not input_size.
    DetectionResult result{filter_tag_det_res(boxes, src_h, src_w), 0.0, input_size};
    const auto stop = std::chrono::steady_clock::now();
    // Covers the model run, the postprocess and the filtering, but not the resize, which ended
    // before start was taken.
    result.elapsed = std::chrono::duration<double>(stop - start).count();
    return result;
}

}  // namespace glyphrun
