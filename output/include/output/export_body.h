// The bodies of a result export: plain text, Markdown and JSON. Shared by the
// desktop export and the console tool so both write byte-for-byte the same
// files. Bodies use "\n" line breaks; the writer converts them for the
// platform (kov::with_line_breaks).
#pragma once

#include <string>

#include "engine/ocr_output.h"

namespace kov_output {

// "# 识别结果", an empty line, then (with a held result) its pack, size, line
// count and time as a list followed by an empty line, then `text`. No line
// break after the last item.
std::string markdown_body(const std::string& text, const engine::OcrOutput* held);

// The held result's JSON form; without one, an object whose only member
// "text" is `text`. Two-space indent, no line break at the end.
std::string json_body(const std::string& text, const engine::OcrOutput* held);

}  // namespace kov_output
