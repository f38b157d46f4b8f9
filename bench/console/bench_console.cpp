// Times kov-ocr end to end, from process start to exit, on a folder of
// generated document pages (PNG files) and on the same pages as one PDF, and
// prints pages per second and the share of the time spent outside model
// inference (start-up, pack loading, decoding or rendering, pre- and
// post-processing, output). Model time is what the results report as their
// stage times. A run on one small image gives the fixed cost of a start
// (its time outside the model: process start, runtime and pack loading); the
// detector enlarges so small an image, so its model time is not small.
//
// Usage: bench_console [pages] [runs] [models folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"
#include "platform/process_env.h"

namespace {

namespace fs = std::filesystem;

constexpr int PAGE_WIDTH = 1240;  // A4 at 150 dots per inch
constexpr int PAGE_HEIGHT = 1754;
constexpr int LINES_PER_PAGE = 30;

const char* const SENTENCES[] = {
    "本文档用于测量命令行识别工具的耗时",     "The quick brown fox jumps over the lazy dog",
    "每一页都会先定位文字再逐行识别",         "Invoice number 48213 dated 18 December 2026",
    "识别结果可以写成文本、Markdown 或 JSON", "Total amount due: 1,234.56 EUR",
    "模型包只在启动时加载一次",               "Pages per second include process start-up",
    "这一行包含数字 2026 年 12 月 18 日",     "A mixed line with 中文 characters inside",
    "批量处理时各个文件按顺序识别",           "Each stage reports the time of its model work"};
constexpr int SENTENCE_COUNT = static_cast<int>(sizeof SENTENCES / sizeof SENTENCES[0]);

QFont page_font(int pixel_size) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixel_size);
    return font;
}

// Page `index`: thirty lines, a different mix on every page.
std::vector<QString> page_lines(int index) {
    std::vector<QString> lines;
    for (int i = 0; i < LINES_PER_PAGE; ++i)
        lines.push_back(QString::fromUtf8(SENTENCES[(index * 5 + i) % SENTENCE_COUNT]));
    return lines;
}

void paint_page(QPainter& painter, int index, double scale) {
    painter.setFont(page_font(static_cast<int>(28 * scale)));
    painter.setPen(QColor(20, 20, 20));
    const std::vector<QString> lines = page_lines(index);
    for (int i = 0; i < LINES_PER_PAGE; ++i)
        painter.drawText(static_cast<int>(110 * scale), static_cast<int>((120 + i * 52) * scale),
                         lines[static_cast<std::size_t>(i)]);
}

