#include "glyphrun/pipeline.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cls.h"
#include "glyphrun/det.h"
#include "glyphrun/layout.h"
#include "glyphrun/layout_text.h"
#include "glyphrun/letter_case.h"
#include "glyphrun/rec.h"
#include "glyphrun/session.h"
#include "parallel.h"
#include "regions.h"

namespace glyphrun {

namespace {

// Stage labels shown to the user while a recognition runs.
constexpr const char* LABEL_TRIM = "裁剪有效区域";
constexpr const char* LABEL_DETECT = "定位文字";
constexpr const char* LABEL_CLASSIFY = "判断文字方向";
constexpr const char* LABEL_RECOGNIZE = "识别文字";
constexpr const char* LABEL_DONE = "完成";

// A reading at least this sure is not tried turned: upright lines the
// classifier calls upside down read at 0.97 and more as they are, upside-down
// lines read as they are at 0.6 and less.
constexpr double SURE_READING = 0.9;

// The least score of a reading from ink the detector passed over.
constexpr double SECOND_LOOK_SCORE = 0.7;

// Whether a reading is made of CJK characters and punctuation only, as the
// characters of a column cut where they touch must be: a Latin letter or a
// digit in it comes from a glyph cut in pieces ("JN" for the halves of a 2).
bool only_cjk(const std::string& text) {
    const std::u32string t = utf8_to_u32(text);
    for (const char32_t c : t) {
        if (!is_cjk(c) || (c >= 0xFF01 && c <= 0xFF5E)) return false;
    }
    return !t.empty();
}

std::string found_label(std::size_t n) { return "找到 " + std::to_string(n) + " 处文字"; }

void report(const ProgressCallback& progress, int pct, const std::string& label) {
    if (progress) progress(pct, label);
}

const Params& config_or_defaults(const Params& params, Params& storage) {
    if (params.is_null() || (params.is_object() && params.empty())) {
        storage = build_params();
        return storage;
    }
    return params;
}

// Puts the lines in the page's reading order and gives each its place in the
// layout; an upside-down page is laid out as it reads turned.
void lay_out(PipelineResult& result, bool page_turned, int rows, int cols) {
    std::vector<Quad> boxes;
    std::vector<std::string> texts;
    boxes.reserve(result.lines.size());
    texts.reserve(result.lines.size());
    for (const OcrLine& line : result.lines) {
        boxes.push_back(page_turned ? turned_box(line.box, rows, cols) : line.box);
        texts.push_back(line.text);
    }
    const std::vector<LineLayout> layout = analyse_layout(boxes, texts);
    std::vector<OcrLine> ordered(result.lines.size());
    for (std::size_t i = 0; i < result.lines.size(); ++i) {
        const auto at = static_cast<std::size_t>(layout[i].order);
        ordered[at] = std::move(result.lines[i]);
        ordered[at].layout = layout[i];
    }
    result.lines = std::move(ordered);
}

}  // namespace

std::string OcrPipeline::precision() const {
    return text_recognizer_->session().graph() == ModelGraph::int8 ? "int8" : "float";
}

std::string OcrPipeline::precision_note() const { return text_recognizer_->session().note(); }

OcrPipeline::OcrPipeline(const std::optional<std::string>& det_model, const std::string& rec_model,
                         const std::optional<std::string>& cls_model, const Params& params,
                         const WhileLoading& while_loading) {
    Params defaults;
    const Params& cfg = config_or_defaults(params, defaults);
    const Params& global = param_section(cfg, "Global");
    text_score_ = param_double(global, "text_score");
    min_height_ = param_double(global, "min_height");
    width_height_ratio_ = param_double(global, "width_height_ratio");
    use_text_det_ = param_bool(global, "use_text_det") && det_model.has_value();
    use_angle_cls_ = param_bool(global, "use_angle_cls") && cls_model.has_value();

    // The three sessions are built side by side (graph optimisation is most
    // of a pack load); failures are raised in the order det, rec, cls, so
    // the error names the same file as a one-by-one load would. The work
    // given for the time of the load follows the detector on its thread;
    // each thread sets only its own member, and the futures' ends order
    // that before anything here reads them.
    std::exception_ptr early_failure;
    const auto early = [&] {
        try {
            while_loading(*this);
        } catch (...) {
            early_failure = std::current_exception();
        }
    };
    std::future<void> det;
    if (use_text_det_) {
        det = std::async(std::launch::async, [&] {
            text_detector_ = std::make_unique<TextDetector>(*det_model, param_section(cfg, "Det"));
            if (while_loading) early();
        });
    } else if (while_loading) {
        det = std::async(std::launch::async, early);
    }
    std::future<std::unique_ptr<TextClassifier>> cls;
    if (use_angle_cls_) {
        cls = std::async(std::launch::async, [&] {
            return std::make_unique<TextClassifier>(*cls_model, param_section(cfg, "Cls"));
        });
    }
    std::exception_ptr rec_failure;
    try {
        text_recognizer_ = std::make_unique<TextRecognizer>(rec_model, param_section(cfg, "Rec"));
    } catch (...) {
        rec_failure = std::current_exception();
    }
    std::exception_ptr det_failure;
    if (det.valid()) {
        try {
            det.get();
        } catch (...) {
            det_failure = std::current_exception();
        }
    }
    std::unique_ptr<TextClassifier> classifier;
    std::exception_ptr cls_failure;
    if (cls.valid()) {
        try {
            classifier = cls.get();
        } catch (...) {
            cls_failure = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : {det_failure, rec_failure, cls_failure, early_failure}) {
        if (failure) std::rethrow_exception(failure);
    }
    text_classifier_ = std::move(classifier);
}

OcrPipeline::~OcrPipeline() = default;

bool OcrPipeline::skips_detection(int height, int width) const {
    if (!use_text_det_) return true;
    if (static_cast<double>(height) <= min_height_) return true;
    return width_height_ratio_ != -1 &&
           static_cast<double>(width) / static_cast<double>(height) > width_height_ratio_;
}

double OcrPipeline::read_turned(const std::vector<std::size_t>& which, const std::vector<cv::Mat>& crops,
                                std::vector<RecResult>& rec_res, std::vector<bool>& turned) const {
    if (which.empty()) return 0.0;
    std::vector<cv::Mat> other;
    other.reserve(which.size());
    for (const std::size_t i : which) {
        cv::Mat t;
        cv::rotate(crops[i], t, cv::ROTATE_180);
        other.push_back(t);
    }
    auto [other_res, elapse] = (*text_recognizer_)(other);
    for (std::size_t k = 0; k < which.size(); ++k) {
        const std::size_t i = which[k];
        if (other_res[k].score > rec_res[i].score) {
            rec_res[i] = std::move(other_res[k]);
            turned[i] = true;
        }
    }
    return elapse;
}

PipelineResult OcrPipeline::operator()(const cv::Mat& img, const ProgressCallback& progress) const {
    return read(detect(img, progress), progress);
}

DetectedPage OcrPipeline::detect(const cv::Mat& img, const ProgressCallback& progress) const {
    if (img.empty() || img.type() != CV_8UC3) {
        throw std::invalid_argument("识别的图片必须是非空的 BGR 三通道 8 位图像");
    }
    DetectedPage page;
    page.rows = img.rows;
    page.cols = img.cols;
    std::vector<Quad>& boxes = page.boxes;

    if (skips_detection(img.rows, img.cols)) {
        report(progress, 20, LABEL_TRIM);
        TrimmedImage trimmed = trim_borders(img, 0.15);
        const auto x0 = static_cast<float>(trimmed.x0);
        const auto y0 = static_cast<float>(trimmed.y0);
        const auto x1 = static_cast<float>(trimmed.x0 + trimmed.img.cols);
        const auto y1 = static_cast<float>(trimmed.y0 + trimmed.img.rows);
        boxes.push_back(Quad{cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)});
        page.crops.push_back(trimmed.img);
        page.second_look.push_back(false);
        report(progress, 50, LABEL_DETECT);
        return page;
    }
    report(progress, 20, LABEL_DETECT);
    DetectionResult detected = (*text_detector_)(img);
    page.elapse = detected.elapsed;
    if (detected.boxes.empty()) return page;
    std::vector<Quad> found = widen_marks(detected.boxes, img.rows, img.cols);
    const std::size_t detected_count = found.size();
    for (const Quad& q : uncovered_ink(img, found)) found.push_back(q);
    for (const std::size_t i : reading_order(found)) {
        boxes.push_back(found[i]);
        page.second_look.push_back(i >= detected_count);
    }
    // Each box's crops are cut on their own, side by side: a page has tens
    // of lines, and the cuts would otherwise wait on each other between
    // detection and recognition.
    page.crops.resize(boxes.size());
    page.stood.resize(boxes.size());
    page.whole.resize(boxes.size());
    run_jobs(boxes.size(), thread_count(), [&](std::size_t i) {
        page.crops[i] = ::glyphrun::rotate_crop(img, boxes[i]);
        if (!is_tall_box(boxes[i])) return;
        page.stood[i] = vertical_line_crop(img, boxes[i]);
        page.whole[i] = whole_run_crop(img, boxes[i]);
    });
    report(progress, 50, found_label(boxes.size()));
    return page;
}

PipelineResult OcrPipeline::read(DetectedPage page, const ProgressCallback& progress) const {
    PipelineResult result;
    result.elapse[0] = page.elapse;
    const std::vector<Quad>& boxes = page.boxes;
    std::vector<cv::Mat> crops = std::move(page.crops);
    const std::vector<bool>& second_look = page.second_look;
    if (boxes.empty()) {
        report(progress, 100, LABEL_DONE);
        return result;
    }

    // Crops the classifier would turn. It squeezes a long line into its
    // small input and then often calls upright Latin text upside down, so
    // every crop is first read as it is; a flagged crop is read turned only
    // when that reading is unsure, and the turn stands only when the turned
    // crop reads better.
    std::vector<bool> flagged(crops.size(), false);
    if (use_angle_cls_) {
        report(progress, 62, LABEL_CLASSIFY);
        const TextClassifier::Output classified = (*text_classifier_)(crops);
        for (std::size_t i = 0; i < crops.size(); ++i) flagged[i] = text_classifier_->turns(classified.cls_res[i]);
        result.elapse[1] = classified.elapse;
    }

    report(progress, 75, LABEL_RECOGNIZE);
    auto [rec_res, rec_elapse] = (*text_recognizer_)(crops);
    result.elapse[2] = rec_elapse;

    // A tall box is either a turned line (read from its turned crop above)
    // or a column of CJK characters set top to bottom: it is read once more
    // with its characters stood side by side, and the better reading holds.
    // A column of one unbroken run of ink is read a third time with the run
    // whole, as one upright glyph (a lone digit in a table cell); its reading
    // cut apart then counts only as CJK characters.
    std::vector<bool> stood_up(crops.size(), false);
    std::vector<std::size_t> tall;
    std::vector<cv::Mat> stood;
    for (std::size_t i = 0; i < page.stood.size(); ++i) {
        if (page.stood[i].empty()) continue;
        tall.push_back(i);
        stood.push_back(page.stood[i]);
    }
    const std::size_t cut_crops = stood.size();
    for (std::size_t i = 0; i < page.whole.size(); ++i) {
        if (page.whole[i].empty()) continue;
        tall.push_back(i);
        stood.push_back(page.whole[i]);
    }
    if (!tall.empty()) {
        auto [stood_res, stood_elapse] = (*text_recognizer_)(stood);
        result.elapse[2] += stood_elapse;
        for (std::size_t k = 0; k < tall.size(); ++k) {
            const std::size_t i = tall[k];
            const bool cut_lone_run = k < cut_crops && !page.whole[i].empty();
            if (cut_lone_run && !only_cjk(stood_res[k].text)) continue;
            if (stood_res[k].score > rec_res[i].score) {
                rec_res[i] = std::move(stood_res[k]);
                crops[i] = stood[k];
                stood_up[i] = true;
            }
        }
    }

    std::vector<bool> turned(crops.size(), false);
    bool page_turned = false;
    if (use_angle_cls_) {
        std::vector<std::size_t> unsure;
        std::vector<bool> tried(crops.size(), false);
        for (std::size_t i = 0; i < crops.size(); ++i) {
            if (flagged[i] && rec_res[i].score < SURE_READING) {
                unsure.push_back(i);
                tried[i] = true;
            }
        }
        result.elapse[2] += read_turned(unsure, crops, rec_res, turned);

        // When most read lines had to be turned, the page itself is upside
        // down: the remaining lines are tried turned as well, and the page is
        // laid out as its turned picture.
        std::size_t read = 0, upside_down = 0;
        for (std::size_t i = 0; i < rec_res.size(); ++i) {
            if (rec_res[i].score < text_score_ || rec_res[i].text.empty()) continue;
            ++read;
            if (turned[i]) ++upside_down;
        }
        if (boxes.size() >= 2 && 2 * upside_down > read) {
            std::vector<std::size_t> rest;
            for (std::size_t i = 0; i < crops.size(); ++i) {
                if (!tried[i]) rest.push_back(i);
            }
            result.elapse[2] += read_turned(rest, crops, rec_res, turned);
            page_turned = true;
        }
    }

    // Letter case from the letters' heights: each line against its own
    // letters of plain case, a line without such letters against the page's.
    std::vector<std::vector<std::string>> entries(rec_res.size());
    std::vector<std::vector<double>> heights(rec_res.size());
    std::vector<std::string> page_entries;
    std::vector<double> page_heights;
    for (std::size_t i = 0; i < boxes.size() && i < rec_res.size(); ++i) {
        if (stood_up[i] || turned[i] || is_tall_box(boxes[i])) continue;
        for (const CharSteps& c : rec_res[i].chars) entries[i].push_back(c.entry);
        heights[i] = entry_ink_heights(crops[i], rec_res[i]);
        page_entries.insert(page_entries.end(), entries[i].begin(), entries[i].end());
        page_heights.insert(page_heights.end(), heights[i].begin(), heights[i].end());
    }
    const CaseHeights page_case = case_heights(page_entries, page_heights);
    for (std::size_t i = 0; i < rec_res.size(); ++i) {
        if (entries[i].empty()) continue;
        const CaseHeights own = case_heights(entries[i], heights[i]);
        settle_letter_case(rec_res[i], heights[i], own.known() ? own : page_case);
    }

    for (std::size_t i = 0; i < boxes.size() && i < rec_res.size(); ++i) {
        RecResult& r = rec_res[i];
        // What the detector passed over must read surely to count as text.
        const double least = second_look[i] ? std::max(text_score_, SECOND_LOOK_SCORE) : text_score_;
        if (r.score >= least && !r.text.empty()) {
            // Where the glyphs stand along the box: a crop read turned
            // starts at the box's right end; tall boxes are not read along
            // their top edge.
            std::vector<float> glyphs;
            if (!stood_up[i] && !is_tall_box(boxes[i])) {
                glyphs = glyph_centres(r, crops[i].cols);
                if (turned[i]) {
                    for (float& g : glyphs) g = 1.0f - g;
                }
            }
            result.lines.push_back(OcrLine{boxes[i], ascii_forms(r.text), r.score, {}, std::move(glyphs)});
        }
    }
    lay_out(result, page_turned, page.rows, page.cols);
    report(progress, 100, LABEL_DONE);
    return result;
}

TrimmedImage OcrPipeline::trim_borders(const cv::Mat& img, double pad_ratio) {
    const int h = img.rows;
    const int w = img.cols;
    cv::Mat gray;
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);

