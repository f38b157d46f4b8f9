// The recogniser in float and in 8 bits, side by side: converts the model
// from calibration lines the program draws, then reads other drawn lines with
// both and prints how many read the same, the largest change in any output
// probability, the time per line on one thread, and (with --profile DIR) the
// runtime's time per operator type, which shows the kernels that really ran.
//
// With --model cls it does the same for the direction classifier: drawn
// lines upright and turned, how many of them each form turns, how many turn
// differently, the largest change of the turned probability and the time per
// batch of six crops on one thread.
//
// Usage: bench_int8 [--model rec|cls] [--models DIR] [--calibration N] [--lines N]
//                   [--keep NAME,NAME] [--profile DIR] [--write FILE]
//                   [--sweep] [--depthwise] [--elementwise] [--clip SHARE]
//   --keep   operators (by first output) left in float
//   --sweep  converts once per quantizable operator with only that one kept in
//            float and prints how far each moves the outputs (slow)
//   --depthwise, --elementwise  also quantize those (off in the program)
//   --clip   share of each calibration sample's values left outside its ranges
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/calibration_text.h"
#include "glyphrun/crop_tensor.h"
#include "glyphrun/int8_convert.h"
#include "glyphrun/model_rewrite.h"
#include "glyphrun/rec.h"
#include "glyphrun/session.h"

namespace {

namespace fs = std::filesystem;
using glyphrun::Tensor;

// Both evaluation loops pick from these with i % 8 and change font with (i / 8) % 4, so the
// literal 8 there has to follow the number of strings here.
const char* const EVAL_TEXT[] = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Invoice number 48213, dated 18 December 2026, is due in thirty days.",
    "本文档用于比较两个文字识别程序在相同处理器上的耗时",
    "识别结果可以写成纯文本、Markdown 或者 JSON 格式",
    "Total amount due: 1,234.56 EUR including value added tax of 19%.",
    "这一行包含数字：二〇二六年十二月十八日，共 31 行",
    "Numbers such as 3.14159, 2.71828 and 1.41421 appear now and then.",
    "处理器核心越多，检测和识别阶段就能分得越细",
};

