// PDF documents through MuPDF. Every PdfDocument has a MuPDF context of its
// own, so documents opened on different threads never share one; a document
// itself is used by one thread at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/core/mat.hpp>

namespace engine {

inline constexpr double PAGE_ZOOM = 2.0;  // pixels per PDF point: 144 pixels per inch
// The longest a page's content may take to run (render, or read its text):
// ordinary pages take well under a second, a page built to never end is
// stopped here with PDF_PAGE_TIMEOUT.
inline constexpr int PAGE_TIME_LIMIT_SECONDS = 20;

// MuPDF could not open, read or render a document: a sentence of ours with
// MuPDF's own message as its detail.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document is encrypted with a user password, and none or a wrong one was
// given. The message is PDF_NEEDS_PASSWORD or PDF_WRONG_PASSWORD.
class PdfPasswordError : public PdfError {
public:
    PdfPasswordError(const std::string& message, bool wrong_password)
        : PdfError(message), wrong_password_(wrong_password) {}
    bool wrong_password() const { return wrong_password_; }

private:
    bool wrong_password_;
};

// A page's run was stopped because the caller's cancel check said so.
class PdfRenderCancelled : public PdfError {
public:
    PdfRenderCancelled() : PdfError("已取消。") {}
};

class PdfDocument {
public:
    // Opens the PDF at path, unlocking it with `password` when it has one.
    // The path is checked first (check_input_file: a pipe is never opened).
    // Throws PdfPasswordError for a locked document without the right
    // password, PdfError for everything else.
    explicit PdfDocument(const std::filesystem::path& path, const std::string& password = {});
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int page_count() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Page page_index (0-based) rendered with the scale matrix (zoom, zoom) on
// white, as a newly allocated CV_8UC3 BGR matrix. A page that would exceed
// MAX_PIXELS at that zoom is rendered at the largest zoom that fits, so its
// aspect ratio is kept; the size is chosen from the page box before anything
// is drawn. Throws PdfError for a page outside the document, one MuPDF cannot
// render, and a page box that is not finite or too thin to give MIN_SIDE
// pixels on a side within the bound (PDF_PAGE_BAD_SIZE). A page whose
// content runs longer than `limit` is stopped with PdfError
// PDF_PAGE_TIMEOUT; `cancelled` (polled from another thread while MuPDF
// draws) stops it with PdfRenderCancelled.
cv::Mat render_pdf_page(const PdfDocument& doc, int page_index, double zoom = PAGE_ZOOM,
                        const std::function<bool()>& cancelled = {},
                        std::chrono::milliseconds limit = std::chrono::seconds(PAGE_TIME_LIMIT_SECONDS));

// The pixel size render_pdf_page gives for the page: width, height.
std::pair<int, int> pdf_page_render_size(const PdfDocument& doc, int page_index, double zoom = PAGE_ZOOM);

// Opens the document, reads its page count and closes it again, with a MuPDF
// context that lives only for this call (for the GUI thread). Throws
// PdfPasswordError or PdfError as the constructor does.
int pdf_page_count(const std::filesystem::path& path, const std::string& password = {});

}  // namespace engine
