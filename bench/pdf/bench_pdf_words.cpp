// bench_pdf_words [PROGRAM...]
//   Where the words of a searchable PDF lie against the words printed on
//   the page. Renders pages of English text at 150 dpi (whose word boxes it
//   knows from the font), has each kov-ocr PROGRAM (default: the kov-ocr
//   beside this benchmark) write a searchable PDF of them with a v4-ch pack
//   made from the npm test models, reads the words back with pdftotext
//   -bbox-layout, pairs them with the printed words by their text in order,
//   and prints per program the share of paired word centres inside their
//   printed word's box and the horizontal offsets of the centres from the
//   printed ones (mean, 99th percentile, largest), in pixels at 150 dpi.
//   Needs poppler-utils. Prints figures; asserts nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"

namespace {

namespace fs = std::filesystem;

// Resolution shared by the rendered pages and the PDF read-back: render() stamps it into the image
// and pdf_words() scales by it, so both sets of boxes land in the same pixel space.
constexpr double DPI = 150.0;

// Words are parted by single spaces, and each first literal ends in a space so that the two halves
// do not fuse into one word. render() takes indices modulo 4, so adding a paragraph means changing
// that count too.
const char* const PARAGRAPHS[] = {
    "The archive tool stores each file behind a header of fixed size that holds its name, its size in octal "
    "digits and a checksum over the header bytes themselves, followed by the data in blocks of equal size.",
    "When the tool reads an archive it checks every header before it will trust the size field; a damaged "
    "header stops the listing with a warning, and an option lets it continue past blocks of zeros.",
    "Search in a viewer should mark the word that was found, not the empty space beside it, and a copy of "
    "a few words should give exactly those words: 12 files, 3.5 MB, version 2.1 of 2024.",
    "Tables and lists keep short words far apart: Item 4, Price 2.80, Total 51.20, Page 7 of 12.",
};

// A box with its origin at the top left and y growing downwards, used alike for printed words and
// for words read back.
struct Word {
    std::string text;
    double x0, y0, x1, y1;  // pixels at 150 dpi
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (y0 + y1) / 2; }
};

// The words stand in drawing order, which paired() relies on when it matches them as a sequence.
struct Page {
    QImage image;
    std::vector<Word> words;
};

// A page of the paragraphs wrapped into lines, each word's box from the
// font's advances and its ascent and descent.
Page render(const QString& family, int px, int width, int first) {
    Page page;
    // 1240 x 1754 pixels is A4 at 150 dpi.
    page.image = QImage(1240, 1754, QImage::Format_RGB888);
    page.image.fill(Qt::white);
    // Qt keeps resolution in dots per metre: 150 / 0.0254 is 5905.5, rounded here to 5906.
    page.image.setDotsPerMeterX(static_cast<int>(DPI / 0.0254 + 0.5));
    page.image.setDotsPerMeterY(static_cast<int>(DPI / 0.0254 + 0.5));
    QFont font(family);
    // A size in pixels, unlike one in points, does not depend on the dpi of the device, so the
    // metrics below agree with what the painter draws.
    font.setPixelSize(px);
    const QFontMetrics fm(font);
    QPainter painter(&page.image);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 20));
    const int left = 120;
    int baseline = 160;
    const int space = fm.horizontalAdvance(QStringLiteral(" "));
    for (int p = 0; p < 4; ++p) {
        // `first` rotates the order: with 1 the page holds paragraphs 1, 2, 3, 0.
        const QStringList words = QString::fromUtf8(PARAGRAPHS[(first + p) % 4]).split(' ');
        int x = left;
        for (const QString& w : words) {
            const int advance = fm.horizontalAdvance(w);
            // The test on x > left keeps a word wider than the column at the start of its line
            // instead of breaking before it again.
            if (x > left && x + advance > left + width) {
                x = left;
                baseline += px * 3 / 2;
            }
            painter.drawText(x, baseline, w);
            // y is the baseline in drawText, so the box runs from the ascent above it to the
            // descent below. It is the font's full line height, not the ink of this word.
            page.words.push_back({w.toStdString(), static_cast<double>(x), static_cast<double>(baseline - fm.ascent()),
                                  static_cast<double>(x + advance), static_cast<double>(baseline + fm.descent())});
            x += advance + space;
        }
        baseline += px * 3;
    }
    return page;
}

// Returns what the program wrote to standard output, or an empty string if it did not start,
// crashed or ran past ten minutes. A non-zero exit code is not treated as failure here.
std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit) return {};
    return p.readAllStandardOutput().toStdString();
}

std::vector<Word> pdf_words(const fs::path& pdf) {
    const std::string html = run("pdftotext", {"-bbox-layout", QString::fromStdString(pdf.string()), "-"});
    // The pattern depends on the order of the attributes as pdftotext writes them. The raw string
    // needs its own delimiter because the pattern itself contains a parenthesis followed by a
    // quote.
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    // pdftotext reports points, 72 to the inch, so a coordinate of 72 becomes 150 pixels.
    const double scale = DPI / 72.0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        std::string text = m[5];
        for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}}) {
            for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), c);
        }
        words.push_back({text, std::stod(m[1]) * scale, std::stod(m[2]) * scale, std::stod(m[3]) * scale,
                         std::stod(m[4]) * scale});
    }
    return words;
}