// Draws one line of dark text on white, in an image cut to the text's own size, and returns it as
// 8-bit BGR, the channel order of OpenCV. It needs a live QGuiApplication, because the font
// metrics and the drawing go through Qt's font database.
cv::Mat render(const char* text, int px, const char* family) {
    QFont font{QString::fromLatin1(family)};
    font.setPixelSize(px);
    const QFontMetrics m(font);
    // A fifth of the line height, but never under 2 pixels: a height of 30 gives 6 on each side, a
    // height of 8 gives 2 instead of 1.
    const int margin = std::max(2, m.height() / 5);
    const QString s = QString::fromUtf8(text);
    QImage img(m.horizontalAdvance(s) + 2 * margin, m.height() + 2 * margin, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(QColor(20, 20, 20));
    // drawText takes the baseline, not the top of the text, so the ascent is added to the top
    // margin.
    p.drawText(margin, margin + m.ascent(), s);
    // Painting has to be finished before the pixels are read below.
    p.end();
    cv::Mat out(img.height(), img.width(), CV_8UC3);
    for (int y = 0; y < img.height(); ++y) {
        // QImage pads each row to a multiple of 4 bytes (101 pixels take 304 bytes, not 303), so
        // the address is fetched per row rather than computed from the width.
        const uchar* src = img.constScanLine(y);
        // Swaps RGB to BGR: source byte 2 (blue) goes first, byte 0 (red) last.
        for (int x = 0; x < img.width(); ++x) out.at<cv::Vec3b>(y, x) = cv::Vec3b(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    }
    return out;
}

// Makes a batch of one from a line, 48 pixels high. Since no two lines share a tensor, each keeps
// its own width and none is padded to match a longer neighbour.
Tensor line_tensor(const cv::Mat& line) {
    constexpr int H = 48;
    const int w = glyphrun::detail::fitted_width(line, H, 1 << 14);
    // The tensor is at least 320 wide: a line fitted to 200 columns still gets a 320-wide tensor,
    // while one fitted to 900 gets 900. The crop writer receives both the fitted and the full
    // width.
    const int width = std::max(w, 320);
    Tensor t({1, 3, H, width});
    glyphrun::detail::write_normalised_crop(line, 3, H, width, w, t.data.data(), "calibration");
    return t;
}

// Reads in binary mode, so model bytes arrive unchanged. A file that cannot be opened gives an
// empty string, not an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Empty items are dropped: "a,,b" gives a and b, and an empty argument gives an empty list.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// Runs the samples through a variant of the model that also outputs its inner values, and records
// the range of each. The result feeds convert_to_int8, so the model and options given here must be
// the ones used for that conversion.
glyphrun::ValueRanges calibrate(const std::string& model, const glyphrun::Int8Options& options,
                                const std::vector<Tensor>& samples) {
    // Without a calibration model the ranges come back empty; the caller goes on to
    // convert_to_int8 with them and checks that result.
    const std::optional<glyphrun::CalibrationModel> cal = glyphrun::calibration_model(model, options);
    if (!cal) return {};
    // Uses the shared threads, unlike the sessions in compare, because no per-line time is
    // measured here.
    const glyphrun::OrtInferSession session(glyphrun::OrtInferSession::Bytes{cal->bytes}, glyphrun::SessionThreads::shared);
    glyphrun::RangeRecorder recorder(cal->values, options.clip);
    for (const Tensor& t : samples) {
        const std::vector<Tensor> out = session(t);
        for (std::size_t i = 0; i < cal->values.size(); ++i) {
            // The observed values start at first_output, after the outputs before it, and keep the
            // order of cal->values; slot i of the recorder therefore belongs to value i
            // throughout.
            const Tensor& v = out.at(cal->first_output + i);
            recorder.record(i, v.data.data(), v.data.size());
        }
    }
    return recorder.ranges();
}

// Totals over the compared lines, except max_prob_change, which is a maximum. The times and
// mean_change are sums that the callers divide by lines. Each entry of differences holds the float
// text first, then the 8-bit one.
struct Comparison {
    int same_text = 0;
    int lines = 0;
    double max_prob_change = 0.0;
    double mean_change = 0.0;  // of the summed absolute probability change per time step
    double float_ms = 0.0;
    double int8_ms = 0.0;
    std::vector<std::pair<std::string, std::string>> differences;
};

// Reads each line with both models and gathers timing, probability changes and decoded texts.
// repeats must be at least 1, since the outputs of the last pass are used after the loop; both
// models must give outputs of the same shape, as they are compared element by element.
Comparison compare(const std::string& float_model, const std::string& int8_model, const std::vector<Tensor>& lines,
                   const glyphrun::CTCLabelDecode& decode, int repeats) {
    // Both sessions run on the calling thread, so the times are for one thread and the two forms
    // compete on equal terms.
    const glyphrun::OrtInferSession f(glyphrun::OrtInferSession::Bytes{float_model}, glyphrun::SessionThreads::caller);
    const glyphrun::OrtInferSession q(glyphrun::OrtInferSession::Bytes{int8_model}, glyphrun::SessionThreads::caller);
    Comparison c;
    std::vector<double> tf, tq;
    for (const Tensor& t : lines) {
        std::vector<Tensor> of, oq;
        // Far above any real time in milliseconds, so the first pass always replaces it.
        double best_f = 1e9, best_q = 1e9;
        // The two models take turns within each pass, so a slow spell of the machine tends to hit
        // both. Keeping the smallest time drops passes that something else disturbed: 9.1, 7.4 and
        // 7.6 ms count as 7.4.
        for (int r = 0; r < repeats; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            of = f(t);
            auto t1 = std::chrono::steady_clock::now();
            oq = q(t);
            auto t2 = std::chrono::steady_clock::now();
            best_f = std::min(best_f, std::chrono::duration<double, std::milli>(t1 - t0).count());
            best_q = std::min(best_q, std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        c.float_ms += best_f;
        c.int8_ms += best_q;
        double sum = 0.0;
        for (std::size_t k = 0; k < of[0].data.size(); ++k) {
            const double d = std::fabs(of[0].data[k] - oq[0].data[k]);
            c.max_prob_change = std::max(c.max_prob_change, d);
            sum += d;
        }
        // Dimension 1 is the number of time steps. A summed change of 2.0 over 40 steps adds 0.05,
        // so long lines do not outweigh short ones.
        c.mean_change += sum / static_cast<double>(of[0].shape.at(1));
        const std::string a = decode(of[0]).at(0).text, b = decode(oq[0]).at(0).text;
        ++c.lines;
        if (a == b) {
            ++c.same_text;
        } else {
            c.differences.emplace_back(a, b);
        }
    }
    return c;
}

// Sums the runtime profile's kernel times per operator type.
void print_profile(const fs::path& dir) {
    std::map<std::string, double> by_op;
    double total = 0.0;
    // Every .json file in the folder is added up, so the folder should hold the profiles of a
    // single run.
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".json") continue;
        std::ifstream in(e.path());
        nlohmann::json j;
        try {
            in >> j;
        } catch (...) {
            // A file that does not parse is skipped, and the others still count.
            continue;
        }
        for (const auto& ev : j) {
            if (ev.value("cat", "") != "Node" || !ev.contains("args")) continue;
            const std::string name = ev.value("name", "");
            // The suffix is 12 characters long. The length is tested first because size() is
            // unsigned: for a shorter name, size() - 12 would wrap to a huge position.
            if (name.size() < 12 || name.compare(name.size() - 12, 12, "_kernel_time") != 0) continue;
            const std::string op = ev["args"].value("op_name", "?");
            const double us = ev.value("dur", 0.0);
            // The first five characters of the file name tell the models apart. Both prefixes set
            // by the callers, "float" and "int8_", are exactly five long; a prefix of another
            // length would be cut or would take in part of the rest of the name.
            by_op[e.path().stem().string().substr(0, 5) + " " + op] += us;
            total += us;
        }
    }
    // The time comes first in each pair so that the sort goes by time, with the name only breaking
    // ties.
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [op, us] : by_op) rows.emplace_back(us, op);
    // Sorting through reverse iterators leaves the largest time at the front.
    std::sort(rows.rbegin(), rows.rend());
    std::printf("\nruntime profile, kernel time per operator type (file prefix, op):\n");
    for (const auto& [us, op] : rows) std::printf("  %-40s %10.1f ms\n", op.c_str(), us / 1000.0);
}

// Crops as the classifier sees them: 3 x 48 x 192, batched by six.
std::vector<Tensor> classifier_batches(const std::vector<cv::Mat>& crops, std::size_t batch) {
    constexpr int H = 48, W = 192;
    std::vector<Tensor> out;
    // The last batch holds what is left: 8 crops in batches of 6 give tensors of 6 and 2, never
    // one padded with blank crops.
    for (std::size_t beg = 0; beg < crops.size(); beg += batch) {
        const std::size_t end = std::min(crops.size(), beg + batch);
        Tensor t({static_cast<std::int64_t>(end - beg), 3, H, W});
        for (std::size_t k = beg; k < end; ++k) {
            // Each crop fills 3 * 48 * 192 = 27648 floats. In the second batch of six, crop 7 is
            // at k - beg = 1 and is written from float 27648 on.
            glyphrun::detail::write_normalised_crop(crops[k], 3, H, W, glyphrun::detail::fitted_width(crops[k], H, W),
                                                    t.data.data() + (k - beg) * 3 * H * W, "classification");
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The classifier's turn rule: label "180" above the threshold.
constexpr double CLS_THRESH = 0.9;

// The whole classifier run: calibrate, convert, optionally write and profile, then compare the
// turn decisions of both forms against the known truth. Returns the exit code of the program, 1
// when the conversion gives nothing.
int run_classifier(const fs::path& models, int calibration, int line_count, const glyphrun::Int8Options& options,
                   const fs::path& profile, const fs::path& write) {
    const std::string original = read_file(models / "ch_ppocr_mobile_v2.0_cls_infer.onnx");
    // When the rewrite yields nothing the model is used as read. The rewritten form is also the
    // float side of the comparison, so the figures show the effect of the 8-bit step alone.
    const std::string float_model = glyphrun::rewrite_model(original).value_or(original);
    std::vector<cv::Mat> cal_crops;
    // Each line is used upright and turned, so the ranges cover both directions and there are
    // twice as many crops as lines.
    for (const cv::Mat& line : engine::calibration_lines(calibration)) {
        cv::Mat turned;
        cv::rotate(line, turned, cv::ROTATE_180);
        cal_crops.push_back(line);
        cal_crops.push_back(turned);
    }
    // Batches of one, which makes samples.size() the crop count printed below.
    const std::vector<Tensor> samples = classifier_batches(cal_crops, 1);

    // Upright and turned evaluation lines, alternating; `turned[i]` is the truth.
    std::vector<cv::Mat> crops;
    std::vector<bool> turned;
    const char* families[] = {"Noto Sans CJK SC", "Noto Serif CJK SC", "DejaVu Sans", "DejaVu Serif"};
    for (int i = 0; i < line_count; ++i) {
        cv::Mat line = render(EVAL_TEXT[i % 8], 16 + (i * 5) % 26, families[(i / 8) % 4]);
        // Every third line (2, 5, 8, ...) is inverted to light text on dark.
        if (i % 3 == 2) line = cv::Scalar(255, 255, 255) - line;
        cv::Mat t;
        cv::rotate(line, t, cv::ROTATE_180);
        crops.push_back(line);
        turned.push_back(false);
        crops.push_back(t);
        turned.push_back(true);
    }
    const std::vector<Tensor> batches = classifier_batches(crops, 6);

    // The printed conversion time covers calibration as well, but not drawing the samples.
    const auto t0 = std::chrono::steady_clock::now();
    const glyphrun::ValueRanges ranges = calibrate(float_model, options, samples);
    glyphrun::Int8Counts counts;
    const std::optional<std::string> int8 = glyphrun::convert_to_int8(float_model, ranges, options, &counts);
    const double convert_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!int8) {
        std::fprintf(stderr, "conversion failed\n");
        return 1;
    }
    std::printf("classifier converted in %.2f s on %zu calibration crops: %d conv, %d depthwise, %d matmul, "
                "%d kept float, %d values; %zu -> %zu bytes\n",
                convert_s, samples.size(), counts.conv, counts.depthwise, counts.matmul, counts.kept_float,
                counts.values, float_model.size(), int8->size());
    if (!write.empty()) std::ofstream(write, std::ios::binary) << *int8;
    if (!profile.empty()) {
        fs::create_directories(profile);
        glyphrun::set_profile_prefix((profile / "float").string());
        {
            // The prefix is set before the session is built, and the block ends the session before
            // the prefix changes: ONNX Runtime finishes a profile file when its session closes,
            // and print_profile needs both complete.
            const glyphrun::OrtInferSession f(glyphrun::OrtInferSession::Bytes{float_model}, glyphrun::SessionThreads::caller);
            for (const Tensor& t : batches) f(t);
        }
        glyphrun::set_profile_prefix((profile / "int8_").string());
        {
            const glyphrun::OrtInferSession q(glyphrun::OrtInferSession::Bytes{*int8}, glyphrun::SessionThreads::caller);
            for (const Tensor& t : batches) q(t);
        }
        glyphrun::set_profile_prefix("");
        print_profile(profile);
    }

    // Fresh sessions for the timing, apart from the profiled ones above.
    const glyphrun::OrtInferSession f(glyphrun::OrtInferSession::Bytes{float_model}, glyphrun::SessionThreads::caller);
    const glyphrun::OrtInferSession q(glyphrun::OrtInferSession::Bytes{*int8}, glyphrun::SessionThreads::caller);
    int float_turns = 0, int8_turns = 0, float_right = 0, int8_right = 0, differ = 0, lost_turns = 0;
    double max_change = 0.0, float_ms = 0.0, int8_ms = 0.0;
    // Runs on across batches and is not reset, because it indexes `turned`, which is in the order
    // of all crops.
    std::size_t crop = 0;
    for (const Tensor& t : batches) {
        std::vector<Tensor> of, oq;
        double best_f = 1e9, best_q = 1e9;
        for (int r = 0; r < 5; ++r) {
            const auto a = std::chrono::steady_clock::now();
            of = f(t);
            const auto b = std::chrono::steady_clock::now();
            oq = q(t);
            const auto c = std::chrono::steady_clock::now();
            best_f = std::min(best_f, std::chrono::duration<double, std::milli>(b - a).count());
            best_q = std::min(best_q, std::chrono::duration<double, std::milli>(c - b).count());
        }
        float_ms += best_f;
        int8_ms += best_q;
        const auto rows = static_cast<std::size_t>(of[0].shape.at(0));
        for (std::size_t r = 0; r < rows; ++r, ++crop) {
            // Labels "0" and "180": the second column is the turned probability.
            const float pf = of[0].data[r * 2 + 1], pq = oq[0].data[r * 2 + 1];
            // A crop turns only if the second label beats the first and is strictly above the
            // threshold: 0.85 against 0.15 wins but stays as it is.
            const bool tf = pf > of[0].data[r * 2] && pf > CLS_THRESH;
            const bool tq = pq > oq[0].data[r * 2] && pq > CLS_THRESH;
            float_turns += tf;
            int8_turns += tq;
            // Leaving an upright crop alone counts as right too, so a perfect score equals the
            // number of crops, not of turned ones.
            float_right += tf == turned[crop];
            int8_right += tq == turned[crop];
            differ += tf != tq;
            // A subset of differ: the crops that only the float form turns.
            lost_turns += tf && !tq;
            max_change = std::max(max_change, static_cast<double>(std::fabs(pf - pq)));
        }
    }
    // line_count is the number of turned crops, as each line adds one upright and one turned copy.
    std::printf("\n%zu crops (%d turned): float turns %d (%d right), int8 turns %d (%d right); "
                "%d decide differently, %d turned by float only; largest change of the turned probability %.4f\n",
                crops.size(), line_count, float_turns, float_right, int8_turns, int8_right, differ, lost_turns,
                max_change);
    std::printf("one thread, best of 5 per batch of 6: float %.2f ms, int8 %.2f ms (int8 / float %.2f)\n",
                float_ms / static_cast<double>(batches.size()), int8_ms / static_cast<double>(batches.size()),
                int8_ms / float_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QGuiApplication, which picks its platform when constructed; offscreen
    // lets the program draw without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    fs::path models = KOV_TEST_MODELS_DIR;
    int calibration = 96, line_count = 24;
    std::vector<std::string> keep;
    fs::path profile, write;
    bool sweep = false, elementwise = false, depthwise = false;
    double clip = 0.0;
    // --wide sets wide_weights in the conversion options. --show names a folder that receives the
    // drawn calibration lines as PNG files; the classifier run returns before that step.
    bool wide = false;
    fs::path show;
    std::string model_kind = "rec";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it, so a value is not then read as an
        // option. At the end of the list it gives an empty string.
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--models") models = next();
        else if (a == "--model") model_kind = next();
        else if (a == "--show") show = next();
        else if (a == "--calibration") calibration = std::stoi(next());
        else if (a == "--lines") line_count = std::stoi(next());
        else if (a == "--keep") keep = split(next());
        else if (a == "--profile") profile = next();
        else if (a == "--write") write = next();
        else if (a == "--sweep") sweep = true;
        else if (a == "--elementwise") elementwise = true;
        else if (a == "--depthwise") depthwise = true;
        else if (a == "--clip") clip = std::stod(next());
        else if (a == "--wide") wide = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            // Exit code 2 stands for a wrong option or model name, 1 for a failed conversion.
            return 2;
        }
    }
    glyphrun::set_thread_count(4);
    if (model_kind == "cls") {
        glyphrun::Int8Options options;
        options.keep_float.insert(keep.begin(), keep.end());
        options.elementwise = elementwise;
        options.depthwise = depthwise;
        options.clip = clip;
        options.wide_weights = wide;
        // Halved because run_classifier uses each line twice: the default 96 asks for 48 lines and
        // leaves the number of crops about as requested.
        return run_classifier(models, calibration / 2, line_count, options, profile, write);
    }
    if (model_kind != "rec") {
        std::fprintf(stderr, "unknown model %s\n", model_kind.c_str());
        return 2;
    }
    const std::string original = read_file(models / "ch_PP-OCRv4_rec_infer.onnx");
    const std::string float_model = glyphrun::rewrite_model(original).value_or(original);
    const glyphrun::CTCLabelDecode decode((models / "ppocr_keys_v1.txt").string());

    std::vector<Tensor> samples;
    const std::vector<cv::Mat> drawn = engine::calibration_lines(calibration);
    for (const cv::Mat& line : drawn) samples.push_back(line_tensor(line));
    if (!show.empty()) {
        fs::create_directories(show);
        for (std::size_t i = 0; i < drawn.size(); ++i) cv::imwrite((show / ("line" + std::to_string(i) + ".png")).string(), drawn[i]);
    }
    std::vector<Tensor> lines;
    const char* families[] = {"Noto Sans CJK SC", "Noto Serif CJK SC", "DejaVu Sans", "DejaVu Serif"};
    for (int i = 0; i < line_count; ++i) {
        // The same recipe of text, size, font and inversion as in run_classifier, so both kinds of
        // model are tried on alike lines.
        cv::Mat line = render(EVAL_TEXT[i % 8], 16 + (i * 5) % 26, families[(i / 8) % 4]);
        if (i % 3 == 2) line = cv::Scalar(255, 255, 255) - line;  // light on dark, as in dark interfaces
        lines.push_back(line_tensor(line));
    }

    // One set of options serves calibration, conversion and, as the starting point, each step of
    // the sweep.
    glyphrun::Int8Options options;
    options.keep_float.insert(keep.begin(), keep.end());
    options.elementwise = elementwise;
    options.depthwise = depthwise;
    options.clip = clip;
    options.wide_weights = wide;
    const auto t0 = std::chrono::steady_clock::now();
    const glyphrun::ValueRanges ranges = calibrate(float_model, options, samples);
    glyphrun::Int8Counts counts;
    const std::optional<std::string> int8 = glyphrun::convert_to_int8(float_model, ranges, options, &counts);
    const double convert_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!int8) {
        std::fprintf(stderr, "conversion failed\n");
        return 1;
    }
    std::printf("converted in %.2f s on %zu calibration lines: %d conv, %d depthwise, %d matmul, %d element-wise, "
                "%d kept float, %d values; %zu -> %zu bytes\n",
                convert_s, samples.size(), counts.conv, counts.depthwise, counts.matmul, counts.elementwise, counts.kept_float,
                counts.values,
                float_model.size(), int8->size());
    if (!write.empty()) std::ofstream(write, std::ios::binary) << *int8;

    // Profiling runs in sessions of its own; compare builds new ones afterwards, so the cost of
    // recording stays out of its times.
    if (!profile.empty()) {
        fs::create_directories(profile);
        glyphrun::set_profile_prefix((profile / "float").string());
        {
            const glyphrun::OrtInferSession f(glyphrun::OrtInferSession::Bytes{float_model}, glyphrun::SessionThreads::caller);
            for (const Tensor& t : lines) f(t);
        }
        glyphrun::set_profile_prefix((profile / "int8_").string());
        {
            const glyphrun::OrtInferSession q(glyphrun::OrtInferSession::Bytes{*int8}, glyphrun::SessionThreads::caller);
            for (const Tensor& t : lines) q(t);
        }
        glyphrun::set_profile_prefix("");
        print_profile(profile);
    }

    const Comparison c = compare(float_model, *int8, lines, decode, 3);
    std::printf("\n%d of %d lines read the same; largest change of an output probability %.4f, mean change per step %.4f\n",
                c.same_text, c.lines, c.max_prob_change, c.mean_change / c.lines);
    for (const auto& [a, b] : c.differences) std::printf("  float: %s\n  int8:  %s\n", a.c_str(), b.c_str());
    std::printf("one thread, best of 3 per line: float %.1f ms, int8 %.1f ms per line (int8 / float %.2f)\n",
                c.float_ms / c.lines, c.int8_ms / c.lines, c.int8_ms / c.float_ms);

    if (sweep) {
        std::printf("\nkept in float alone -> largest output change, lines read the same\n");
        for (const std::string& op : glyphrun::quantizable_operators(float_model)) {
            // Each step starts from the chosen options, so operators named by --keep stay in float
            // too and just one more joins them. The ranges measured above are reused, which saves
            // a calibration per operator.
            glyphrun::Int8Options o = options;
            o.keep_float.insert(op);
            const std::optional<std::string> m = glyphrun::convert_to_int8(float_model, ranges, o);
            // An operator whose variant cannot be converted is left out of the list, and the sweep
            // goes on.
            if (!m) continue;
            // One pass is enough, as the sweep prints no times.
            const Comparison s = compare(float_model, *m, lines, decode, 1);
            std::printf("  %-60s %.4f %d/%d\n", op.c_str(), s.mean_change / s.lines, s.same_text, s.lines);
        }
    }
    return 0;
}
