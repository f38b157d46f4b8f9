// Runs kov-ocr and, when it is installed, Tesseract 5 on the same generated
// pages (A4 Chinese, A4 English, a screenshot, a 12-megapixel photo, one
// line), each process pinned with taskset to the same CPU set of 1, 2 and 4
// cores, the two programs interleaved run by run. Tesseract is given only the
// languages of the page: eng, chi_sim, or both for the mixed pages. One more
// row, "scan-pdf", is a 20-page English scan (300 dpi, image-only PDF) written
// as a searchable PDF, against OCRmyPDF with --jobs as many as the set's cores
// (and Tesseract's OMP_THREAD_LIMIT=1, as OCRmyPDF advises for --jobs). Prints per page and CPU set
// the median of the runs: wall time, CPU seconds (user + system), peak
// resident memory, minor page faults, the kov/Tesseract wall ratio, and the
// threads each program started and whether any of them ran, or was allowed to
// run, outside the given set. Linux only: it reads /proc and waits with wait4.
//
// Usage: bench_compare [--runs N] [--cores 1,2,4] [--cpus LIST] [--keep DIR]
//                      [--pages a4-zh,a4-en,screen,photo,line,scan-pdf] [--models DIR]
//                      [--kov PROGRAM] [--kov-only] [--limit SECONDS] [--precision P]
//   --cpus  the CPUs the sets are taken from, in order (default: the last
//           four this process may use, so that CPU 0 stays out of it)
//   --kov   the kov-ocr to run (default: the one beside this program)
//   --kov-only  leaves Tesseract out
//   --precision  passed on to kov-ocr (float or int8; the 8-bit models are
//           made before the first timed run)
//   --limit a run still going after this many seconds (default 300) is
//           killed and counted at the time it was killed; the table says so
//   --keep  writes the pages and each program's text of every page and CPU set there
//           ("4-kov-a4-zh.txt"), to compare the results of two builds
#include <fcntl.h>
#include <sched.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- pages ---

const char* const ZH_LINES[] = {
    "本文档用于比较两个文字识别程序在相同处理器上的耗时",
    "每一页都会先定位文字区域，再判断方向，最后逐行识别",
    "识别结果可以写成纯文本、Markdown 或者 JSON 格式",
    "模型包在程序启动时加载一次，之后每一页都复用它",
    "这一行包含数字：二〇二六年十二月十八日，共 31 行",
    "批量处理时，各个文件按照命令行给出的顺序依次识别",
    "处理器核心越多，检测和识别阶段就能分得越细",
    "系统给进程的核心数量，由亲和性掩码和配额共同决定",
    "内存峰值、处理器时间和墙钟时间都会打印在表格里",
    "中文段落通常没有空格，标点符号使用全角字符。",
};
// The screenshot and the photo mix these with the Chinese lines, which is why both of those pages
// need two languages.
const char* const EN_LINES[] = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Invoice number 48213, dated 18 December 2026, is due in thirty days.",
    "Each stage of the pipeline reports the time spent in its model.",
    "Total amount due: 1,234.56 EUR including value added tax of 19%.",
    "Please return the signed copy to the office before Friday noon.",
    "Results can be written as plain text, Markdown or JSON documents.",
    "The benchmark pins both programs to the same set of processor cores.",
    "Peak memory, processor seconds and wall time are printed per page.",
    "A page of printed text in a common typeface at a readable size.",
    "Numbers such as 3.14159, 2.71828 and 1.41421 appear now and then.",
};
// The counts follow the arrays, and the drawing loops take their indexes modulo them, so lines can
// be added or removed without reading past an end. Doing so changes which text a page shows, and
// timings from before and after are then not comparable.
constexpr int ZH_COUNT = static_cast<int>(sizeof ZH_LINES / sizeof ZH_LINES[0]);
constexpr int EN_COUNT = static_cast<int>(sizeof EN_LINES / sizeof EN_LINES[0]);

