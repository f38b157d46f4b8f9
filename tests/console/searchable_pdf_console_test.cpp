// kov-ocr --format pdf end to end, read back with poppler: a photo-like page
// and a scanned PDF of several pages give their printed text (CER at most
// 1 %, white space removed) with words inside the recognised boxes; a PDF
// input keeps its pages, sizes and pixels; --pages picks the layered pages;
// typed pages keep their text once, skipped or forced; an earlier layer is
// replaced under --force-ocr and --redo-ocr, and a stamped scan's body gets
// its layer without doubling the stamp; standard input as "-";
// standard output refused on a terminal; exit code 3 when nothing can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "console_support.h"
#include "core_text_support.h"
#include "engine/pdf_render.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <chrono>

#include "linux_side_process.h"
#endif

namespace {

namespace fs = std::filesystem;
using console_support::read_file;
using console_support::run_tool;
using console_support::TempDir;
using console_support::TempHome;
using console_support::ToolRun;
using console_support::without_spaces;

// A born-digital PDF: its pages carry text objects.
const std::vector<std::vector<std::string>> TEXT_PAGES{{"第一页 Alpha 111"}, {"第二页 Beta 222"}};
// Each page has its own words, so a layer placed on the wrong page shows up as a high error rate.
// The same lists serve as the drawn text and as the expected text.
const std::vector<std::vector<std::string>> SCAN_PAGES{
    {"第一页 扫描 Alpha 111", "春眠不觉晓"}, {"第二页 Beta 222", "处处闻啼鸟"}, {"第三页 Gamma 333", "夜来风雨声"}};

// Lines are joined without a separator and stripped of white space, so a different line break or
// gap in the read text does not count as an error.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l;
    return without_spaces(all);
}

// Comparing code points makes a wrong Chinese character one error; on UTF-8 bytes it could count
// as up to three.
std::u32string code_points(const std::string& utf8) {
    return QString::fromStdString(utf8).toStdU32String();
}

