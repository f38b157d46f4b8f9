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
// extract) gets.
enum class ExistingText {
    skip,   // neither read nor layered: its own text stays the only one (the default)
    force,  // read and layered like every other page
};

class PageLayers {
public:
    explicit PageLayers(ExistingText mode = ExistingText::skip) : _mode(mode) {}

    // Whether page (0-based) of `pdf` is to be read for a layer; a page that
    // is not is added to skipped(), once however often it is asked.
    bool wants_layer(const engine::SearchablePdf& pdf, int page);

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
// front end to complete: "第 1、3 页已有文字，未加文字层"; empty when none was.
std::string skipped_pages_note(const std::vector<int>& pages);

}  // namespace kov_output
