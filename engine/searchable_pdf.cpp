#include "engine/searchable_pdf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <zlib.h>

#include "engine/engine_texts.h"
#include "engine/glyphless_font.h"
#include "image_resolution.h"
#include "engine/ocr_error.h"
#include "page_watch.h"
#include "pdf_page_text.h"
#include "engine/pdf_render.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr const char* FONT_NAME = "GlyphLessFont";
constexpr double POINTS_PER_INCH = 72.0;
constexpr double MAX_PAGE_SIDE = 14400.0;  // points: the largest page readers accept
// Where the baseline lies in a line box, from its top: the font's ascent
// share, so the glyph cells fill the box exactly.
constexpr double BASELINE_SHARE = GLYPHLESS_ASCENT / 1000.0;

std::string replaced(std::string text, std::string_view key, std::string_view value) {
    if (const auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    return text;
}

std::string write_failure(const fs::path& path, const std::string& reason) {
    return replaced(replaced("无法写入 {path}：{reason}", "{path}", kov::native_path_text(path)), "{reason}", reason);
}

void quiet(void*, const char*) {}

// Runs MuPDF calls; a MuPDF failure leaves as OcrError with `prefix` and
// MuPDF's reason. `work` must not throw C++ exceptions: it runs inside
// MuPDF's setjmp-based error frame.
template <typename Work>
void guarded(fz_context* ctx, const std::string& prefix, Work&& work) {
    volatile bool failed = false;
    std::string reason;
    fz_try(ctx) { work(); }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    // Thrown only here, after fz_catch has closed the frame; a C++ exception leaving from inside
    // would skip MuPDF's own unwinding and leave its error stack unbalanced.
    if (failed) throw OcrError(prefix + reason);
}

// Numbers in content streams: fixed point, at most four decimals, no
// exponent, independent of the locale.
std::string num(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    std::string s(text, result.ptr);
    // Zeros are trimmed only behind a decimal point, so those of a whole number survive: 100.0000
    // becomes 100. and then 100, while 12.5000 becomes 12.5.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -0.00001 is printed as -0.0000 and trimmed to -0; upright boxes in
    // layer_operators produce a negative zero as well.
    if (s == "-0") s = "0";
    return s;
}

std::string hex4(unsigned value) {
    static const char* digits = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int k = 3; k >= 0; --k, value >>= 4) s[static_cast<std::size_t>(k)] = digits[value & 0xF];
    return s;
}

// The UTF-16BE code units of a code point, as hex.
std::string utf16_hex(char32_t cp) {
    if (cp < 0x10000) return hex4(static_cast<unsigned>(cp));
    // U+1F600 leaves 0xF600 after the subtraction: its upper ten bits, 0x3D, give D83D and its
    // lower ten, 0x200, give DE00, so the result is D83DDE00.
    const char32_t v = cp - 0x10000;
    return hex4(0xD800 + static_cast<unsigned>(v >> 10)) + hex4(0xDC00 + static_cast<unsigned>(v & 0x3FF));
}

fz_buffer* buffer_of(fz_context* ctx, const std::string& bytes) {
    return fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

struct Point {
    double x, y;
};

Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double length(Point p) { return std::hypot(p.x, p.y); }

// Enough of a file's start for its stored resolution (PNG chunks before the
// pixels, JPEG's JFIF segment, BMP's header, a TIFF's first directory).
constexpr std::size_t RESOLUTION_BYTES = 16u << 20;
constexpr int PIXEL_BAND_ROWS = 256;

// The picture's rows in `format` (Grayscale8 or RGB888), deflated a band at
// a time as they are converted: the page's image is made from the compressed
// bytes alone, and no full-size copy of the pixels is ever made beside the
// decoded picture. Called within MuPDF's error frame; throws through it.
fz_image* flate_image(fz_context* ctx, const QImage& image, QImage::Format format, fz_colorspace* cs) {
    const int colors = format == QImage::Format_Grayscale8 ? 1 : 3;
    const int width = image.width();
    const int height = image.height();
    const auto row = static_cast<uInt>(colors) * static_cast<uInt>(width);
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) fz_throw(ctx, FZ_ERROR_GENERIC, "deflateInit failed");
    fz_buffer* out = nullptr;
    fz_var(out);
    fz_try(ctx) {
        out = fz_new_buffer(ctx, 1u << 20);
        unsigned char chunk[1u << 16];
        for (int y0 = 0; y0 < height; y0 += PIXEL_BAND_ROWS) {
            const int rows = std::min(PIXEL_BAND_ROWS, height - y0);
            const QImage band = image.copy(0, y0, width, rows).convertToFormat(format);
            for (int y = 0; y < rows; ++y) {
                const bool last = y0 + y == height - 1;
                z.next_in = const_cast<Bytef*>(band.constScanLine(y));
                z.avail_in = row;
                int result = Z_OK;
                do {
                    z.next_out = chunk;
                    z.avail_out = sizeof chunk;
                    result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                    fz_append_data(ctx, out, chunk, sizeof chunk - z.avail_out);
                } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
            }
        }
    }
    fz_always(ctx) deflateEnd(&z);
    fz_catch(ctx) {
        fz_drop_buffer(ctx, out);
        fz_rethrow(ctx);
    }
    fz_compressed_buffer* compressed = fz_malloc_struct(ctx, fz_compressed_buffer);
    compressed->params.type = FZ_IMAGE_FLATE;
    compressed->params.u.flate.columns = width;
    compressed->params.u.flate.colors = colors;
    compressed->params.u.flate.predictor = 1;
    compressed->params.u.flate.bpc = 8;
    compressed->buffer = out;
    return fz_new_image_from_compressed_buffer(ctx, width, height, 8, cs, 96, 96, 0, 0, nullptr, nullptr, compressed,
                                               nullptr);
}

