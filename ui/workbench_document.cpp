/*
 * Holds what is open, an image or a PDF, together with the run target and the recognition result.
 * Opening either one drops all earlier state, and a PDF has no target until show_page() or a range
 * page sets one. During a range, pages gather in _range while _output holds their merge;
 * end_range() then turns them into the page results.
 */
#include "ui/workbench_document.h"

#include "engine/page_merge.h"

namespace ui {

void WorkbenchDocument::_reset_source() {
    _target.reset();
    _title.clear();
    _pdf_path.reset();
    _pdf_password.clear();
    _pdf_pages = 0;
    _range.reset();
    _range_total = 0;
    clear_result();
}

void WorkbenchDocument::open_image(const engine::ImageSource& source, const QString& title) {
    _reset_source();
    _target = RunTarget{RunTarget::Kind::image, source, {}, 0};
    _title = title;
}

void WorkbenchDocument::open_pdf(const std::filesystem::path& path, const std::string& password, int count) {
    _reset_source();
    _pdf_path = path;
    _pdf_password = password;
    _pdf_pages = count;
}

void WorkbenchDocument::show_page(int index) {
    if (!_pdf_path) return;
    _target = RunTarget{RunTarget::Kind::pdf, {}, *_pdf_path, index};
    // Drops a running range without end_range(), so its pages never reach _page_results.
    _range.reset();
    clear_result();
}

void WorkbenchDocument::set_result(const engine::OcrOutput& output) {
    _output = output;
    _page_results = {output};
}

void WorkbenchDocument::clear_result() {
    _output.reset();
    _page_results.clear();
    _overlay_lines.clear();
}

std::set<int> WorkbenchDocument::covered_pages() const {
    std::set<int> covered;
    for (const engine::OcrOutput& page : _page_results)
        if (page.page) covered.insert(*page.page);
    return covered;
}

void WorkbenchDocument::begin_range(int total) {
    // Also discards the pages of an unfinished range, while the previous result stays for now.
    _range.emplace();
    _range_total = total;
}

int WorkbenchDocument::add_range_page(const engine::OcrOutput& output) {
    if (!_range || !_pdf_path || !output.page) return range_done();
    _range->push_back(output);
    // The page on display is the run button's target, also after the range.
    _target = RunTarget{RunTarget::Kind::pdf, {}, *_pdf_path, *output.page};
    _overlay_lines = output.lines;
    _output = engine::merge_pages(*_range);
    // Read before end_range(), which resets _range.
    const int done = range_done();
    if (done >= _range_total) end_range();
    return done;
}

// A range that got no pages leaves the earlier _page_results in place.
void WorkbenchDocument::end_range() {
    if (!_range) return;
    // The pages merged so far are what the result holds: the searchable PDF
    // gets exactly those.
    if (!_range->empty()) _page_results = std::move(*_range);
    _range.reset();
}

}  // namespace ui