    const int corner = std::max(2, std::min(h, w) / 20);
    const int ch = std::min(corner, h);
    const int cw = std::min(corner, w);
    std::vector<int> samples;
    samples.reserve(static_cast<std::size_t>(4 * ch * cw));
    for (const cv::Rect square : {cv::Rect(0, 0, cw, ch), cv::Rect(w - cw, 0, cw, ch), cv::Rect(0, h - ch, cw, ch),
                                  cv::Rect(w - cw, h - ch, cw, ch)}) {
        for (int y = square.y; y < square.y + square.height; ++y) {
            const std::uint8_t* row = gray.ptr<std::uint8_t>(y);
            for (int x = square.x; x < square.x + square.width; ++x) samples.push_back(row[x]);
        }
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
    const int bg = static_cast<int>(median);

    cv::Mat diff;
    cv::absdiff(gray, cv::Scalar(bg), diff);
    const cv::Mat foreground = diff > 40;
    if (cv::countNonZero(foreground) < 8) return {img, 0, 0};

    const cv::Rect bounds = cv::boundingRect(foreground);
    int y0 = bounds.y;
    int y1 = bounds.y + bounds.height;
    int x0 = bounds.x;
    int x1 = bounds.x + bounds.width;
    const int pad = std::max(2, static_cast<int>(static_cast<double>(y1 - y0) * pad_ratio));
    y0 = std::max(y0 - pad, 0);
    y1 = std::min(y1 + pad, h);
    x0 = std::max(x0 - pad, 0);
    x1 = std::min(x1 + pad, w);
    return {img(cv::Rect(x0, y0, x1 - x0, y1 - y0)), x0, y0};
}

std::vector<Quad> OcrPipeline::sorted_boxes(const std::vector<Quad>& dt_boxes) {
    return ::glyphrun::sorted_boxes(dt_boxes);
}

std::vector<cv::Mat> OcrPipeline::get_crop_img_list(const cv::Mat& img, const std::vector<Quad>& dt_boxes) {
    return ::glyphrun::get_crop_img_list(img, dt_boxes);
}

cv::Mat OcrPipeline::rotate_crop(const cv::Mat& img, const Quad& points) {
    return ::glyphrun::rotate_crop(img, points);
}

}  // namespace glyphrun
