// bench_searchable_pdf
//   Builds a v4-ch pack from the npm test models in a temporary application
//   data folder and prints, for an image-only PDF of 10 A4 pages (as a
//   scanner writes it) and for a 12-megapixel JPEG photo of text, the input
//   and output sizes and the time of recognition against the time of writing
//   the searchable PDF (text layers, embedding, saving); for the window's
//   searchable-PDF export of a 12-megapixel PNG, the export's work on the
//   calling thread (what the window once ran on its GUI thread) against the
//   window's own export: the GUI thread's time from the call to its return
//   (wall and CPU), the longest stall of its event loop while the export is
//   written, and the time until the file is there; and the peak memory of
//   kov-ocr for --format text against --format pdf on a 16-bit RGBA PNG of
//   10000 x 11000. KOV_BENCH_WINDOW_ONLY=1 runs only the window export,
//   KOV_BENCH_MEMORY_ONLY=1 only the memory comparison.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <ctime>
#ifndef _WIN32
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include "../support/text_page.h"
#include "engine/glyphless_font.h"
#include "engine/image_input.h"
#include "engine/ocr_engine.h"
#include "engine/ocr_worker.h"
#include "engine/pdf_render.h"
#include "engine/searchable_pdf.h"
#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures on steady_clock, so a change of the system time during a run cannot distort the result.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using bench_support::document;

// Expects a non-empty input file, because its size is the divisor of the percentage. For example,
// 1000 bytes in and 1250 out print +250 bytes and +25.00 %.
void print_sizes(const char* what, std::uintmax_t in, std::uintmax_t out) {
    // Both sizes are unsigned, so they are converted before the subtraction; an output smaller
    // than its input then gives a negative figure instead of wrapping round.
    const double grown = static_cast<double>(out) - static_cast<double>(in);
    std::printf("  %-28s input %10ju bytes   output %10ju bytes   %+9.0f bytes (%+.2f %%)\n", what, in, out, grown,
                100.0 * grown / static_cast<double>(in));
}

// The percentage sets writing against recognition alone, not against the sum: 2000 ms of
// recognition and 50 ms of writing print 2.50 %.
void print_times(double recognise_ms, double write_ms) {
    std::printf("  recognition %9.1f ms   PDF writing %8.1f ms   writing adds %5.2f %% to recognition\n", recognise_ms,
                write_ms, 100.0 * write_ms / recognise_ms);
}

// CPU time of the calling thread, in ms.
double thread_cpu_ms() {
#ifdef _WIN32
    return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC;  // the process's: close enough there
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
#endif
}

// Runs the event loop, as the window's own would run, until `done` holds or
// `timeout_ms` has passed.
template <typename Done>
bool wait_until(Done done, qint64 timeout_ms) {
    if (done()) return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeout_ms) loop.quit();
    });
    check.start(1);
    loop.exec();
    return done();
}

// A noisy 12-megapixel page, photo-like in how it compresses.
void write_noisy_photo(const fs::path& png) {
    // Rows are read as 32-bit pixels below: the page is drawn in 24 bits.
    QImage noisy = document(4000, 3000, 64, 30).convertToFormat(QImage::Format_RGB32);
    std::mt19937 noise(7);
    for (int y = 0; y < noisy.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noisy.scanLine(y));
        for (int x = 0; x < noisy.width(); ++x) {
            const int d = static_cast<int>(noise() % 17) - 8;
            const int v = std::clamp(qRed(line[x]) + d, 0, 255);
            line[x] = qRgb(v, v, v);
        }
    }
    noisy.save(QString::fromStdString(kov::path_to_utf8(png)), "PNG");
}

