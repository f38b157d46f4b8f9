#include "engine/pdf_render.h"

#include <memory>
#include <string>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <opencv2/imgproc.hpp>

#include "platform/platform.h"

namespace engine {

// MuPDF reports through its own error stack (setjmp based): locals written
// inside fz_try are volatile, and the message is thrown as PdfError only once
// the fz_try block has been left.

namespace {

void quiet(void*, const char*) {}

fz_context* new_context() {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr) throw PdfError("cannot create MuPDF context");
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

PdfDocument::PdfDocument(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->ctx = new_context();
    fz_context* ctx = impl_->ctx;
    const std::string file = kov::path_to_utf8(path);
    pdf_document* volatile doc = nullptr;
    volatile bool failed = false;
    std::string reason;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, file.c_str());
        // Damaged files are repaired on demand; counting the pages makes an
        // unusable file fail here rather than at its first page.
        pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    impl_->doc = doc;  // released by ~Impl, also when the count failed
    if (failed) throw PdfError(reason);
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
    if (failed) throw PdfError(reason);
    return count;
}

cv::Mat render_pdf_page(const PdfDocument& doc, int page_index, double zoom) {
    fz_context* ctx = doc.impl().ctx;
    fz_document* fdoc = &doc.impl().doc->super;
    const auto z = static_cast<float>(zoom);
    fz_pixmap* volatile pix = nullptr;
    volatile bool failed = false;
    std::string reason;
    fz_try(ctx) {
        pix = fz_new_pixmap_from_page_number(ctx, fdoc, page_index, fz_scale(z, z), fz_device_rgb(ctx), 0);
    }
    fz_catch(ctx) {
        failed = true;
        reason = fz_caught_message(ctx);
    }
    if (failed) throw PdfError(reason);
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

int pdf_page_count(const std::filesystem::path& path) {
    const PdfDocument doc(path);
    return doc.page_count();
}

}  // namespace engine
