// What an output holds for one input, in each output format: the same bytes
// from kov-ocr and the batch page. Bodies use "\n" line breaks; the writers
// turn them into the platform's.
#pragma once

#include <string>
#include <vector>

#include "output/output_format.h"
#include "engine/ocr_output.h"
#include "engine/page_merge.h"

namespace kov_output {

// The results of one input: one output for an image, one per recognised page
// (page set, 0-based) for a PDF, in the order of the page list.
struct InputResult {
    std::string input;  // the file as given on the command line
    bool is_pdf = false;
    std::vector<engine::OcrOutput> pages;
};

// Several pages as one result, as the desktop merges a page range.
using engine::merge_pages;

// The result the Markdown and JSON bodies describe: the only page's own
// result, or the merged result of several pages.
engine::OcrOutput held_result(const InputResult& result);

// The body of a text, markdown or json output, without a line break at the
// end (the desktop export's form), its text in the layout mode:
// - text: the result's text; the pages of a PDF each with their own text,
//   separated by a form feed on a line break ("\n\f");
// - markdown: engine::markdown_body of the held result around the result's
//   Markdown; several pages each under a heading "## 第 N 页";
// - json: engine::json_body of the held result.
// For jsonl, the object lines of jsonl_line, each ending in "\n".
std::string input_body(const InputResult& result, OutputFormat format, glyphrun::LayoutMode layout);
// With merge the paragraph mode, else the default mode.
std::string input_body(const InputResult& result, OutputFormat format, bool merge);

// One compact JSON object on one line, without a line break: the member
// "file" (the input as given) followed by the members of the output's JSON
// form.
std::string jsonl_line(const std::string& input, const engine::OcrOutput& output);

}  // namespace kov_output