// Character error rate: edit distance over the reference length.
double cer(const std::string& reference, const std::string& read) {
    const std::u32string a = code_points(reference);
    const std::u32string b = code_points(read);
    // One row of the edit distance table is enough: after round i, row[j] is the distance between
    // the first i characters of a and the first j of b. For "abc" read as "abd" the last cell is
    // 1, giving 1/3.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous round's value at j - 1, which the loop has already overwritten in
        // `row` by the time it is needed for a substitution.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    // An empty reference gives 0 whatever was read, so a page expected to be blank must be
    // compared with "" directly instead.
    return a.empty() ? 0.0 : static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

std::string run_poppler(const QString& program, const QStringList& args) {
#ifdef _WIN32
    // A Windows test program under Wine reads with the build machine's
    // poppler-utils, run on the Linux side (tests/linux_side).
    std::vector<std::string> arguments;
    for (const QString& a : args) arguments.push_back(a.toStdString());
    linux_side::Process process(program.toStdString(), arguments);
    if (!process.failure().empty()) throw std::runtime_error(program.toStdString() + ": " + process.failure());
    std::string out;
    while (const auto line = process.read_line(std::chrono::seconds(60))) out += *line + "\n";
    if (process.wait(std::chrono::seconds(60)) != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.last_error());
    return out;
#else
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
#endif
}

QString q(const fs::path& path) { return QString::fromStdString(kov::path_to_utf8(path)); }

// The text of one page (1-based), or of every page when page is 0; `mode`
// "-bbox" gives words with boxes, "-raw" the text in content order.
std::string pdftotext(const fs::path& pdf, int page = 0, const QString& mode = {}) {
    // The output must be UTF-8 because `code_points` decodes it as such.
    QStringList args{"-enc", "UTF-8"};
    if (page > 0) args << "-f" << QString::number(page) << "-l" << QString::number(page);
    if (!mode.isEmpty()) args << mode;
    return run_poppler("pdftotext", args << q(pdf) << "-");
}

// pdfinfo lists a size for each page only when given a range, and cuts the range at the last page.
// The pattern takes both "Page size:" and "Page    1 size:". Sizes are in points, in page order,
// as rounded by pdfinfo.
std::vector<std::pair<double, double>> page_sizes(const fs::path& pdf) {
    const std::string info = run_poppler("pdfinfo", {"-f", "1", "-l", "1000", q(pdf)});
    const std::regex size(R"(Page(?:\s+\d+)? size:\s+([\d.]+) x ([\d.]+) pts)");
    std::vector<std::pair<double, double>> sizes;
    for (auto it = std::sregex_iterator(info.begin(), info.end(), size); it != std::sregex_iterator(); ++it)
        sizes.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return sizes;
}

struct Word {
    std::string text;
    // In points from the top left corner with y growing downwards, so y0 is the upper edge and
    // image boxes compare after scaling alone, without a flip.
    double x0, y0, x1, y1;
};

// Words of all pages land in one list without their page number, so this suits one-page files.
// HTML entities such as &amp; stay undecoded.
std::vector<Word> words_of(const fs::path& pdf) {
    const std::string html = pdftotext(pdf, 0, "-bbox");
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return words;
}

// An image-only PDF, as a scanner writes it: each page one picture of text
// at 150 dpi on an A5-like page, no text objects at all; except the pages in
// `typed`, whose lines are written as text. A `stamp` is written as text
// over each scanned page, in a blank band above the picture's lines.
void write_scanned_pdf(const fs::path& path, const std::vector<std::vector<std::string>>& pages,
                       const std::set<std::size_t>& typed = {}, const std::string& stamp = {}) {
    core_support::ensure_gui_app();
    QPdfWriter writer(q(path));
    writer.setResolution(150);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        QImage image = core_support::text_image(pages[p], 40, 900);
        if (!stamp.empty()) {
            QImage taller(image.width(), image.height() + 100, image.format());
            taller.fill(Qt::white);
            QPainter band(&taller);
            band.drawImage(0, 100, image);
            band.end();
            image = taller;
        }
        writer.setPageSize(QPageSize(QSizeF(image.width() * 72.0 / 150, image.height() * 72.0 / 150), QPageSize::Point));
        if (p == 0) {
            if (!painter.begin(&writer)) throw std::runtime_error("cannot write " + path.string());
        } else {
            writer.newPage();
        }
        if (typed.count(p) == 0) {
            painter.drawImage(QRectF(0, 0, image.width(), image.height()), image);
            if (!stamp.empty()) {
                QFont font = painter.font();
                font.setPixelSize(36);
                painter.setFont(font);
                painter.drawText(QPointF(40, 70), QString::fromStdString(stamp));
            }
            continue;
        }
        QFont font = painter.font();
        font.setPixelSize(40);
        painter.setFont(font);
        for (std::size_t l = 0; l < pages[p].size(); ++l)
            painter.drawText(QPointF(40, 60 + 60 * static_cast<double>(l)), QString::fromStdString(pages[p][l]));
    }
    painter.end();
}

// Pages count from 0 here, while `pdftotext` counts from 1.
cv::Mat render(const fs::path& pdf, int page) {
    const engine::PdfDocument doc(pdf);
    return engine::render_pdf_page(doc, page);
}