// Pairs of (printed, read) words with equal text, the longest common
// subsequence of the two sequences.
std::vector<std::pair<std::size_t, std::size_t>> paired(const std::vector<Word>& truth, const std::vector<Word>& read) {
    const std::size_t n = truth.size(), m = read.size();
    // len[i][j] is the length of the longest common subsequence of truth from i on and read from j
    // on. The extra row and column stay zero and stand for an exhausted sequence.
    std::vector<std::vector<int>> len(n + 1, std::vector<int>(m + 1, 0));
    // Filled from the end, since each cell needs its neighbours at i + 1 and j + 1.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            len[i][j] = truth[i].text == read[j].text ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // Walks forward along a best path. For printed A B C and read A X C it pairs A, skips B on a
    // tie, skips X because len[2][2] is larger than len[3][1], then pairs C.
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (truth[i].text == read[j].text) {
            out.emplace_back(i++, j++);
        } else if (len[i + 1][j] >= len[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QGuiApplication, which picks its platform plugin on construction; a value set
    // by the user is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) kov::set_env_var("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
    if (programs.empty()) programs.push_back((fs::path(argv[0]).parent_path() / "kov-ocr").string());

    const fs::path home = fs::temp_directory_path() / ("kov-pdf-words-" + std::to_string(std::random_device{}()));
    fs::create_directories(home);
    fixture_pack::build_fixture_pack(KOV_TEST_MODELS_DIR, home / "KOV-OCR" / "models" / "v4-ch", "v4-ch");
    // Child processes inherit this variable, so it is set before the first run() and names the
    // folder that holds the pack built above.
    kov::set_env_var("LOCALAPPDATA", kov::path_to_utf8(home));

    const struct {
        const char* name;
        const char* family;
        int px;
        int width;
    } kinds[] = {{"serif 22 px", "DejaVu Serif", 22, 1000},
                 {"sans 20 px", "DejaVu Sans", 20, 1000},
                 {"sans 26 px, CJK font", "Noto Sans CJK SC", 26, 1000}};
    std::vector<Page> pages;
    std::vector<fs::path> files;
    // Pages are rendered and saved once, before the loop over programs, so that all programs are
    // measured on the same pictures. Index k links pages, files and kinds.
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        pages.push_back(render(QString::fromUtf8(kinds[k].family), kinds[k].px, kinds[k].width, static_cast<int>(k)));
        files.push_back(home / ("page" + std::to_string(k) + ".png"));
        pages.back().image.save(QString::fromStdString(files.back().string()));
    }

    std::printf("%-44s %-22s %6s %7s %9s %9s %9s %9s\n", "program", "page", "words", "paired", "inside %",
                "mean px", "p99 px", "max px");
    for (const std::string& program : programs) {
        std::size_t all_paired = 0, all_inside = 0;
        std::vector<double> all_offsets;
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const fs::path out = home / ("out" + std::to_string(k) + ".pdf");
            // Without this, a program that writes nothing would be scored on the PDF its
            // predecessor left under the same name.
            fs::remove(out);
            run(QString::fromStdString(program), {"--pack", "v4-ch", "--format", "pdf", "-q", "-o",
                                                  QString::fromStdString(out.string()),
                                                  QString::fromStdString(files[k].string())});
            // Success is judged by the file's existence, as run()'s result is ignored; a missing
            // file gives no words and a row of zeros.
            const std::vector<Word> read = fs::exists(out) ? pdf_words(out) : std::vector<Word>{};
            const std::vector<Word>& truth = pages[k].words;
            std::size_t inside = 0;
            std::vector<double> offsets;
            const auto pairs = paired(truth, read);
            for (const auto& [t, r] : pairs) {
                const Word& a = truth[t];
                const Word& b = read[r];
                // Both axes count here, edges included, whereas the offset below is horizontal
                // only.
                if (b.cx() >= a.x0 && b.cx() <= a.x1 && b.cy() >= a.y0 && b.cy() <= a.y1) ++inside;
                // Absolute, so shifts to the left and right do not cancel in the mean.
                offsets.push_back(std::abs(b.cx() - a.cx()));
            }
            all_paired += pairs.size();
            all_inside += inside;
            all_offsets.insert(all_offsets.end(), offsets.begin(), offsets.end());
            std::sort(offsets.begin(), offsets.end());
            double mean = 0;
            for (const double o : offsets) mean += o;
            if (!offsets.empty()) mean /= static_cast<double>(offsets.size());
            // With 200 offsets this is index 198, the second largest; up to 100 offsets it equals
            // the maximum.
            const double p99 = offsets.empty() ? 0 : offsets[std::min(offsets.size() - 1, offsets.size() * 99 / 100)];
            // Long paths are cut to their last 44 characters. The subtraction is signed because a
            // shorter path would wrap around in size_t. The inside share is taken over paired
            // words, so unread words show in the paired column instead.
            std::printf("%-44s %-22s %6zu %7zu %9.2f %9.1f %9.1f %9.1f\n", program.substr(std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(program.size()) - 44)).c_str(), kinds[k].name, truth.size(), pairs.size(),
                        pairs.empty() ? 0.0 : 100.0 * static_cast<double>(inside) / static_cast<double>(pairs.size()),
                        mean, p99, offsets.empty() ? 0.0 : offsets.back());
        }
        // Pooled offsets weigh each paired word equally, not each page, and need sorting again
        // because they were appended page by page.
        std::sort(all_offsets.begin(), all_offsets.end());
        double mean = 0;
        for (const double o : all_offsets) mean += o;
        if (!all_offsets.empty()) mean /= static_cast<double>(all_offsets.size());
        std::printf("%-44s %-22s %6s %7zu %9.2f %9.1f %9.1f %9.1f\n", "", "all pages", "", all_paired,
                    all_paired ? 100.0 * static_cast<double>(all_inside) / static_cast<double>(all_paired) : 0.0, mean,
                    all_offsets.empty() ? 0.0 : all_offsets[std::min(all_offsets.size() - 1, all_offsets.size() * 99 / 100)],
                    all_offsets.empty() ? 0.0 : all_offsets.back());
    }
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing after the figures are printed.
    fs::remove_all(home, ec);
    return 0;
}
