/*
 * Decides page by page whether a text layer is wanted, lays it, and words the note on pages passed
 * over. wants_layer records each refusal in _skipped, which the caller can later hand to
 * skipped_pages_note with the same mode.
 */
#include "output/searchable_export.h"

#include <algorithm>

#include "output_texts.h"

namespace kov_output {

bool PageLayers::wants_layer(const engine::SearchablePdf& pdf, int page) {
    // Under force the page's text is not even looked up, and nothing is ever skipped.
    if (_mode == ExistingText::force) return true;
    const engine::PageText text = pdf.page_text(page);
    if (text == engine::PageText::none) return true;
    if (_mode == ExistingText::redo && text != engine::PageText::typed) return true;
    if (std::find(_skipped.begin(), _skipped.end(), page) == _skipped.end()) _skipped.push_back(page);
    return false;
}

void PageLayers::lay(engine::SearchablePdf& pdf, int page, const engine::OcrOutput& output) const {
    if (_mode == ExistingText::skip)
        pdf.add_text_layer(page, output);
    else
        pdf.replace_text_layer(page, output);
}

void PageLayers::add_layers(engine::SearchablePdf& pdf, const std::vector<engine::OcrOutput>& pages) {
    for (const engine::OcrOutput& output : pages) {
        // The test for a page comes first, since the index is read only when there is one.
        if (output.page && wants_layer(pdf, *output.page)) lay(pdf, *output.page, output);
    }
}

std::string page_numbers(const std::vector<int>& pages) {
    std::string list;
    for (const int page : pages) {
        if (!list.empty()) list += PAGE_SEPARATOR;
        list += std::to_string(page + 1);
    }
    return list;
}

std::string skipped_pages_note(const std::vector<int>& pages, ExistingText mode) {
    if (pages.empty()) return {};
    std::string note = mode == ExistingText::redo ? NOTE_TYPED_PAGES : NOTE_PAGES_WITH_TEXT;
    const std::string key = "{pages}";
    // Both notes must keep the "{pages}" mark: without it find returns npos and replace throws.
    note.replace(note.find(key), key.size(), page_numbers(pages));
    return note;
}

}  // namespace kov_output
