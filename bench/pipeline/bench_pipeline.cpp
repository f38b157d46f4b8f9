// Runs the OCR pipeline on two generated pages (a document page with 30 mixed
// Chinese/English lines and a 4000 x 3000 photo-sized page) and prints, per
// page, the median wall time, the median time the stages report as model
// work, the share of wall time spent outside the models, the lines found and
// the peak resident memory.
//
// Usage: bench_pipeline [runs] [models folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "glyphrun/params.h"
#include "glyphrun/pipeline.h"
#include "platform/process_env.h"

namespace {

// One line of text to paint: UTF-8 text, with x and baseline in pixels from the top left corner.
// The glyphs stand on baseline, so it is not the top of the line.
struct Line {
    std::string text;
    int x, baseline, pixel_size;
};

// Both tables hold ten entries, and the page builders index them modulo 10; change those
// expressions together with the table length.
const char* const CHINESE[] = {
    "本文档用于测量文字识别流程的耗时", "桌面程序在本机完成全部识别工作", "每一页都会先定位文字再逐行识别",
    "识别结果可以复制或者导出为文本",   "模型文件由用户首次运行时下载",   "方向分类器会把倒置的文字转正",
    "统计信息显示每个阶段的处理时间",   "支持图片和多页文档的批量处理",   "这一行包含数字 2024 年 12 月 18 日",
    "中文与 English 混合排版的一行文字"};
const char* const ENGLISH[] = {
    "The quick brown fox jumps over the lazy dog", "Printed text is read entirely on this machine",
    "Detection finds the lines before recognition", "Results can be copied or exported as Markdown",
    "Invoice number 48213 dated 18 December 2026",  "Total amount due: 1,234.56 EUR",
    "Model packs are downloaded on the first run",  "Each stage reports the time of its model work",
    "Upside-down lines are turned by the classifier", "A mixed line with 中文 characters inside"};

// Draws the lines on a white page, or on a copy of ground, and returns the pixels in OpenCV's BGR
// order. A ground image must be RGB888 and exactly width x height, because the row copy below
// relies on both.
cv::Mat paint(int width, int height, const std::vector<Line>& lines, const QImage* ground) {
    // The copy shares its pixels with ground until the painter first writes to it, then detaches,
    // so the caller's image stays unchanged.
    QImage image = ground ? *ground : QImage(width, height, QImage::Format_RGB888);
    if (!ground) image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(QColor(20, 20, 20));
    for (const Line& l : lines) {
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(l.pixel_size);
        painter.setFont(font);
        painter.drawText(l.x, l.baseline, QString::fromStdString(l.text));
    }
    // Drawing must be finished before the pixels are read.
    painter.end();
    cv::Mat rgb(height, width, CV_8UC3);
    // Copied row by row because QImage pads each row to a multiple of 4 bytes while the Mat rows
    // are packed: a width of 1241 would need 3723 bytes but occupy 3724.
    for (int y = 0; y < height; ++y) std::memcpy(rgb.ptr(y), image.constScanLine(y), static_cast<std::size_t>(width) * 3);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

cv::Mat document_page() {
    std::vector<Line> lines;
    for (int i = 0; i < 30; ++i) {
        const char* text = i % 2 == 0 ? CHINESE[(i / 2) % 10] : ENGLISH[(i / 2) % 10];
        lines.push_back({text, 110, 120 + i * 52, 28});
    }
    return paint(1240, 1754, lines, nullptr);
}

cv::Mat photo_page() {
    // A lit sheet with grain, as a phone photo of a page would be.
    const int w = 4000, h = 3000;
    QImage ground(w, h, QImage::Format_RGB888);
    // The fixed seed gives the same grain on every run with the same standard library, so timings
    // compare on equal input.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < h; ++y) {
        uchar* row = ground.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // Brightness rises from 150 at the top left to 150 + 59 + 29 = 238 at the bottom
            // right. With the grain, v stays within 138 to 250, so the subtractions below cannot
            // drop under zero and wrap.
            const int base = 150 + (x * 60) / w + (y * 30) / h;
            const int v = std::clamp(base + grain(rng), 0, 255);
            row[3 * x] = static_cast<uchar>(v);
            row[3 * x + 1] = static_cast<uchar>(v - 4);
            row[3 * x + 2] = static_cast<uchar>(v - 12);
        }
    }
    std::vector<Line> lines;
    // The last baseline is 260 + 23 * 110 = 2790, which leaves room below it on the 3000 pixel
    // page.
    for (int i = 0; i < 24; ++i) {
        const char* text = i % 2 == 0 ? CHINESE[(i / 2) % 10] : ENGLISH[(i / 2) % 10];
        lines.push_back({text, 300, 260 + i * 110, 64});
    }
    return paint(w, h, lines, &ground);
}

