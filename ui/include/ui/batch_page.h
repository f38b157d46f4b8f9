// The batch page beside the workbench: a list of files, folders and PDF
// pages recognised one page after another through the window's recognition
// session (shared with the workbench, so the two never run the engine at the
// same time), with
// pause, resume and cancel, overall progress, a preview of a selected
// finished item (its image read again from the file, with outlines and text)
// and the export of all results into a folder or into one file.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include "engine/ocr_worker.h"
#include "glyphrun/layout_text.h"
#include "ui/batch_runner.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QTableView;

namespace ui {

class BatchModel;
class ElidedLabel;
struct ExportReport;
class PreviewView;
class RecognitionSession;

class BatchPage : public QWidget {
    Q_OBJECT

public:
    BatchPage(RecognitionSession& session, QWidget* parent = nullptr);

    // Adds files and folders (with their subfolders when the switch is on;
    // PDFs with the page list of the page box). False, with a hint, when the
    // page list cannot be read; nothing is added then.
    bool add_paths(const std::vector<std::filesystem::path>& paths);
    // The dialogs of the two add buttons.
    void add_files();
    void add_folder();
    // Local files and folders of clipboard or drop data; false when it holds
    // none.
    bool add_mime(const QMimeData* data);
    void paste_clipboard();

    void on_start();
    void on_pause();
    void on_cancel();
    void clear_list();

    // The export button: a folder (one output per item) or, for the merged
    // form, a file.
    void export_results();
    // One output per finished item into `folder` in the format `format_id`,
    // in the source folders mirrored below it while 保留文件夹结构 is on.
    // Existing files are dealt with as the user answers a question box
    // (覆盖 / 保留两者 / 保留已有文件 / 取消). The files are written by an
    // export job on the worker from a copy of the finished items, with a
    // progress dialog per file and 取消; when it ends the hint sums up what
    // was written (exportEnded). False when no export started (nothing
    // finished, the box cancelled, another export still running).
    bool export_into(const std::filesystem::path& folder, const QString& format_id);
    // The merged text of every finished item into `file`, by an export job
    // too; a failure is shown in a "导出失败" box when it ends. False when it
    // did not start.
    bool export_merged_to(const std::filesystem::path& file);
    // Whether an export job of the page has not yet ended.
    bool exporting() const { return _export_job != 0; }

    // The workbench runs the engine: the batch does not start or resume.
    void set_workbench_busy(bool busy);
    // The batch runs the engine (running, or finishing a page before a pause).
    bool engine_busy() const;
    bool active() const;
    // Asked when the window closes during a batch: true when the user agrees
    // to stop it (it is cancelled then); true at once when nothing runs.
    bool confirm_close();

    BatchModel& model() const { return *_model; }
    BatchRunner& runner() const { return *_runner; }
    // The row whose preview is shown, -1 when none.
    int shown_row() const { return _shown_row; }
    int shown_page() const { return _shown_page; }
    // The progress line as the page and the status bar show it.
    QString progress_text() const;

    QPushButton* btn_add_files = nullptr;
    QPushButton* btn_add_folder = nullptr;
    QCheckBox* chk_subfolders = nullptr;
    QLineEdit* edit_pages = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_cancel = nullptr;
    QTableView* table = nullptr;
    QLabel* lbl_item = nullptr;
    // Grey placeholders: over the empty list, and over the preview while it
    // shows no finished item.
    QLabel* list_hint = nullptr;
    QLabel* preview_hint = nullptr;
    QPushButton* btn_prev_page = nullptr;
    QPushButton* btn_next_page = nullptr;
    PreviewView* preview = nullptr;
    QPlainTextEdit* text = nullptr;
    QProgressBar* progress = nullptr;
    ElidedLabel* lbl_progress = nullptr;
    QLabel* lbl_engine = nullptr;
    // The page's last word; a long one (a deep export folder) is shortened,
    // never widening the window, and shown whole in its tooltip.
    ElidedLabel* hint = nullptr;
    QComboBox* format_box = nullptr;
    // The layout mode of the preview and the exports, as in the window; 合并段落
    // is the column modes' paragraph choice.
    QComboBox* layout_box = nullptr;
    QCheckBox* chk_merge = nullptr;
    // Mirror the source folders under the export folder. On by itself while
    // the finished items come from more than one folder, until the user sets
    // it.
    QCheckBox* chk_mirror = nullptr;
    QPushButton* btn_export = nullptr;

    // The mode chosen in layout_box.
    glyphrun::LayoutMode layout_mode() const;

    // The format box's entry for the merged text file.
    static constexpr const char* MERGED_FORMAT = "merged";

signals:
    // The batch's progress line for the status bar; empty when no batch runs.
    void statusChanged(const QString& text, int percent);
    // The batch has started or stopped using the engine.
    void engineBusyChanged(bool busy);
    // An export has ended: `written` files are in place; `cancelled` when
    // it was stopped before its end (or failed as a whole).
    void exportEnded(int written, bool cancelled);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _refresh();
    // 保留文件夹结构 follows the list until the user sets it.
    void _default_mirror();
    void _build_placeholders();
    void _show_list_hint();
    // Shows `text` over the empty preview; empty: the placeholder goes.
    void _show_preview_hint(const QString& text);
    // No item on display: the preview, its text and its title empty.
    void _forget_preview();
    void _on_selection();
    void _show_row(int row, int page);
    void _step_preview(int delta);
    void _on_image(quint64 job, const cv::Mat& bgr);
    void _on_failed(quint64 job, const QString& message);
    void _on_finished();
    // Export jobs: one at a time, told apart from the workbench's by number.
    void _start_export(engine::ExportWork work, const QString& label);
    void _on_export_progress(quint64 job, int done, int total, const QString& label);
    void _on_export_ended(quint64 job, bool cancelled, const QString& note);
    void _on_export_failed(quint64 job, const QString& message);
    void _end_export(const QString& summary, int written, bool cancelled);

    RecognitionSession& _session;
    BatchModel* _model;
    BatchRunner* _runner;
    bool _workbench_busy = false;
    bool _was_engine_busy = false;
    bool _mirror_chosen = false;
    int _shown_row = -1;
    int _shown_page = 0;  // position in the item's results
    engine::JobId _preview_job = 0;
    engine::JobId _export_job = 0;
    QPointer<QProgressDialog> _export_dialog;
    // Filled by the running export's job, read once it has ended: the
    // folder export's report, or the merged file's name.
    std::shared_ptr<ExportReport> _export_report;
    std::filesystem::path _export_target;
    bool _export_merged = false;
};

}  // namespace ui