std::vector<std::string> write_png_pages(const fs::path& folder, int pages) {
    std::vector<std::string> files;
    for (int p = 0; p < pages; ++p) {
        QImage image(PAGE_WIDTH, PAGE_HEIGHT, QImage::Format_RGB888);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        paint_page(painter, p, 1.0);
        painter.end();
        char name[32];
        std::snprintf(name, sizeof name, "page-%03d.png", p + 1);
        const fs::path file = folder / name;
        if (!image.save(QString::fromStdString(kov::path_to_utf8(file)), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
            std::exit(1);
        }
        files.push_back(kov::path_to_utf8(file));
    }
    return files;
}

// The same pages as PDF: A4 in points is about 595 x 842; at the renderer's
// 2 pixels per point a page comes out near 1190 x 1684 pixels.
std::string write_pdf_pages(const fs::path& file, int pages) {
    QPdfWriter writer(QString::fromStdString(kov::path_to_utf8(file)));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(150);
    QPainter painter(&writer);
    for (int p = 0; p < pages; ++p) {
        if (p) writer.newPage();
        paint_page(painter, p, 1.0);
    }
    painter.end();
    return kov::path_to_utf8(file);
}

void write_small_image(const fs::path& file) {
    QImage image(400, 80, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(page_font(28));
    painter.setPen(Qt::black);
    painter.drawText(16, 52, QString::fromUtf8("启动 Start 1"));
    painter.end();
    image.save(QString::fromStdString(kov::path_to_utf8(file)), "PNG");
}

struct Timing {
    double wall = 0.0;   // seconds, process start to exit
    double model = 0.0;  // seconds the results report as stage times
    int pages = 0;
    std::size_t lines = 0;
};

Timing run_tool(const fs::path& tool, const fs::path& home, const std::vector<std::string>& inputs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(kov::path_to_utf8(home)));
    process.setProcessEnvironment(env);
    QStringList args{"-q", "--format", "jsonl"};
    for (const std::string& input : inputs) args << QString::fromStdString(input);

    const auto start = std::chrono::steady_clock::now();
    process.start(QString::fromStdString(kov::path_to_utf8(tool)), args);
    // A tool that never started would otherwise pass as a run of no pages.
    if (!process.waitForStarted(30000)) {
        std::fprintf(stderr, "cannot start %s: %s\n", tool.string().c_str(),
                     process.errorString().toLocal8Bit().constData());
        std::exit(1);
    }
    // Read while it runs so a full pipe never holds the tool up.
    QByteArray out;
    while (!process.waitForFinished(50)) {
        if (process.state() == QProcess::NotRunning) break;
        out += process.readAllStandardOutput();
    }
    const auto end = std::chrono::steady_clock::now();
    out += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "kov-ocr failed (exit %d): %s\n", process.exitCode(),
                     process.readAllStandardError().constData());
        std::exit(1);
    }

    Timing t;
    t.wall = std::chrono::duration<double>(end - start).count();
    for (const QByteArray& row : out.split('\n')) {
        if (row.trimmed().isEmpty()) continue;
        const nlohmann::json page = nlohmann::json::parse(row.toStdString());
        t.model += page.at("elapsed_ms").get<double>() / 1000.0;
        t.lines += page.at("lines").size();
        ++t.pages;
    }
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void report(const char* name, const fs::path& tool, const fs::path& home, const std::vector<std::string>& inputs,
            int runs) {
    std::vector<double> wall, model, outside;
    Timing last;
    for (int i = 0; i < runs; ++i) {
        last = run_tool(tool, home, inputs);
        wall.push_back(last.wall);
        model.push_back(last.model);
        outside.push_back((last.wall - last.model) / last.wall);
    }
    const double w = median(wall);
    const double m = median(model);
    std::printf("%-12s pages %3d  lines %4zu  runs %d  wall %8.1f ms  model %8.1f ms  %6.2f pages/s  "
                "outside model %7.1f ms = %5.1f %% (median per run %5.1f %%)\n",
                name, last.pages, last.lines, runs, w * 1000.0, m * 1000.0, last.pages / w, (w - m) * 1000.0,
                (w - m) / w * 100.0, median(outside) * 100.0);
    std::fflush(stdout);
}

// A folder of this run's own, removed when the process ends: also on the
// std::exit of a failed run, and after an exception (main catches them).
fs::path fresh_folder() {
    static const fs::path folder = [] {
        const fs::path f = fs::temp_directory_path() / ("kov-bench-console-" + std::to_string(std::random_device{}()));
        fs::create_directories(f);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fresh_folder(), ec);
        });
        return f;
    }();
    return folder;
}

}  // namespace

int bench_main(int argc, char** argv) {
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path models = argc > 3 ? fs::path(argv[3]) : fs::path(KOV_TEST_MODELS_DIR);
    // The pages are painted without a display.
#ifdef _WIN32
    if (!std::getenv("QT_QPA_PLATFORM")) _putenv_s("QT_QPA_PLATFORM", "offscreen");
#else
    kov::set_env_var("QT_QPA_PLATFORM", std::string("offscreen"), false);
#endif
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);

#ifdef _WIN32
    const fs::path tool = kov::executable_dir() / "kov-ocr.exe";
#else
    const fs::path tool = kov::executable_dir() / "kov-ocr";
#endif
    const fs::path work = fresh_folder();
    const fs::path home = work / "home";
    const fs::path pages_dir = work / "pages";
    fs::create_directories(pages_dir);
    fixture_pack::build_fixture_pack(models, home / "KOV-OCR" / "models" / "v4-ch", "v4-ch");

    const std::vector<std::string> png_pages = write_png_pages(pages_dir, pages);
    const std::string pdf = write_pdf_pages(work / "pages.pdf", pages);
    write_small_image(work / "small.png");

    std::printf("kov-ocr %s, %d generated pages of %d x %d with %d lines each\n", tool.string().c_str(), pages,
                PAGE_WIDTH, PAGE_HEIGHT, LINES_PER_PAGE);
    run_tool(tool, home, {kov::path_to_utf8(work / "small.png")});  // warm the file cache
    report("start+1 line", tool, home, {kov::path_to_utf8(work / "small.png")}, runs);
    report("png folder", tool, home, png_pages, runs);
    report("pdf", tool, home, {pdf}, runs);

    return 0;
}

int main(int argc, char** argv) {
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_console: %s\n", e.what());
        return 1;
    }
}
