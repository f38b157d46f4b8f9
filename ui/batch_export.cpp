/*
 * Turns the finished items of the batch list into files, or into one merged text. An export to a
 * folder takes three steps: plan_export picks the done rows and names a target for each,
 * copy_for_export takes what the writer needs out of the model, and write_export works through
 * that copy and fills an ExportReport, which export_summary puts into words. The format table ties
 * each format to a writer function, so the loop treats PDFs and text bodies alike. Planning and
 * copying read the model; writing needs the copy alone and can run on another thread.
 */
#include "batch_export.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "engine/ocr_error.h"
#include "engine/searchable_pdf.h"
#include "output/output_body.h"
#include "output/output_files.h"
#include "output/searchable_export.h"
#include "platform/platform.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

QString tr8(const char* text) { return QString::fromUtf8(text); }

kov_output::InputResult input_result(const BatchItem& item) {
    kov_output::InputResult result;
    result.input = kov::path_to_utf8(item.path);
    result.is_pdf = item.is_pdf;
    result.pages = item.results;
    return result;
}

BatchFormat body_format(const kov_output::FormatInfo& info) {
    BatchFormat f;
    f.id = QString::fromLatin1(info.name);
    f.caption = tr8(info.caption);
    f.suffix = info.suffix;
    // The enum is captured by value because the function outlives this call. The stop callback is
    // ignored and the returned list is empty: the body goes out through a single call and no page
    // is left out.
    f.write = [format = info.format](const BatchItem& item, const fs::path& target, glyphrun::LayoutMode layout,
                                     const std::function<bool()>&) {
        kov_output::write_output_file(target, kov_output::input_body(input_result(item), format, layout));
        return std::vector<int>{};
    };
    return f;
}

// One searchable PDF per item, as kov-ocr --format pdf writes it: a PDF keeps
// its pages and the pages read get the recognised text as an invisible layer
// (not those that carry text of their own already, which are returned); an
// image becomes one page.
BatchFormat searchable_pdf_format(const kov_output::FormatInfo& info) {
    BatchFormat f;
    f.id = QString::fromLatin1(info.name);
    f.caption = tr8(info.caption);
    f.suffix = info.suffix;
    f.write = [](const BatchItem& item, const fs::path& target, glyphrun::LayoutMode layout,
                 const std::function<bool()>& stop) {
        if (!item.is_pdf) {
            engine::SearchablePdf pdf;
            pdf.set_layout(layout);
            if (stop) pdf.set_stop(stop);
            // at(0) throws when the item holds no result, which write_export records as a failure
            // of that one file.
            pdf.add_image_page(item.path, item.results.at(0));
            pdf.save(target);
            return std::vector<int>{};
        }
        engine::SearchablePdf pdf(item.path);
        pdf.set_layout(layout);
        if (stop) pdf.set_stop(stop);
        kov_output::PageLayers layers;
        layers.add_layers(pdf, item.results);
        pdf.save(target);
        return layers.skipped();
    };
    return f;
}

}  // namespace

// The formats of the shared table that the batch page offers.
const std::vector<BatchFormat>& batch_formats() {
    // Built on the first call and not changed after, so the pointers find_batch_format hands out
    // stay valid while the program runs. A table row without a caption is not offered on the page.
    static const std::vector<BatchFormat> formats = [] {
        std::vector<BatchFormat> list;
        for (const kov_output::FormatInfo& info : kov_output::output_formats()) {
            if (info.caption == nullptr) continue;
            list.push_back(info.format == kov_output::OutputFormat::pdf ? searchable_pdf_format(info)
                                                                         : body_format(info));
        }
        return list;
    }();
    return formats;
}

const BatchFormat* find_batch_format(const QString& id) {
    for (const BatchFormat& format : batch_formats()) {
        if (format.id == id) return &format;
    }
    return nullptr;
}

