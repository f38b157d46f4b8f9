// Items per second of the desktop batch page against kov-ocr on the same
// generated screenshots, and the batch's memory after many items.
//
// The screenshots are window-like pictures (a title bar, a few lines of
// mixed Chinese and English text) of 960 x 600 pixels. kov-ocr reads them as
// one process writing one text file per input into a folder, timed from
// process start to exit; the batch page reads them in a main window (offscreen)
// from the press of "开始" to the end of the run, the pack already loaded.
// The memory figures are the process's resident set before a list of small
// items is added, after adding it, after reading it and after reading the
// same list again (cleared and added anew), with the size of the results the
// list holds.
// Then the export of the read screenshots as one searchable PDF each: written
// on the calling thread (as the page once did on its GUI thread) against the
// page's export job, with the GUI thread's time in the call (wall and CPU),
// the longest stall of its event loop while the files are written (a 1 ms
// timer) and the time until the job has ended. KOV_BENCH_EXPORT_ONLY=1 skips
// kov-ocr and the memory rounds.
//
// Usage: bench_batch [screenshots=100] [memory items=1000] [models folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#ifndef _WIN32
#include <ctime>
#endif

#include "platform/platform.h"
#include "platform/process_env.h"
#include "tools/fixture_pack/fixture_pack.h"
#include "ui/batch_export.h"
#include "ui/batch_model.h"
#include "ui/batch_page.h"
#include "ui/batch_runner.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;

const char* const LINES[] = {"文件(F)  编辑(E)  视图(V)  帮助(H)",
                             "Settings saved at 18:42, 3 items changed",
                             "本月账单金额：1,234.56 元",
                             "Connection to server lost, retrying in 5 s",
                             "批量识别可以一次处理整个文件夹",
                             "Build 2026.12.18 passed all checks"};
constexpr int LINE_COUNT = static_cast<int>(sizeof LINES / sizeof LINES[0]);

// Runs the event loop until `done` holds or `timeout_ms` has passed.
template <typename Done>
bool wait_until(Done done, qint64 timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

QString q(const fs::path& path) { return QString::fromStdString(kov::path_to_utf8(path)); }

void write_screenshot(const fs::path& file, int index, int width, int height, int lines) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(246, 247, 249));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(0, 0, width, height / 12, QColor(52, 96, 160));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(std::max(12, height / 24));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(12, height / 16, QStringLiteral("窗口 %1").arg(index + 1));
    painter.setPen(QColor(30, 30, 30));
    for (int i = 0; i < lines; ++i)
        painter.drawText(24, height / 12 + (i + 1) * height / (lines + 2),
                         QString::fromUtf8(LINES[(index + i) % LINE_COUNT]));
    painter.end();
    image.save(q(file), "PNG");
}

long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

