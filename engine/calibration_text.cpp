/*
 * Draws fixed sentences with the system's fonts and returns them as BGR images, either one line
 * each or filled pages. Both public functions take the same path: Fonts renders text as grey
 * coverage, paint blends that coverage between two colours, and degrade may blur the result or add
 * noise. Without a usable font both return an empty vector, so callers must expect that. One
 * seeded generator per call picks sizes, colours and kinds of damage, so adding, removing or
 * reordering a draw changes the images after it.
 */
#include "engine/calibration_text.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <opencv2/imgproc.hpp>

#include "platform/platform.h"
#include "platform/utf8.h"

namespace engine {

namespace {

// Sentences of the kinds the program reads: prose, forms, numbers, code,
// mixed Chinese and Latin. None of them is a test or benchmark text.
const char* const SENTENCES[] = {
    "会议纪要：下周二上午九点在三楼会议室讨论年度预算",
    "请于本月二十日前提交报销单据，逾期将顺延至下月处理",
    "北京市海淀区中关村大街 27 号，邮编 100080",
    "订单号 SO-20391，金额 ¥4,718.20（含税），已发货",
    "第三节 数据的备份与恢复（一）日常备份",
    "温度：23.5℃　湿度：61%　风速：3 级",
    "“学而不思则罔，思而不学则殆。”——《论语》",
    "用户可以在设置中更改默认语言、字体大小和主题颜色",
    "Quarterly revenue rose 12.4% to $3.81 million, beating forecasts.",
    "Meeting moved to Thursday, 14:30, room B-204 (second floor).",
    "int main(int argc, char** argv) { return run(argc, argv); }",
    "The committee approved the proposal by a vote of 7 to 2.",
    "Phone: +1 (415) 555-0142  Email: office@example.org",
    "WARNING: Do not remove the cover while the unit is powered.",
    "Chapter IV. The Quiet Harbour and the Lighthouse Keeper",
    "Serial No. X7Q-88301-KL / Batch 2025-03 / Lot 44",
    "版本 2.3.1 更新说明：修复了 PDF 导出时页码错位的问题",
    "ISBN 978-7-302-51234-5　定价：59.00 元",
    "Total: 1,024 items; average weight 3.75 kg; max 12 kg.",
    "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。",
};
constexpr int SENTENCE_COUNT = static_cast<int>(sizeof SENTENCES / sizeof SENTENCES[0]);

// Font files of the systems the program runs on, Chinese ones first: the
// first Chinese font found also draws what a Latin font lacks.
std::vector<std::filesystem::path> font_files() {
    std::vector<std::filesystem::path> candidates;
#ifdef _WIN32
    const std::filesystem::path fonts = kov::path_from_utf8(kov::env_var("WINDIR").value_or("C:\\Windows")) / "Fonts";
    for (const char* name : {"msyh.ttc", "simsun.ttc", "simhei.ttf", "arial.ttf", "times.ttf", "consola.ttf",
                             "segoeui.ttf"}) {
        candidates.push_back(fonts / name);
    }
#else
    for (const char* name : {
             "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
             "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
             "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
             "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
             "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
             "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
             "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
             "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
             "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
         }) {
        candidates.emplace_back(name);
    }
#endif
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& p : candidates) {
        // With the error code passed in, a missing or unreadable path counts as absent instead of
        // throwing.
        if (std::filesystem::is_regular_file(p, ec)) found.push_back(p);
    }
    return found;
}

// The fonts, opened once per call of the public functions.
class Fonts {
public:
    // A failed start of FreeType leaves no faces, which callers notice through empty(). Files that
    // cannot be opened are skipped, and faces_ and chinese_ grow together so that one index fits
    // both.
    Fonts() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        for (const auto& path : font_files()) {
            FT_Face face = nullptr;
            // Index 0 takes the first face of a .ttc collection.
            if (FT_New_Face(library_, kov::path_to_utf8(path).c_str(), 0, &face) == 0) {
                faces_.push_back(face);
                // Glyph index 0 means the face lacks the character, so this one probe stands for
                // Chinese coverage as a whole.
                chinese_.push_back(FT_Get_Char_Index(face, U'字') != 0);
            }
        }
    }
    ~Fonts() {
        // Faces go before the library, because closing the library destroys the faces it still
        // holds.
        for (FT_Face f : faces_) FT_Done_Face(f);
        if (library_) FT_Done_FreeType(library_);
    }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    bool empty() const { return faces_.empty(); }
    std::size_t size() const { return faces_.size(); }

