// Reading quality of the OCR pipeline on a page set it renders itself
// (Chinese, English, mixed, screenshot-sized, dark interface, photos, an
// upside-down page, degraded copies, a small snippet, a tall strip, and pages
// with a layout: two columns, three columns under a headline, tables, blocks
// of different kinds, vertical Chinese) and on
// pages of the text-layer PDF manuals that Debian packages install under
// /usr/share/doc, whose truth is pdftotext's reading of the same page.
//
// Per page it prints the character error rate with white space removed, the
// share of the text read in the truth's order (see order_share), the share of
// word gaps kept, the spaces put where the truth has none, the truth
// lines lost, the wall time of the recognition and the peak resident memory. Every page runs in a process of
// its own so that the peak belongs to that page alone.
//
// Usage: bench_quality [--models DIR] [--only TEXT] [--pdf-docs N] [--pdf-pages N] [--runner PROGRAM]
//                      [--gate | --gate-params JSON]
// --runner names another build of this program that recognises the pages (its
// --one mode), so that two builds can be compared on exactly the same set; a
// build that prints no reading-order figure gets it from the text it shows.
// KOV_BENCH_PARAMS may hold parameter overrides as JSON, for example
// '{"Det": {"max_pixels": 6553600}}', to compare settings.
// --gate reads every page twice in the same run, as configured and with the
// 8-bit recogniser ('{"Rec": {"precision": "int8"}}'; --gate-params JSON
// gives other overrides for the second reading), and prints the two side by
// side with the quality gate's verdict per page: CER no more than 0.2 points
// worse, no line lost, word gaps within 1 point.
// Prints figures; asserts nothing.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/image_input.h"
#include "engine/int8_support.h"
#include "engine/pdf_render.h"
#include "glyphrun/layout.h"
#include "glyphrun/layout_text.h"
#include "glyphrun/params.h"
#include "glyphrun/pipeline.h"
#include "platform/process_env.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- text metrics

std::u32string decode_utf8(const std::string& s) {
    // The lead byte gives the sequence length and its payload bits; the loop below appends six
    // bits per continuation byte. E4 B8 AD starts as 4, becomes 0x138 and ends as 0x4E2D. A byte
    // below 0xC0 stands for itself, so each pass moves on by at least one byte.
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = b;
        std::size_t len = 1;
        if (b >= 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else if (b >= 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if (b >= 0xC0) {
            cp = b & 0x1F;
            len = 2;
        }
        // The size test keeps a sequence cut off at the end of the string from reading past it;
        // the jump by len afterwards then ends the outer loop.
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Besides ASCII blanks this covers the ideographic space (0x3000), the no-break space (0xA0) and
// the form feed, which pdftotext writes after a page.
bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x3000 || c == 0xA0 || c == '\f'; }

// Characters without white space, each with the line it came from and whether
// white space stood before it on the same line (truth) or anywhere (output).
struct Stripped {
    std::u32string chars;
    // Indexes count lines that hold at least one visible character, so blank lines leave no holes
    // in the numbering.
    std::vector<int> line;
    std::vector<bool> space_before;
    int lines = 0;
};

// Walks the text once and carries the white space seen so far in pending_space until the next
// visible character takes it up. The flag decides whether a line break is such white space: no for
// the truth, yes for the output.
Stripped strip(const std::string& text, bool same_line_only) {
    Stripped s;
    int line = 0;
    bool line_has_chars = false;
    bool pending_space = false;
    for (const char32_t c : decode_utf8(text)) {
        if (c == '\n' || c == '\f') {
            // A blank line does not advance the counter, so an empty row in the truth cannot turn
            // up later as a lost line.
            if (line_has_chars) ++line;
            line_has_chars = false;
            // For "ab\ncd" the truth gives c no space, since its own line break is no word gap.
            // The output does give it one, because a recogniser may split a line exactly where the
            // truth has a space.
            pending_space = !same_line_only;
            continue;
        }
        if (is_space(c)) {
            pending_space = true;
            continue;
        }
        s.chars.push_back(c);
        s.line.push_back(line);
        // In the truth, indentation before the first character of a line does not count as a gap,
        // hence the test on line_has_chars.
        s.space_before.push_back(pending_space && (line_has_chars || !same_line_only));
        pending_space = false;
        line_has_chars = true;
    }
    // A last line without a closing newline still has to be counted.
    s.lines = line + (line_has_chars ? 1 : 0);
    return s;
}

struct Scores {
    double cer = 0.0;
    int gaps = 0;
    int gaps_kept = 0;
    int extra_spaces = 0;  // white space in the output where the truth has none
    int lines = 0;
    int lines_lost = 0;
    std::size_t chars = 0;
    double order = 100.0;  // share of the truth's character triples read in the truth's order
};

// The reading-order figure: the character triples (white space removed) that
// occur exactly once in the truth and once in the output, taken in the
// truth's order; the share of them that forms the longest run increasing in
// output position. Text read column by column as the truth is scores 100;
// two columns read line across line score near 50.
double order_share(const std::u32string& truth, const std::u32string& output) {
    const auto key = [](const std::u32string& s, std::size_t i) {
        return (static_cast<std::uint64_t>(s[i]) << 42) | (static_cast<std::uint64_t>(s[i + 1]) << 21) | s[i + 2];
    };
    const auto once = [&](const std::u32string& s) {
        std::unordered_map<std::uint64_t, long> at;
        for (std::size_t i = 0; i + 2 < s.size(); ++i) {
            const auto [it, fresh] = at.emplace(key(s, i), static_cast<long>(i));
            if (!fresh) it->second = -1;
        }
        return at;
    };
    const auto in_truth = once(truth);
    const auto in_output = once(output);
    std::vector<std::pair<long, long>> pairs;  // truth position, output position
    for (const auto& [k, pos] : in_truth) {
        if (pos < 0) continue;
        const auto o = in_output.find(k);
        if (o != in_output.end() && o->second >= 0) pairs.emplace_back(pos, o->second);
    }
    if (pairs.empty()) return 100.0;
    std::sort(pairs.begin(), pairs.end());
    std::vector<long> tails;  // longest increasing subsequence by patience sorting
    for (const auto& p : pairs) {
        const auto it = std::lower_bound(tails.begin(), tails.end(), p.second);
        if (it == tails.end()) tails.push_back(p.second);
        else *it = p.second;
    }
    return 100.0 * static_cast<double>(tails.size()) / static_cast<double>(pairs.size());
}

Scores score(const std::string& truth_text, const std::string& output_text) {
    const Stripped t = strip(truth_text, true);
    const Stripped o = strip(output_text, false);
    const std::size_t n = t.chars.size();
    const std::size_t m = o.chars.size();
    Scores r;
    r.chars = n;
    r.lines = t.lines;
    // Levenshtein distance with a full table for the alignment walk-back.
    std::vector<std::uint32_t> d((n + 1) * (m + 1));
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return d[i * (m + 1) + j]; };
    for (std::size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<std::uint32_t>(i);
    for (std::size_t j = 0; j <= m; ++j) at(0, j) = static_cast<std::uint32_t>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::uint32_t sub = at(i - 1, j - 1) + (t.chars[i - 1] == o.chars[j - 1] ? 0 : 1);
            at(i, j) = std::min({sub, at(i - 1, j) + 1, at(i, j - 1) + 1});
        }
    }
    r.cer = n ? static_cast<double>(at(n, m)) / static_cast<double>(n) : (m ? 1.0 : 0.0);
    r.order = order_share(t.chars, o.chars);

    // Truth position -> output position of an exact match, else -1.
    std::vector<long> match(n, -1);
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + (t.chars[i - 1] == o.chars[j - 1] ? 0 : 1)) {
            if (t.chars[i - 1] == o.chars[j - 1]) match[i - 1] = static_cast<long>(j - 1);
            --i;
            --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            --i;
        } else {
            --j;
        }
    }
    // A word gap counts where both of its characters were read and stand
    // side by side in the output: then only the space itself is in question.
    for (std::size_t i = 1; i < n; ++i) {
        if (t.line[i] != t.line[i - 1]) continue;
        if (match[i] < 0 || match[i - 1] < 0 || match[i] != match[i - 1] + 1) continue;
        const bool spaced = o.space_before[static_cast<std::size_t>(match[i])];
        if (!t.space_before[i]) {
            if (spaced && o.line[static_cast<std::size_t>(match[i])] == o.line[static_cast<std::size_t>(match[i - 1])]) {
                ++r.extra_spaces;
            }
            continue;
        }
        ++r.gaps;
        if (spaced) ++r.gaps_kept;
    }
    // A truth line is lost when less than half of its characters were read.
    std::vector<int> total(static_cast<std::size_t>(t.lines), 0), found(static_cast<std::size_t>(t.lines), 0);
    for (std::size_t i = 0; i < n; ++i) {
        ++total[static_cast<std::size_t>(t.line[i])];
        if (match[i] >= 0) ++found[static_cast<std::size_t>(t.line[i])];
    }
    for (int l = 0; l < t.lines; ++l) {
        if (2 * found[static_cast<std::size_t>(l)] < total[static_cast<std::size_t>(l)]) ++r.lines_lost;
    }
    return r;
}