std::string read_prefix(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw OcrError("无法读取 " + kov::native_path_text(path) + "：" +
                       file_system_message(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
    std::string head(limit, '\0');
    in.read(head.data(), static_cast<std::streamsize>(limit));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw OcrError("无法读取 " + kov::native_path_text(path) + "：" +
                       file_system_message(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A run of a line's text placed on its own: code points first..end-1, of
// which the first `filled` span left..right (shares of the box's top edge);
// the rest are the spaces after it.
struct Piece {
    std::size_t first = 0, end = 0, filled = 0;
    double left = 0.0, right = 1.0;
};

// The line's words where the recogniser saw them, each with the spaces after
// it (spaces before the first word are left out); the whole line over its
// whole box when the places are not known. A
// word spans from half a character before its first character's centre to
// half a character after its last one, a character being the word's own
// pitch (the line's for a word of one).
std::vector<Piece> pieces_of(const std::u32string& chars, const std::vector<float>& glyphs) {
    const auto space = [](char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; };
    std::size_t non_space = 0;
    for (const char32_t c : chars) non_space += space(c) ? 0 : 1;
    if (glyphs.size() != chars.size() || non_space == 0) return {Piece{0, chars.size(), chars.size(), 0.0, 1.0}};
    std::vector<Piece> pieces;
    std::vector<double> steps;
    for (std::size_t i = 0; i < chars.size();) {
        if (space(chars[i])) {
            // Spaces go with the word before them; leading ones are dropped.
            if (!pieces.empty()) ++pieces.back().end;
            ++i;
            continue;
        }
        Piece p;
        p.first = i;
        while (i < chars.size() && !space(chars[i])) {
            if (i > p.first) steps.push_back(glyphs[i] - glyphs[i - 1]);
            ++i;
        }
        p.end = i;
        p.filled = p.end - p.first;
        pieces.push_back(p);
    }
    double line_pitch = 1.0 / static_cast<double>(chars.size());
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
        if (steps[steps.size() / 2] > 0) line_pitch = steps[steps.size() / 2];
    }
    for (Piece& p : pieces) {
        const double first = glyphs[p.first], last = glyphs[p.first + p.filled - 1];
        const double pitch = p.filled > 1 && last > first ? (last - first) / static_cast<double>(p.filled - 1) : line_pitch;
        p.left = std::clamp(first - pitch / 2, 0.0, 1.0);
        p.right = std::clamp(last + pitch / 2, 0.0, 1.0);
        if (p.right - p.left < 1e-3) p.right = std::min(1.0, p.left + pitch);
    }
    return pieces;
}

struct SearchablePdf::Impl {
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    bool from_file = false;
    bool subset = false;  // pages were dropped: no incremental update
    fs::path source;  // the opened PDF

    // The layer font, made on first use: its objects, and the code given
    // to each character (codes from 1 on, in order of first use).
    pdf_obj* font = nullptr;
    // Both streams are created empty with the font and filled by finish_font, since the set of
    // codes is not known until then; the references are kept for that.
    pdf_obj* to_unicode = nullptr;
    pdf_obj* cid_to_gid = nullptr;
    std::map<char32_t, unsigned> codes;
    std::vector<char32_t> characters;  // by code - 1

    // The kind of text each page of the opened PDF carried before anything
    // was added, found on first need. Only the kind stays: the places of a
    // page's characters are surveyed again when a layer goes on it (taking
    // an earlier layer away leaves them as they were), so a long typed
    // document never holds every page's characters at once.
    std::map<int, PageText> kinds;

    Impl() {
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        if (ctx == nullptr) throw OcrError("无法创建 PDF 环境。");
        fz_set_warning_callback(ctx, quiet, nullptr);
        fz_set_error_callback(ctx, quiet, nullptr);
        fz_register_document_handlers(ctx);
    }

    ~Impl() {
        if (ctx == nullptr) return;
        // The objects belong to the document and every drop needs the context, hence this order.
        // Without a layer the three references are still null, which pdf_drop_obj accepts.
        pdf_drop_obj(ctx, font);
        pdf_drop_obj(ctx, to_unicode);
        pdf_drop_obj(ctx, cid_to_gid);
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }

    // Returns the code a character already has or hands out the next one, keeping code minus one
    // as its index in characters: the first new character gets 1, the second 2. The last code is
    // 0xFFFE, and zero is left for whatever comes after it.
    unsigned code_of(char32_t cp) {
        if (const auto it = codes.find(cp); it != codes.end()) return it->second;
        if (characters.size() >= 0xFFFE) return 0;  // out of codes: drawn, but reads as nothing
        characters.push_back(cp);
        const auto code = static_cast<unsigned>(characters.size());
        codes.emplace(cp, code);
        return code;
    }

    // Inside a MuPDF error frame.
    void make_font() {
        // One font serves the layers of all pages, so later calls return here and a character
        // keeps its code across pages.
        if (font != nullptr) return;
        const std::string program = glyphless_font_program();
        fz_buffer* program_buf = buffer_of(ctx, program);
        pdf_obj* file_dict = pdf_new_dict(ctx, doc, 1);
        pdf_dict_put_int(ctx, file_dict, PDF_NAME(Length1), static_cast<int64_t>(program.size()));
        pdf_obj* file = pdf_add_stream(ctx, doc, program_buf, file_dict, 0);
        pdf_drop_obj(ctx, file_dict);
        fz_drop_buffer(ctx, program_buf);

        pdf_obj* descriptor = pdf_add_new_dict(ctx, doc, 10);
        pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
        pdf_dict_put_name(ctx, descriptor, PDF_NAME(FontName), FONT_NAME);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), 5);  // fixed pitch, symbolic
        pdf_dict_put_drop(ctx, descriptor, PDF_NAME(FontBBox),
                          pdf_new_rect(ctx, doc, fz_make_rect(0, GLYPHLESS_DESCENT, GLYPHLESS_ADVANCE, GLYPHLESS_ASCENT)));
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(ItalicAngle), 0);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Ascent), GLYPHLESS_ASCENT);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Descent), GLYPHLESS_DESCENT);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(CapHeight), GLYPHLESS_ASCENT);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(StemV), 80);
        pdf_dict_put_drop(ctx, descriptor, PDF_NAME(FontFile2), file);

        fz_buffer* empty = fz_new_buffer(ctx, 1);
        cid_to_gid = pdf_add_stream(ctx, doc, empty, nullptr, 0);
        to_unicode = pdf_add_stream(ctx, doc, empty, nullptr, 0);
        fz_drop_buffer(ctx, empty);

        pdf_obj* cid_font = pdf_add_new_dict(ctx, doc, 8);
        pdf_dict_put(ctx, cid_font, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, cid_font, PDF_NAME(Subtype), PDF_NAME(CIDFontType2));
        pdf_dict_put_name(ctx, cid_font, PDF_NAME(BaseFont), FONT_NAME);
        pdf_obj* info = pdf_dict_put_dict(ctx, cid_font, PDF_NAME(CIDSystemInfo), 3);
        pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
        pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Identity", 8);
        pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 0);
        pdf_dict_put_drop(ctx, cid_font, PDF_NAME(FontDescriptor), descriptor);
        // DW applies to every code because no W array is written, so all characters advance
        // equally, which layer_operators relies on when it computes a line's width.
        pdf_dict_put_int(ctx, cid_font, PDF_NAME(DW), GLYPHLESS_ADVANCE);
        pdf_dict_put(ctx, cid_font, PDF_NAME(CIDToGIDMap), cid_to_gid);

        font = pdf_add_new_dict(ctx, doc, 6);
        pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type0));
        pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), FONT_NAME);
        pdf_dict_put(ctx, font, PDF_NAME(Encoding), PDF_NAME(Identity_H));
        pdf_obj* descendants = pdf_dict_put_array(ctx, font, PDF_NAME(DescendantFonts), 1);
        pdf_array_push_drop(ctx, descendants, cid_font);
        pdf_dict_put(ctx, font, PDF_NAME(ToUnicode), to_unicode);
    }

    // The maps of every code given out so far (inside a MuPDF error frame).
    void finish_font() {
        // Without a layer there is no font to complete. Otherwise both streams are rewritten in
        // full, so another save after further layers picks up the new codes.
        if (font == nullptr) return;
        // Two bytes per code, high byte first, including code 0, which stays at glyph 0: three
        // characters make 8 bytes, of which bytes 3, 5 and 7 are set. The high bytes remain zero,
        // so the glyph number has to fit in one byte.
        std::string gids(2 * (characters.size() + 1), '\0');
        for (std::size_t code = 1; code <= characters.size(); ++code) gids[2 * code + 1] = GLYPHLESS_BLANK_GLYPH;
        fz_buffer* gid_buf = buffer_of(ctx, gids);
        pdf_update_stream(ctx, doc, cid_to_gid, gid_buf, 0);
        fz_drop_buffer(ctx, gid_buf);

        std::string cmap =
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
            "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        // The CMap format allows at most 100 entries in one block: 250 characters give blocks of
        // 100, 100 and 50. Index k is written as code k + 1, as codes start at 1.
        for (std::size_t first = 0; first < characters.size(); first += 100) {
            const std::size_t count = std::min<std::size_t>(100, characters.size() - first);
            cmap += std::to_string(count) + " beginbfchar\n";
            for (std::size_t k = first; k < first + count; ++k)
                cmap += "<" + hex4(static_cast<unsigned>(k + 1)) + "> <" + utf16_hex(characters[k]) + ">\n";
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        fz_buffer* cmap_buf = buffer_of(ctx, cmap);
        pdf_update_stream(ctx, doc, to_unicode, cmap_buf, 0);
        fz_drop_buffer(ctx, cmap_buf);
    }

    // The order the text layer gives the lines in: the reading order of the
    // layout, or top to bottom across the page for the modes that read so.
    glyphrun::LayoutMode mode = glyphrun::DEFAULT_LAYOUT;

    // Asked while the file is written (set_stop); empty: never stops.
    std::function<bool()> stop;

    std::vector<const TextLine*> ordered_lines(const OcrOutput& output) const {
        std::vector<const TextLine*> lines;
        lines.reserve(output.lines.size());
        for (const TextLine& l : output.lines) lines.push_back(&l);
        const bool across = mode == glyphrun::LayoutMode::single || mode == glyphrun::LayoutMode::indent;
        const bool laid = std::all_of(lines.begin(), lines.end(),
                                      [](const TextLine* l) { return l->layout.order >= 0 && l->layout.simple >= 0; });
        if (laid) {
            std::stable_sort(lines.begin(), lines.end(), [&](const TextLine* a, const TextLine* b) {
                return across ? a->layout.simple < b->layout.simple : a->layout.order < b->layout.order;
            });
        }
        return lines;
    }

    // The content operators of the lines, in pixel space of the output (the
    // caller sets the matrix from pixels to page space). Fills `used` codes.
    // `shown`: the centres of the characters the page shows, in the
    // output's pixels; a word whose box holds one is left out.
    std::string layer_operators(const OcrOutput& output, const std::string& font_key,
                                const std::vector<Point>& shown) {
        std::string ops = "BT\n3 Tr\n";
        bool any = false;
        for (const TextLine* at : ordered_lines(output)) {
            const TextLine& line = *at;
            const std::u32string chars = kov::utf8_to_u32(line.text);
            if (chars.empty()) continue;
            Point tl{line.box[0].x, line.box[0].y};
            Point tr{line.box[1].x, line.box[1].y};
            Point bl{line.box[3].x, line.box[3].y};
            // A column of vertical text runs down its box: the text is set
            // along the right edge, turned a quarter.
            if (length(bl - tl) > 1.5 * length(tr - tl) && chars.size() >= 2 && line.glyphs.empty()) {
                const Point br{line.box[2].x, line.box[2].y};
                bl = tl;
                tl = tr;
                tr = br;
            }
            const Point along = tr - tl;
            const Point down = bl - tl;
            const double width = length(along);
            const double height = length(down);
            if (!(width > 0.5) || !(height > 0.5)) continue;

            // Text space: x along the top edge, y up (against the box's down edge).
            const double ax = along.x / width, ay = along.y / width;
            const double ux = -down.x / height, uy = -down.y / height;
            for (const Piece& piece : pieces_of(chars, line.glyphs)) {
                const auto inside = [&](Point c) {
                    const Point v = c - tl;
                    const double u = (v.x * along.x + v.y * along.y) / (width * width);
                    const double w = (v.x * down.x + v.y * down.y) / (height * height);
                    return u >= piece.left && u <= piece.right && w >= 0.0 && w <= 1.0;
                };
                if (std::any_of(shown.begin(), shown.end(), inside)) continue;
                std::string codes_hex;
                for (std::size_t k = piece.first; k < piece.end; ++k) codes_hex += hex4(code_of(chars[k]));
                // The piece's own characters (not a space after it) fill its extent.
                const double natural = static_cast<double>(piece.filled) * height * GLYPHLESS_ADVANCE / 1000.0;
                const double extent = (piece.right - piece.left) * width;
                const double ox = tl.x + along.x * piece.left + down.x * BASELINE_SHARE;
                const double oy = tl.y + along.y * piece.left + down.y * BASELINE_SHARE;
                ops += "/" + font_key + " " + num(height) + " Tf " + num(100.0 * extent / natural) + " Tz " + num(ax) +
                       " " + num(ay) + " " + num(ux) + " " + num(uy) + " " + num(ox) + " " + num(oy) + " Tm <" +
                       codes_hex + "> Tj\n";
                any = true;
            }
        }
        if (!any) return {};
        return ops + "ET\n";
    }
};

