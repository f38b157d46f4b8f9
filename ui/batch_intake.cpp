/*
 * Turns the paths a user adds into list items, each either to be read or skipped with a reason.
 * collect_items walks the given paths, sends folders through collect_folder and hands single files
 * to make_item, which decides by existence, file kind and name suffix. PDFs alone are opened, in
 * fill_pdf, to learn their page count. Repeated files are left in, as BatchModel::add_items drops
 * them later.
 */
#include "batch_intake.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <QString>

#include "engine/pdf_render.h"
#include "engine/source_names.h"
#include "platform/platform.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

QString tr8(const char* text) { return QString::fromUtf8(text); }

BatchItem skipped(const fs::path& path, const QString& reason) {
    BatchItem item;
    item.path = path;
    item.state = BatchState::skipped;
    item.message = reason;
    return item;
}

void fill_pdf(BatchItem& item, const IntakeOptions& options) {
    item.is_pdf = true;
    int count = 0;
    try {
        count = engine::pdf_page_count(item.path);
    } catch (const std::exception& e) {
        item.state = BatchState::skipped;
        item.message = tr8("打不开 PDF：") + QString::fromUtf8(e.what());
        return;
    }
    item.page_count = count;
    // Without this an empty PDF would go on with no page to read.
    if (count == 0) {
        item.state = BatchState::skipped;
        item.message = tr8("PDF 没有任何页面。");
        return;
    }
    if (!options.pdf_pages) {
        // Page numbers are kept from 0: a 3-page PDF gets 0, 1 and 2.
        for (int p = 0; p < count; ++p) item.pages.push_back(p);
        return;
    }
    // Checked on the ranges, so a long list never expands beyond the document.
    if (const int missing = kov_output::first_missing_page(*options.pdf_pages, count); missing != 0) {
        // One page out of range skips the whole PDF: 1-3,7 on a 5-page file reads nothing and
        // reports page 7.
        item.state = BatchState::skipped;
        item.message = tr8("没有第 %1 页（共 %2 页）。").arg(missing).arg(count);
        return;
    }
    item.pages = kov_output::page_indexes(*options.pdf_pages);
}

void collect_folder(const fs::path& folder, const IntakeOptions& options, Intake& intake) {
    std::vector<fs::path> files;
    std::error_code error;
    const auto note_failure = [&](const std::error_code& code) {
        intake.items.push_back(skipped(folder, tr8("无法读取文件夹：") + QString::fromStdString(code.message())));
    };
    if (options.subfolders) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        if (error) return note_failure(error);
        for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            std::error_code kind_error;
            // An entry whose kind can't be told counts as a file here and gets its reason from
            // make_item.
            if (!it->is_directory(kind_error)) files.push_back(it->path());
        }
    } else {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        if (error) return note_failure(error);
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            std::error_code kind_error;
            if (it->is_directory(kind_error)) {
                // Counts direct subfolders only; what lies below them is not seen.
                ++intake.subfolders_left;
            } else {
                files.push_back(it->path());
            }
        }
    }
    // A failed increment also turns the iterator into the end one, so the loop may stop without
    // its break. The files found until then are still added, after the row for the failure.
    if (error) note_failure(error);
    // Path order compares component by component: a subfolder's files come
    // where the subfolder's name sorts among its folder's entries.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) intake.items.push_back(make_item(file, options));
}

}  // namespace

BatchItem make_item(const fs::path& path, const IntakeOptions& options) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Existence is tested first, because a missing path isn't a regular file either and would get
    // the wrong reason.
    if (!fs::exists(status)) return skipped(path, tr8("文件不存在"));
    if (!fs::is_regular_file(status)) return skipped(path, tr8("不是普通文件"));
    const std::string name = kov::path_to_utf8(path.filename());
    if (engine::is_pdf_name(name)) {
        BatchItem item;
        item.path = path;
        fill_pdf(item, options);
        return item;
    }
    if (!engine::is_image_name(name)) {
        const std::string suffix = engine::lower_suffix(name);
        return skipped(path, suffix.empty() ? tr8("不支持的文件类型（没有后缀）")
                                            : tr8("不支持的文件类型：") + QString::fromStdString(suffix));
    }
    // An image goes by its name alone; whether it can be decoded shows only when it is read.
    BatchItem item;
    item.path = path;
    return item;
}

Intake collect_items(const std::vector<fs::path>& paths, const IntakeOptions& options) {
    Intake intake;
    for (const fs::path& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            collect_folder(path, options, intake);
        } else {
            intake.items.push_back(make_item(path, options));
        }
    }
    return intake;
}

}  // namespace ui