// ---------------------------------------------------------------- page set

struct Seg {
    int x;
    std::string text;
    int pixel_size = 0;  // 0: the page's size
};
struct Row {
    int baseline;
    std::vector<Seg> segs;
};
struct Layout {
    int width = 1240;
    int height = 1754;
    QColor ground = Qt::white;
    QColor ink = QColor(20, 20, 20);
    QString family = QStringLiteral("Noto Sans CJK SC");
    int pixel_size = 24;
    std::vector<Row> rows;
    std::vector<cv::Rect> rules;  // filled rectangles: table rules, a footnote rule
};

// wrap() measures and paint() draws through this one function, so a row that was measured to fit
// also fits when drawn. A size in pixels keeps the result independent of the screen resolution.
QFont make_font(const QString& family, int px) {
    QFont f(family);
    f.setPixelSize(px);
    return f;
}

// Expects three bytes per pixel in RGB order, as paint() makes them.
cv::Mat to_mat(const QImage& image) {
    cv::Mat rgb(image.height(), image.width(), CV_8UC3);
    for (int y = 0; y < image.height(); ++y) {
        // Copied row by row because QImage pads its rows to a multiple of four bytes: a width of
        // 1366 takes 4098 bytes of pixels but 4100 of storage, while the matrix has no padding.
        std::memcpy(rgb.ptr(y), image.constScanLine(y), static_cast<std::size_t>(image.width()) * 3);
    }
    cv::Mat bgr;
    // OpenCV's image functions, imwrite among them, take the channels in BGR order.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// Makes an uneven, grainy background in place of flat paper. The fixed seed repeats the same grain
// on each run, so figures stay comparable.
QImage photo_ground(int w, int h, unsigned seed) {
    QImage ground(w, h, QImage::Format_RGB888);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < h; ++y) {
        uchar* row = ground.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // Brightness climbs from 160 at the top left to 248 at the bottom right; grain of up
            // to 12 can carry that past 255, so the sum is clamped.
            const int base = 160 + (x * 60) / w + (y * 30) / h;
            const int v = std::clamp(base + grain(rng), 0, 255);
            // Red is lowered by 12 and green by 4, which gives the grey a cool tint.
            row[3 * x] = static_cast<uchar>(std::clamp(v - 12, 0, 255));
            row[3 * x + 1] = static_cast<uchar>(std::clamp(v - 4, 0, 255));
            row[3 * x + 2] = static_cast<uchar>(v);
        }
    }
    return ground;
}