SearchablePdf::SearchablePdf() : impl_(std::make_unique<Impl>()) {
    pdf_document* volatile doc = nullptr;
    fz_context* ctx = impl_->ctx;
    guarded(ctx, "无法创建 PDF：", [&] { doc = pdf_create_document(ctx); });
    impl_->doc = doc;
}

SearchablePdf::SearchablePdf(const fs::path& source_pdf, const std::string& password)
    : impl_(std::make_unique<Impl>()) {
    fz_context* ctx = impl_->ctx;
    const std::string file = kov::path_to_utf8(source_pdf);
    pdf_document* volatile doc = nullptr;
    volatile bool failed = false;
    // 1: locked and no password given, 2: the given one does not unlock it.
    // Without it every stream would be read (and a layer written) as the
    // encrypted bytes they are.
    volatile int locked = 0;
    std::string reason;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, file.c_str());
        if (pdf_needs_password(ctx, doc)) {
            if (password.empty())
                locked = 1;
            else if (!pdf_authenticate_password(ctx, doc, password.c_str()))
                locked = 2;
        }
        if (locked == 0) pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    impl_->doc = doc;
    impl_->from_file = true;
    impl_->source = source_pdf;
    if (failed) throw OcrError("打不开 PDF：" + with_detail(PDF_DAMAGED, reason));
    if (locked != 0)
        throw PdfPasswordError(std::string("打不开 PDF：") + (locked == 1 ? PDF_NEEDS_PASSWORD : PDF_WRONG_PASSWORD),
                               locked == 2);
}