    // One line in face `which` at `px` pixels, grey ink coverage 0..255 on 0,
    // with `margin` pixels around the ink box.
    cv::Mat line(const std::string& text, std::size_t which, int px, int margin) {
        // The index wraps, so callers can pass a running counter. With no faces this would divide
        // by zero, hence their empty() check beforehand.
        FT_Face main = faces_[which % faces_.size()];
        FT_Face fallback = main;
        for (std::size_t k = 0; k < faces_.size(); ++k) {
            if (chinese_[k]) {
                fallback = faces_[k];
                break;
            }
        }
        const int ascent = px, descent = px / 3;
        int width = 0;
        std::vector<std::pair<FT_Face, char32_t>> glyphs;
        for (std::size_t i = 0; i < text.size();) {
            const kov::Utf8Char c = kov::decode_utf8(text, i);
            i += c.length;
            const char32_t cp = c.code_point;
            // The choice is made per character, so one line can mix two fonts. A character missing
            // from both is drawn as the fallback's missing-glyph mark.
            FT_Face f = FT_Get_Char_Index(main, cp) != 0 ? main : fallback;
            glyphs.emplace_back(f, cp);
        }
        // The canvas reserves a full px of width per character and is trimmed later. Ten
        // characters at px 30 with margin 7 get 314 columns and 30 + 10 + 14 = 54 rows.
        cv::Mat canvas = cv::Mat::zeros(ascent + descent + 2 * margin, static_cast<int>(glyphs.size()) * px + 2 * margin, CV_8UC1);
        int pen = margin;
        const int baseline = margin + ascent;
        int right = margin;
        for (const auto& [face, cp] : glyphs) {
            // The size is stored in the face, which earlier calls may have left at another value.
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
            if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& bm = g->bitmap;
            for (unsigned r = 0; r < bm.rows; ++r) {
                // bitmap_top counts upwards from the baseline while rows count downwards: with the
                // baseline at 37 and a top of 22, the first row lands on 15.
                const int y = baseline - g->bitmap_top + static_cast<int>(r);
                if (y < 0 || y >= canvas.rows) continue;
                for (unsigned c = 0; c < bm.width; ++c) {
                    const int x = pen + g->bitmap_left + static_cast<int>(c);
                    if (x < 0 || x >= canvas.cols) continue;
                    uchar& dst = canvas.at<uchar>(y, x);
                    // Taking the maximum keeps ink already drawn where neighbouring glyph boxes
                    // overlap.
                    dst = std::max(dst, bm.buffer[r * static_cast<unsigned>(bm.pitch) + c]);
                }
            }
            // Advances come in 64ths of a pixel, so 1216 moves the pen by 19.
            pen += static_cast<int>(g->advance.x >> 6);
            right = std::max(right, pen);
        }
        width = std::min(canvas.cols, right + margin);
        // The clone owns just the trimmed part, so the wide canvas can be freed.
        return canvas(cv::Rect(0, 0, std::max(width, 1), canvas.rows)).clone();
    }

private:
    FT_Library library_ = nullptr;
    std::vector<FT_Face> faces_;
    std::vector<bool> chinese_;
};

// Blur, noise or both, as scans and photos bring them.
void degrade(cv::Mat& img, std::mt19937& rng) {
    // 0 leaves the image as it is, 1 blurs, 2 adds noise and 3 does both, blur first so that the
    // noise stays sharp.
    std::uniform_int_distribution<int> kind(0, 3);
    const int k = kind(rng);
    if (k == 1 || k == 3) {
        std::uniform_real_distribution<double> sigma(0.5, 1.3);
        cv::GaussianBlur(img, img, cv::Size(0, 0), sigma(rng));
    }
    if (k == 2 || k == 3) {
        // Signed 16-bit values hold negative noise and sums above 255; converting back clamps
        // them, so 250 + 9 becomes 255 instead of wrapping to 3.
        cv::Mat noise(img.size(), CV_16SC3);
        // The values come from OpenCV's own generator, not from rng, so the seed decides which
        // images get noise but not its pattern.
        cv::randn(noise, 0, 9);
        cv::Mat wide;
        img.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(img, CV_8UC3);
    }
}