cv::Mat paint(const Layout& l, const QImage* ground = nullptr) {
    QImage image = ground ? *ground : QImage(l.width, l.height, QImage::Format_RGB888);
    if (!ground) image.fill(l.ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(l.ink);
    for (const Row& row : l.rows) {
        for (const Seg& s : row.segs) {
            painter.setFont(make_font(l.family, s.pixel_size ? s.pixel_size : l.pixel_size));
            painter.drawText(s.x, row.baseline, QString::fromStdString(s.text));
        }
    }
    for (const cv::Rect& r : l.rules) painter.fillRect(r.x, r.y, r.width, r.height, l.ink);
    painter.end();
    return to_mat(image);
}

std::string truth_of(const Layout& l) {
    std::string out;
    for (const Row& row : l.rows) {
        std::string line;
        // Segments are joined by one space however far apart they are drawn, so a wide column gap
        // counts as one word gap.
        for (const Seg& s : row.segs) line += (line.empty() ? "" : " ") + s.text;
        out += line + "\n";
    }
    return out;
}

// Greedy wrap of paragraphs into rows no wider than `width`: Latin text breaks
// at spaces, Chinese text between any two characters.
void wrap(Layout& l, const std::vector<std::string>& paragraphs, int x, int& y, int width, int line_h, bool latin,
          int pixel_size = 0) {
    const QFontMetrics fm(make_font(l.family, pixel_size ? pixel_size : l.pixel_size));
    for (const std::string& p : paragraphs) {
        const QString text = QString::fromStdString(p);
        QString line;
        const QStringList units = latin ? text.split(' ') : [&] {
            QStringList chars;
            for (const QChar c : text) chars << QString(c);
            return chars;
        }();
        const QString glue = latin ? QStringLiteral(" ") : QString();
        for (const QString& u : units) {
            const QString candidate = line.isEmpty() ? u : line + glue + u;
            if (fm.horizontalAdvance(candidate) > width && !line.isEmpty()) {
                l.rows.push_back({y, {{x, line.toStdString(), pixel_size}}});
                y += line_h;
                line = u;
            } else {
                line = candidate;
            }
        }
        if (!line.isEmpty()) {
            l.rows.push_back({y, {{x, line.toStdString(), pixel_size}}});
            y += line_h;
        }
        y += line_h / 2;
    }
}

// Neighbouring literals join into one paragraph and the commas separate paragraphs, so a dropped
// comma would merge two of them.
const std::vector<std::string> ENGLISH_PARAGRAPHS = {
    "This manual describes how the archive tool stores its files. Every member begins with a header of 512 "
    "bytes that holds its name, its size in octal digits and a checksum over the header itself; the data "
    "follows, padded with zero bytes to the next full block.",
    "When the tool reads an archive, it checks each header before it trusts the size field. A damaged header "
    "stops the listing with a warning, and the option --ignore-zeros lets it continue past blocks of zeros "
    "that would otherwise mark the end of the archive.",
    "Programs that install new file types MUST run the update command afterwards, which rebuilds the shared "
    "cache from the XML files in the packages folder. Until that is done, the desktop will not know the new "
    "type and will open such files with a generic viewer.",
    "The library is free software; you can redistribute it and/or modify it under the terms of its licence. "
    "It is distributed in the hope that it will be useful, but there is no warranty for this free software, "
    "not even for fitness for a particular purpose.",
};

const std::vector<std::string> CHINESE_PARAGRAPHS = {
    "本手册说明归档工具如何保存文件。每个成员都以五百一十二字节的头部开始，其中记录名称、八进制的大小和头部本身的校验和；"
    "随后是数据，并用零字节补齐到下一个完整的块。",
    "读取归档时，工具会先检查每个头部，然后才相信其中的大小字段。损坏的头部会让列表带着警告停止；"
    "加上忽略零块的选项后，它会越过那些本来表示归档结束的零字节块继续读取。",
    "安装新文件类型的程序必须在安装之后运行更新命令，由它根据软件包文件夹中的描述文件重建共享缓存。"
    "在此之前，桌面不会认识新的类型，只会用通用的查看器打开这类文件。",
    "桌面程序在本机完成全部识别工作，不会把图片发送到任何地方。识别结果可以复制，也可以导出为纯文本、"
    "标记文本或者结构化数据。",
};

Layout english_page() {
    Layout l;
    l.family = QStringLiteral("DejaVu Serif");
    l.pixel_size = 22;
    int y = 160;
    wrap(l, ENGLISH_PARAGRAPHS, 150, y, 940, 34, true);
    l.rows.push_back({1650, {{610, "7"}}});  // the page number
    return l;
}

// Keeps the default CJK font of Layout. The lone number at the foot is a truth line too: missing
// it costs one lost line although it is just two characters.
Layout chinese_page() {
    Layout l;
    l.pixel_size = 26;
    int y = 160;
    wrap(l, CHINESE_PARAGRAPHS, 140, y, 960, 44, false);
    l.rows.push_back({1650, {{610, "12"}}});
    return l;
}

// Two columns of running text; the truth reads the left column first.
Layout two_column_page(bool latin) {
    Layout l;
    const std::vector<std::string>& text = latin ? ENGLISH_PARAGRAPHS : CHINESE_PARAGRAPHS;
    if (latin) l.family = QStringLiteral("DejaVu Serif");
    l.pixel_size = latin ? 20 : 22;
    const int line_h = latin ? 30 : 36;
    int y = 160;
    wrap(l, {text[0], text[1]}, 110, y, 480, line_h, latin);
    y = 160;
    wrap(l, {text[2], text[3]}, 650, y, 480, line_h, latin);
    return l;
}

// A headline across the page over three columns of text.
Layout three_column_page() {
    Layout l;
    l.family = QStringLiteral("DejaVu Serif");
    l.pixel_size = 17;
    l.rows.push_back({150, {{110, "Archive formats and the shared cache", 34}}});
    int y = 240;
    wrap(l, {ENGLISH_PARAGRAPHS[0], ENGLISH_PARAGRAPHS[1]}, 110, y, 310, 26, true);
    y = 240;
    wrap(l, {ENGLISH_PARAGRAPHS[2]}, 465, y, 310, 26, true);
    y = 240;
    wrap(l, {ENGLISH_PARAGRAPHS[3]}, 820, y, 310, 26, true);
    return l;
}

// A price list without rules: three cells a row, the truth row by row.
Layout table_page(bool ruled) {
    Layout l;
    l.family = QStringLiteral("DejaVu Sans");
    l.pixel_size = 22;
    const std::vector<std::vector<std::string>> rows = {
        {"Item", "Quantity", "Price"},     {"Espresso", "2", "2.80"},      {"Cappuccino", "1", "3.40"},
        {"Green tea", "3", "2.10"},        {"Croissant", "2", "1.90"},     {"Orange juice", "1", "3.20"},
        {"Bagel with cheese", "1", "4.50"}, {"Muffin", "4", "2.30"},        {"Sparkling water", "2", "1.50"},
        {"Hot chocolate", "1", "3.10"},    {"Fruit salad", "1", "4.20"},   {"Toast", "2", "1.20"},
        {"Lemonade", "3", "2.60"},         {"Total", "", "51.20"},
    };
    int y = 200;
    for (const auto& r : rows) {
        Row row{y, {}};
        const int xs[] = {150, 620, 900};
        for (std::size_t c = 0; c < r.size(); ++c) {
            if (!r[c].empty()) row.segs.push_back({xs[c], r[c]});
        }
        l.rows.push_back(row);
        if (ruled) l.rules.push_back(cv::Rect(130, y + 14, 940, 2));
        y += 52;
    }
    if (ruled) {
        for (const int x : {130, 600, 880, 1068}) l.rules.push_back(cv::Rect(x, 200 - 36, 2, 52 * 14));
        l.rules.push_back(cv::Rect(130, 200 - 36, 940, 2));
    }
    return l;
}

// Blocks of different kinds: a Chinese paragraph, an English one below a
// clear gap, a figure caption, a footnote under a short rule and a page
// number.
Layout mixed_blocks_page() {
    Layout l;
    l.pixel_size = 24;
    int y = 160;
    wrap(l, {CHINESE_PARAGRAPHS[3]}, 140, y, 960, 40, false);
    y += 80;
    l.family = QStringLiteral("Noto Sans CJK SC");
    wrap(l, {ENGLISH_PARAGRAPHS[1]}, 140, y, 960, 36, true, 22);
    y += 500;
    l.rows.push_back({y, {{330, "Figure 2: Blocks of an archive member and its header", 20}}});
    l.rules.push_back(cv::Rect(140, 1500, 300, 2));
    l.rows.push_back({1540, {{140, "1 The block size is fixed at 512 bytes by the format.", 18}}});
    l.rows.push_back({1650, {{610, "23"}}});
    return l;
}

// These rows are placed by hand and not wrapped, so each must fit the page width at this size.
// Many change script within the line, which tests the spaces between Chinese and Latin text.
Layout mixed_page() {
    Layout l;
    l.pixel_size = 26;
    const std::vector<std::string> lines = {
        "第 3 章 安装 Installation",
        "下载 kov-ocr-1.0.0-amd64.deb 后运行 sudo apt install ./kov-ocr.deb 即可。",
        "模型包 v4-ch 约 15 MB，首次运行时从模型中心下载。",
        "The desktop app reads PNG, JPEG, BMP, GIF, TIFF and WebP images.",
        "识别一页 A4 文档通常需要 2 到 4 秒（4 核 CPU）。",
        "Export formats: plain text, Markdown and JSON（结构化数据）。",
        "如果识别失败，请查看 selftest.log 中的 FAIL 行。",
        "Version 2.1 adds page ranges such as 1-3, 5, 8-10.",
        "联系方式：support@example.org 或电话 010-12345678",
        "价格 ¥128.00 / 年，含 12 个月的更新。",
    };
    int y = 160;
    for (const std::string& s : lines) {
        l.rows.push_back({y, {{130, s}}});
        y += 64;
    }
    return l;
}

// Small interface text with wide gaps between columns. A truth line runs across both, such as
// "General Language of the interface".
Layout screenshot_page() {
    Layout l;
    l.width = 1366;
    l.height = 768;
    l.family = QStringLiteral("DejaVu Sans");
    l.pixel_size = 15;
    l.rows = {
        {26, {{20, "File"}, {80, "Edit"}, {140, "View"}, {200, "Tools"}, {270, "Help"}}},
        {90, {{30, "Project settings"}, {420, "Output folder: /home/user/scans"}}},
        {130, {{30, "General"}, {420, "Language of the interface"}}},
        {170, {{30, "Recognition"}, {420, "Merge lines into paragraphs"}}},
        {210, {{30, "Export"}, {420, "Write results as Markdown"}}},
        {250, {{30, "Updates"}, {420, "Check for new model packs every week"}}},
        {400, {{420, "Saving the settings overwrites the previous ones."}}},
        {720, {{1150, "Cancel"}, {1260, "OK"}}},
    };
    return l;
}

// Light text on a dark ground. The indentation of the code lines has no effect on the score, as
// strip() ignores white space at the start of a truth line.
Layout dark_page() {
    Layout l;
    l.width = 1280;
    l.height = 800;
    l.ground = QColor(30, 32, 36);
    l.ink = QColor(215, 218, 222);
    l.family = QStringLiteral("DejaVu Sans Mono");
    l.pixel_size = 18;
    const std::vector<std::string> lines = {
        "int main(int argc, char** argv) {",
        "    const auto start = std::chrono::steady_clock::now();",
        "    if (argc < 2) return usage(argv[0]);",
        "    for (int i = 1; i < argc; ++i) read_file(argv[i]);",
        "    std::printf(\"read %d files in %.1f ms\\n\", argc - 1, elapsed(start));",
        "    return 0;",
        "}",
        "// build: cmake --build build -j4 && ctest --output-on-failure",
    };
    int y = 80;
    for (const std::string& s : lines) {
        l.rows.push_back({y, {{60, s}}});
        y += 34;
    }
    return l;
}

Layout photo_layout(int w, int h, int px, int count) {
    Layout l;
    l.width = w;
    l.height = h;
    l.pixel_size = px;
    const std::vector<std::string> lines = {
        "本文档用于测量文字识别流程的耗时", "The quick brown fox jumps over the lazy dog",
        "桌面程序在本机完成全部识别工作",   "Invoice number 48213 dated 18 December 2026",
        "每一页都会先定位文字再逐行识别",   "Total amount due: 1,234.56 EUR",
        "识别结果可以复制或者导出为文本",   "Model packs are downloaded on the first run",
    };
    // Shares out the height left after a margin of two text heights. For 3000 pixels, size 64 and
    // 16 rows the step is 2872 / 17 = 168, which puts baselines from 212 to 2732.
    const int step = (h - 2 * px) / (count + 1);
    for (int i = 0; i < count; ++i) {
        l.rows.push_back({px * 2 + step * i + step / 2, {{w / 12, lines[static_cast<std::size_t>(i) % lines.size()]}}});
    }
    return l;
}

Layout snippet_layout() {
    Layout l;
    l.width = 400;
    l.height = 80;
    l.family = QStringLiteral("DejaVu Sans");
    l.pixel_size = 30;
    l.rows = {{52, {{24, "Invoice 48213"}}}};
    return l;
}

// Single words far apart on a very narrow, very long picture; the last of the 20 baselines is 300
// + 19 * 580 = 11320, inside the 12000 pixels.
Layout tall_strip_layout() {
    Layout l;
    l.width = 200;
    l.height = 12000;
    l.family = QStringLiteral("DejaVu Sans");
    l.pixel_size = 22;
    const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"};
    for (int i = 0; i < 20; ++i) l.rows.push_back({300 + i * 580, {{30, words[i % 10]}}});
    return l;
}

// Imitates a poor scan in the order blur, noise, JPEG, so that the compression works on the noise
// as well. The seed makes the noise repeatable.
cv::Mat degrade(const cv::Mat& img, unsigned seed) {
    cv::Mat blurred;
    cv::GaussianBlur(img, blurred, cv::Size(0, 0), 1.1);
    // Signed 16-bit values let noise go below 0 or above 255 for a while; the conversion back to 8
    // bits clamps instead of wrapping round.
    cv::Mat noise(img.size(), CV_16SC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0, 9);
    cv::Mat noisy;
    blurred.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(noisy, CV_8UC3);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", noisy, jpeg, {cv::IMWRITE_JPEG_QUALITY, 35});
    return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

// ---------------------------------------------------------------- one page

double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is the highest resident size so far, given in kB, hence the division. The offset 6
        // skips the label, and atof passes over the blanks and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1.0;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Child mode: recognise one page and print one tab-separated record.
int run_one(const std::string& models, const std::string& kind, const fs::path& input, int page,
            const fs::path& truth_file, const std::string& name) {
    const char* overrides = std::getenv("KOV_BENCH_PARAMS");
    glyphrun::Params params =
        glyphrun::build_params(overrides ? glyphrun::Params::parse(overrides) : glyphrun::Params());
    params["Rec"]["keys_path"] = models + "/ppocr_keys_v1.txt";
    engine::enable_int8_models();  // for a "precision": "int8" override
    const glyphrun::OcrPipeline pipeline(models + "/ch_PP-OCRv4_det_infer.onnx", models + "/ch_PP-OCRv4_rec_infer.onnx",
                                         models + "/ch_ppocr_mobile_v2.0_cls_infer.onnx", params);
    const auto start = std::chrono::steady_clock::now();
    cv::Mat img;
    if (kind == "pdf") {
        const engine::PdfDocument doc(input);
        img = engine::render_pdf_page(doc, page);
    } else {
        img = engine::to_bgr(input);
    }
    const glyphrun::PipelineResult result = pipeline(img);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = peak_rss_mib();  // before the scoring tables below

    // The layout step once more on its own, for its time.
    std::vector<glyphrun::Quad> boxes;
    std::vector<std::string> texts;
    for (const glyphrun::OcrLine& line : result.lines) {
        boxes.push_back(line.box);
        texts.push_back(line.text);
    }
    const auto layout_start = std::chrono::steady_clock::now();
    constexpr int LAYOUT_RUNS = 20;
    for (int k = 0; k < LAYOUT_RUNS; ++k) (void)glyphrun::analyse_layout(boxes, texts);
    const double layout_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - layout_start).count() / LAYOUT_RUNS;
    const std::string text = glyphrun::layout_text(result.lines, glyphrun::DEFAULT_LAYOUT) + "\n";
    const Scores s = score(read_file(truth_file), text);
    if (std::getenv("KOV_BENCH_SHOW")) std::fprintf(stderr, "---- %s\n%s", name.c_str(), text.c_str());
    std::printf("ROW\t%s\t%dx%d\t%zu\t%.2f\t%d\t%d\t%d\t%d\t%zu\t%.2f\t%.0f\t%d\t%.1f\t%.2f\n", name.c_str(),
                img.cols, img.rows, s.chars, s.cer * 100.0, s.gaps_kept, s.gaps, s.lines_lost, s.lines,
                result.lines.size(), wall, peak, s.extra_spaces, s.order, layout_ms);
    return 0;
}

// ---------------------------------------------------------------- driver

struct Case {
    std::string name;
    std::string kind;  // image | pdf
    fs::path input;
    // Counted from zero and used for PDF input; images leave it at 0.
    int page = 0;
    fs::path truth;
};

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the command's stdout and drops its exit status, so callers must judge success by what
// the text contains. A pipe that fails to open looks like empty output.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

// Chinese set in vertical columns, right to left, each paragraph's first
// column two characters down; the truth column by column. Returns the page
// and fills `truth`.
Layout vertical_page(std::string& truth) {
    Layout l;
    l.pixel_size = 30;
    constexpr int PER_COLUMN = 34, PITCH = 40, COLUMN_PITCH = 60, TOP = 140;
    std::vector<std::vector<std::string>> columns;  // characters per column, with leading blanks
    for (const std::string& p : {CHINESE_PARAGRAPHS[0], CHINESE_PARAGRAPHS[1]}) {
        const QString text = QString::fromStdString(p);
        std::vector<std::string> column{"", ""};
        for (const QChar c : text) {
            column.push_back(QString(c).toStdString());
            if (static_cast<int>(column.size()) == PER_COLUMN) {
                columns.push_back(std::move(column));
                column.clear();
            }
        }
        if (!column.empty()) columns.push_back(std::move(column));
    }
    l.rows.resize(PER_COLUMN);
    for (int r = 0; r < PER_COLUMN; ++r) l.rows[static_cast<std::size_t>(r)].baseline = TOP + PITCH * r;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const int x = l.width - 120 - COLUMN_PITCH * static_cast<int>(c + 1);
        std::string line;
        for (std::size_t r = 0; r < columns[c].size(); ++r) {
            if (columns[c][r].empty()) continue;
            l.rows[r].segs.push_back({x, columns[c][r]});
            line += columns[c][r];
        }
        truth += line + "\n";
    }
    return l;
}