// Sorts its own copy, so the caller's run order is kept. The vector must not be empty. An even
// count averages the middle two: 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Peak resident set size of the process so far, in MiB.
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the six characters of the label; atof passes over the blanks and stops at the
        // unit. The value is in kB, so 204800 becomes 200 MiB.
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    // A negative figure marks a system without this file or this entry, as no real peak can be
    // below zero.
    return -1.0;
}

// Needs at least one run, since the medians are taken over the collected samples; main enforces
// this.
void run(const char* name, const glyphrun::OcrPipeline& pipeline, const cv::Mat& img, int runs) {
    const glyphrun::ProgressCallback progress = [](int, const std::string&) {};
    // The first call is left out of the samples, so one-time costs such as first allocations do
    // not count.
    pipeline(img, progress);  // warm-up
    std::vector<double> wall, stage, overhead, det, cls, rec;
    std::size_t lines = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const glyphrun::PipelineResult r = pipeline(img, progress);
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The stage times are in seconds like w, in the order detection, classification,
        // recognition.
        const double s = r.elapse[0] + r.elapse[1] + r.elapse[2];
        wall.push_back(w);
        stage.push_back(s);
        overhead.push_back((w - s) / w);
        det.push_back(r.elapse[0]);
        cls.push_back(r.elapse[1]);
        rec.push_back(r.elapse[2]);
        lines = r.lines.size();
    }
    const double mw = median(wall), ms = median(stage);
    // The two overhead figures can differ. Wall times 100, 110, 200 with stage times 90, 80, 150
    // give (110 - 90) / 110 = 18.18 % from the medians, but 25 % as the median of the shares 10,
    // 27.27 and 25 %. The peak covers the whole process so far, so the second page's figure
    // includes the first page's.
    std::printf("%-10s %5d x %-5d  runs %d  wall %8.1f ms  stages %8.1f ms  overhead %5.2f %% (median per run %5.2f %%)"
                "  lines %3zu  peak RSS %7.1f MiB\n",
                name, img.cols, img.rows, runs, mw * 1000.0, ms * 1000.0, (mw - ms) / mw * 100.0,
                median(overhead) * 100.0, lines, peak_rss_mib());
    std::printf("%-10s stage medians: detection %.1f ms, classification %.1f ms, recognition %.1f ms\n", "",
                median(det) * 1000.0, median(cls) * 1000.0, median(rec) * 1000.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number makes atoi return 0, which is raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string dir = argc > 2 ? argv[2] : KOV_TEST_MODELS_DIR;
    kov::set_env_var("QT_QPA_PLATFORM", std::string("offscreen"), false);
    // Qt sees only the program name, not the bench's own arguments. It keeps a reference to this
    // variable, which must therefore outlive app.
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);

    const cv::Mat document = document_page();
    // Both pages are painted before the models load, so their buffers count in the first peak
    // printed. Painting the photo holds four images of 36,000,000 bytes at once: ground, its
    // painted copy, rgb and bgr.
    const cv::Mat photo = photo_page();

    glyphrun::Params params = glyphrun::build_params();
    params["Rec"]["keys_path"] = dir + "/ppocr_keys_v1.txt";
    // The recognition model is passed before the classifier, unlike the order of the elapse
    // entries.
    const glyphrun::OcrPipeline pipeline(dir + "/ch_PP-OCRv4_det_infer.onnx", dir + "/ch_PP-OCRv4_rec_infer.onnx",
                                         dir + "/ch_ppocr_mobile_v2.0_cls_infer.onnx", params);
    std::printf("peak RSS after loading the models: %.1f MiB\n", peak_rss_mib());
    run("document", pipeline, document, runs);
    run("photo", pipeline, photo, runs);
    return 0;
}
