// Memory over long runs. One kov-ocr process reads many small page images
// (default 1000) into an output folder while its resident memory is sampled
// from /proc; then one worker in this process recognises a small page many
// times (default 200) and its own resident memory is read after each job.
// Prints the memory after the first 10 inputs, along the way and at the end,
// and the growth after the first 10 (the target is at most 2 %). The child's
// readings are raw (its allocator keeps freed buffers at will); the worker's
// are taken after returning freed memory to the system.
//
// Usage: bench_longrun [images] [worker runs] [models folder]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <malloc.h>
#include <unistd.h>

#include "engine/image_input.h"
#include "engine/ocr_worker.h"
#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"

namespace {

namespace fs = std::filesystem;

// A small page: two lines of text, a different number on each.
QImage small_page(int index) {
    QImage image(480, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(28);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(20, 55, QString::fromUtf8("第 %1 页 长时间运行").arg(index));
    painter.drawText(20, 115, QStringLiteral("Long run page %1").arg(index));
    return image;
}

// Resident memory of a process in KiB, from /proc/{pid}/status; 0 when gone.
long resident_kib(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

struct Sample {
    int done;
    long rss_kib;
};

// The sample at (or the first after) `done` inputs.
long rss_at(const std::vector<Sample>& samples, int done) {
    for (const Sample& s : samples) {
        if (s.done >= done) return s.rss_kib;
    }
    return samples.empty() ? 0 : samples.back().rss_kib;
}

void print_table(const char* title, const std::vector<Sample>& samples, int total) {
    std::printf("\n%s\n", title);
    std::printf("| inputs done | resident MiB |\n|---:|---:|\n");
    for (int mark : {10, total / 10, total / 4, total / 2, total * 3 / 4, total}) {
        if (mark < 10) continue;
        std::printf("| %d | %.1f |\n", mark, mib(rss_at(samples, mark)));
    }
    long peak = 0;
    for (const Sample& s : samples) peak = std::max(peak, s.rss_kib);
    // Single readings swing with the allocator; the medians of the samples
    // just after the first 10 inputs and of the last tenth of the run compare
    // like with like.
    const auto median_between = [&](int from, int to) {
        std::vector<long> values;
        for (const Sample& s : samples) {
            if (s.done >= from && s.done <= to) values.push_back(s.rss_kib);
        }
        if (values.empty()) return 0L;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    const int window = std::max(10, total / 10);
    const long base = median_between(10, 10 + window);
    const long end = median_between(total - window, total);
    std::printf("peak %.1f MiB; median %.1f MiB after inputs 10-%d, %.1f MiB over the last %d: growth %+.2f %% "
                "(%+.2f KiB per input)\n",
                mib(peak), mib(base), 10 + window, mib(end), window,
                base > 0 ? 100.0 * static_cast<double>(end - base) / static_cast<double>(base) : 0.0,
                total > 10 + window ? static_cast<double>(end - base) / (total - 10 - window) : 0.0);
}

int count_files(const fs::path& folder) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

void console_run(const fs::path& work, int images) {
    const fs::path in = work / "pages";
    const fs::path out = work / "out";
    fs::create_directories(in);
    QStringList args{"-q", "-o", QString::fromStdString(out.string() + "/")};
    for (int i = 0; i < images; ++i) {
        const fs::path file = in / ("page-" + std::to_string(i) + ".png");
        small_page(i).save(QString::fromStdString(file.string()));
        args << QString::fromStdString(file.string());
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(work.string()));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = std::chrono::steady_clock::now();
    process.start(QString::fromStdString((kov::executable_dir() / "kov-ocr").string()), args);
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "bench_longrun: kov-ocr does not start\n");
        std::exit(1);
    }
    const std::string pid = std::to_string(process.processId());
    std::vector<Sample> samples;
    while (!process.waitForFinished(100)) {
        const long rss = resident_kib(pid);
        if (rss > 0) samples.push_back({count_files(out), rss});
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("kov-ocr over %d images: exit %d, %d results, %.1f s (%.1f images/s)\n", images, process.exitCode(),
                count_files(out), seconds, images / seconds);
    print_table("kov-ocr, one process", samples, images);
}

void worker_run(int runs) {
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;
    std::string failure;
    engine::OcrWorker worker(
        [&](engine::JobId, const std::string&) {
            const std::lock_guard lock(mutex);
            ++finished;
            changed.notify_all();
        },
        [&](engine::JobId, const engine::OcrOutput&, const cv::Mat&) {
            const std::lock_guard lock(mutex);
            ++finished;
            changed.notify_all();
        },
        [&](engine::JobId, const std::string& message) {
            const std::lock_guard lock(mutex);
            failure = message;
            ++finished;
            changed.notify_all();
        },
        [](engine::JobId, int, int, const std::string&) {});
    worker.start();
    const auto wait_jobs = [&](int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished >= n; });
    };
    worker.load_pack("v4-ch");
    wait_jobs(1);
    if (!failure.empty()) {
        std::fprintf(stderr, "bench_longrun: %s\n", failure.c_str());
        std::exit(1);
    }
    const std::string self = std::to_string(::getpid());
    std::vector<Sample> samples;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        QImage page = small_page(i);
        engine::ImageBytes png;
        // Encoded bytes, as a pasted picture arrives.
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        page.save(&buffer, "PNG");
        png.assign(data.begin(), data.end());
        worker.recognize(png);
        wait_jobs(2 + i);
        // Freed memory back to the system first, so a reading shows what is in use.
        malloc_trim(0);
        samples.push_back({i + 1, resident_kib(self)});
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nworker, %d recognitions: %.1f s%s\n", runs, seconds, failure.empty() ? "" : " (with failures)");
    print_table("worker, one process", samples, runs);
    worker.shutdown();
}

}  // namespace

int main(int argc, char** argv) {
    const int images = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
    const fs::path models = argc > 3 ? fs::path(argv[3]) : fs::path(KOV_TEST_MODELS_DIR);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const fs::path work = fs::temp_directory_path() / ("kov-longrun-" + std::to_string(std::random_device{}()));
    fs::create_directories(work);
    int code = 0;
    try {
        fixture_pack::build_fixture_pack(models, work / "KOV-OCR" / "models" / "v4-ch", "v4-ch");
        qputenv("LOCALAPPDATA", QByteArray::fromStdString(work.string()));
        if (images > 0) console_run(work, images);
        if (runs > 0) worker_run(runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_longrun: %s\n", e.what());
        code = 1;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return engine::OcrWorker::finish_process(code);
}
