#include "engine/pdf_render.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <opencv2/imgproc.hpp>

#include "engine/engine_texts.h"
#include "engine/image_input.h"
#include "input_file.h"
#include "page_watch.h"
#include "engine/ocr_error.h"
#include "platform/platform.h"

namespace engine {

// MuPDF reports through its own error stack (setjmp based): locals written
// inside fz_try are volatile, and the message is thrown as PdfError only once
// the fz_try block has been left.

namespace {

void quiet(void*, const char*) {}

fz_context* new_context() {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr) throw PdfError(with_detail(PDF_DAMAGED, "cannot create MuPDF context"));
    // The messages reach the user through PdfError; the console may be absent.
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    return ctx;
}

struct PixmapDrop {
    fz_context* ctx;
    void operator()(fz_pixmap* pix) const { fz_drop_pixmap(ctx, pix); }
};

}  // namespace

struct PdfDocument::Impl {
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;

    ~Impl() {
        if (ctx == nullptr) return;
        if (doc != nullptr) pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }
};

PdfDocument::PdfDocument(const std::filesystem::path& path, const std::string& password)
    : impl_(std::make_unique<Impl>()) {
    try {
        check_input_file(path);
    } catch (const OcrError& e) {
        throw PdfError(e.what());
    }
    impl_->ctx = new_context();
    fz_context* ctx = impl_->ctx;
    const std::string file = kov::path_to_utf8(path);
    pdf_document* volatile doc = nullptr;
    volatile bool failed = false;
    volatile int locked = 0;  // 0: open, 1: needs a password, 2: the given one is wrong
    std::string reason;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, file.c_str());
        // A locked document would render as blank pages: it is refused
        // unless the password unlocks it.
        if (pdf_needs_password(ctx, doc)) {
            if (password.empty()) {
                locked = 1;
            } else if (!pdf_authenticate_password(ctx, doc, password.c_str())) {
                locked = 2;
            }
        }
        // Damaged files are repaired on demand; counting the pages makes an
        // unusable file fail here rather than at its first page.
        if (locked == 0) pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    impl_->doc = doc;  // released by ~Impl, also when the count failed
    if (failed) throw PdfError(with_detail(PDF_DAMAGED, reason));
    if (locked == 1) throw PdfPasswordError(PDF_NEEDS_PASSWORD, false);
    if (locked == 2) throw PdfPasswordError(PDF_WRONG_PASSWORD, true);
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const {
    fz_context* ctx = impl_->ctx;
    volatile int count = 0;
    volatile bool failed = false;
    std::string reason;
    fz_try(ctx) { count = pdf_count_pages(ctx, impl_->doc); }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    if (failed) throw PdfError(with_detail(PDF_DAMAGED, reason));
    // The count is the page tree's own claim, which may be negative; such a
    // document has no page.
    return count < 0 ? 0 : count;
}

namespace {

struct PageDrop {
    fz_context* ctx;
    void operator()(fz_page* page) const { fz_drop_page(ctx, page); }
};
using OwnedPage = std::unique_ptr<fz_page, PageDrop>;

OwnedPage load_page(const PdfDocument& doc, int page_index) {
    fz_context* ctx = doc.impl().ctx;
    fz_document* fdoc = &doc.impl().doc->super;
    fz_page* volatile page = nullptr;
    volatile bool failed = false;
    std::string reason;
    fz_try(ctx) { page = fz_load_page(ctx, fdoc, page_index); }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    if (failed) throw PdfError(with_detail(filled(PDF_PAGE_FAILED, "page", std::to_string(page_index + 1)), reason));
    return OwnedPage(page, PageDrop{ctx});
}

std::string points_text(float v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(v));
    return text;
}

// The page box, the zoom that keeps the rendering within MAX_PIXELS and the
// pixel box MuPDF will draw into (it rounds the scaled page box the same way).
struct PagePlan {
    float zoom = 0.0f;
    fz_irect box{};
};

