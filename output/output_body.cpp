/*
 * Builds the text of one input's output from its recognised pages. JSON Lines gets one record per
 * page, Markdown and JSON are wrapped around a single result folded from the pages, and text and
 * PDF fall through to the plain-text loop at the end. The bool overload only chooses a layout and
 * passes on to the other.
 */
#include "output/output_body.h"

#include "output/export_body.h"
#include "platform/json_text.h"

namespace kov_output {

// A lone page is returned unmerged; any other count, zero included, goes to merge_pages.
engine::OcrOutput held_result(const InputResult& result) {
    if (result.pages.size() == 1) return result.pages.front();
    return merge_pages(result.pages);
}

std::string input_body(const InputResult& result, OutputFormat format, bool merge) {
    return input_body(result, format, merge ? glyphrun::LayoutMode::paragraphs : glyphrun::DEFAULT_LAYOUT);
}

std::string input_body(const InputResult& result, OutputFormat format, glyphrun::LayoutMode layout) {
    switch (format) {
    case OutputFormat::jsonl: {
        std::string body;
        for (const engine::OcrOutput& page : result.pages) body += jsonl_line(result.input, page) + "\n";
        return body;
    }
    case OutputFormat::markdown: {
        const engine::OcrOutput held = held_result(result);
        if (result.pages.size() == 1) return markdown_body(held.markdown(layout), &held);
        std::string pages;
        for (std::size_t i = 0; i < result.pages.size(); ++i) {
            const engine::OcrOutput& page = result.pages[i];
            // Stored indexes are 0-based, so index 4 is headed 5; a page without one is numbered
            // by its place in the result.
            const int number = page.page ? *page.page + 1 : static_cast<int>(i) + 1;
            if (i > 0) pages += "\n\n";
            pages += "## 第 " + std::to_string(number) + " 页";
            // A page without text keeps its heading, so the numbering shows no gap.
            const std::string text = page.markdown(layout);
            if (!text.empty()) pages += "\n\n" + text;
        }
        return markdown_body(pages, &held);
    }
    case OutputFormat::json: {
        const engine::OcrOutput held = held_result(result);
        return json_body(held.text(layout), &held);
    }
    case OutputFormat::text:
    case OutputFormat::pdf:  // the searchable-PDF writer takes the pages; its text is the plain text
        break;
    }
    std::string body;
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
        // The form feed stands between pages, never after the last: two pages give "a\n\fb".
        if (i > 0) body += "\n\f";
        body += result.pages[i].text(layout);
    }
    return body;
}

std::string jsonl_line(const std::string& input, const engine::OcrOutput& output) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // The ordered object keeps insertion order, which puts the file name first in the record.
    object["file"] = input;
    const nlohmann::ordered_json form = output.to_json_dict();
    for (const auto& [key, value] : form.items()) object[key] = value;
    // Recognised text is UTF-8; a file name may not be, and must not end the run.
    return kov::json_line(object);
}

}  // namespace kov_output
