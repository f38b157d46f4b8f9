// The batch page's export: one output per finished item into a folder, named
// and written as kov-ocr names and writes them (the same stems, the same
// "-2", "-3" for a name taken twice, the same bodies), either all side by
// side or in the source folders mirrored under the export folder; or the
// text of every finished item merged into one file in list order.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "glyphrun/layout_text.h"
#include "ui/batch_model.h"

namespace ui {

// One export format of the batch page: a row of the shared format table
// (output/output_format.h) with its writer.
struct BatchFormat {
    QString id;           // "text", "markdown", "json"
    QString caption;      // shown in the format box
    std::string suffix;   // of the output files, ".txt"
    // Writes the output of a finished item to `target` and returns the
    // pages (0-based) a searchable PDF left without a layer because they
    // carry text already; throws a failure whose message the user sees
    // (engine::OcrError). `stop`, when set, is asked while a searchable PDF
    // is written: true ends the write with engine::JobCancelled and the
    // target as it was.
    std::function<std::vector<int>(const BatchItem& item, const std::filesystem::path& target,
                                   glyphrun::LayoutMode layout, const std::function<bool()>& stop)>
        write;
};

// The formats of one output per item, in the order the page offers them.
const std::vector<BatchFormat>& batch_formats();
// The format with this id; null when there is none.
const BatchFormat* find_batch_format(const QString& id);

// Which files an export into a folder writes.
struct ExportPlan {
    std::vector<int> rows;                       // finished items, in list order
    std::vector<std::filesystem::path> targets;  // one per row
    std::vector<std::filesystem::path> existing; // targets that exist already
};
// With `mirror` each output goes into the folder its source lies in,
// relative to the deepest folder that holds every finished item's source
// (a.png, other/a.PNG and 子目录/a.png give a.txt, other/a.txt and
// 子目录/a.txt); names taken twice within one folder get "-2", "-3".
// Without it every output lies in `folder` itself.
ExportPlan plan_export(const BatchModel& model, const std::filesystem::path& folder, const BatchFormat& format,
                       bool mirror);

// Whether the list's sources (those not skipped) lie in more than one
// folder (a folder tree, say): mirroring is the export's default then.
bool sources_span_folders(const BatchModel& model);

// What happens to a target that exists already.
enum class ExportClash {
    overwrite,      // replaced
    keep_existing,  // left alone, the item not written
    keep_both,      // the output takes the next free name ("a-2.txt")
};

struct ExportReport {
    // Stopped before every file of the plan was dealt with: the files written
    // until then stay, the one being written when the stop came does not.
    bool cancelled = false;
    int written = 0;
    int kept = 0;      // existing files left alone
    int renamed = 0;   // written under another name beside an existing file
    std::vector<QString> failures;  // one line per file that could not be written
    // One line per searchable PDF with pages left as they were:
    // "{file}：第 1、3 页已有文字，未加文字层".
    std::vector<QString> notes;
};

// All an export into a folder needs, copied from the list: it is written off
// the GUI thread while the list may change or go.
struct ExportCopy {
    std::vector<BatchItem> items;  // one per plan row, in the plan's order
    std::set<std::string> inputs;  // BatchModel::identity of every listed file
    ExportPlan plan;
    BatchFormat format;
    glyphrun::LayoutMode layout = glyphrun::DEFAULT_LAYOUT;
    ExportClash clash = ExportClash::overwrite;
};
ExportCopy copy_for_export(const BatchModel& model, const ExportPlan& plan, const BatchFormat& format,
                           glyphrun::LayoutMode layout, ExportClash clash);

// Asked before each file of an export (`done` of `total` dealt with, the next
// one `target`): false stops the export there.
using ExportStep = std::function<bool(int done, int total, const std::filesystem::path& target)>;

// Writes the plan's files, creating the folders when needed. Existing files
// are dealt with as `clash` says; a target that is one of the list's own
// input files is never written. When `next` says no, or `stop` says yes while
// a searchable PDF is written, the report ends there with `cancelled`: the
// file in progress is not put in place, files not yet reached stay as they
// were, those written before stay written.
ExportReport write_export(const ExportCopy& copy, const ExportStep& next = {}, const std::function<bool()>& stop = {});

// The export's summary line for the user: how many files went where, how
// many existing ones were kept or written beside, how many failed; says so
// when no file was written; then the notes of the pages left without a layer.
QString export_summary(const ExportReport& report, const std::filesystem::path& folder);

// The text of every finished item in list order, each under a line
// "==> {path} <==" and separated by an empty line, as kov-ocr prints several
// inputs; a PDF's pages separated by a form feed.
std::string merged_text(const std::vector<BatchItem>& items, glyphrun::LayoutMode layout);

}  // namespace ui
