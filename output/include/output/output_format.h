// The output formats of every front end in one table: the name kov-ocr's
// --format takes (and the batch page keeps as the format's id), the suffix
// of the files written, and the captions the desktop shows. A new kind of
// output is one row here.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kov_output {

enum class OutputFormat { text, markdown, json, jsonl, pdf };

struct FormatInfo {
    OutputFormat format = OutputFormat::text;
    const char* name = "";     // "text": the value of --format
    const char* suffix = "";   // ".txt", of a file in an output folder
    // The batch page's format box ("纯文本（.txt）"); null: not offered there.
    const char* caption = nullptr;
    // The save dialog's filter ("纯文本 (*.txt)"); null: not offered there.
    const char* filter = nullptr;
};

// Every format, in the order the front ends list them.
std::span<const FormatInfo> output_formats();
const FormatInfo& format_info(OutputFormat format);
// The format of a --format value or a batch format id; none for any other.
std::optional<OutputFormat> format_named(std::string_view name);
// The suffix an output file of the format gets in a folder.
const char* format_suffix(OutputFormat format);

}  // namespace kov_output