// Sizes are in pixels, not points, so the text height does not depend on the resolution an image
// claims to have. Qt substitutes another family when this one is not installed, which changes the
// pages and so the work both programs do.
QFont font_px(int pixel_size, bool bold = false) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

// A4 at 150 dots per inch, 31 lines of body text under a title.
QImage a4_page(const char* const* lines, int count, const char* title) {
    QImage image(1240, 1754, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setPen(QColor(20, 20, 20));
    p.setFont(font_px(40, true));
    p.drawText(110, 130, QString::fromUtf8(title));
    p.setFont(font_px(26));
    // The step of 3 shares no factor with the 10 lines, so the order 0, 3, 6, 9, 2, 5, 8, 1, 4, 7
    // visits them all before repeating, three times over the page. With a count divisible by 3 the
    // same third of the lines would come back again and again. The y value is the baseline; the
    // last one is 210 + 29 * 48 = 1602, inside the 1754 rows.
    for (int i = 0; i < 30; ++i) p.drawText(110, 210 + i * 48, QString::fromUtf8(lines[(i * 3) % count]));
    return image;
}

// A 1920 x 1080 desktop screenshot: a title bar, a side list, a table of
// small text and a status line, dark on light and light on dark.
QImage screenshot() {
    QImage image(1920, 1080, QImage::Format_RGB888);
    image.fill(QColor(246, 247, 249));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(0, 0, 1920, 44, QColor(38, 50, 72));
    p.setPen(Qt::white);
    p.setFont(font_px(18, true));
    p.drawText(20, 29, QString::fromUtf8("项目管理 - Project Dashboard"));
    p.fillRect(0, 44, 300, 1036, QColor(232, 236, 242));
    p.setPen(QColor(40, 40, 40));
    p.setFont(font_px(16));
    const char* side[] = {"概览 Overview", "任务 Tasks", "日程 Calendar", "文件 Files", "成员 Members",
                          "报表 Reports", "设置 Settings"};
    for (int i = 0; i < 7; ++i) p.drawText(30, 90 + i * 40, QString::fromUtf8(side[i]));
    p.setFont(font_px(16, true));
    p.drawText(340, 90, QString::fromUtf8("编号        任务名称                        负责人      截止日期      状态"));
    p.setFont(font_px(15));
    for (int r = 0; r < 18; ++r) {
        char row[256];
        std::snprintf(row, sizeof row, "T-%04d      %s", 1200 + r * 7, r % 2 ? EN_LINES[r % EN_COUNT] : ZH_LINES[r % ZH_COUNT]);
        p.drawText(340, 130 + r * 34, QString::fromUtf8(row));
    }
    p.fillRect(0, 1050, 1920, 30, QColor(60, 64, 72));
    p.setPen(QColor(230, 230, 230));
    p.setFont(font_px(14));
    p.drawText(12, 1070, QString::fromUtf8("就绪 · 18 个任务 · 最后同步 12:45"));
    return image;
}

// A 12-megapixel photo of a printed page: 4000 x 3000, uneven light, the
// page slightly turned, sensor noise.
QImage photo() {
    QImage image(4000, 3000, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient light(0, 0, 4000, 3000);
    light.setColorAt(0, QColor(120, 110, 100));
    light.setColorAt(1, QColor(70, 64, 58));
    p.fillRect(0, 0, 4000, 3000, light);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Points pass through these three steps from the last to the first: the paper's centre (1700,
    // 1300) moves to the origin, the paper turns 1.5 degrees about it, and the origin moves to the
    // image centre (2000, 1500). In another order the paper would swing about a corner and shift
    // in the frame.
    p.translate(2000, 1500);
    p.rotate(1.5);
    p.translate(-1700, -1300);
    QLinearGradient paper(0, 0, 3400, 2600);
    paper.setColorAt(0, QColor(236, 232, 222));
    paper.setColorAt(1, QColor(200, 196, 186));
    p.fillRect(0, 0, 3400, 2600, paper);
    p.setPen(QColor(30, 30, 34));
    p.setFont(font_px(84, true));
    p.drawText(180, 220, QString::fromUtf8("会议纪要 Meeting Notes"));
    p.setFont(font_px(56));
    for (int i = 0; i < 22; ++i) {
        // Every third line is English, starting with i = 2, and the rest are Chinese. The last
        // baseline is 360 + 21 * 100 = 2460, still on the paper of 2600 rows.
        const char* line = i % 3 == 2 ? EN_LINES[i % EN_COUNT] : ZH_LINES[i % ZH_COUNT];
        p.drawText(180, 360 + i * 100, QString::fromUtf8(line));
    }
    // Painting has to be finished before the loop below writes to the pixels directly.
    p.end();
    // The fixed seed gives the same noise each time with the same standard library, so runs of the
    // benchmark can be compared with one another.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int y = 0; y < image.height(); ++y) {
        // A row is fetched by its own pointer because Qt may pad rows to a word boundary. The
        // inner loop covers the three colour bytes of each pixel and leaves such padding alone.
        uchar* row = image.scanLine(y);
        // Each colour byte gets its own noise value, so the grain is coloured. The sum is clamped
        // before the conversion: 250 plus 10 becomes 255, where a float beyond the range of uchar
        // has no defined result.
        for (int x = 0; x < image.width() * 3; ++x)
            row[x] = static_cast<uchar>(std::clamp(row[x] + noise(rng), 0.0f, 255.0f));
    }
    return image;
}

// One line of mixed text, as cut from a page.
QImage one_line() {
    QImage image(900, 64, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setPen(Qt::black);
    p.setFont(font_px(30));
    p.drawText(16, 44, QString::fromUtf8("订单号 48213 已于 12 月 18 日发货 Shipped"));
    return image;
}

// The scan's pages: A4 at 300 dots per inch, 44 lines each, every page its
// own order of lines, a little turned, with paper grain, as a flatbed gives.
constexpr int SCAN_PAGES = 20;

QImage scanned_page(int number) {
    QImage image(2480, 3508, QImage::Format_Grayscale8);
    image.fill(QColor(249, 249, 249));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.translate(1240, 1754);
    p.rotate(number % 2 ? 0.4 : -0.3);
    p.translate(-1240, -1754);
    p.setPen(QColor(25, 25, 25));
    p.setFont(font_px(64, true));
    p.drawText(220, 260, QString::fromUtf8("Quarterly Report, page ") + QString::number(number + 1));
    p.setFont(font_px(44));
    for (int i = 0; i < 44; ++i)
        p.drawText(220, 420 + i * 68, QString::fromUtf8(EN_LINES[(i * 7 + number * 3) % EN_COUNT]));
    p.end();
    std::mt19937 rng(static_cast<unsigned>(100 + number));
    std::normal_distribution<float> grain(0.0f, 4.0f);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            row[x] = static_cast<uchar>(std::clamp(row[x] + grain(rng), 0.0f, 255.0f));
    }
    return image;
}

bool write_scanned_pdf(const fs::path& path) {
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setResolution(300);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    for (int page = 0; page < SCAN_PAGES; ++page) {
        if (page > 0) writer.newPage();
        const QImage image = scanned_page(page);
        painter.drawImage(QRectF(0, 0, writer.width(), writer.height()), image);
    }
    return painter.end();
}

struct Page {
    std::string name;
    std::string tesseract_lang;  // the languages the page needs
    fs::path file;
    bool pdf = false;  // a scan written as a searchable PDF, against OCRmyPDF
};

std::vector<Page> write_pages(const fs::path& dir, const std::set<std::string>& wanted) {
    struct PageKind {
        const char* name;
        const char* lang;
        QImage (*make)();
    };
    const PageKind kinds[] = {
        {"a4-zh", "chi_sim", [] { return a4_page(ZH_LINES, ZH_COUNT, "文字识别性能测试页"); }},
        {"a4-en", "eng", [] { return a4_page(EN_LINES, EN_COUNT, "Recognition Speed Test Page"); }},
        {"screen", "chi_sim+eng", screenshot},
        {"photo", "chi_sim+eng", photo},
        {"line", "chi_sim+eng", one_line},
    };
    std::vector<Page> pages;
    for (const PageKind& s : kinds) {
        if (!wanted.empty() && !wanted.count(s.name)) continue;
        Page page{s.name, s.lang, dir / (std::string(s.name) + ".png")};
        if (!s.make().save(QString::fromStdString(page.file.string()), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", page.file.c_str());
            std::exit(1);
        }
        pages.push_back(page);
    }
    if (wanted.empty() || wanted.count("scan-pdf")) {
        Page scan{"scan-pdf", "eng", dir / "scan-pdf.pdf", true};
        if (!write_scanned_pdf(scan.file)) {
            std::fprintf(stderr, "cannot write %s\n", scan.file.c_str());
            std::exit(1);
        }
        pages.push_back(scan);
    }
    return pages;
}

// ------------------------------------------------------------ processes ---

std::set<int> parse_cpu_list(const std::string& text) {
    std::set<int> cpus;
    std::stringstream in(text);
    std::string part;
    // Reads lists such as "0-2,5", which gives 0, 1, 2, 5. This is the form of the command line as
    // well as of the kernel's status file, so a change here affects both. Duplicates collapse in
    // the set, and std::stoi throws on a part that does not start with a number.
    while (std::getline(in, part, ',')) {
        if (part.empty()) continue;
        const auto dash = part.find('-');
        // Without a dash, find returns npos and substr takes the whole part, so "5" becomes the
        // range 5 to 5.
        const int a = std::stoi(part.substr(0, dash));
        const int b = dash == std::string::npos ? a : std::stoi(part.substr(dash + 1));
        for (int c = a; c <= b; ++c) cpus.insert(c);
    }
    return cpus;
}

std::string cpu_list_text(const std::vector<int>& cpus) {
    std::string out;
    for (int c : cpus) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

// Reads up to the end of the stream instead of asking for the size, because files under /proc
// report a size of 0. A file that cannot be opened gives an empty string; the sampler relies on
// that when a thread ends between being listed and being read.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The measurements of one finished process. Times are in seconds, and wall runs from just before
// the fork until the end was noticed.
struct Run {
    double wall = 0, cpu = 0, peak_mb = 0, minor_faults = 0;
    int threads = 0;       // distinct threads seen while it ran
    bool outside = false;  // a thread was seen on, or allowed to run on, a CPU outside the set
    // The program's own exit code, or 128 plus the signal number when a signal ended it.
    int exit_code = -1;
    bool stopped = false;  // killed at the time limit
};

// What the sampler learns about the threads of one process.
struct ThreadWatch {
    // Collected over all samples. A thread that starts and ends between two samples goes unseen,
    // so the count is a lower bound.
    std::set<int> tids;
    // Once set it stays set, so a single stray sample marks the whole run.
    bool outside = false;

    void sample(pid_t pid, const std::set<int>& allowed) {
        std::error_code ec;
        // With the error code, a process whose folder cannot be opened gives a loop without
        // entries instead of an exception.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            const std::string tid = entry.path().filename().string();
            tids.insert(std::atoi(tid.c_str()));
            // Field 39 of stat is the CPU the thread last ran on.
            const std::string stat = read_file(entry.path() / "stat");
            // Field 2 is the command name in brackets, and it may itself hold spaces or brackets.
            // Counting therefore starts after the last ')': skipping it and the space makes the
            // first word read field 3. For "12 (a b) c) S 1" that word is S.
            const auto close = stat.rfind(')');
            if (close != std::string::npos) {
                std::stringstream fields(stat.substr(close + 2));
                std::string f;
                for (int i = 3; i <= 39 && fields >> f; ++i) {
                    if (i == 39 && !allowed.count(std::atoi(f.c_str()))) outside = true;
                }
            }
            // The allowed list catches a thread that has widened its own affinity even if it was
            // never seen running elsewhere.
            const std::string status = read_file(entry.path() / "status");
            const auto at = status.find("Cpus_allowed_list:");
            if (at != std::string::npos) {
                const auto end = status.find('\n', at);
                // 18 is the length of "Cpus_allowed_list:". What remains up to the line end is a
                // tab and the list, for instance "8-11", and the tab is skipped before parsing.
                const std::string list = status.substr(at + 18, end - at - 18);
                for (int c : parse_cpu_list(list.substr(list.find_first_not_of(" \t"))))
                    if (!allowed.count(c)) outside = true;
            }
        }
    }
};

// Runs one program to its end on the given CPUs and returns its measurements. Its standard output
// goes to out_file, its error output is discarded, and env is added to the environment of the
// child alone. The call blocks until the child has been reaped.
Run run_pinned(const std::vector<int>& cpus, const std::vector<std::string>& argv, const fs::path& out_file,
               const std::vector<std::pair<std::string, std::string>>& env, double limit_s) {
    // taskset replaces itself with the program in the same process, so the pid from fork remains
    // the program's and the sampler and wait4 need not look for a child of it.
    std::vector<std::string> full{"taskset", "-c", cpu_list_text(cpus)};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // The pointers refer to the strings in full, which must not change or go away before the exec.
    // The list ends with a null pointer because execvp finds its end that way.
    for (std::string& a : full) args.push_back(a.data());
    args.push_back(nullptr);

    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int c : cpus) CPU_SET(c, &mask);
    // Closed by the exec: until then the child is this program still running
    // where it likes, which the watch must not count against the program.
    int exec_seen[2];
    if (::pipe2(exec_seen, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    // The clock starts before the fork, so process creation and taskset are part of the wall time
    // for both programs alike.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(exec_seen[0]);
        ::sched_setaffinity(0, sizeof mask, &mask);
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::FILE* out = std::fopen(out_file.c_str(), "wb");
        std::FILE* null = std::fopen("/dev/null", "wb");
        if (out) ::dup2(fileno(out), 1);
        if (null) ::dup2(fileno(null), 2);
        ::execvp("taskset", args.data());
        // Reached only if the exec failed. _exit leaves out the exit handlers and the flushing of
        // stdio buffers copied from the parent, which could otherwise print the parent's pending
        // output twice.
        _exit(127);
    }
    ::close(exec_seen[1]);
    char byte;
    // Nothing is ever written to the pipe: read returns 0 when the last write end closes, at the
    // exec or at the child's exit. The parent must have closed its own write end before this, or
    // it would wait forever. A signal may interrupt the read, hence the retry.
    while (::read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_seen[0]);
    const std::set<int> allowed(cpus.begin(), cpus.end());
    ThreadWatch watch;
    Run run;
    int status = 0;
    rusage usage{};
    for (;;) {
        // wait4 returns 0 while the child still runs, and on its end gives the usage of this
        // child. getrusage for all children would add up the earlier runs and keep their highest
        // memory peak.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        // The kill is sent once and the loop goes on until the child is reaped, so a stopped run
        // still has its usage filled in and leaves no zombie.
        if (!run.stopped && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit_s) {
            ::kill(pid, SIGKILL);
            run.stopped = true;
        }
        watch.sample(pid, allowed);
        // The pause sets the precision: an end may be noticed about 3 ms late, which matters most
        // for the short line page. A longer pause would also miss more short-lived threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const auto end = std::chrono::steady_clock::now();
    run.wall = std::chrono::duration<double>(end - start).count();
    run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
    // Linux reports ru_maxrss in units of 1024 bytes, so the division gives mebibytes.
    run.peak_mb = usage.ru_maxrss / 1024.0;
    run.minor_faults = static_cast<double>(usage.ru_minflt);
    run.threads = static_cast<int>(watch.tids.size());
    run.outside = watch.outside;
    // A run killed at the limit ends with SIGKILL and gets 128 + 9 = 137. Callers therefore look
    // at stopped before they treat a nonzero code as a failure.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Takes a copy, so the caller's order survives the sort. The vector must not be empty. An even
// count averages the middle two: 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Summary {
    double wall = 0, cpu = 0, peak_mb = 0, faults = 0;
    int threads = 0;
    bool outside = false;
    // False when there were no runs, in which case the other values are just zeros and the table
    // prints dashes.
    bool present = false;
    int stopped = 0;
};

// Each median is taken on its own, so the wall and CPU figures of a row may come from different
// runs. Threads take the highest count and outside is true if it was in any run, since one stray
// run should not vanish in a median.
Summary summarise(const std::vector<Run>& runs) {
    Summary s;
    if (runs.empty()) return s;
    std::vector<double> w, c, m, f;
    for (const Run& r : runs) {
        w.push_back(r.wall);
        c.push_back(r.cpu);
        m.push_back(r.peak_mb);
        f.push_back(r.minor_faults);
        s.threads = std::max(s.threads, r.threads);
        s.outside = s.outside || r.outside;
        s.stopped += r.stopped ? 1 : 0;
    }
    s.wall = median(w);
    s.cpu = median(c);
    s.peak_mb = median(m);
    s.faults = median(f);
    s.present = true;
    return s;
}

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH gives a relative path and so means the current folder, as it does
        // in a shell.
        if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The CPUs this process itself may use, in ascending order, so a benchmark started under taskset
// or in a restricted container picks from what it was given. Empty if the query fails.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
    return cpus;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<int> core_counts{1, 2, 4};
    std::vector<int> cpu_pool;
    std::set<std::string> wanted;
    fs::path keep;
    fs::path models = KOV_TEST_MODELS_DIR;
    fs::path kov_program = kov::executable_dir() / "kov-ocr";
    std::string precision;  // kov-ocr --precision, when given
    bool kov_only = false;
    double limit_s = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--runs") runs = std::max(1, std::atoi(v)), ++i;
        else if (a == "--cores") {
            core_counts.clear();
            for (int c : parse_cpu_list(v)) core_counts.push_back(c);
            ++i;
        } else if (a == "--cpus") {
            const std::set<int> s = parse_cpu_list(v);
            cpu_pool.assign(s.begin(), s.end());
            ++i;
        } else if (a == "--pages") {
            std::stringstream in(v);
            std::string p;
            while (std::getline(in, p, ',')) wanted.insert(p);
            ++i;
        } else if (a == "--keep") keep = v, ++i;
        else if (a == "--models") models = v, ++i;
        else if (a == "--kov") kov_program = v, ++i;
        else if (a == "--kov-only") kov_only = true;
        else if (a == "--precision") precision = v, ++i;
        else if (a == "--limit") limit_s = std::max(1.0, std::atof(v)), ++i;
        else {
            const bool help = a == "--help" || a == "-h";
            std::fprintf(help ? stdout : stderr,
                         "usage: bench_compare [--runs N] [--cores 1,2,4] [--cpus LIST] [--keep DIR] "
                         "[--pages a4-zh,a4-en,screen,photo,line,scan-pdf] [--models DIR] [--kov PROGRAM] [--kov-only] [--limit SECONDS] [--precision float|int8]\n");
            return help ? 0 : 2;
        }
    }
    const int most = *std::max_element(core_counts.begin(), core_counts.end());
    if (cpu_pool.empty()) {
        const std::vector<int> all = allowed_cpus();
        cpu_pool.assign(all.end() - std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(all.size()), most),
                        all.end());
    }
    if (static_cast<int>(cpu_pool.size()) < most) {
        std::fprintf(stderr, "bench_compare: %d cores asked for, only %zu CPUs given\n", most, cpu_pool.size());
        return 2;
    }

    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);

    const bool have_tesseract = !kov_only && on_path("tesseract");
    const bool have_ocrmypdf = have_tesseract && on_path("ocrmypdf");
    const fs::path work =
        fs::temp_directory_path() / ("kov-bench-compare-" + std::to_string(std::random_device{}()));
    fs::create_directories(work / "home");
    fixture_pack::build_fixture_pack(models, work / "home" / "KOV-OCR" / "models" / "v4-ch", "v4-ch");
    const std::vector<Page> pages = write_pages(work, wanted);
    if (!keep.empty()) {
        fs::create_directories(keep);
        for (const Page& page : pages) fs::copy_file(page.file, keep / page.file.filename(), fs::copy_options::overwrite_existing);
    }

    std::printf("kov-ocr %s\ntesseract %s\n", kov_program.c_str(),
                have_tesseract ? "on PATH"
                : kov_only ? "left out"
                           : "not installed: kov-ocr alone (scripts/setup --bench installs it)");
    if (wanted.empty() || wanted.count("scan-pdf"))
        std::printf("scan-pdf: %d pages, kov-ocr --format pdf against %s\n", SCAN_PAGES,
                    have_ocrmypdf ? "ocrmypdf --jobs N --output-type pdf --optimize 0 (OMP_THREAD_LIMIT=1)"
                                  : "nothing (ocrmypdf not installed: scripts/setup --bench)");
    std::printf("CPUs %s, median of %d runs, programs interleaved\n\n", cpu_list_text(cpu_pool).c_str(), runs);
    const std::vector<std::pair<std::string, std::string>> kov_env{{"LOCALAPPDATA", (work / "home").string()}};
    if (!precision.empty() && !pages.empty()) {
        // The first run with int8 makes the 8-bit models; that is no page's time.
        run_pinned(cpu_pool, {kov_program.string(), "-q", "--precision", precision, pages.front().file.string()},
                   work / "warm-up.txt", kov_env, limit_s);
    }

    bool failed = false;
    for (int cores : core_counts) {
        const std::vector<int> cpus(cpu_pool.begin(), cpu_pool.begin() + cores);
        std::map<std::string, std::vector<Run>> kov_runs, tes_runs;
        for (int r = 0; r < runs; ++r) {
            for (const Page& page : pages) {
                const fs::path kov_out = work / ("kov-" + page.name + ".txt");
                const fs::path kov_pdf = work / ("kov-" + page.name + ".pdf");
                std::vector<std::string> kov_args{kov_program.string(), "-q", "--format", "text", page.file.string()};
                if (page.pdf)
                    kov_args = {kov_program.string(), "-q", "--format", "pdf", "-o", kov_pdf.string(), page.file.string()};
                if (!precision.empty()) kov_args.insert(kov_args.begin() + 1, {"--precision", precision});
                const Run k = run_pinned(cpus, kov_args, kov_out, kov_env, limit_s);
                if (k.exit_code != 0 && !k.stopped) {
                    std::fprintf(stderr, "kov-ocr failed on %s (exit %d)\n", page.name.c_str(), k.exit_code);
                    failed = true;
                }
                kov_runs[page.name].push_back(k);
                if (!keep.empty()) fs::copy_file(kov_out, keep / (std::to_string(cores) + "-kov-" + page.name + ".txt"),
                                                 fs::copy_options::overwrite_existing);
                if (!keep.empty() && page.pdf)
                    fs::copy_file(kov_pdf, keep / (std::to_string(cores) + "-kov-" + page.name + ".pdf"),
                                  fs::copy_options::overwrite_existing);
                if (!have_tesseract || (page.pdf && !have_ocrmypdf)) continue;
                const fs::path tes_out = work / ("tesseract-" + page.name + ".txt");
                // OCRmyPDF at its quickest: no PDF/A conversion, no image
                // optimisation, one Tesseract per page and core.
                const Run t = page.pdf ? run_pinned(cpus,
                                                    {"ocrmypdf", "-q", "--jobs", std::to_string(cores), "-l",
                                                     page.tesseract_lang, "--output-type", "pdf", "--optimize", "0",
                                                     page.file.string(), (work / "ocrmypdf.pdf").string()},
                                                    tes_out, {{"OMP_THREAD_LIMIT", "1"}}, limit_s)
                                       : run_pinned(cpus, {"tesseract", page.file.string(), "stdout", "-l", page.tesseract_lang},
                                                    tes_out, {}, limit_s);
                if (t.exit_code != 0 && !t.stopped) {
                    std::fprintf(stderr, "%s failed on %s (exit %d)\n", page.pdf ? "ocrmypdf" : "tesseract",
                                 page.name.c_str(), t.exit_code);
                    failed = true;
                }
                tes_runs[page.name].push_back(t);
                if (!keep.empty()) fs::copy_file(tes_out, keep / (std::to_string(cores) + "-tesseract-" + page.name + ".txt"),
                                                 fs::copy_options::overwrite_existing);
            }
        }

        std::printf("== %d core%s (taskset -c %s) ==\n", cores, cores == 1 ? "" : "s", cpu_list_text(cpus).c_str());
        std::printf("%-8s | %8s %8s %7s %8s %4s %3s | %8s %8s %7s %4s %3s | %6s\n", "page", "kov s", "cpu s",
                    "MB", "minflt", "thr", "out", "peer s", "cpu s", "MB", "thr", "out", "ratio");
        double kov_sum = 0, tes_sum = 0;
        for (const Page& page : pages) {
            const Summary k = summarise(kov_runs[page.name]);
            const Summary t = summarise(tes_runs[page.name]);
            if (!page.pdf) {  // the pages against Tesseract
                kov_sum += k.wall;
                tes_sum += t.wall;
            }
            std::printf("%-8s | %8.3f %8.2f %7.1f %8.0f %4d %3s |", page.name.c_str(), k.wall, k.cpu, k.peak_mb,
                        k.faults, k.threads, k.outside ? "YES" : "no");
            if (t.present) {
                std::printf(" %8.3f %8.2f %7.1f %4d %3s | %6.2f\n", t.wall, t.cpu, t.peak_mb, t.threads,
                            t.outside ? "YES" : "no", k.wall / t.wall);
            } else {
                std::printf(" %8s %8s %7s %4s %3s | %6s\n", "-", "-", "-", "-", "-", "-");
            }
        }
        for (const Page& page : pages) {
            const Summary k = summarise(kov_runs[page.name]);
            const Summary t = summarise(tes_runs[page.name]);
            if (k.stopped) std::printf("  kov-ocr %s: %d of %d runs killed at %.0f s\n", page.name.c_str(), k.stopped, runs, limit_s);
            if (t.stopped) std::printf("  %s %s: %d of %d runs killed at %.0f s\n", page.pdf ? "ocrmypdf" : "tesseract", page.name.c_str(), t.stopped, runs, limit_s);
        }
        const bool any_image = std::any_of(pages.begin(), pages.end(), [](const Page& p) { return !p.pdf; });
        if (any_image && have_tesseract) {
            std::printf("%-8s | %8.3f %38s | %8.3f %26s | %6.2f\n\n", "images", kov_sum, "", tes_sum, "",
                        kov_sum / tes_sum);
        } else if (any_image) {
            std::printf("%-8s | %8.3f\n\n", "images", kov_sum);
        } else {
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    std::error_code ec;
    fs::remove_all(work, ec);
    return failed ? 1 : 0;
}