// The pack and the input files are built once per suite and shared through statics; tests only
// read them and write to `out_`, so they can run in any order. The derived `TextPageTest` is a
// suite of its own, for which gtest runs the set-up and tear-down again.
class SearchablePdfConsoleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempHome>("v4-ch");
        files_ = std::make_unique<TempDir>();
        image_size_ = console_support::write_text_png(image(), IMAGE_LINES);
        write_scanned_pdf(scan(), SCAN_PAGES);
        console_support::write_text_pdf(text_pdf(), TEXT_PAGES);
    }
    static void TearDownTestSuite() {
        files_.reset();
        home_.reset();
    }

    static fs::path image() { return files_->path() / "photo.png"; }
    static fs::path scan() { return files_->path() / "scan.pdf"; }
    static fs::path text_pdf() { return files_->path() / "text.pdf"; }
    static std::string arg(const fs::path& p) { return kov::path_to_utf8(p); }
    static ToolRun run(const std::vector<std::string>& args) { return run_tool(home_->root(), args); }

    static inline const std::vector<std::string> IMAGE_LINES{"春眠不觉晓 101", "Hello World 505", "价格：12.5元"};
    static std::unique_ptr<TempHome> home_;
    static std::unique_ptr<TempDir> files_;
    static std::pair<int, int> image_size_;
    // Not static: gtest makes a new fixture object for each test, so each has its own output
    // folder.
    TempDir out_;
};

std::unique_ptr<TempHome> SearchablePdfConsoleTest::home_;
std::unique_ptr<TempDir> SearchablePdfConsoleTest::files_;
std::pair<int, int> SearchablePdfConsoleTest::image_size_;

TEST_F(SearchablePdfConsoleTest, AnImageBecomesOnePageWithItsTextOnTheRecognisedBoxes) {
    const fs::path out = out_.path() / "photo.pdf";
    const ToolRun r = run({"--format", "pdf", "-o", arg(out), arg(image())});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");

    const auto sizes = page_sizes(out);
    ASSERT_EQ(sizes.size(), 1u);
    // The reference has 29 characters once spaces are gone, so a single wrong one gives 1/29,
    // about 0.034, and fails: at this length the limit demands an exact reading.
    EXPECT_LE(cer(joined(IMAGE_LINES), without_spaces(pdftotext(out))), 0.01) << pdftotext(out);

    // The boxes the same recognition reports, in points of the page.
    const ToolRun json_run = run({"--format", "json", arg(image())});
    ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
    const nlohmann::json lines = nlohmann::json::parse(json_run.out).at("lines");
    // Points per image pixel, taken from the width and used for both axes, so the page must keep
    // the image's proportions.
    const double scale = sizes[0].first / image_size_.first;
    const std::vector<Word> words = words_of(out);
    ASSERT_FALSE(words.empty());
    for (const Word& w : words) {
        // The line whose text contains the word; with several matches the last wins, so the words
        // in IMAGE_LINES must not recur in another line.
        const nlohmann::json* owner = nullptr;
        for (const nlohmann::json& l : lines)
            if (l.at("text").get<std::string>().find(w.text) != std::string::npos) owner = &l;
        ASSERT_NE(owner, nullptr) << w.text;
        // Corners 0 and 2 are opposite ones, upper left and lower right, which is enough to bound
        // upright text.
        const nlohmann::json& box = owner->at("box");
        const double tol = 1.0;
        EXPECT_GE(w.x0, box[0][0].get<double>() * scale - tol) << w.text;
        EXPECT_LE(w.x1, box[2][0].get<double>() * scale + tol) << w.text;
        EXPECT_GE(w.y0, box[0][1].get<double>() * scale - tol) << w.text;
        EXPECT_LE(w.y1, box[2][1].get<double>() * scale + tol) << w.text;
    }
}

