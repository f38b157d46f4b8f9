// What the workbench holds: one source (an image, or a PDF document and the
// page on display), the result read from it, the per-page results behind that
// result and the pages of a page range while they arrive. The window shows
// it; the exports read it. It holds no widgets, so a result can never outlive
// the source it was read from: every change of source or page drops it.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "engine/image_input.h"
#include "engine/ocr_output.h"

namespace ui {

// What the run button recognises: an image (a file or encoded bytes), or one
// page of a PDF document.
struct RunTarget {
    enum class Kind { image, pdf };
    Kind kind = Kind::image;
    engine::ImageSource source;      // image
    std::filesystem::path pdf_path;  // pdf
    int page = 0;                    // pdf: 0-based
};

class WorkbenchDocument {
public:
    // An image becomes the source; `title` is what the file label shows
    // (the file's name, "剪贴板图片"). Drops the document, results and range.
    void open_image(const engine::ImageSource& source, const QString& title);
    // A PDF document of `count` pages becomes the source, opened with
    // `password` ("" for none); no page is targeted yet.
    void open_pdf(const std::filesystem::path& path, const std::string& password, int count);
    // The 0-based page of the open document goes on display: the run
    // button's target. Drops the result and any range.
    void show_page(int index);

    bool is_pdf() const { return _pdf_path.has_value(); }
    const std::optional<std::filesystem::path>& pdf_path() const { return _pdf_path; }
    const std::string& pdf_password() const { return _pdf_password; }
    int page_count() const { return _pdf_pages; }
    const QString& title() const { return _title; }
    const std::optional<RunTarget>& target() const { return _target; }

    // One recognition's output (an image or one page) is the result.
    void set_result(const engine::OcrOutput& output);
    void clear_result();
    const std::optional<engine::OcrOutput>& output() const { return _output; }
    // The results behind output(): one, or a finished range's pages.
    const std::vector<engine::OcrOutput>& page_results() const { return _page_results; }
    // The 0-based pages page_results() covers.
    std::set<int> covered_pages() const;

    // A page range of `total` pages starts collecting.
    void begin_range(int total);
    bool collecting() const { return _range.has_value(); }
    int range_total() const { return _range_total; }
    int range_done() const { return _range ? static_cast<int>(_range->size()) : 0; }
    // Adds a page of the range: it becomes the page on display and the
    // result becomes the merged pages so far; when it is the range's last,
    // the pages become page_results() and the collection ends. Returns the
    // number of the range's pages that have arrived.
    int add_range_page(const engine::OcrOutput& output);
    // Stops collecting (the pages merged so far stay the result).
    void end_range();

    // The outlines of the image on display.
    const std::vector<engine::TextLine>& overlay_lines() const { return _overlay_lines; }
    void set_overlay_lines(std::vector<engine::TextLine> lines) { _overlay_lines = std::move(lines); }

private:
    void _reset_source();

    std::optional<RunTarget> _target;
    QString _title;
    std::optional<std::filesystem::path> _pdf_path;
    // The password that unlocked the document ("" for none).
    std::string _pdf_password;
    int _pdf_pages = 0;

    std::optional<engine::OcrOutput> _output;
    std::vector<engine::OcrOutput> _page_results;
    std::optional<std::vector<engine::OcrOutput>> _range;
    int _range_total = 0;
    std::vector<engine::TextLine> _overlay_lines;
};

}  // namespace ui
