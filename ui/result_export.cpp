/*
 * Builds one table of export formats on first use and answers the save dialog's questions from it.
 * A filter string picks a row; that row's suffix then shapes the proposed name, the name being
 * typed and the final path, while its body function turns the editor's text into file content. The
 * write takes a finished body and knows nothing of formats, so the caller has to run the row's
 * body first and must not call an empty one.
 */
#include "result_export.h"

#include <QStringList>

#include "engine/source_names.h"
#include "output/export_body.h"
#include "output/output_format.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "window_texts.h"

namespace ui {

namespace {

// The body of a format of the shared table, from the editor's text.
std::function<std::string(const ExportInput&)> body_of(kov_output::OutputFormat format) {
    switch (format) {
    case kov_output::OutputFormat::markdown:
        return [](const ExportInput& input) { return kov_output::markdown_body(input.text, input.held); };
    case kov_output::OutputFormat::json:
        return [](const ExportInput& input) { return kov_output::json_body(input.text, input.held); };
    case kov_output::OutputFormat::pdf:
        return {};  // the window writes it from its results
    case kov_output::OutputFormat::text:
    case kov_output::OutputFormat::jsonl:
        break;
    }
    // Text and jsonl both end up here: the editor's text goes out unchanged and the held result is
    // ignored.
    return [](const ExportInput& input) { return input.text; };
}

}  // namespace

const std::vector<ExportFormat>& export_formats() {
    // Built once and never changed afterwards, so the references handed out by export_format_for
    // stay valid.
    static const std::vector<ExportFormat> formats = [] {
        std::vector<ExportFormat> list;
        for (const kov_output::FormatInfo& info : kov_output::output_formats()) {
            // A row without a filter cannot be offered in the dialog.
            if (info.filter == nullptr) continue;
            list.push_back({tr8(info.filter), QString::fromLatin1(info.suffix), body_of(info.format)});
        }
        // The searchable PDF of every page of the open document.
        const kov_output::FormatInfo& pdf = kov_output::format_info(kov_output::OutputFormat::pdf);
        list.push_back({tr8(WHOLE_DOCUMENT_FILTER), QString::fromLatin1(pdf.suffix), {}, true});
        return list;
    }();
    return formats;
}

QString export_filters(bool with_document) {
    QStringList filters;
    for (const ExportFormat& format : export_formats())
        if (with_document || !format.whole_document) filters << format.filter;
    return filters.join(QStringLiteral(";;"));
}

const ExportFormat& export_format_for(const QString& filter) {
    for (const ExportFormat& format : export_formats()) {
        if (format.filter == filter) return format;
    }
    // "纯文本 (*.txt)" gives "纯文本", so a filter whose pattern part differs still finds its row; among
    // rows sharing a word the earliest wins.
    const QString word = filter.section(QLatin1Char(' '), 0, 0);
    for (const ExportFormat& format : export_formats()) {
        if (format.filter.section(QLatin1Char(' '), 0, 0) == word) return format;
    }
    // The list is never empty, since the whole-document row is added unconditionally.
    return export_formats().front();
}

QString export_file_name(const QString& stem, const ExportFormat& format) {
    return stem + format.suffix;
}

std::filesystem::path export_target(const std::filesystem::path& chosen, const ExportFormat& format) {
    const std::string name = kov::path_to_utf8(chosen.filename());
    if (QString::fromStdString(engine::lower_suffix(name)) == format.suffix) return chosen;
    std::filesystem::path target = chosen;
    // Appends to the name instead of replacing its extension: "notes.txt" chosen for JSON becomes
    // "notes.txt.json", while "notes.JSON" was already returned as typed.
    target += kov::path_from_utf8(format.suffix.toStdString());
    return target;
}

QString retarget_name(const QString& name, const ExportFormat& format) {
    if (name.isEmpty()) return name;
    const QString suffix = QString::fromStdString(engine::lower_suffix(name.toStdString()));
    if (suffix == format.suffix) return name;
    for (const ExportFormat& other : export_formats()) {
        // With ".json" wanted, "scan.txt" loses its last 4 characters and becomes "scan.json";
        // "v1.2" ends in no known suffix and becomes "v1.2.json".
        if (other.suffix == suffix) return name.left(name.size() - suffix.size()) + format.suffix;
    }
    return name + format.suffix;
}

QString write_export(const std::filesystem::path& target, const std::string& body) {
    try {
        // Only FileWriteError becomes a message; any other exception reaches the caller.
        kov::write_file_atomically(target, kov::with_line_breaks(body));
    } catch (const kov::FileWriteError& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

}  // namespace ui