// The window's searchable-PDF export of `png`, recognised in the window
// first; `rounds` exports, each timed on the GUI thread and until written.
void window_export(const fs::path& png, const fs::path& out, int rounds) {
    ui::MainWindow window;
    window.show();
    const QString ready = QString::fromUtf8("模型就绪，请载入图片或 PDF");
    if (!wait_until([&] { return window.hint->text() == ready; }, 300000)) {
        std::printf("  the window's pack did not load\n");
        return;
    }
    window.auto_run->setChecked(false);
    window.load_source(png, QStringLiteral("photo12.png"));
    if (!wait_until([&] { return window.state() == ui::WindowState::loaded; }, 300000)) return;
    window.btn_run->click();
    if (!wait_until([&] { return window.state() == ui::WindowState::done; }, 600000)) {
        std::printf("  the window's recognition did not end\n");
        return;
    }
    // The event loop's pulse: the longest gap between two turns of a 1 ms timer.
    QElapsedTimer pulse;
    double longest_gap = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest_gap = std::max(longest_gap, static_cast<double>(pulse.nsecsElapsed()) / 1e6);
        pulse.restart();
    });
    beat.start(1);
    const QString written = QString::fromUtf8("已导出 ") + QString::fromStdString(kov::path_to_utf8(out.filename()));
    for (int round = 0; round < rounds; ++round) {
        window.hint->clear();
        wait_until([] { return false; }, 50);  // the loop settles
        fs::remove(out);
        longest_gap = 0;
        pulse.start();
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_ms();
        window.export_to(out, QString::fromUtf8("可搜索 PDF (*.pdf)"));
        const double cpu_ms = thread_cpu_ms() - cpu_start;
        const double call_ms = ms_since(start);
        const bool done = wait_until([&] { return window.hint->text() == written; }, 600000);
        const double total_ms = ms_since(start);
        // One more turn of the timer, so that a stall which ends with the
        // export (a call that wrote the file itself) is counted too.
        wait_until([] { return false; }, 20);
        std::printf("  round %d: GUI thread %7.1f ms from the call to its return (%6.1f ms CPU); longest "
                    "event-loop stall while exporting %6.1f ms; file written after %7.1f ms%s\n",
                    round + 1, call_ms, cpu_ms, longest_gap, total_ms, done ? "" : " (NOT WRITTEN)");
        std::fflush(stdout);
    }
    beat.stop();
    window.close();
}

