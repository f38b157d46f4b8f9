/*
 * Turns the finished rows of a BatchModel into output files or into one merged text. A folder
 * export runs in two steps: plan_export pairs each finished row with a target path and notes which
 * targets exist, and write_export carries out that plan once the caller has settled whether to
 * overwrite. The plan refers to rows by index, so the list must not be cleared between the two
 * calls. Each format brings its own writer, and the three text formats share the console's body
 * functions with merged_text.
 */
#include "ui/batch_export.h"

#include <set>
#include <system_error>

#include "console/output_body.h"
#include "console/output_files.h"
#include "engine/ocr_error.h"
#include "engine/searchable_pdf.h"
#include "platform/platform.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

QString tr8(const char* text) { return QString::fromUtf8(text); }

kov_console::InputResult input_result(const BatchItem& item) {
    kov_console::InputResult result;
    result.input = kov::path_to_utf8(item.path);
    result.is_pdf = item.is_pdf;
    result.pages = item.results;
    return result;
}

BatchFormat console_format(const char* id, const char* caption, kov_console::OutputFormat format) {
    BatchFormat f;
    f.id = QString::fromLatin1(id);
    f.caption = tr8(caption);
    f.suffix = kov_console::format_suffix(format);
    // The lambda captures the format by value because it is kept in the static format list and
    // runs long after this function has returned.
    f.write = [format](const BatchItem& item, const fs::path& target, bool merge) {
        kov_console::write_output_file(target, kov_console::input_body(input_result(item), format, merge));
    };
    return f;
}

// One searchable PDF per item, as kov-ocr --format pdf writes it: a PDF keeps
// its pages and the pages read get the recognised text as an invisible layer
// (not those that carry text of their own already); an image becomes one page.
BatchFormat searchable_pdf_format() {
    BatchFormat f;
    f.id = QStringLiteral("pdf");
    f.caption = tr8("可搜索 PDF（.pdf）");
    f.suffix = kov_console::format_suffix(kov_console::OutputFormat::pdf);
    f.write = [](const BatchItem& item, const fs::path& target, bool) {
        if (item.is_pdf) {
            engine::SearchablePdf pdf(item.path);
            for (const engine::OcrOutput& result : item.results) {
                if (result.page && !pdf.page_has_text(*result.page)) pdf.add_text_layer(*result.page, result);
            }
            // The copy is saved even when no page received a layer, so a PDF whose pages already
            // carry text still yields an output file.
            pdf.save(target);
        } else {
            engine::SearchablePdf pdf;
            // at(0) throws when the item has no result, which write_export turns into a failure
            // line for this file.
            pdf.add_image_page(item.path, item.results.at(0));
            pdf.save(target);
        }
    };
    return f;
}

}  // namespace

const std::vector<BatchFormat>& batch_formats() {
    // Built on the first call and kept until the program ends, so the pointers that
    // find_batch_format hands out stay valid.
    static const std::vector<BatchFormat> formats{
        console_format("text", "纯文本（.txt）", kov_console::OutputFormat::text),
        console_format("markdown", "Markdown（.md）", kov_console::OutputFormat::markdown),
        console_format("json", "JSON（.json）", kov_console::OutputFormat::json),
        searchable_pdf_format(),
    };
    return formats;
}

const BatchFormat* find_batch_format(const QString& id) {
    for (const BatchFormat& format : batch_formats()) {
        if (format.id == id) return &format;
    }
    return nullptr;
}

ExportPlan plan_export(const BatchModel& model, const fs::path& folder, const BatchFormat& format) {
    ExportPlan plan;
    std::vector<std::string> inputs;
    const auto& items = model.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].state != BatchState::done) continue;
        // Rows and inputs grow together here, which is what lets targets[i] belong to rows[i]
        // later on.
        plan.rows.push_back(static_cast<int>(i));
        inputs.push_back(kov::path_to_utf8(items[i].path));
    }
    // kov-ocr's names: its format suffixes are the batch's for the formats
    // both have, and a format of the batch alone brings its own suffix.
    plan.targets = kov_console::folder_outputs(inputs, folder, kov_console::OutputFormat::text);
    for (fs::path& target : plan.targets) {
        // The names were planned as text outputs, so with the suffix ".json" a target "a.txt"
        // becomes "a.json".
        target.replace_extension(kov::path_from_utf8(format.suffix));
        std::error_code error;
        if (fs::exists(target, error)) plan.existing.push_back(target);
    }
    return plan;
}

ExportReport write_export(const BatchModel& model, const ExportPlan& plan, const BatchFormat& format, bool merge,
                          bool overwrite) {
    ExportReport report;
    std::error_code error;
    // The error is not checked here: the loop still runs, and a writer that throws adds its own
    // failure line.
    if (!plan.targets.empty()) fs::create_directories(plan.targets.front().parent_path(), error);
    std::set<std::string> inputs;
    // Covers every row and not just the finished ones, so a waiting or skipped file in the list is
    // protected as well.
    for (const BatchItem& item : model.items()) inputs.insert(BatchModel::identity(item.path));
    const std::set<fs::path> existing(plan.existing.begin(), plan.existing.end());
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const fs::path& target = plan.targets[i];
        const QString shown = QString::fromStdString(kov::native_path_text(target));
        // Tested before the overwrite choice, so agreeing to overwrite cannot replace an input
        // file.
        if (inputs.count(BatchModel::identity(target)) != 0) {
            report.failures.push_back(tr8("输出文件与输入文件相同：") + shown);
            continue;
        }
        if (existing.count(target) != 0 && !overwrite) {
            ++report.kept;
            continue;
        }
        // The try block sits inside the loop, so one file that fails does not stop the rest.
        try {
            format.write(model.item(plan.rows[i]), target, merge);
            ++report.written;
        } catch (const std::exception& e) {
            report.failures.push_back(QString::fromUtf8(e.what()));
        }
    }
    return report;
}

std::string merged_text(const BatchModel& model, bool merge) {
    std::string text;
    for (const BatchItem& item : model.items()) {
        if (item.state != BatchState::done) continue;
        // Each body already ends with a line end, so this second one makes the empty line: bodies
        // A and B give "==> a <==\nA\n\n==> b <==\nB\n".
        if (!text.empty()) text += "\n";
        text += "==> " + kov::native_path_text(item.path) + " <==\n";
        text += kov_console::input_body(input_result(item), kov_console::OutputFormat::text, merge) + "\n";
    }
    return text;
}

}  // namespace ui
