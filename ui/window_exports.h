// The workbench's copy and export: the clipboard copy of the result text, the
// save dialog, writing the text bodies and the searchable PDF of the result.
// It reads the document and the result editor and reports in the window's
// hint; the formats themselves are result export's (result_export.h).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>

class QLabel;
class QWidget;

namespace ui {

class ResultPanel;
class WorkbenchDocument;

class WindowExports : public QObject {
    Q_OBJECT

public:
    // `recognize_all` starts the recognition of every page of the open
    // document and tells whether it started.
    WindowExports(QWidget* window, const WorkbenchDocument& document, ResultPanel* result, QLabel* hint,
                  std::function<bool()> recognize_all);

    // The result text without its surrounding white space to the clipboard.
    void copy_result();
    // Asks for the file and writes it (export_to).
    void export_result();
    // Writes the body the filter names ("纯文本 (*.txt)", "Markdown (*.md)",
    // "JSON (*.json)", the searchable PDFs) and returns the final path, or
    // an empty path after a failure (shown in a "导出失败" box) or while a
    // whole-document PDF waits for its pages.
    std::filesystem::path export_to(const std::filesystem::path& chosen, const QString& filter);
    // The searchable PDF of the result: the image as one page; of a PDF the
    // page on display or the range's pages, each with its own lines, or with
    // `whole_document` every page (recognised first when the result does not
    // cover them all: the file is then written by finish_pending and the
    // empty path is returned). Pages that already have text keep it and get
    // no layer (kov_output::PageLayers); the hint names them.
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

private:
    QWidget* _window;
    const WorkbenchDocument& _document;
    ResultPanel* _result;
    QLabel* _hint;
    std::function<bool()> _recognize_all;

    // A whole-document PDF export waiting for its range to end.
    std::optional<std::filesystem::path> _pending;
    // The filter and the folder of the last export, proposed again.
    QString _filter;
    QString _folder;
};

}  // namespace ui
