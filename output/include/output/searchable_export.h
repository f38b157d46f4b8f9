// Which pages of a PDF get a text layer in a searchable PDF, the one rule of
// kov-ocr, the workbench and the batch page. It is asked for each page
// before the page is recognised, so a front end that reads pages for the
// export alone never reads one that keeps its own text; the pages left as
// they were are gathered for the note every front end shows.
#pragma once

#include <string>
#include <vector>

#include "engine/ocr_output.h"
#include "engine/searchable_pdf.h"

namespace kov_output {

// What a listed page that already carries text (anything a reader can
// extract, engine::PageText) gets.
enum class ExistingText {
    skip,   // neither read nor layered: its own text stays the only one (the default)
    redo,   // pages whose only text is an earlier invisible layer, or a few lines over a
            // scan, are read and their earlier layer replaced; typed pages are skipped
    force,  // every page is read, an earlier layer replaced
};

class PageLayers {
public:
    explicit PageLayers(ExistingText mode = ExistingText::skip) : _mode(mode) {}

    // Whether page (0-based) of `pdf` is to be read for a layer; a page that
    // is not is added to skipped(), once however often it is asked.
    bool wants_layer(const engine::SearchablePdf& pdf, int page);

    // Lays the recognised page: added to what the page has (skip, whose
    // pages have no text), or in place of an earlier layer (redo, force).
    // Either way no word goes over text the page shows.
    void lay(engine::SearchablePdf& pdf, int page, const engine::OcrOutput& output) const;

    // The text layers of pages read already (the desktop reads pages for its
    // result view first): each output with a page that wants a layer gets
    // it, in the outputs' order; outputs without a page are passed over.
    void add_layers(engine::SearchablePdf& pdf, const std::vector<engine::OcrOutput>& pages);

    // The pages left without a layer, 0-based, in the order they were asked.
    const std::vector<int>& skipped() const { return _skipped; }

private:
    ExistingText _mode;
    std::vector<int> _skipped;
};

// The 1-based numbers of 0-based pages as the notes list them: "1、3、4".
std::string page_numbers(const std::vector<int>& pages);

// The note on the pages left without a layer, without an end mark, for each
// front end to complete: "第 1、3 页已有文字，未加文字层" (under redo, where
// only typed pages are left: "第 1、3 页有排版的文字，未加文字层"); empty when
// none was.
std::string skipped_pages_note(const std::vector<int>& pages, ExistingText mode = ExistingText::skip);

}  // namespace kov_output