PagePlan plan_page(fz_context* ctx, fz_page* page, int page_index, double zoom) {
    fz_rect bounds{};
    volatile bool failed = false;
    std::string reason;
    fz_try(ctx) { bounds = fz_bound_page(ctx, page); }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    if (failed) throw PdfError(with_detail(filled(PDF_PAGE_FAILED, "page", std::to_string(page_index + 1)), reason));

    const double width_pt = static_cast<double>(bounds.x1) - bounds.x0;
    const double height_pt = static_cast<double>(bounds.y1) - bounds.y0;
    const auto bad_size = [&] {
        return PdfError(filled(filled(filled(PDF_PAGE_BAD_SIZE, "page", std::to_string(page_index + 1)), "w",
                                      points_text(static_cast<float>(width_pt))),
                               "h", points_text(static_cast<float>(height_pt))));
    };
    if (!std::isfinite(width_pt) || !std::isfinite(height_pt) || !(width_pt > 0) || !(height_pt > 0) ||
        !(zoom > 0) || !std::isfinite(zoom))
        throw bad_size();

    PagePlan plan;
    double z = zoom;
    const double wanted = width_pt * z * height_pt * z;
    if (wanted > static_cast<double>(MAX_PIXELS)) z = std::sqrt(static_cast<double>(MAX_PIXELS) / (width_pt * height_pt));
    // Rounding the box outwards can add a pixel on each side; shrink until it fits.
    for (int attempt = 0; attempt < 64; ++attempt) {
        plan.zoom = static_cast<float>(z);
        plan.box = fz_round_rect(fz_transform_rect(bounds, fz_scale(plan.zoom, plan.zoom)));
        const long long w = static_cast<long long>(plan.box.x1) - plan.box.x0;
        const long long h = static_cast<long long>(plan.box.y1) - plan.box.y0;
        if (w <= 0 || h <= 0) throw bad_size();
        if (w * h <= MAX_PIXELS) {
            // A page so thin that its short side falls below MIN_SIDE pixels
            // within the bound holds nothing that can be read.
            if (w < MIN_SIDE || h < MIN_SIDE) throw bad_size();
            return plan;
        }
        z *= std::sqrt(static_cast<double>(MAX_PIXELS) / static_cast<double>(w * h)) * (1.0 - 1e-5);
    }
    throw bad_size();
}

}  // namespace

std::pair<int, int> pdf_page_render_size(const PdfDocument& doc, int page_index, double zoom) {
    const OwnedPage page = load_page(doc, page_index);
    const PagePlan plan = plan_page(doc.impl().ctx, page.get(), page_index, zoom);
    return {plan.box.x1 - plan.box.x0, plan.box.y1 - plan.box.y0};
}

cv::Mat render_pdf_page(const PdfDocument& doc, int page_index, double zoom, const std::function<bool()>& cancelled,
                        std::chrono::milliseconds limit) {
    fz_context* ctx = doc.impl().ctx;
    const OwnedPage page = load_page(doc, page_index);
    const PagePlan plan = plan_page(ctx, page.get(), page_index, zoom);
    fz_pixmap* volatile pix = nullptr;
    volatile bool failed = false;
    std::string reason;
    {
        PageWatch watch(limit, cancelled);
        fz_device* volatile dev = nullptr;
        fz_try(ctx) {
            // As fz_new_pixmap_from_page, with the watch's cookie: white, then the page drawn over it.
            const fz_matrix ctm = fz_scale(plan.zoom, plan.zoom);
            pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), plan.box, nullptr, 0);
            fz_clear_pixmap_with_value(ctx, pix, 0xFF);
            dev = fz_new_draw_device(ctx, fz_identity, pix);
            fz_run_page(ctx, page.get(), dev, ctm, watch.cookie());
            fz_close_device(ctx, dev);
        }
        fz_always(ctx) fz_drop_device(ctx, dev);
        fz_catch(ctx) {
            failed = true;
            reason = fz_caught_message(ctx);
        }
        // MuPDF ends an aborted run quietly or with an error; either way the
        // picture is incomplete.
        if (watch.cancelled() || watch.timed_out()) {
            fz_drop_pixmap(ctx, pix);
            if (watch.cancelled()) throw PdfRenderCancelled();
            throw PdfError(filled(filled(PDF_PAGE_TIMEOUT, "page", std::to_string(page_index + 1)), "seconds",
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
        }
    }
    if (failed) {
        fz_drop_pixmap(ctx, pix);
        throw PdfError(with_detail(filled(PDF_PAGE_FAILED, "page", std::to_string(page_index + 1)), reason));
    }
    // Released also when the copy below fails.
    const std::unique_ptr<fz_pixmap, PixmapDrop> owned(pix, PixmapDrop{ctx});

    const int width = fz_pixmap_width(ctx, pix);
    const int height = fz_pixmap_height(ctx, pix);
    const int n = fz_pixmap_components(ctx, pix);
    const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, pix));
    unsigned char* samples = fz_pixmap_samples(ctx, pix);

    cv::Mat bgr(height, width, CV_8UC3);
    if (n == 1) {
        cv::cvtColor(cv::Mat(height, width, CV_8UC1, samples, stride), bgr, cv::COLOR_GRAY2BGR);
    } else if (n == 3) {
        cv::cvtColor(cv::Mat(height, width, CV_8UC3, samples, stride), bgr, cv::COLOR_RGB2BGR);
    } else {
        for (int y = 0; y < height; ++y) {
            const unsigned char* src = samples + static_cast<std::size_t>(y) * stride;
            auto* dst = bgr.ptr<cv::Vec3b>(y);
            for (int x = 0; x < width; ++x, src += n) dst[x] = cv::Vec3b(src[2], src[1], src[0]);
        }
    }
    return bgr;
}

int pdf_page_count(const std::filesystem::path& path, const std::string& password) {
    const PdfDocument doc(path, password);
    return doc.page_count();
}

}  // namespace engine