// Ink coverage painted in `ink` on `ground`, as BGR.
cv::Mat paint(const cv::Mat& coverage, const cv::Vec3b& ground, const cv::Vec3b& ink) {
    cv::Mat out(coverage.size(), CV_8UC3);
    for (int y = 0; y < coverage.rows; ++y) {
        for (int x = 0; x < coverage.cols; ++x) {
            // Coverage 51 gives a = 0.2, so ground 255 and ink 10 mix to 204 + 2 = 206.
            const float a = coverage.at<uchar>(y, x) / 255.0f;
            cv::Vec3b& p = out.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uchar>(std::lround(ground[c] * (1 - a) + ink[c] * a));
        }
    }
    return out;
}

// Returns the ground first, then the ink. Three of the six draws reach the default, so about half
// the images are near-black on white.
std::pair<cv::Vec3b, cv::Vec3b> colours(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 5);
    switch (pick(rng)) {
        case 0: return {cv::Vec3b(40, 34, 30), cv::Vec3b(235, 235, 235)};    // light on dark
        case 1: return {cv::Vec3b(210, 228, 236), cv::Vec3b(30, 40, 60)};    // aged paper
        case 2: return {cv::Vec3b(252, 250, 250), cv::Vec3b(150, 60, 30)};   // blue ink
        default: return {cv::Vec3b(255, 255, 255), cv::Vec3b(10, 10, 10)};
    }
}

}  // namespace

std::vector<cv::Mat> calibration_lines(int count) {
    Fonts fonts;
    std::vector<cv::Mat> lines;
    if (fonts.empty()) return lines;
    std::mt19937 rng(20260101u);
    std::uniform_int_distribution<int> size(14, 44);
    for (int i = 0; i < count; ++i) {
        const int px = size(rng);
        // Steps of 7 through 20 sentences run 0, 7, 14, 1 and so on, reaching each one before
        // repeating, since 7 and 20 share no factor.
        const cv::Mat coverage = fonts.line(SENTENCES[(i * 7) % SENTENCE_COUNT], static_cast<std::size_t>(i), px,
                                            std::max(2, px / 4));
        const auto [ground, ink] = colours(rng);
        cv::Mat line = paint(coverage, ground, ink);
        degrade(line, rng);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<cv::Mat> calibration_pages(int count) {
    Fonts fonts;
    std::vector<cv::Mat> pages;
    if (fonts.empty()) return pages;
    std::mt19937 rng(20260102u);
    std::uniform_int_distribution<int> size(12, 40);
    for (int i = 0; i < count; ++i) {
        // Widths cycle through 640, 736 and 832, heights through 800, 736, 672 and 608, giving
        // twelve different sizes before one returns. Page 5 is 832 by 736.
        const int width = 640 + 96 * (i % 3), height = 800 - 64 * (i % 4);
        cv::Mat coverage = cv::Mat::zeros(height, width, CV_8UC1);
        int y = 20;
        // The tallest line, at px 40, has 40 + 13 + 4 = 57 rows, so one that starts above this
        // limit still fits on the page.
        for (int k = 0; y < height - 60; ++k) {
            const int px = size(rng);
            const cv::Mat line = fonts.line(SENTENCES[(i * 5 + k) % SENTENCE_COUNT], static_cast<std::size_t>(i + k), px, 2);
            const int x = 24 + 16 * (k % 3);
            // Long lines are cut at the right edge; a rectangle reaching past the page would make
            // OpenCV throw.
            const int w = std::min(line.cols, width - x), h = std::min(line.rows, height - y);
            if (w > 0 && h > 0) line(cv::Rect(0, 0, w, h)).copyTo(coverage(cv::Rect(x, y, w, h)));
            y += line.rows + px / 2;
        }
        // Colours and damage are applied once to the finished page, so its lines share one ground
        // and one blur.
        const auto [ground, ink] = colours(rng);
        cv::Mat page = paint(coverage, ground, ink);
        degrade(page, rng);
        pages.push_back(std::move(page));
    }
    return pages;
}

}  // namespace engine
