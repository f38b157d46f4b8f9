/*
 * Keeps one constant table of formats and answers lookups by value or by name with a linear
 * search. The returned references and spans point into that table, so they stay valid for the
 * whole run.
 */
#include "output/output_format.h"

#include <array>

namespace kov_output {

namespace {

constexpr std::array<FormatInfo, 5> FORMATS{{
    {OutputFormat::text, "text", ".txt", "纯文本（.txt）", "纯文本 (*.txt)"},
    {OutputFormat::markdown, "markdown", ".md", "Markdown（.md）", "Markdown (*.md)"},
    {OutputFormat::json, "json", ".json", "JSON（.json）", "JSON (*.json)"},
    // One JSON object per line: a stream for programs, no desktop format.
    {OutputFormat::jsonl, "jsonl", ".jsonl", nullptr, nullptr},
    {OutputFormat::pdf, "pdf", ".pdf", "可搜索 PDF（.pdf）", "可搜索 PDF (*.pdf)"},
}};

}  // namespace

std::span<const FormatInfo> output_formats() { return FORMATS; }

const FormatInfo& format_info(OutputFormat format) {
    for (const FormatInfo& info : FORMATS) {
        if (info.format == format) return info;
    }
    // Reached only by a value that has no row; it is treated as plain text.
    return FORMATS.front();
}

std::optional<OutputFormat> format_named(std::string_view name) {
    for (const FormatInfo& info : FORMATS) {
        // Compares the characters exactly, so "JSON" finds nothing.
        if (name == info.name) return info.format;
    }
    return std::nullopt;
}

const char* format_suffix(OutputFormat format) { return format_info(format).suffix; }

}  // namespace kov_output