// The name doubles as the file name, so it must be unique within the set and free of slashes. PNG
// keeps the pixels exact, including the damage done by degrade().
void add_rendered(std::vector<Case>& cases, const fs::path& dir, const std::string& name, const cv::Mat& img,
                  const std::string& truth) {
    const fs::path png = dir / (name + ".png");
    const fs::path txt = dir / (name + ".txt");
    cv::imwrite(png.string(), img);
    write_file(txt, truth);
    cases.push_back({name, "image", png, 0, txt});
}

std::vector<fs::path> documentation_pdfs() {
    std::vector<fs::path> found;
    std::error_code ec;
    // The error code forms keep a missing or unreadable folder from throwing; the scan then ends
    // with what it has found so far.
    for (auto it = fs::recursive_directory_iterator("/usr/share/doc", fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string n = it->path().filename().string();
        const bool pdf = n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0;
        const bool gz = n.size() > 7 && n.compare(n.size() - 7, 7, ".pdf.gz") == 0;
        if ((pdf || gz) && it->is_regular_file(ec)) found.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes repeated runs on the same machine pick the
    // same manuals.
    std::sort(found.begin(), found.end());
    return found;
}

// A page of running text: enough of it, no table-of-contents dot leaders
// (which a reader of the picture rightly leaves out) and mostly letters.
bool prose_page(const std::string& truth) {
    if (truth.find(". . . .") != std::string::npos || truth.find("....") != std::string::npos) return false;
    const std::u32string chars = strip(truth, true).chars;
    if (chars.size() < 400) return false;
    std::size_t letters = 0;
    // isalpha is asked about ASCII alone, since larger values are outside its range. From 0x3000
    // up, everything counts as a letter, Chinese punctuation included.
    for (const char32_t c : chars) letters += (c < 0x80 && std::isalpha(static_cast<int>(c))) || c >= 0x3000;
    // Seventy percent in whole numbers: a page of 400 characters needs 280 letters.
    return letters * 10 >= chars.size() * 7;
}

// One page's record as the runner printed it.
struct Record {
    std::string name, size, chars, cer, kept, gaps, lost, lines, n_out, wall, peak, extra = "?", order = "?",
        layout_ms = "?";

    bool has_gaps() const { return std::atoi(gaps.c_str()) > 0; }
    double gap_share() const { return has_gaps() ? 100.0 * std::atof(kept.c_str()) / std::atof(gaps.c_str()) : 100.0; }
    std::string gap_text() const {
        char text[32];
        std::snprintf(text, sizeof text, "%5.1f %%", gap_share());
        return text;
    }
};

// The quality gate for a second form of the models against the first: no
// page's CER worse by more than this many points, no more truth lines lost
// than the first form lost, word gaps kept within this many points.
constexpr double GATE_CER_POINTS = 0.2;
constexpr double GATE_GAP_POINTS = 1.0;

// What keeps the second reading of a page out of the gate; empty when it
// is within.
std::string gate_breach(const Record& first, const Record& second) {
    std::string why;
    const auto add = [&](const std::string& s) { why += (why.empty() ? "" : ", ") + s; };
    char text[64];
    const double cer = std::atof(second.cer.c_str()) - std::atof(first.cer.c_str());
    if (cer > GATE_CER_POINTS + 1e-9) {
        std::snprintf(text, sizeof text, "CER %+.2f", cer);
        add(text);
    }
    const int lost = std::atoi(second.lost.c_str()) - std::atoi(first.lost.c_str());
    if (lost > 0) add("lines lost +" + std::to_string(lost));
    if (first.has_gaps()) {
        const double gaps = second.gap_share() - first.gap_share();
        if (gaps < -GATE_GAP_POINTS - 1e-9) {
            std::snprintf(text, sizeof text, "gaps %+.1f", gaps);
            add(text);
        }
    }
    return why;
}

void print_gate_header() {
    std::printf("%-24s %7s %7s %6s %6s %8s %8s %7s %7s  %s\n", "page", "CER 1", "CER 2", "lost 1", "lost 2", "gaps 1",
                "gaps 2", "wall 1", "wall 2", "gate");
    std::fflush(stdout);
}

// Prints the two readings side by side; whether the second is within the gate.
bool print_gate_row(const Record& first, const Record& second) {
    const std::string why = gate_breach(first, second);
    const auto gaps = [](const Record& r) { return r.has_gaps() ? r.gap_text() : std::string("-"); };
    std::printf("%-24s %7s %7s %6s %6s %8s %8s %7s %7s  %s\n", first.name.c_str(), first.cer.c_str(), second.cer.c_str(),
                first.lost.c_str(), second.lost.c_str(), gaps(first).c_str(), gaps(second).c_str(), first.wall.c_str(),
                second.wall.c_str(), why.empty() ? "ok" : why.c_str());
    return why.empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::string models = KOV_TEST_MODELS_DIR;
    std::string only;
    int pdf_docs = 4;
    int pdf_pages = 2;
    std::string runner = argv[0];
    std::optional<std::string> gate;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--one" && i + 6 < argc) {
            return run_one(argv[i + 1], argv[i + 2], argv[i + 3], std::atoi(argv[i + 4]), argv[i + 5], argv[i + 6]);
        }
        if (a == "--models" && i + 1 < argc) models = argv[++i];
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--pdf-docs" && i + 1 < argc) pdf_docs = std::atoi(argv[++i]);
        else if (a == "--pdf-pages" && i + 1 < argc) pdf_pages = std::atoi(argv[++i]);
        else if (a == "--runner" && i + 1 < argc) runner = argv[++i];
        else if (a == "--gate") gate = R"({"Rec": {"precision": "int8"}})";
        else if (a == "--gate-params" && i + 1 < argc) gate = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--models DIR] [--only TEXT] [--pdf-docs N] [--pdf-pages N] [--runner PROGRAM] "
                         "[--gate | --gate-params JSON]\n",
                         argv[0]);
            return 2;
        }
    }
    kov::set_env_var("QT_QPA_PLATFORM", std::string("offscreen"), false);
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);

    std::string tmpl = (fs::temp_directory_path() / "kov-bench-quality-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;

    std::vector<Case> cases;
    const Layout en = english_page();
    const Layout zh = chinese_page();
    const cv::Mat en_img = paint(en);
    const cv::Mat zh_img = paint(zh);
    cv::Mat en_flipped;
    cv::rotate(en_img, en_flipped, cv::ROTATE_180);
    cv::Mat zh_flipped;
    cv::rotate(zh_img, zh_flipped, cv::ROTATE_180);
    add_rendered(cases, dir, "zh-doc", zh_img, truth_of(zh));
    add_rendered(cases, dir, "en-doc", en_img, truth_of(en));
    add_rendered(cases, dir, "mixed", paint(mixed_page()), truth_of(mixed_page()));
    add_rendered(cases, dir, "screenshot", paint(screenshot_page()), truth_of(screenshot_page()));
    add_rendered(cases, dir, "dark-ui", paint(dark_page()), truth_of(dark_page()));
    add_rendered(cases, dir, "en-upside", en_flipped, truth_of(en));
    add_rendered(cases, dir, "zh-upside", zh_flipped, truth_of(zh));
    add_rendered(cases, dir, "en-degraded", degrade(en_img, 3), truth_of(en));
    add_rendered(cases, dir, "zh-degraded", degrade(zh_img, 5), truth_of(zh));
    for (const bool latin : {true, false}) {
        const Layout p = two_column_page(latin);
        add_rendered(cases, dir, latin ? "en-2col" : "zh-2col", paint(p), truth_of(p));
    }
    add_rendered(cases, dir, "en-3col-headline", paint(three_column_page()), truth_of(three_column_page()));
    add_rendered(cases, dir, "table", paint(table_page(false)), truth_of(table_page(false)));
    add_rendered(cases, dir, "table-ruled", paint(table_page(true)), truth_of(table_page(true)));
    add_rendered(cases, dir, "mixed-blocks", paint(mixed_blocks_page()), truth_of(mixed_blocks_page()));
    {
        std::string truth;
        const Layout p = vertical_page(truth);
        add_rendered(cases, dir, "zh-vertical", paint(p), truth);
    }
    add_rendered(cases, dir, "snippet", paint(snippet_layout()), truth_of(snippet_layout()));
    add_rendered(cases, dir, "tall-strip", paint(tall_strip_layout()), truth_of(tall_strip_layout()));
    {
        const Layout p = photo_layout(4000, 3000, 64, 16);
        const QImage ground = photo_ground(p.width, p.height, 7);
        add_rendered(cases, dir, "photo-12mp", paint(p, &ground), truth_of(p));
    }
    {
        const Layout p = photo_layout(7200, 5000, 96, 16);
        const QImage ground = photo_ground(p.width, p.height, 11);
        add_rendered(cases, dir, "photo-36mp", paint(p, &ground), truth_of(p));
    }

    int docs = 0;
    for (const fs::path& found : documentation_pdfs()) {
        if (docs >= pdf_docs) break;
        fs::path pdf = found;
        std::string stem = found.filename().string();
        if (found.extension() == ".gz") {
            stem = found.stem().string();
            pdf = dir / stem;
            if (std::system(("gzip -dc " + shell_quote(found.string()) + " > " + shell_quote(pdf.string())).c_str()) != 0) {
                continue;
            }
        }
        stem = stem.substr(0, stem.size() - 4);
        const std::string info = capture("pdfinfo " + shell_quote(pdf.string()) + " 2>/dev/null");
        const std::size_t at = info.find("Pages:");
        if (at == std::string::npos) continue;
        const int count = std::atoi(info.c_str() + at + 6);
        int taken = 0;
        // Page 1 is mostly a title page; take the next ones that carry prose.
        for (int p = 2; p <= count && taken < pdf_pages; ++p) {
            // The layout mode gives a table row by row, as the page is read.
            const std::string truth = capture("pdftotext -layout -enc UTF-8 -f " + std::to_string(p) + " -l " +
                                              std::to_string(p) + " " + shell_quote(pdf.string()) + " - 2>/dev/null");
            if (!prose_page(truth)) continue;
            const fs::path txt = dir / (stem + "-p" + std::to_string(p) + ".txt");
            write_file(txt, truth);
            cases.push_back({stem + " p" + std::to_string(p), "pdf", pdf, p - 1, txt});
            ++taken;
        }
        if (taken > 0) ++docs;
    }

    const bool show = std::getenv("KOV_BENCH_SHOW") != nullptr;
    // One page through the runner, with `params` as its overrides when
    // given; nothing when it printed no record.
    const auto run_case = [&](const Case& c, const std::optional<std::string>& params) -> std::optional<Record> {
        // The runner shows its text on standard error; a build that gives
        // no reading-order figure of its own gets it from that text.
        const fs::path shown = dir / "shown.txt";
        const std::string env = params ? "KOV_BENCH_PARAMS=" + shell_quote(*params) + " " : std::string();
        const std::string command = env + "KOV_BENCH_SHOW=1 " + shell_quote(runner) + " --one " + shell_quote(models) +
                                    " " + c.kind + " " + shell_quote(c.input.string()) + " " + std::to_string(c.page) +
                                    " " + shell_quote(c.truth.string()) + " " + shell_quote(c.name) + " 2> " +
                                    shell_quote(shown.string());
        const std::string out = capture(command);
        std::string text = read_file(shown);
        const std::string header = "---- " + c.name + "\n";
        if (const std::size_t at = text.rfind(header); at != std::string::npos) {
            text = text.substr(at + header.size());
        } else {
            text.clear();
        }
        if (show) std::fprintf(stderr, "%s%s", header.c_str(), text.c_str());
        const std::size_t at = out.find("ROW\t");
        if (at == std::string::npos) return std::nullopt;
        std::istringstream fields(out.substr(at + 4));
        Record r;
        std::getline(fields, r.name, '\t');
        fields >> r.size >> r.chars >> r.cer >> r.kept >> r.gaps >> r.lost >> r.lines >> r.n_out >> r.wall >> r.peak >>
            r.extra >> r.order >> r.layout_ms;
        if (r.order == "?" && !text.empty()) {
            char figure[32];
            std::snprintf(figure, sizeof figure, "%.1f", score(read_file(c.truth), text).order);
            r.order = figure;
        }
        return r;
    };

    if (gate) {
        print_gate_header();
        int outside = 0, pages = 0;
        for (const Case& c : cases) {
            if (!only.empty() && c.name.find(only) == std::string::npos) continue;
            const std::optional<Record> f = run_case(c, std::nullopt), q = run_case(c, *gate);
            ++pages;
            if (!f || !q) {
                std::printf("%-24s failed (%s reading)\n", c.name.c_str(), !f ? "first" : "second");
                ++outside;
                continue;
            }
            outside += print_gate_row(*f, *q) ? 0 : 1;
            std::fflush(stdout);
        }
        std::printf("\n%d of %d pages outside the gate (CER worse by more than %.1f points, a line lost, or word "
                    "gaps down by more than %.0f point)\n",
                    outside, pages, GATE_CER_POINTS, GATE_GAP_POINTS);
    } else {
        std::printf("%-24s %11s %6s %7s %7s %11s %6s %11s %5s %8s %8s %9s\n", "page", "size", "chars", "CER %",
                    "order %", "gaps kept", "extra", "lines lost", "out", "wall s", "peak MiB", "layout ms");
        std::fflush(stdout);
        for (const Case& c : cases) {
            if (!only.empty() && c.name.find(only) == std::string::npos) continue;
            const std::optional<Record> r = run_case(c, std::nullopt);
            if (!r) {
                std::printf("%-24s failed\n", c.name.c_str());
                continue;
            }
            std::printf("%-24s %11s %6s %7s %7s %11s %6s %5s / %-4s %5s %8s %8s %9s\n", r->name.c_str(), r->size.c_str(),
                        r->chars.c_str(), r->cer.c_str(), r->order.c_str(), r->has_gaps() ? r->gap_text().c_str() : "-",
                        r->extra.c_str(), r->lost.c_str(), r->lines.c_str(), r->n_out.c_str(), r->wall.c_str(),
                        r->peak.c_str(), r->layout_ms.c_str());
            std::fflush(stdout);
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