TEST_F(SearchablePdfConsoleTest, AScannedPdfKeepsItsPagesAndGainsEachPagesText) {
    const fs::path out = out_.path() / "scan.pdf";
    const ToolRun r = run({"--format", "pdf", "-o", arg(out), arg(scan())});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // No page of the scan has text of its own, so there is no note about skipped pages.
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(page_sizes(out), page_sizes(scan()));
    for (std::size_t p = 0; p < SCAN_PAGES.size(); ++p) {
        const int page = static_cast<int>(p) + 1;
        EXPECT_LE(cer(joined(SCAN_PAGES[p]), without_spaces(pdftotext(out, page))), 0.01)
            << "page " << page << ": " << pdftotext(out, page);
        const cv::Mat before = render(scan(), static_cast<int>(p));
        const cv::Mat after = render(out, static_cast<int>(p));
        // Checked first because cv::norm throws on matrices of different sizes.
        ASSERT_EQ(before.size(), after.size()) << "page " << page;
        // NORM_INF is the largest difference of any single value, so 0 means that every pixel is
        // unchanged and the added text is invisible.
        EXPECT_EQ(cv::norm(before, after, cv::NORM_INF), 0) << "page " << page;
    }
}

TEST_F(SearchablePdfConsoleTest, PagesChoosesTheLayeredPagesAndKeepsTheOthers) {
    const fs::path out = out_.path() / "scan.pdf";
    const ToolRun r = run({"--format", "pdf", "--pages", "2", "-o", arg(out), arg(scan())});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(page_sizes(out).size(), SCAN_PAGES.size());
    // The scan holds no text objects, so text on page 1 or 3 could only come from a layer that was
    // not asked for.
    EXPECT_EQ(without_spaces(pdftotext(out, 1)), "");
    EXPECT_LE(cer(joined(SCAN_PAGES[1]), without_spaces(pdftotext(out, 2))), 0.01);
    EXPECT_EQ(without_spaces(pdftotext(out, 3)), "");
}

struct TextPageCase {
    const char* name;
    std::vector<std::string> extra;  // options
    const char* note;                // on standard error, naming the skipped pages; null: none
};

void PrintTo(const TextPageCase& c, std::ostream* os) { *os << c.name; }

class TextPageTest : public SearchablePdfConsoleTest, public ::testing::WithParamInterface<TextPageCase> {};

// Typed pages keep their text once: skipped (and named) unless forced, and
// when forced the recognised words over the page's own text are left out.
TEST_P(TextPageTest, TypedPagesKeepTheirTextOnce) {
    const auto& c = GetParam();
    const fs::path out = out_.path() / "text.pdf";
    std::vector<std::string> args{"--format", "pdf", "-o", arg(out)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(arg(text_pdf()));
    const ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (c.note != nullptr)
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, "");
    for (int page = 1; page <= 2; ++page) {
        const std::string own = without_spaces(pdftotext(text_pdf(), page, "-raw"));
        EXPECT_EQ(without_spaces(pdftotext(out, page, "-raw")), own) << "page " << page;
    }
}

INSTANTIATE_TEST_SUITE_P(Console, TextPageTest,
                         ::testing::Values(TextPageCase{"SkippedByDefault", {}, "第 1、2 页已有文字"},
                                           TextPageCase{"QuietSkip", {"-q"}, nullptr},
                                           TextPageCase{"SkippedByRedo", {"--redo-ocr"}, "第 1、2 页有排版的文字"},
                                           TextPageCase{"ForcedWithoutDoubling", {"--force-ocr"}, nullptr}),
                         [](const auto& row) { return std::string(row.param.name); });

// A scan made searchable once, then given to kov-ocr again: forced or redone,
// the earlier layer is replaced and each word reads once; by default the
// pages are skipped.
struct LayeredAgainCase {
    const char* name;
    std::vector<std::string> extra;
    bool noted;
};

void PrintTo(const LayeredAgainCase& c, std::ostream* os) { *os << c.name; }

class LayeredAgainTest : public SearchablePdfConsoleTest, public ::testing::WithParamInterface<LayeredAgainCase> {};