namespace {

// The deepest folder that holds all of `folders`; empty when they share no
// root (two drives).
fs::path common_folder(const std::vector<fs::path>& folders) {
    // Narrows the path folder by folder, keeping the leading components that agree: /data/x/a and
    // /data/x/b give /data/x. Comparing whole components keeps /data/scan from passing for a
    // parent of /data/scans.
    if (folders.empty()) return {};
    fs::path common = folders.front();
    for (const fs::path& folder : folders) {
        fs::path shared;
        auto a = common.begin();
        auto b = folder.begin();
        for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
        common = shared;
    }
    return common;
}

// Where below the export folder the outputs of sources in `folder` go.
fs::path mirrored(const fs::path& folder, const fs::path& common) {
    if (!common.empty()) {
        const fs::path relative = folder.lexically_relative(common);
        // The common folder itself comes out as "."; the empty path replaces it, so its outputs
        // land directly in the export folder.
        return relative == "." ? fs::path() : relative;
    }
    // No shared root: the drive's letter heads the mirrored folders.
    std::string drive = kov::path_to_utf8(folder.root_name());
    // A colon or slash can't be part of a folder name: the source folder C:\scans ends up as
    // C/scans.
    std::erase_if(drive, [](char c) { return c == ':' || c == '/' || c == '\\'; });
    return kov::path_from_utf8(drive) / folder.relative_path();
}

fs::path source_folder(const fs::path& source) {
    // Made absolute and normalised, so that a/../b/x.png and b/x.png count as one folder. If that
    // fails, the path is normalised as it was given.
    std::error_code error;
    const fs::path absolute = fs::absolute(source, error);
    return (error ? source : absolute).lexically_normal().parent_path();
}

std::string name_key(const fs::path& path) {
    std::string key = kov::path_to_utf8(path);
    // Folds ASCII letters only, so A.txt and a.txt count as one name, as they do on a file system
    // that ignores case.
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return key;
}

// The first "stem-N.suffix" beside `target` that is neither on disk nor
// taken by another output.
fs::path free_name(const fs::path& target, std::set<std::string>& taken) {
    const std::string stem = kov::path_to_utf8(target.stem());
    const std::string suffix = kov::path_to_utf8(target.extension());
    // Starts at 2: with a.txt on disk and a-2.txt planned for another item, the result is a-3.txt.
    // The name found goes into `taken`, which keeps later items of the same export off it.
    for (int n = 2;; ++n) {
        const fs::path candidate =
            target.parent_path() / kov::path_from_utf8(stem + "-" + std::to_string(n) + suffix);
        std::error_code error;
        if (taken.count(name_key(candidate)) == 0 && !fs::exists(candidate, error)) {
            taken.insert(name_key(candidate));
            return candidate;
        }
    }
}

}  // namespace

bool sources_span_folders(const BatchModel& model) {
    std::set<fs::path> folders;
    for (const BatchItem& item : model.items()) {
        if (item.state != BatchState::skipped) folders.insert(source_folder(item.path));
    }
    return folders.size() > 1;
}

ExportPlan plan_export(const BatchModel& model, const fs::path& folder, const BatchFormat& format, bool mirror) {
    ExportPlan plan;
    std::vector<fs::path> sources;
    const auto& items = model.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].state != BatchState::done) continue;
        // From here on rows, sources, subfolders and plan.targets share one index per done item.
        plan.rows.push_back(static_cast<int>(i));
        sources.push_back(items[i].path);
    }
    // Each output folder is named as kov-ocr names one: the sources that
    // share an output folder are one list for it.
    std::vector<fs::path> subfolders(sources.size());
    if (mirror) {
        std::vector<fs::path> folders;
        for (const fs::path& source : sources) folders.push_back(source_folder(source));
        const fs::path common = common_folder(folders);
        for (std::size_t i = 0; i < folders.size(); ++i) subfolders[i] = mirrored(folders[i], common);
    }
    std::vector<fs::path> groups;  // in the order they first appear
    for (const fs::path& sub : subfolders) {
        if (std::find(groups.begin(), groups.end(), sub) == groups.end()) groups.push_back(sub);
    }
    plan.targets.resize(sources.size());
    for (const fs::path& sub : groups) {
        // Remembers each source's place in the whole list, so that the names made for this group
        // go back in row order.
        std::vector<std::size_t> members;
        std::vector<std::string> inputs;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (subfolders[i] != sub) continue;
            members.push_back(i);
            inputs.push_back(kov::path_to_utf8(sources[i]));
        }
        // kov-ocr's names: its format suffixes are the batch's for the
        // formats both have, and a format of the batch alone brings its own.
        const std::vector<fs::path> named =
            kov_output::folder_outputs(inputs, sub.empty() ? folder : folder / sub, kov_output::OutputFormat::text);
        for (std::size_t k = 0; k < members.size(); ++k) plan.targets[members[k]] = named[k];
    }
    for (fs::path& target : plan.targets) {
        // The names carry the text suffix until here. Only the last extension is swapped, so
        // v1.2.txt becomes v1.2.pdf, and the look for existing files has to follow because it must
        // see the final name.
        target.replace_extension(kov::path_from_utf8(format.suffix));
        std::error_code error;
        if (fs::exists(target, error)) plan.existing.push_back(target);
    }
    return plan;
}

