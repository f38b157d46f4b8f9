// engine_bench [--runs N]
//   Builds a v4-ch pack from the npm test models in a temporary application
//   data folder, then prints the time of OcrEngine::use_pack, the time of
//   recognising a rendered A4 document page (150 dpi), and - measured in a
//   child process of its own so that nothing else counts - the peak resident
//   memory of decoding and recognising a 30-megapixel image.
// engine_bench --big FILE   (the child: decode and recognise FILE, print the peak)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#endif

#include "../support/text_page.h"
#include "engine/image_input.h"
#include "engine/ocr_engine.h"
#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"
#include "platform/process_env.h"

namespace {

using Clock = std::chrono::steady_clock;

double peak_rss_mb() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize / 1048576.0;
#else
    // VmHWM starts afresh with the program image; ru_maxrss would carry the
    // parent's peak across fork and exec.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    }
    std::fclose(status);
    return kb / 1024.0;
#endif
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print_stats(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    std::printf("%-34s min %8.1f ms   median %8.1f ms   mean %8.1f ms   (%zu runs)\n", what, ms.front(),
                ms[ms.size() / 2], mean, ms.size());
}

using bench_support::document;

int run_big(const char* file) {
    const double before = peak_rss_mb();
    const auto start = Clock::now();
    const cv::Mat bgr = engine::to_bgr(kov::path_from_utf8(file));
    const double decode_ms = ms_since(start);
    const double after_decode = peak_rss_mb();
    engine::OcrEngine ocr;
    ocr.use_pack("v4-ch");
    const double after_load = peak_rss_mb();
    const auto rec_start = Clock::now();
    const engine::OcrOutput output = ocr.recognize(bgr);
    const double rec_ms = ms_since(rec_start);
    std::printf("30 MP input %dx%d: decode %.0f ms, recognise %.0f ms, %zu lines\n", bgr.cols, bgr.rows, decode_ms,
                rec_ms, output.lines.size());
    std::printf("peak resident memory: start %.0f MB, after decode %.0f MB, after model load %.0f MB, "
                "after recognition %.0f MB\n",
                before, after_decode, after_load, peak_rss_mb());
    return 0;
}

// A folder of this run's own, removed when the process ends (also after a
// failure: main catches every exception).
// The bench's own scratch folder, removed when the process ends normally.
// Its path lives in the object that removes it: a cleanup registered while
// the path was still being made would run after the path was destroyed.
struct RunFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kov-engine-bench-" + std::to_string(std::random_device{}()));
    RunFolder() { std::filesystem::create_directories(path); }
    ~RunFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::filesystem::path run_folder() {
    static const RunFolder folder;
    return folder.path;
}

int bench_main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--big") return run_big(argv[2]);
    int runs = 5;
    if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));

    kov::set_env_var("QT_QPA_PLATFORM", std::string("offscreen"), false);
    QGuiApplication app(argc, argv);  // text drawing needs the font database

    const std::filesystem::path home = run_folder();
    fixture_pack::build_fixture_pack(KOV_TEST_MODELS_DIR, home / "KOV-OCR" / "models" / "v4-ch", "v4-ch");
    kov::set_env_var("LOCALAPPDATA", kov::path_to_utf8(home));

    std::vector<double> load_ms;
    for (int i = 0; i < runs; ++i) {
        engine::OcrEngine ocr;
        const auto start = Clock::now();
        ocr.use_pack("v4-ch");
        load_ms.push_back(ms_since(start));
    }
    print_stats("use_pack(v4-ch)", load_ms);

    engine::OcrEngine ocr;
    ocr.use_pack("v4-ch");
    {
        const auto start = Clock::now();
        ocr.use_pack("v4-ch");
        std::printf("%-34s %.3f ms\n", "use_pack of the loaded pack", ms_since(start));
    }

    // A4 at 150 dpi with 40 lines of 22-pixel text.
    const QImage page = document(1240, 1754, 22, 40);
    const std::filesystem::path page_file = home / "page.png";
    page.save(QString::fromStdString(page_file.string()), "PNG");
    const cv::Mat bgr = engine::to_bgr(page_file);
    std::vector<double> page_ms;
    std::size_t lines = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        lines = ocr.recognize(bgr).lines.size();
        page_ms.push_back(ms_since(start));
    }
    print_stats("recognise A4 page 1240x1754", page_ms);
    std::printf("  (%zu lines found of 40)\n", lines);

    // 6000 x 5000 = 30,000,000 pixels: the largest input that is not scaled.
    const std::filesystem::path big_file = home / "big.png";
    document(6000, 5000, 60, 45).save(QString::fromStdString(big_file.string()), "PNG");
    std::fflush(stdout);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(home.string()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{"--big", QString::fromStdString(big_file.string())});
    child.waitForFinished(-1);
    return child.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_bench: %s\n", e.what());
        return 1;
    }
}