TEST_P(LayeredAgainTest, EachWordReadsOnce) {
    const auto& c = GetParam();
    const fs::path first = out_.path() / "first.pdf";
    const fs::path again = out_.path() / "again.pdf";
    ASSERT_EQ(run({"--format", "pdf", "-o", arg(first), arg(scan())}).exit_code, 0);
    std::vector<std::string> args{"--format", "pdf", "-o", arg(again)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(arg(first));
    const ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("第 1、2、3 页已有文字") != std::string::npos, c.noted) << r.err;
    for (std::size_t p = 0; p < SCAN_PAGES.size(); ++p) {
        const int page = static_cast<int>(p) + 1;
        EXPECT_LE(cer(joined(SCAN_PAGES[p]), without_spaces(pdftotext(again, page))), 0.01)
            << "page " << page << ": " << pdftotext(again, page);
        EXPECT_EQ(cv::norm(render(scan(), static_cast<int>(p)), render(again, static_cast<int>(p)), cv::NORM_INF), 0)
            << "page " << page;
    }
}

INSTANTIATE_TEST_SUITE_P(Console, LayeredAgainTest,
                         ::testing::Values(LayeredAgainCase{"Skipped", {}, true},
                                           LayeredAgainCase{"Forced", {"--force-ocr"}, false},
                                           LayeredAgainCase{"Redone", {"--redo-ocr"}, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A scan with one stamped line of real text above its picture: by default
// the page counts as having text; redone or forced, its body becomes
// searchable and the stamp still reads once.
struct StampedCase {
    const char* name;
    std::vector<std::string> extra;
    bool body;  // whether the body gets its layer
};

void PrintTo(const StampedCase& c, std::ostream* os) { *os << c.name; }

class StampedScanTest : public SearchablePdfConsoleTest, public ::testing::WithParamInterface<StampedCase> {};

TEST_P(StampedScanTest, TheBodyBecomesSearchableAndTheStampReadsOnce) {
    const auto& c = GetParam();
    const std::string stamp = "CONFIDENTIAL 2026";
    const fs::path stamped = out_.path() / "stamped.pdf";
    const fs::path out = out_.path() / "out.pdf";
    write_scanned_pdf(stamped, {SCAN_PAGES[0]}, {}, stamp);
    std::vector<std::string> args{"--format", "pdf", "-o", arg(out)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(arg(stamped));
    const ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("第 1 页已有文字") != std::string::npos, !c.body) << r.err;

    const std::string text = without_spaces(pdftotext(out));
    const std::string expected = without_spaces(stamp) + (c.body ? joined(SCAN_PAGES[0]) : "");
    EXPECT_LE(cer(expected, text), 0.01) << text;
    std::size_t stamps = 0;
    for (auto at = text.find("CONFIDENTIAL"); at != std::string::npos; at = text.find("CONFIDENTIAL", at + 1)) ++stamps;
    EXPECT_EQ(stamps, 1u) << text;
    EXPECT_EQ(cv::norm(render(stamped, 0), render(out, 0), cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(Console, StampedScanTest,
                         ::testing::Values(StampedCase{"SkippedByDefault", {}, false},
                                           StampedCase{"Redone", {"--redo-ocr"}, true},
                                           StampedCase{"Forced", {"--force-ocr"}, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Scanned pages around one that carries text: the next page to read is
// found past the typed one and detected while the current one is read, and
// every layer is the one its page gets when it is read alone.
TEST_F(SearchablePdfConsoleTest, ReadingAheadGivesEachPageTheLayerItGetsAlone) {
    const fs::path mixed = out_.path() / "mixed.pdf";
    const std::vector<std::vector<std::string>> pages{SCAN_PAGES[0], {"Typed page 444"}, SCAN_PAGES[1], SCAN_PAGES[2]};
    write_scanned_pdf(mixed, pages, {1});
    const fs::path out = out_.path() / "all.pdf";
    const ToolRun r = run({"--format", "pdf", "-o", arg(out), arg(mixed)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("第 2 页已有文字"), std::string::npos) << r.err;
    EXPECT_EQ(without_spaces(pdftotext(out, 2)), without_spaces(pdftotext(mixed, 2)));
    for (const int page : {1, 3, 4}) {
        const fs::path alone = out_.path() / ("page" + std::to_string(page) + ".pdf");
        const ToolRun one = run({"--format", "pdf", "--pages", std::to_string(page), "-o", arg(alone), arg(mixed)});
        ASSERT_EQ(one.exit_code, 0) << one.err;
        // The words and their places as poppler reads them, without the file's head.
        const auto words = [page](const fs::path& pdf) {
            const std::string html = pdftotext(pdf, page, "-bbox");
            return html.substr(std::min(html.find("<page"), html.size()));
        };
        EXPECT_LE(cer(joined(pages[static_cast<std::size_t>(page - 1)]), without_spaces(pdftotext(out, page))), 0.01)
            << "page " << page;
        const std::string layer = words(out);
        EXPECT_NE(layer.find("<word"), std::string::npos) << "page " << page;
        EXPECT_EQ(layer, words(alone)) << "page " << page;
    }
}

// ---- standard input and output ----

TEST_F(SearchablePdfConsoleTest, DashReadsAnImageFromAPipe) {
    // The image arrives as bytes without a file name, so its type cannot come from an extension.
    const ToolRun r = console_support::run_tool_with_input(home_->root(), {"-"}, read_file(image()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LE(cer(joined(IMAGE_LINES), without_spaces(r.out)), 0.01) << r.out;
}

TEST_F(SearchablePdfConsoleTest, APdfGoesToStandardOutputWhenItIsNoTerminal) {
    const ToolRun r = console_support::run_tool_with_input(home_->root(), {"--format", "pdf", "-"}, read_file(image()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.substr(0, 5), "%PDF-");
    const fs::path out = out_.path() / "piped.pdf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // poppler opens it.
    std::ofstream(out, std::ios::binary) << r.out;
    EXPECT_LE(cer(joined(IMAGE_LINES), without_spaces(pdftotext(out))), 0.01);
}

TEST_F(SearchablePdfConsoleTest, DashInAFolderIsNamedStdin) {
    const ToolRun r = console_support::run_tool_with_input(
        home_->root(), {"--format", "pdf", "-o", arg(out_.path()) + "/", "-"}, read_file(image()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // An input from the pipe has no name to derive the output name from; "stdin" takes its place,
    // with the format's extension.
    EXPECT_TRUE(fs::exists(out_.path() / "stdin.pdf"));
}

TEST_F(SearchablePdfConsoleTest, AnEmptyPipeFailsThatInput) {
    const ToolRun r = console_support::run_tool_with_input(home_->root(), {"-"}, "");
    // An input that fails gives 1, unlike a refused command line (2) or a missing runtime (3) in
    // the tests below.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "-: 标准输入没有数据。\n");
}

#ifndef _WIN32
TEST_F(SearchablePdfConsoleTest, APdfIsNotWrittenToATerminal) {
    const ToolRun r =
        console_support::run_tool_on_terminal(home_->root(), {"--format", "pdf", arg(image())}, 100, true);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("PDF 不能写到终端"), std::string::npos) << r.err;
    // The refusal has to come before any output: not even the PDF header may reach the terminal.
    EXPECT_EQ(r.err.find("%PDF"), std::string::npos);
}
#endif

// Two PDFs cannot share one standard output, so the command line is refused as a whole and neither
// input is written.
TEST_F(SearchablePdfConsoleTest, SeveralPdfsNeedAFolder) {
    const ToolRun r = run({"--format", "pdf", arg(image()), arg(scan())});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("pdf 格式需要用 -o 指定输出文件夹"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(SearchablePdfConsoleTest, AMissingRuntimeExitsWithThree) {
    // The image is the one that other tests recognise, so the missing library is the only reason
    // for this run to fail.
    const ToolRun r = run_tool(home_->root(), {arg(image())}, {{"KOV_ONNXRUNTIME", "/nonexistent/libonnxruntime.so"}});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

}  // namespace