SearchablePdf::~SearchablePdf() = default;

int SearchablePdf::page_count() const {
    volatile int count = 0;
    guarded(impl_->ctx, "打不开 PDF：", [&] { count = pdf_count_pages(impl_->ctx, impl_->doc); });
    return count;
}

PageSurvey SearchablePdf::survey(int page) const {
    Impl& d = *impl_;
    fz_context* ctx = d.ctx;
    PageSurvey found;
    // Reading the text runs the page's content as rendering does, with the same limit.
    PageWatch watch(std::chrono::seconds(PAGE_TIME_LIMIT_SECONDS), {});
    try {
        guarded(ctx, "PDF 页面读取失败：", [&] {
            fz_page* p = fz_load_page(ctx, &d.doc->super, page);
            fz_try(ctx) {
                found = survey_page(ctx, p, watch.cookie());
                if (watch.timed_out()) fz_throw(ctx, FZ_ERROR_GENERIC, "timed out");
            }
            fz_always(ctx) fz_drop_page(ctx, p);
            fz_catch(ctx) fz_rethrow(ctx);
        });
    } catch (const OcrError&) {
        if (!watch.timed_out()) throw;
        throw OcrError(filled(filled(PDF_PAGE_TIMEOUT, "page", std::to_string(page + 1)), "seconds",
                              std::to_string(PAGE_TIME_LIMIT_SECONDS)));
    }
    return found;
}