double run_console(const fs::path& tool, const fs::path& home, const std::vector<fs::path>& inputs,
                   const fs::path& out) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", q(home));
    process.setProcessEnvironment(env);
    QStringList args{"-q", "-o", q(out) + "/"};
    for (const fs::path& input : inputs) args << q(input);
    const auto start = std::chrono::steady_clock::now();
    process.start(q(tool), args);
    if (!process.waitForStarted(30000) || !process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "kov-ocr failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds from the start of the run to its end.
double run_batch(ui::BatchPage& page, const std::vector<fs::path>& inputs) {
    page.clear_list();
    page.add_paths(inputs);
    QElapsedTimer clock;
    clock.start();
    page.on_start();
    wait_until([&] { return !page.runner().active(); }, 24LL * 3600 * 1000);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

int finished_items(const ui::BatchModel& model) {
    int done = 0;
    for (const ui::BatchItem& item : model.items()) done += item.state == ui::BatchState::done ? 1 : 0;
    return done;
}

// Bytes of results the list holds: the line records and their texts.
std::size_t result_bytes(const ui::BatchModel& model) {
    std::size_t bytes = 0;
    for (const ui::BatchItem& item : model.items()) {
        for (const engine::OcrOutput& result : item.results) {
            bytes += sizeof result + result.pack_id.size();
            for (const engine::TextLine& line : result.lines) bytes += sizeof line + line.text.size();
        }
    }
    return bytes;
}

// CPU seconds of the calling thread; 0 where not measured.
double thread_cpu_ms() {
#ifndef _WIN32
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
#else
    return 0;
#endif
}

// The searchable PDFs of every finished item, `rounds` times each way.
void export_rounds(ui::BatchPage& page, const fs::path& folder, int rounds) {
    const ui::BatchFormat* format = ui::find_batch_format(QStringLiteral("pdf"));
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(folder);
        {
            const ui::ExportPlan plan = ui::plan_export(page.model(), folder, *format, false);
            QElapsedTimer clock;
            clock.start();
            const double cpu = thread_cpu_ms();
            const ui::ExportReport report = ui::write_export(
                ui::copy_for_export(page.model(), plan, *format, page.layout_mode(), ui::ExportClash::overwrite));
            std::printf("  on the calling thread  %3d files: call %8.1f ms (thread CPU %8.1f ms)\n", report.written,
                        static_cast<double>(clock.nsecsElapsed()) / 1e6, thread_cpu_ms() - cpu);
        }
        fs::remove_all(folder);
        {
            int written = -1;
            const QMetaObject::Connection ended =
                QObject::connect(&page, &ui::BatchPage::exportEnded, [&](int files, bool) { written = files; });
            QElapsedTimer stall;
            qint64 longest = 0;
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                longest = std::max(longest, stall.nsecsElapsed());
                stall.restart();
            });
            QElapsedTimer clock;
            clock.start();
            stall.start();
            tick.start(1);
            const double cpu = thread_cpu_ms();
            page.export_into(folder, QStringLiteral("pdf"));
            const double call_cpu = thread_cpu_ms() - cpu;
            const double call_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            longest = std::max(longest, stall.nsecsElapsed());
            wait_until([&] { return written >= 0; }, 3600LL * 1000);
            const double total_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            tick.stop();
            QObject::disconnect(ended);
            std::printf("  export job             %3d files: call %8.3f ms (thread CPU %8.3f ms), longest event-loop "
                        "stall %6.1f ms, ended after %8.1f ms\n",
                        written, call_ms, call_cpu, static_cast<double>(longest) / 1e6, total_ms);
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int shots = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int memory_items = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const fs::path models = argc > 3 ? fs::path(argv[3]) : fs::path(KOV_TEST_MODELS_DIR);
#ifndef _WIN32
    kov::set_env_var("QT_QPA_PLATFORM", std::string("offscreen"), false);
#endif
    const fs::path work = fs::temp_directory_path() / ("kov-bench-batch-" + std::to_string(std::random_device{}()));
    fs::create_directories(work / "shots");
    fs::create_directories(work / "small");
    fs::create_directories(work / "out");
    const fs::path home = work / "home";
    fixture_pack::build_fixture_pack(models, home / "KOV-OCR" / "models" / "v4-ch", "v4-ch");
#ifdef _WIN32
    _putenv_s("LOCALAPPDATA", kov::path_to_utf8(home).c_str());
#else
    kov::set_env_var("LOCALAPPDATA", kov::path_to_utf8(home));
#endif
    int qt_argc = 1;
    QApplication app(qt_argc, argv);

    std::vector<fs::path> screenshots;
    for (int i = 0; i < shots; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "shot-%03d.png", i + 1);
        screenshots.push_back(work / "shots" / name);
        write_screenshot(screenshots.back(), i, 960, 600, 5);
    }
    std::vector<fs::path> small;
    for (int i = 0; i < memory_items; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "small-%04d.png", i + 1);
        small.push_back(work / "small" / name);
        write_screenshot(small.back(), i, 160, 48, 1);
    }

    const fs::path tool = kov::executable_dir() / "kov-ocr";
    std::printf("%d generated screenshots of 960 x 600 (5 text lines each); memory list of %d items of 160 x 48\n",
                shots, memory_items);

    const bool export_only = std::getenv("KOV_BENCH_EXPORT_ONLY") != nullptr;
    if (!export_only) {
        const double console_s = run_console(tool, home, screenshots, work / "out");
        std::printf("kov-ocr      %3d items  %8.1f s  %6.2f items/s (process start, pack load and writing included)\n",
                    shots, console_s, shots / console_s);
        std::fflush(stdout);
    }

    {
        ui::MainWindow window;
        window.show();
        const QString ready = QString::fromUtf8("模型就绪，请载入图片或 PDF");
        if (!wait_until([&] { return window.hint->text() == ready; }, 300000)) {
            std::fprintf(stderr, "the pack did not load\n");
            return 1;
        }
        window.btn_batch->click();
        ui::BatchPage& page = *window.batch;
        const double batch_s = run_batch(page, screenshots);
        std::printf("batch page   %3d items  %8.1f s  %6.2f items/s (%d finished; pack loaded before)\n", shots,
                    batch_s, shots / batch_s, finished_items(page.model()));
        std::printf("export of the %d read screenshots as searchable PDFs into a folder\n", finished_items(page.model()));
        export_rounds(page, work / "export", 3);
        std::fflush(stdout);
        if (export_only) {
            window.close();
            std::error_code ec;
            fs::remove_all(work, ec);
            return 0;
        }

        page.clear_list();
        const long before = rss_kb();
        page.add_paths(small);
        const long added = rss_kb();
        const double small_s = run_batch(page, small);
        const long after = rss_kb();
        std::printf("memory       before %ld KB, %d items added %ld KB (+%ld), read %ld KB (+%ld) in %.1f s; "
                    "results held %.1f KB (%d finished)\n",
                    before, memory_items, added, added - before, after, after - before, small_s,
                    static_cast<double>(result_bytes(page.model())) / 1024.0, finished_items(page.model()));
        // The same list once more: what the first round left is the engine's
        // own warm-up (runtime arenas, allocator pools) when a second round
        // adds next to nothing, and held per item when it adds as much again.
        std::fflush(stdout);
        const double again_s = run_batch(page, small);
        const long again = rss_kb();
        std::printf("memory       the same %d items read again: %ld KB (+%ld over the first round) in %.1f s\n",
                    memory_items, again, again - after, again_s);
        window.close();
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
