#include "result_export.h"

#include <QStringList>

#include "output/export_body.h"
#include "engine/source_names.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace ui {

const std::vector<ExportFormat>& export_formats() {
    static const std::vector<ExportFormat> formats{
        {QString::fromUtf8("纯文本 (*.txt)"), QStringLiteral(".txt"),
         [](const ExportInput& input) { return input.text; }},
        {QStringLiteral("Markdown (*.md)"), QStringLiteral(".md"),
         [](const ExportInput& input) { return kov_output::markdown_body(input.text, input.held); }},
        {QStringLiteral("JSON (*.json)"), QStringLiteral(".json"),
         [](const ExportInput& input) { return kov_output::json_body(input.text, input.held); }},
        {QString::fromUtf8("可搜索 PDF (*.pdf)"), QStringLiteral(".pdf"), {}},
        {QString::fromUtf8("可搜索 PDF，整个文档 (*.pdf)"), QStringLiteral(".pdf"), {}, true},
    };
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
    const QString word = filter.section(QLatin1Char(' '), 0, 0);
    for (const ExportFormat& format : export_formats()) {
        if (format.filter.section(QLatin1Char(' '), 0, 0) == word) return format;
    }
    return export_formats().front();
}

QString export_file_name(const QString& stem, const ExportFormat& format) {
    return stem + format.suffix;
}

std::filesystem::path export_target(const std::filesystem::path& chosen, const ExportFormat& format) {
    const std::string name = kov::path_to_utf8(chosen.filename());
    if (QString::fromStdString(engine::lower_suffix(name)) == format.suffix) return chosen;
    std::filesystem::path target = chosen;
    target += kov::path_from_utf8(format.suffix.toStdString());
    return target;
}

QString retarget_name(const QString& name, const ExportFormat& format) {
    if (name.isEmpty()) return name;
    const QString suffix = QString::fromStdString(engine::lower_suffix(name.toStdString()));
    if (suffix == format.suffix) return name;
    for (const ExportFormat& other : export_formats()) {
        if (other.suffix == suffix) return name.left(name.size() - suffix.size()) + format.suffix;
    }
    return name + format.suffix;
}

QString write_export(const std::filesystem::path& target, const std::string& body) {
    try {
        kov::write_file_atomically(target, kov::with_line_breaks(body));
    } catch (const kov::FileWriteError& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

}  // namespace ui
