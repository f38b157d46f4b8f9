// Writing the result panel's text to a file: the formats the save dialog
// offers (each a filter, a suffix and a body), the file name it proposes,
// the final target and the write itself. The rows of export_formats() are
// those of the output library's format table the dialog offers, and the
// searchable PDF of the whole document; the dialog lists them in order.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "engine/ocr_output.h"

namespace ui {

// What a body is made of: the editor's text as the user sees it, and the
// result the window holds (null when none).
struct ExportInput {
    std::string text;
    const engine::OcrOutput* held = nullptr;
};

struct ExportFormat {
    QString filter;  // as the save dialog lists it, "纯文本 (*.txt)"
    QString suffix;  // in lower case, with its dot: ".txt"
    // Empty for a searchable PDF, which the window writes from its results.
    std::function<std::string(const ExportInput&)> body;
    bool whole_document = false;  // the searchable PDF of every page of a document
};

// Plain text, Markdown, JSON, the searchable PDF and the searchable PDF of
// the whole document, in this order.
const std::vector<ExportFormat>& export_formats();
// The dialog's filter list: the formats' filters joined by ";;"; the whole
// document only `with_document` (while a PDF is open).
QString export_filters(bool with_document = false);
// The format a filter names: the one with that filter, else by its first
// word, plain text for any other.
const ExportFormat& export_format_for(const QString& filter);

// The proposal of the save dialog: "{stem}{suffix}".
QString export_file_name(const QString& stem, const ExportFormat& format);
// The file written for a chosen path: kept when its suffix, in any case, is
// the format's; otherwise the format's suffix is appended to its name, so a
// JSON body never lands in a ".txt" file.
std::filesystem::path export_target(const std::filesystem::path& chosen, const ExportFormat& format);
// The same for a name typed into the dialog while the filter changes: a
// suffix of another export format is replaced, any other name gets the
// format's suffix appended; an empty name stays empty.
QString retarget_name(const QString& name, const ExportFormat& format);

// Writes the body with the platform's line breaks through kov::AtomicFile;
// its message ("无法写入 {path}：{reason}") on failure, an empty text on success.
QString write_export(const std::filesystem::path& target, const std::string& body);

}  // namespace ui
