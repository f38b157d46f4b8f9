// The workbench's copy and export: the clipboard copy of the result text, the
// save dialog, writing the text bodies and the searchable PDF of the result.
// It reads the document and the result editor and reports in the window's
// hint; the formats themselves are result export's (result_export.h).
//
// Every file is written by an export job on the worker, never on the GUI
// thread: the job gets copies of what it needs (the text, the results, the
// source, the document's path and password, the layout), so the window may
// change meanwhile. A running export shows a progress dialog that leaves the
// window usable, with 取消; a cancelled export leaves no file, and the file
// it would have replaced stays as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "engine/ocr_worker.h"

class QLabel;
class QProgressDialog;
class QWidget;

namespace ui {

class RecognitionSession;
class ResultPanel;
class WorkbenchDocument;

class WindowExports : public QObject {
    Q_OBJECT

public:
    // `recognize_all` starts the recognition of every page of the open
    // document and tells whether it started.
    WindowExports(QWidget* window, RecognitionSession& session, const WorkbenchDocument& document,
                  ResultPanel* result, QLabel* hint, std::function<bool()> recognize_all);

    // The result text without its surrounding white space to the clipboard.
    void copy_result();
    // Asks for the file and writes it (export_to).
    void export_result();
    // Starts writing the body the filter names ("纯文本 (*.txt)", "Markdown
    // (*.md)", "JSON (*.json)", the searchable PDFs) and returns the final
    // path; the file is there once the export has ended (exportEnded). An
    // empty path when there is nothing to export (the hint says so) or while
    // a whole-document PDF waits for its pages. A failure is shown in a
    // "导出失败" box when the job ends.
    std::filesystem::path export_to(const std::filesystem::path& chosen, const QString& filter);
    // The searchable PDF of the result: the image as one page; of a PDF the
    // page on display or the range's pages, each with its own lines, or with
    // `whole_document` every page (recognised first when the result does not
    // cover them all: the file is then written by finish_pending and the
    // empty path is returned). Pages that already have text keep it and get
    // no layer (kov_output::PageLayers); the hint names them. Returns as
    // export_to does.
    std::filesystem::path searchable_pdf(const std::filesystem::path& target, bool whole_document);

    // The range a whole-document PDF waited for has ended with every page:
    // the file is written now. Nothing without a waiting export.
    void finish_pending();
    // The range ended otherwise: the waiting export is forgotten.
    void drop_pending() { _pending.reset(); }

    // The file name the save dialog proposes for the filter: the stem and
    // the filter's suffix.
    QString export_file_name(const QString& filter) const;
    // The folder the save dialog opens in: the one of the last export, else
    // the source file's, else the home folder.
    QString export_folder() const;

    // Whether exports are running (or waiting for their turn on the worker).
    bool exporting() const { return !_running.empty(); }

signals:
    // An export has ended: `written` when the file is in place; otherwise
    // it was cancelled (nothing written) or failed (after its box).
    void exportEnded(const QString& path, bool written);

private:
    struct Running {
        std::filesystem::path target;
        QPointer<QProgressDialog> dialog;
    };

    std::filesystem::path _start(const std::filesystem::path& target, engine::ExportWork work);
    void _on_progress(quint64 job, int done, int total, const QString& label);
    void _on_ended(quint64 job, bool cancelled, const QString& note);
    void _on_failed(quint64 job, const QString& message);
    // Takes the export's entry and closes its dialog; false for another job.
    bool _finish(quint64 job, std::filesystem::path& target);

    QWidget* _window;
    RecognitionSession& _session;
    const WorkbenchDocument& _document;
    ResultPanel* _result;
    QLabel* _hint;
    std::function<bool()> _recognize_all;

    // A whole-document PDF export waiting for its range to end.
    std::optional<std::filesystem::path> _pending;
    // Exports not yet ended, by job.
    std::map<engine::JobId, Running> _running;
    // The filter and the folder of the last export, proposed again.
    QString _filter;
    QString _folder;
};

}  // namespace ui
