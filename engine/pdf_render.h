// PDF documents through MuPDF. Every PdfDocument has a MuPDF context of its
// own, so documents opened on different threads never share one; a document
// itself is used by one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <opencv2/core/mat.hpp>

namespace engine {

inline constexpr double PAGE_ZOOM = 2.0;  // pixels per PDF point: 144 pixels per inch

// MuPDF could not open, read or render a document; the message is MuPDF's own.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PdfDocument {
public:
    // Opens the PDF at path; throws PdfError with MuPDF's reason.
    explicit PdfDocument(const std::filesystem::path& path);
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
// white, as a newly allocated CV_8UC3 BGR matrix. Throws PdfError for a page
// outside the document or one MuPDF cannot render.
cv::Mat render_pdf_page(const PdfDocument& doc, int page_index, double zoom = PAGE_ZOOM);

// Opens the document, reads its page count and closes it again, with a MuPDF
// context that lives only for this call (for the GUI thread). Throws PdfError.
int pdf_page_count(const std::filesystem::path& path);

}  // namespace engine