#ifndef _WIN32
// Runs the kov-ocr at `program` with the arguments; its peak resident memory
// in MB, -1 when it failed.
double peak_mb_of_kov_ocr(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) kov::set_env_var("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);  // text drawing needs the font database; the window export its widgets

    const fs::path home = fs::temp_directory_path() / ("kov-pdf-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(home);
    fixture_pack::build_fixture_pack(KOV_TEST_MODELS_DIR, home / "KOV-OCR" / "models" / "v4-ch", "v4-ch");
    kov::set_env_var("LOCALAPPDATA", kov::path_to_utf8(home));
    engine::OcrEngine ocr;
    ocr.use_pack("v4-ch");

    std::printf("glyph-less layer font program: %zu bytes (before compression)\n\n",
                engine::glyphless_font_program().size());

    // KOV_BENCH_WINDOW_ONLY=1: only the window's export of the noisy photo.
    if (std::getenv("KOV_BENCH_WINDOW_ONLY") != nullptr) {
        const fs::path photo_png = home / "photo12.png";
        write_noisy_photo(photo_png);
        std::printf("window export of a 12-MP PNG photo as searchable PDF (recognised in the window first)\n");
        window_export(photo_png, home / "window-export.pdf", 3);
        fs::remove_all(home);
        return engine::OcrWorker::finish_process(0);
    }

    // KOV_BENCH_MEMORY_ONLY=1: only the peak-memory comparison below.
    if (std::getenv("KOV_BENCH_MEMORY_ONLY") == nullptr) {
    // ---- an image-only PDF of 10 A4 pages, 150 dpi scans of 40 lines ----
    const fs::path scan = home / "scan.pdf";
    {
        QPdfWriter writer(QString::fromStdString(kov::path_to_utf8(scan)));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(150);
        QPainter painter(&writer);
        for (int p = 0; p < 10; ++p) {
            if (p) writer.newPage();
            painter.drawImage(QRectF(0, 0, 1240, 1754), document(1240, 1754, 22, 40, p));
        }
    }
    {
        std::printf("image-only PDF, 10 A4 pages (scans at 150 dpi, 40 lines each)\n");
        const engine::PdfDocument doc(scan);
        std::vector<engine::OcrOutput> outputs;
        std::size_t lines = 0;
        const auto rec_start = Clock::now();
        for (int p = 0; p < doc.page_count(); ++p) {
            outputs.push_back(ocr.recognize(engine::render_pdf_page(doc, p)));
            lines += outputs.back().lines.size();
        }
        const double rec_ms = ms_since(rec_start);

        const fs::path out = home / "scan-searchable.pdf";
        const auto write_start = Clock::now();
        engine::SearchablePdf pdf(scan);
        for (int p = 0; p < static_cast<int>(outputs.size()); ++p) pdf.add_text_layer(p, outputs[static_cast<std::size_t>(p)]);
        pdf.save(out);
        const double write_ms = ms_since(write_start);
        std::printf("  %zu lines recognised on %zu pages\n", lines, outputs.size());
        print_sizes("searchable PDF", fs::file_size(scan), fs::file_size(out));
        print_times(rec_ms, write_ms);
    }

    // ---- a 12-megapixel JPEG photo of a text page ----
    const fs::path photo = home / "photo.jpg";
    document(4000, 3000, 64, 30).save(QString::fromStdString(kov::path_to_utf8(photo)), "JPEG", 90);
    engine::OcrOutput photo_output;  // the lines of this page, laid again over its noisy PNG below
    {
        std::printf("\n12-MP JPEG photo (4000x3000, quality 90, 30 lines)\n");
        const auto rec_start = Clock::now();
        const engine::OcrOutput output = ocr.recognize(engine::to_bgr(photo));
        const double rec_ms = ms_since(rec_start);
        photo_output = output;

        const fs::path out = home / "photo.pdf";
        const auto write_start = Clock::now();
        engine::SearchablePdf pdf;
        pdf.add_image_page(photo, output);
        pdf.save(out);
        const double write_ms = ms_since(write_start);
        std::printf("  %zu lines recognised (decode included in recognition)\n", output.lines.size());
        print_sizes("searchable PDF", fs::file_size(photo), fs::file_size(out));
        print_times(rec_ms, write_ms);

        // The same picture as PNG: embedded losslessly, pixels re-compressed.
        const fs::path png = home / "photo.png";
        QImage(QString::fromStdString(kov::path_to_utf8(photo))).save(QString::fromStdString(kov::path_to_utf8(png)), "PNG");
        const fs::path png_out = home / "photo-png.pdf";
        const auto png_start = Clock::now();
        engine::SearchablePdf png_pdf;
        png_pdf.add_image_page(png, output);
        png_pdf.save(png_out);
        std::printf("  same picture as PNG: ");
        std::printf("input %ju bytes, output %ju bytes, writing %.1f ms\n", fs::file_size(png), fs::file_size(png_out),
                    ms_since(png_start));
    }

    // ---- the window's export of a 12-MP PNG photo ----
    {
        const fs::path photo_png = home / "photo12.png";
        write_noisy_photo(photo_png);
        // The export's work, on this thread: what the window once ran on its
        // GUI thread. The same page as the JPEG above: its lines serve as the layer.
        const engine::OcrOutput& output = photo_output;
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_ms();
        engine::SearchablePdf pdf;
        pdf.add_image_page(photo_png, output);
        pdf.save(home / "window-export.pdf");
        const double work_ms = ms_since(start);
        std::printf("\nwindow export of a 12-MP PNG photo as searchable PDF\n");
        std::printf("  the export's work on the calling thread: %.1f ms (%.1f ms CPU)\n", work_ms,
                    thread_cpu_ms() - cpu_start);
        std::printf("  the window (recognised in the window first, then exported):\n");
        std::fflush(stdout);
        window_export(photo_png, home / "window-export.pdf", 3);
    }

    }
#ifndef _WIN32
    // ---- peak memory of kov-ocr: text against pdf on a 16-bit RGBA picture ----
    {
        const fs::path big = home / "rgba16.png";
        QImage image(10000, 11000, QImage::Format_RGBA64);
        image.fill(QColor(255, 255, 255, 255));
        {
            QPainter painter(&image);
            QFont font("DejaVu Sans");
            font.setPixelSize(60);
            painter.setFont(font);
            for (int y = 200; y < 10800; y += 110)
                painter.drawText(200, y, QString("The quick brown fox jumps over the lazy dog, line %1").arg(y));
        }
        image.save(QString::fromStdString(kov::path_to_utf8(big)), "PNG", 50);
        image = QImage();
        const std::string in = kov::path_to_utf8(big);
        // KOV_BENCH_OTHER_KOV_OCR names another build's kov-ocr (an earlier
        // one), measured on the same picture in alternation with this one.
        std::vector<std::pair<std::string, std::string>> programs{
            {"this build", kov::path_to_utf8(kov::executable_dir() / "kov-ocr")}};
        if (const char* other = std::getenv("KOV_BENCH_OTHER_KOV_OCR")) programs.emplace_back(other, other);
        std::printf("\nkov-ocr on a 16-bit RGBA PNG of 10000 x 11000 (%ju bytes): peak resident memory\n",
                    static_cast<std::uintmax_t>(fs::file_size(big)));
        for (const auto& [name, program] : programs) {
            const double text_mb =
                peak_mb_of_kov_ocr(program, {"--format", "text", in, "-o", kov::path_to_utf8(home / "big.txt")});
            const double pdf_mb =
                peak_mb_of_kov_ocr(program, {"--format", "pdf", in, "-o", kov::path_to_utf8(home / "big.pdf")});
            std::printf("  %-40s text %6.0f MB   pdf %6.0f MB   pdf/text %.2f   (pdf output %ju bytes)\n",
                        name.c_str(), text_mb, pdf_mb, text_mb > 0 ? pdf_mb / text_mb : 0.0,
                        fs::exists(home / "big.pdf") ? static_cast<std::uintmax_t>(fs::file_size(home / "big.pdf"))
                                                     : 0);
            fs::remove(home / "big.pdf");
        }
    }
#endif

    fs::remove_all(home);
    // The window's worker may still be ending.
    return engine::OcrWorker::finish_process(0);
}