PageText SearchablePdf::page_text(int page) const {
    Impl& d = *impl_;
    if (const auto it = d.kinds.find(page); it != d.kinds.end()) return it->second;
    const PageText kind = survey(page).kind;
    d.kinds.emplace(page, kind);
    return kind;
}

bool SearchablePdf::page_has_text(int page) const { return page_text(page) != PageText::none; }

void SearchablePdf::set_layout(glyphrun::LayoutMode mode) { impl_->mode = mode; }

void SearchablePdf::set_stop(std::function<bool()> stop) { impl_->stop = std::move(stop); }

void SearchablePdf::add_text_layer(int page, const OcrOutput& output) {
    if (output.lines.empty() || output.width <= 0 || output.height <= 0) return;
    Impl& d = *impl_;
    fz_context* ctx = d.ctx;
    // The page's own characters; surveyed out here, as the survey throws.
    std::vector<fz_rect> own;
    if (d.from_file) {
        const PageText kind = page_text(page);
        if (kind == PageText::stamped || kind == PageText::typed) own = survey(page).shown;
    }
    guarded(ctx, "无法写入文字层：", [&] {
        pdf_page* p = pdf_load_page(ctx, d.doc, page);
        fz_try(ctx) {
            d.make_font();
            fz_rect mediabox;
            fz_matrix page_ctm;
            pdf_page_transform(ctx, p, &mediabox, &page_ctm);
            const fz_rect bounds = fz_bound_page(ctx, &p->super);
            // Pixels of the rendered image -> the page as rendered -> page space.
            const float zx = static_cast<float>(output.width) / (bounds.x1 - bounds.x0);
            const float zy = static_cast<float>(output.height) / (bounds.y1 - bounds.y0);
            const fz_matrix to_page = fz_concat(fz_make_matrix(1 / zx, 0, 0, 1 / zy, bounds.x0, bounds.y0),
                                                fz_invert_matrix(page_ctm));

            pdf_obj* page_obj = p->obj;
            // The page's resources become its own (shallow) copy, with the
            // layer font added under a name no resource of the page uses.
            pdf_obj* old_res = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources));
            pdf_obj* res = old_res ? pdf_copy_dict(ctx, old_res) : pdf_new_dict(ctx, d.doc, 1);
            pdf_dict_put_drop(ctx, page_obj, PDF_NAME(Resources), res);
            pdf_obj* old_fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
            pdf_obj* fonts = pdf_is_dict(ctx, old_fonts) ? pdf_copy_dict(ctx, old_fonts) : pdf_new_dict(ctx, d.doc, 1);
            pdf_dict_put_drop(ctx, res, PDF_NAME(Font), fonts);
            std::string key = "KovOcr";
            for (int n = 2; pdf_dict_gets(ctx, fonts, key.c_str()) != nullptr; ++n) key = "KovOcr" + std::to_string(n);
            pdf_dict_puts(ctx, fonts, key.c_str(), d.font);

            // The page's own characters, from the page as displayed to the output's pixels.
            std::vector<Point> shown;
            shown.reserve(own.size());
            for (const fz_rect& box : own)
                shown.push_back({((box.x0 + box.x1) / 2 - bounds.x0) * zx, ((box.y0 + box.y1) / 2 - bounds.y0) * zy});
            const std::string text = d.layer_operators(output, key, shown);
            if (!text.empty()) {
                const std::string layer = "Q\nq\n" + num(to_page.a) + " " + num(to_page.b) + " " + num(to_page.c) +
                                          " " + num(to_page.d) + " " + num(to_page.e) + " " + num(to_page.f) +
                                          " cm\n" + text + "Q\n";
                fz_buffer* open_buf = buffer_of(ctx, "q\n");
                fz_buffer* layer_buf = buffer_of(ctx, layer);
                pdf_obj* open_ref = pdf_add_stream(ctx, d.doc, open_buf, nullptr, 0);
                pdf_obj* layer_ref = pdf_add_stream(ctx, d.doc, layer_buf, nullptr, 0);
                fz_drop_buffer(ctx, open_buf);
                fz_drop_buffer(ctx, layer_buf);

                pdf_obj* contents = pdf_new_array(ctx, d.doc, 4);
                pdf_array_push_drop(ctx, contents, open_ref);
                pdf_obj* old = pdf_dict_get(ctx, page_obj, PDF_NAME(Contents));
                if (pdf_is_array(ctx, old)) {
                    for (int i = 0, n = pdf_array_len(ctx, old); i < n; ++i)
                        pdf_array_push(ctx, contents, pdf_array_get(ctx, old, i));
                } else if (old != nullptr) {
                    pdf_array_push(ctx, contents, old);
                }
                pdf_array_push_drop(ctx, contents, layer_ref);
                pdf_dict_put_drop(ctx, page_obj, PDF_NAME(Contents), contents);
            }
        }
        fz_always(ctx) fz_drop_page(ctx, &p->super);
        fz_catch(ctx) fz_rethrow(ctx);
    });
}