ExportCopy copy_for_export(const BatchModel& model, const ExportPlan& plan, const BatchFormat& format,
                           glyphrun::LayoutMode layout, ExportClash clash) {
    ExportCopy copy;
    // The rows index the model, so the list must not be cleared between plan_export and this call.
    // Items land in plan order, because write_export pairs them with plan.targets by position.
    for (const int row : plan.rows) copy.items.push_back(model.item(row));
    // Takes in skipped and unfinished files as well: no listed file may be overwritten, whether or
    // not it is exported.
    for (const BatchItem& item : model.items()) copy.inputs.insert(BatchModel::identity(item.path));
    copy.plan = plan;
    copy.format = format;
    copy.layout = layout;
    copy.clash = clash;
    return copy;
}

ExportReport write_export(const ExportCopy& copy, const ExportStep& next, const std::function<bool()>& stop) {
    ExportReport report;
    const ExportPlan& plan = copy.plan;
    const std::set<fs::path> existing(plan.existing.begin(), plan.existing.end());
    // Planned names are all reserved up front, so a name from free_name never collides with a
    // target that comes later in the loop.
    std::set<std::string> taken;
    for (const fs::path& target : plan.targets) taken.insert(name_key(target));
    const int total = static_cast<int>(plan.targets.size());
    for (std::size_t i = 0; i < plan.targets.size() && i < copy.items.size(); ++i) {
        if (next && !next(static_cast<int>(i), total, plan.targets[i])) {
            report.cancelled = true;
            break;
        }
        fs::path target = plan.targets[i];
        // Clashes are judged by the plan's list, the one the user was asked about.
        if (existing.count(target) != 0) {
            if (copy.clash == ExportClash::keep_existing) {
                ++report.kept;
                continue;
            }
            if (copy.clash == ExportClash::keep_both) target = free_name(target, taken);
        }
        const QString shown = QString::fromStdString(kov::native_path_text(target));
        // Checked after the rename, since the final path decides. A searchable PDF of a.pdf
        // exported beside its source is refused under `overwrite`, where it would replace the
        // source; under keep_both it goes to a-2.pdf.
        if (copy.inputs.count(BatchModel::identity(target)) != 0) {
            report.failures.push_back(tr8("输出文件与输入文件相同：") + shown);
            continue;
        }
        try {
            std::error_code error;
            fs::create_directories(target.parent_path(), error);
            const std::vector<int> kept_text = copy.format.write(copy.items[i], target, copy.layout, stop);
            ++report.written;
            if (!kept_text.empty())
                report.notes.push_back(QString::fromStdString(kov::path_to_utf8(target.filename())) + tr8("：") +
                                       QString::fromStdString(kov_output::skipped_pages_note(kept_text)));
            // Counted within `written`, not beside it; the summary words it as a part of that
            // number.
            if (target != plan.targets[i]) ++report.renamed;
        } catch (const engine::JobCancelled&) {
            // The file in progress was not put in place; the rest is not begun.
            report.cancelled = true;
            break;
        } catch (const std::exception& e) {
            // One file's failure is noted and the loop goes on, while a cancel has its own handler
            // above and ends it.
            report.failures.push_back(QString::fromUtf8(e.what()));
        }
    }
    return report;
}

QString export_summary(const ExportReport& report, const fs::path& folder) {
    const QString where = QString::fromStdString(kov::native_path_text(folder));
    // The path is filled in last, so a percent sign in it is not taken for a placeholder. Further
    // counts are appended as clauses when they are above zero: 5 written with 2 renamed names the
    // 5 first, then the 2 among them.
    QString text = report.written > 0 ? tr8("已导出 %1 个文件到 %2").arg(report.written).arg(where)
                                      : tr8("没有写入任何文件（%1）").arg(where);
    if (report.renamed > 0) text += tr8("，其中 %1 个与已有文件同名，另存为新名字").arg(report.renamed);
    if (report.kept > 0) text += tr8("，保留了 %1 个已有文件").arg(report.kept);
    if (!report.failures.empty()) text += tr8("，%1 个文件写入失败").arg(report.failures.size());
    text += tr8("。");
    // The pages a searchable PDF left as they were, file by file.
    for (const QString& note : report.notes) text += tr8(" ") + note + tr8("。");
    return text;
}

std::string merged_text(const std::vector<BatchItem>& items, glyphrun::LayoutMode layout) {
    std::string text;
    for (const BatchItem& item : items) {
        if (item.state != BatchState::done) continue;
        // The newline after each body ends its last line; this one makes the empty line between
        // items, and the first item gets none ahead of it.
        if (!text.empty()) text += "\n";
        text += "==> " + kov::native_path_text(item.path) + " <==\n";
        text += kov_output::input_body(input_result(item), kov_output::OutputFormat::text, layout) + "\n";
    }
    return text;
}

}  // namespace ui