void SearchablePdf::replace_text_layer(int page, const OcrOutput& output) {
    Impl& d = *impl_;
    fz_context* ctx = d.ctx;
    if (d.from_file) {
        page_text(page);  // the kind the page was of, before its layer goes
        PageWatch watch(std::chrono::seconds(PAGE_TIME_LIMIT_SECONDS), {});
        try {
            guarded(ctx, "无法写入文字层：", [&] {
                pdf_page* p = pdf_load_page(ctx, d.doc, page);
                fz_try(ctx) strip_text_layer(ctx, d.doc, p, watch.cookie());
                fz_always(ctx) fz_drop_page(ctx, &p->super);
                fz_catch(ctx) fz_rethrow(ctx);
            });
        } catch (const OcrError&) {
            if (!watch.timed_out()) throw;
            throw OcrError(filled(filled(PDF_PAGE_TIMEOUT, "page", std::to_string(page + 1)), "seconds",
                                  std::to_string(PAGE_TIME_LIMIT_SECONDS)));
        }
    }
    add_text_layer(page, output);
}

void SearchablePdf::keep_pages(const std::vector<int>& pages) {
    Impl& d = *impl_;
    fz_context* ctx = d.ctx;
    const int count = page_count();
    guarded(ctx, "无法生成 PDF：", [&] {
        for (int p = count - 1; p >= 0; --p) {
            if (std::find(pages.begin(), pages.end(), p) == pages.end()) pdf_delete_page(ctx, d.doc, p);
        }
    });
    d.subset = true;
    d.kinds.clear();  // numbered by the pages before
}

void SearchablePdf::add_image_page(const ImageSource& source, const OcrOutput& output) {
    add_text_layer(add_image(source), output);
}

int SearchablePdf::add_image(const ImageSource& source) {
    // A file is not read whole unless its bytes go into the PDF as they are
    // (JPEG): the decoder reads what it needs, and the stored resolution
    // lies in the first bytes. Trailing junk after a picture costs nothing.
    const fs::path* path = std::get_if<fs::path>(&source);
    const std::string head = path ? read_prefix(*path, RESOLUTION_BYTES)
                                  : std::string(std::get<ImageBytes>(source).begin(),
                                                std::get<ImageBytes>(source).begin() +
                                                    static_cast<std::ptrdiff_t>(std::min(
                                                        std::get<ImageBytes>(source).size(), RESOLUTION_BYTES)));
    const bool jpeg = head.size() > 3 && static_cast<unsigned char>(head[0]) == 0xFF &&
                      static_cast<unsigned char>(head[1]) == 0xD8 && static_cast<unsigned char>(head[2]) == 0xFF;
    const auto dpi = stored_resolution(head);
    std::string bytes;
    if (jpeg) {
        bytes = path ? read_all(*path)
                     : std::string(std::get<ImageBytes>(source).begin(), std::get<ImageBytes>(source).end());
    }

    // Everything but JPEG is decoded with the recognition's own decoder, in
    // full size, and embedded as pixels (Flate, lossless).
    QImage image;
    QImage::Format format = QImage::Format_Invalid;
    int width = 0;
    int height = 0;
    if (!jpeg) {
        prepare_image_decoder();
        const ImageBytes* data = std::get_if<ImageBytes>(&source);
        QByteArray raw = data ? QByteArray::fromRawData(reinterpret_cast<const char*>(data->data()),
                                                        static_cast<qsizetype>(data->size()))
                              : QByteArray();
        QBuffer buffer(&raw);
        QImageReader reader;
        if (path) {
            reader.setFileName(QString::fromStdString(kov::path_to_utf8(*path)));
        } else {
            buffer.open(QIODevice::ReadOnly);
            reader.setDevice(&buffer);
        }
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(false);
        // The recognition's decoder names a picture too large in its own
        // words; here it is only never decoded.
        if (const QSize size = reader.size();
            size.isValid() && static_cast<long long>(size.width()) * size.height() > MAX_DECODE_PIXELS)
            throw ImageDecodeError("图片过大。");
        if (!reader.read(&image) || image.isNull()) throw ImageDecodeError(reader.errorString().toStdString());
        // A picture whose alpha channel is opaque throughout goes in without
        // one: MuPDF would split an alpha pixmap into colour and mask, a second
        // full copy of the picture.
        bool transparent = false;
        if (image.hasAlphaChannel()) {
            for (int y0 = 0; y0 < image.height() && !transparent; y0 += PIXEL_BAND_ROWS) {
                const int rows = std::min(PIXEL_BAND_ROWS, image.height() - y0);
                const QImage alpha = image.copy(0, y0, image.width(), rows).convertToFormat(QImage::Format_Alpha8);
                for (int y = 0; y < rows && !transparent; ++y) {
                    const uchar* line = alpha.constScanLine(y);
                    transparent = std::any_of(line, line + image.width(), [](uchar a) { return a != 255; });
                }
            }
        }
        format = transparent           ? QImage::Format_RGBA8888_Premultiplied
                 : image.isGrayscale() ? QImage::Format_Grayscale8
                                       : QImage::Format_RGB888;
        width = image.width();
        height = image.height();
    }

    Impl& d = *impl_;
    fz_context* ctx = d.ctx;
    volatile int page_index = 0;
    guarded(ctx, "无法把图片写入 PDF：", [&] {
        fz_image* img = nullptr;
        fz_buffer* content = nullptr;
        pdf_obj* resources = nullptr;
        pdf_obj* page = nullptr;
        fz_var(img);
        fz_var(content);
        fz_var(resources);
        fz_var(page);
        fz_try(ctx) {
            if (jpeg) {
                fz_buffer* buf = buffer_of(ctx, bytes);
                fz_try(ctx) img = fz_new_image_from_buffer(ctx, buf);
                fz_always(ctx) fz_drop_buffer(ctx, buf);
                fz_catch(ctx) fz_rethrow(ctx);
            } else {
                fz_colorspace* cs = format == QImage::Format_Grayscale8 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
                const int alpha = format == QImage::Format_RGBA8888_Premultiplied ? 1 : 0;
                const int components = fz_colorspace_n(ctx, cs) + alpha;
                const auto row = static_cast<std::size_t>(components) * static_cast<std::size_t>(width);
                fz_pixmap* pix = nullptr;
                if (alpha == 0) {
                    // Opaque: compressed as it is converted, straight into the image.
                    img = flate_image(ctx, image, format, cs);
                } else if (row <= static_cast<std::size_t>(image.bytesPerLine())) {
                    // The converted rows are no longer than the decoded ones:
                    // converted a band at a time into the decoder's own buffer
                    // (each band's rows are copied out before anything is
                    // written over them), which MuPDF then reads in place. The
                    // picture is never held twice.
                    uchar* const base = image.bits();
                    for (int y0 = 0; y0 < height; y0 += PIXEL_BAND_ROWS) {
                        const int rows = std::min(PIXEL_BAND_ROWS, height - y0);
                        const QImage band = image.copy(0, y0, width, rows).convertToFormat(format);
                        for (int y = 0; y < rows; ++y)
                            std::memmove(base + static_cast<std::size_t>(y0 + y) * row, band.constScanLine(y), row);
                    }
                    pix = fz_new_pixmap_with_data(ctx, cs, width, height, nullptr, alpha, static_cast<int>(row), base);
                } else {
                    // Fewer bits a pixel than the result (1-bit, indexed): the
                    // decoded picture is the smaller one, converted a band at
                    // a time into MuPDF's pixmap.
                    pix = fz_new_pixmap(ctx, cs, width, height, nullptr, alpha);
                    for (int y0 = 0; y0 < height; y0 += PIXEL_BAND_ROWS) {
                        const int rows = std::min(PIXEL_BAND_ROWS, height - y0);
                        const QImage band = image.copy(0, y0, width, rows).convertToFormat(format);
                        for (int y = 0; y < rows; ++y)
                            std::copy_n(band.constScanLine(y), row,
                                        fz_pixmap_samples(ctx, pix) +
                                            static_cast<std::size_t>(y0 + y) * fz_pixmap_stride(ctx, pix));
                    }
                    image = QImage();
                }
                // The image and the page are made and dropped within this
                // block, before `image` (whose buffer the pixmap may read) goes.
                if (pix != nullptr) {
                    fz_try(ctx) img = fz_new_image_from_pixmap(ctx, pix, nullptr);
                    fz_always(ctx) fz_drop_pixmap(ctx, pix);
                    fz_catch(ctx) fz_rethrow(ctx);
                }
            }
            const int w = img->w;
            const int h = img->h;
            double page_w = w * POINTS_PER_INCH / (dpi ? dpi->x_dpi : DEFAULT_IMAGE_DPI);
            double page_h = h * POINTS_PER_INCH / (dpi ? dpi->y_dpi : DEFAULT_IMAGE_DPI);
            if (const double side = std::max(page_w, page_h); side > MAX_PAGE_SIDE) {
                page_w *= MAX_PAGE_SIDE / side;
                page_h *= MAX_PAGE_SIDE / side;
            }

            pdf_obj* image_ref = pdf_add_image(ctx, d.doc, img);
            resources = pdf_new_dict(ctx, d.doc, 1);
            pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
            pdf_dict_puts_drop(ctx, xobjects, "Im0", image_ref);
            const std::string ops = "q " + num(page_w) + " 0 0 " + num(page_h) + " 0 0 cm /Im0 Do Q\n";
            content = buffer_of(ctx, ops);
            page = pdf_add_page(ctx, d.doc, fz_make_rect(0, 0, static_cast<float>(page_w), static_cast<float>(page_h)),
                                0, resources, content);
            pdf_insert_page(ctx, d.doc, -1, page);
            page_index = pdf_count_pages(ctx, d.doc) - 1;
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, page);
            pdf_drop_obj(ctx, resources);
            fz_drop_buffer(ctx, content);
            fz_drop_image(ctx, img);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return page_index;
}

namespace {

// MuPDF writes through an fz_output; this one hands every byte to the
// program's own writer (or collects them in memory) and keeps the writer's
// failure, whose message is already the user's sentence, for after MuPDF's
// error frame has been left.
struct OutputSink {
    kov::AtomicFile* file = nullptr;  // null: collect in `bytes`
    std::string bytes;
    long long position = 0;           // in `bytes`
    std::optional<kov::FileWriteError> failure;
    const std::function<bool()>* stop = nullptr;  // asked before every write
    bool stopped = false;
};

void sink_write(fz_context* ctx, void* state, const void* data, size_t n) {
    auto& sink = *static_cast<OutputSink*>(state);
    if (sink.stop != nullptr && *sink.stop && (*sink.stop)()) {
        sink.stopped = true;
        fz_throw(ctx, FZ_ERROR_GENERIC, "stopped");
    }
    if (sink.file == nullptr) {
        const auto at = static_cast<std::size_t>(sink.position);
        if (sink.bytes.size() < at + n) sink.bytes.resize(at + n);
        std::copy_n(static_cast<const char*>(data), n, sink.bytes.begin() + static_cast<std::ptrdiff_t>(at));
        sink.position += static_cast<long long>(n);
        return;
    }
    bool ok = true;
    try {
        sink.file->write(data, n);
    } catch (const kov::FileWriteError& e) {
        sink.failure = e;
        ok = false;
    }
    if (!ok) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink.failure->what());
}

void sink_seek(fz_context* ctx, void* state, int64_t offset, int whence) {
    auto& sink = *static_cast<OutputSink*>(state);
    if (sink.file == nullptr) {
        const long long size = static_cast<long long>(sink.bytes.size());
        const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? sink.position : size;
        if (base + offset < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start");
        sink.position = base + offset;
        return;
    }
    bool ok = true;
    try {
        sink.file->seek(offset, whence);
    } catch (const kov::FileWriteError& e) {
        sink.failure = e;
        ok = false;
    }
    if (!ok) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink.failure->what());
}

int64_t sink_tell(fz_context* ctx, void* state) {
    auto& sink = *static_cast<OutputSink*>(state);
    if (sink.file == nullptr) return sink.position;
    long long at = 0;
    bool ok = true;
    try {
        at = sink.file->tell();
    } catch (const kov::FileWriteError& e) {
        sink.failure = e;
        ok = false;
    }
    if (!ok) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink.failure->what());
    return at;
}

void sink_truncate(fz_context* ctx, void* state) {
    auto& sink = *static_cast<OutputSink*>(state);
    if (sink.file == nullptr) {
        sink.bytes.resize(static_cast<std::size_t>(sink.position));
        return;
    }
    bool ok = true;
    try {
        sink.file->truncate_here();
    } catch (const kov::FileWriteError& e) {
        sink.failure = e;
        ok = false;
    }
    if (!ok) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink.failure->what());
}

// An incremental update reads back what is written so far.
fz_stream* sink_as_stream(fz_context* ctx, void* state) {
    auto& sink = *static_cast<OutputSink*>(state);
    if (sink.file == nullptr) {
        fz_buffer* copy = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(sink.bytes.data()),
                                                         sink.bytes.size());
        fz_stream* stream = nullptr;
        fz_try(ctx) stream = fz_open_buffer(ctx, copy);
        fz_always(ctx) fz_drop_buffer(ctx, copy);
        fz_catch(ctx) fz_rethrow(ctx);
        return stream;
    }
    return fz_open_file(ctx, kov::path_to_utf8(sink.file->temporary()).c_str());
}

}  // namespace

void SearchablePdf::write_out(OutputSinkRef sink_ref, const std::string& shown) {
    auto& sink = *static_cast<OutputSink*>(sink_ref);
    Impl& d = *impl_;
    fz_context* ctx = d.ctx;
    volatile bool incremental = false;
    guarded(ctx, "无法生成 PDF：", [&] {
        d.finish_font();
        // A PDF that MuPDF had to repair cannot take an incremental update;
        // it is then written out whole, its content streams as they were.
        incremental = d.from_file && !d.subset && pdf_can_be_saved_incrementally(ctx, d.doc);
    });
    volatile bool failed = false;
    std::string reason;
    fz_output* volatile out = nullptr;
    fz_stream* volatile original = nullptr;
    fz_try(ctx) {
        out = fz_new_output(ctx, 64 * 1024, &sink, sink_write, nullptr, nullptr);
        out->seek = sink_seek;
        out->tell = sink_tell;
        out->as_stream = sink_as_stream;
        out->truncate = sink_truncate;
        if (incremental) {
            // An incremental update follows a copy of the original bytes.
            original = fz_open_file(ctx, kov::path_to_utf8(d.source).c_str());
            unsigned char chunk[64 * 1024];
            for (;;) {
                const size_t n = fz_read(ctx, original, chunk, sizeof chunk);
                if (n == 0) break;
                fz_write_data(ctx, out, chunk, n);
            }
        }
        pdf_write_options opts = pdf_default_write_options;
        opts.do_incremental = incremental ? 1 : 0;
        opts.do_compress = 1;
        opts.do_compress_images = 1;
        opts.do_compress_fonts = 1;
        opts.do_garbage = d.subset ? 1 : 0;
        pdf_write_document(ctx, d.doc, out, &opts);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, original);
        fz_drop_output(ctx, out);
    }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    if (sink.stopped) throw JobCancelled();
    if (sink.failure) throw OcrError(sink.failure->what());
    if (failed) throw OcrError(write_failure(kov::path_from_utf8(shown), reason));
}

std::string SearchablePdf::to_bytes() {
    // In memory: nothing goes to a temporary folder on the way to standard output.
    OutputSink sink;
    sink.stop = &impl_->stop;
    write_out(&sink, "标准输出");
    return std::move(sink.bytes);
}

void SearchablePdf::save(const fs::path& target) {
    try {
        kov::AtomicFile file(target);
        if (!file.seekable()) {
            // A device or pipe takes the finished bytes in order.
            file.write(to_bytes());
        } else {
            OutputSink sink;
            sink.file = &file;
            sink.stop = &impl_->stop;
            write_out(&sink, kov::native_path_text(target));
        }
        // The last moment a stop leaves the target as it was.
        if (impl_->stop && impl_->stop()) throw JobCancelled();
        file.commit();
    } catch (const kov::FileWriteError& e) {
        throw OcrError(e.what());
    }
}

}  // namespace engine
