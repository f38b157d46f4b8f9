/*
 * Turns the result into clipboard text or a file. The save dialog's choice goes to export_to,
 * which makes a text body or hands over to searchable_pdf; both end in _start, which gives the
 * session a job and files it in _running under its id. The session's signals come back by that id
 * to move the dialog, and _finish takes the entry out before the outcome is reported. A
 * whole-document PDF whose pages are not all recognised waits in _pending until finish_pending
 * calls searchable_pdf again or drop_pending clears it.
 */
#include "window_exports.h"

#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>
#include <QTextEdit>

#include "engine/ocr_error.h"
#include "engine/searchable_pdf.h"
#include "export_progress.h"
#include "output/searchable_export.h"
#include "platform/platform.h"
#include "recognition_session.h"
#include "result_export.h"
#include "result_panel.h"
#include "ui/source_intake.h"
#include "window_texts.h"
#include "ui/workbench_document.h"

namespace ui {

namespace {

// QChar::isSpace does not accept 0x1C to 0x1F, which are control characters, so they are tested by
// range.
bool is_white_space(char32_t c) {
    // Everything Unicode calls white space, the file, group, record and unit
    // separators included.
    return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F);
}

// Text with all leading and trailing white space removed.
QString trim_white_space(const QString& text) {
    // Works on code points, so a surrogate pair counts as one character and is never cut. For " a
    // b\n" first stops at 1 and last at 4, which keeps "a b"; in text of nothing but blanks first
    // runs up to last and the result is empty.
    const QList<uint> points = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = points.size();
    while (first < last && is_white_space(points[first])) ++first;
    while (last > first && is_white_space(points[last - 1])) --last;
    const QList<uint> kept = points.mid(first, last - first);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

}  // namespace

// The window is the QObject parent and deletes this object. The session, document, result panel
// and hint are borrowed, not owned, and must stay alive as long as exports can run or report.
WindowExports::WindowExports(QWidget* window, RecognitionSession& session, const WorkbenchDocument& document,
                             ResultPanel* result, QLabel* hint, std::function<bool()> recognize_all)
    : QObject(window),
      _window(window),
      _session(session),
      _document(document),
      _result(result),
      _hint(hint),
      _recognize_all(std::move(recognize_all)) {
    connect(&_session, &RecognitionSession::exportProgress, this, &WindowExports::_on_progress);
    connect(&_session, &RecognitionSession::exportEnded, this, &WindowExports::_on_ended);
    connect(&_session, &RecognitionSession::exportFailed, this, &WindowExports::_on_failed);
}

void WindowExports::copy_result() {
    const QString text = trim_white_space(_result->edit->toPlainText());
    if (text.isEmpty()) {
        _hint->setText(tr8(HINT_NOTHING_TO_COPY));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    // Counts code points, so a character outside the basic plane is one here, where QString::size
    // would say two.
    _hint->setText(tr8(HINT_COPIED).arg(text.toUcs4().size()));
}

QString WindowExports::export_file_name(const QString& filter) const {
    const std::optional<std::filesystem::path>& pdf = _document.pdf_path();
    // Before any source the file label's "未打开文件" names pasted text.
    const QString title = _document.target() ? _document.title() : tr8(NO_FILE);
    QString stem = name_without_suffix(pdf ? file_name_of(*pdf) : title);
    // An empty stem would leave the dialog proposing a bare suffix such as ".txt".
    if (stem.isEmpty()) stem = tr8(EXPORT_DEFAULT_STEM);
    return ui::export_file_name(stem, export_format_for(filter));
}

namespace {

// The searchable PDF of every page: what a document offers before any of
// its pages has text.
const ExportFormat& whole_document_format() {
    for (const ExportFormat& format : export_formats())
        if (format.whole_document) return format;
    // Reached when no format is flagged for whole documents; front() needs the format list not to
    // be empty.
    return export_formats().front();
}

}  // namespace

QString WindowExports::export_folder() const {
    // The folder may have been removed since the last export, so it is checked on each call.
    if (!_folder.isEmpty() && QDir(_folder).exists()) return _folder;
    std::optional<std::filesystem::path> source = _document.pdf_path();
    const std::optional<RunTarget>& target = _document.target();
    if (!source && target && target->kind == RunTarget::Kind::image) {
        // An image whose source is not a file path leaves `source` empty, and the search ends at
        // the home folder.
        if (const auto* file = std::get_if<std::filesystem::path>(&target->source)) source = *file;
    }
    if (source) {
        const QFileInfo info(QString::fromStdString(kov::path_to_utf8(*source)));
        if (info.absoluteDir().exists()) return info.absolutePath();
    }
    return QDir::homePath();
}

void WindowExports::export_result() {
    const bool has_text = !trim_white_space(_result->edit->toPlainText()).isEmpty();
    // With pages open but no text yet, the dialog offers just the whole-document PDF, since that
    // one can have its pages recognised first.
    const bool whole_document_only = !has_text && _document.page_count() > 0;
    if (!has_text && !whole_document_only) {
        _hint->setText(tr8(HINT_NOTHING_TO_EXPORT));
        return;
    }
    const QString filters = whole_document_only ? whole_document_format().filter : export_filters(_document.is_pdf());
    const QString folder = export_folder();
    QFileDialog dialog(_window, tr8(EXPORT_DIALOG_TITLE), folder, filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The first export starts on the first format in the table, later ones on the last filter
    // used. That filter gives way when the whole-document PDF is the only one on offer, as it
    // would not be in the dialog's list.
    QString filter = _filter.isEmpty() ? export_formats().front().filter : _filter;
    if (whole_document_only) filter = whole_document_format().filter;
    dialog.selectNameFilter(filter);
    dialog.selectFile(QDir(folder).filePath(export_file_name(filter)));
    // The name follows the filter: switching from text to JSON turns
    // "scan.txt" into "scan.json".
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& chosen_filter) {
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty()) return;
        const QFileInfo typed(files.front());
        if (typed.fileName().isEmpty()) return;
        // Built on the directory of the current selection, so a folder the user has browsed to and
        // a name already typed survive the change of filter.
        dialog.selectFile(typed.dir().filePath(retarget_name(typed.fileName(), export_format_for(chosen_filter))));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // Stored only once the dialog is accepted, so closing it keeps the earlier proposal; an export
    // that fails later still leaves its filter and folder remembered.
    _filter = dialog.selectedNameFilter();
    _folder = QFileInfo(dialog.selectedFiles().front()).absolutePath();
    export_to(kov::path_from_utf8(dialog.selectedFiles().front().toStdString()), _filter);
}

std::filesystem::path WindowExports::export_to(const std::filesystem::path& chosen, const QString& filter) {
    const QString text = _result->edit->toPlainText();
    const ExportFormat& format = export_format_for(filter);
    // A whole document's searchable PDF needs no text: it reads the pages.
    const bool needs_text = !(format.whole_document && _document.page_count() > 0);
    if (needs_text && trim_white_space(text).isEmpty()) {
        _hint->setText(tr8(HINT_NOTHING_TO_EXPORT));
        return {};
    }
    const std::filesystem::path target = export_target(chosen, format);
    // A format without a body function is one of the searchable PDFs; the others fall through to
    // the text job below.
    if (!format.body) return searchable_pdf(target, format.whole_document);
    // The body is made on the worker too: a JSON body of many pages takes a while.
    const std::string note = tr8(HINT_EXPORTED).arg(file_name_of(target)).toStdString();
    return _start(target, [body = format.body, text = text.toStdString(), held = _document.output(), target,
                           note](const engine::JobControl& job) {
        // The result pointer is null when the document has no output, so a body has to manage with
        // the text alone.
        const std::string written = body(ExportInput{text, held ? &*held : nullptr});
        // The body exists only in memory up to here, so a cancel noticed now leaves the target
        // untouched.
        job.stop_if_cancelled();
        const QString failure = write_export(target, written);
        // write_export reports trouble as text and an empty string means success; throwing ends
        // the job as a failure instead of returning the note.
        if (!failure.isEmpty()) throw engine::OcrError(failure.toStdString());
        return note;
    });
}

std::filesystem::path WindowExports::searchable_pdf(const std::filesystem::path& target, bool whole_document) {
    const std::vector<engine::OcrOutput>& pages = _document.page_results();
    const std::optional<RunTarget>& source = _document.target();
    // Every page of a document can be recognised first; one image or some
    // pages only come from a result.
    const bool reads_pages = whole_document && _document.page_count() > 0;
    // When the pages cannot be read first, a result, its pages and a source must all exist: the
    // image branch below takes pages.front() and source->source without looking again.
    if (!reads_pages && (!_document.output() || pages.empty() || !source)) {
        _hint->setText(tr8(HINT_NO_RESULT_FOR_PDF));
        return {};
    }
    const glyphrun::LayoutMode layout = _result->layout_mode();
    const QString name = file_name_of(target);
    if (!_document.is_pdf()) {
        const std::string note = tr8(HINT_EXPORTED).arg(name).toStdString();
        return _start(target, [source = source->source, page = pages.front(), layout, target,
                               note](const engine::JobControl& job) {
            engine::SearchablePdf pdf;
            pdf.set_layout(layout);
            pdf.set_stop(job.stop());
            // Two steps in all, reported as 0 of 2 for the picture and 1 of 2 for the writing.
            job.progress(0, 2, EXPORT_STEP_PICTURE);
            pdf.add_image_page(source, page);
            job.stop_if_cancelled();
            job.progress(1, 2, EXPORT_STEP_WRITING);
            pdf.save(target);
            return note;
        });
    }
    const std::set<int> covered = _document.covered_pages();
    // With 7 of 10 pages covered the recognition runs first; with all 10 the job starts at once.
    if (whole_document && static_cast<int>(covered.size()) < _document.page_count()) {
        // Every page first, with the range's progress; the file follows.
        if (_recognize_all()) _pending = target;
        return {};
    }
    // Left empty for a whole document, in which case keep_pages is not called. Otherwise it holds
    // the covered pages, in ascending order and without duplicates because they come from a set.
    std::vector<int> kept;
    if (!whole_document) kept.assign(covered.begin(), covered.end());
    return _start(target, [pdf_path = *_document.pdf_path(), password = _document.pdf_password(), pages, kept,
                           layout, target, name](const engine::JobControl& job) {
        engine::SearchablePdf pdf(pdf_path, password);
        pdf.set_layout(layout);
        pdf.set_stop(job.stop());
        // One object serves the whole loop, so that skipped() afterwards speaks for all the pages.
        kov_output::PageLayers layers;
        // One step per result and one for writing: three results give 4 steps, reported as 0, 1
        // and 2 of 4 for the pages and 3 of 4 for the file.
        const int steps = static_cast<int>(pages.size()) + 1;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            job.stop_if_cancelled();
            if (pages[i].page)
                job.progress(static_cast<int>(i), steps, tr8(EXPORT_STEP_PAGE).arg(*pages[i].page + 1).toStdString());
            // Results go in one at a time, which leaves room for a cancel check and a progress
            // report before each.
            layers.add_layers(pdf, {pages[i]});
        }
        // Comes after the loop because the results number their pages as in the full document.
        if (!kept.empty()) pdf.keep_pages(kept);
        job.stop_if_cancelled();
        job.progress(steps - 1, steps, EXPORT_STEP_WRITING);
        pdf.save(target);
        const std::string skipped = kov_output::skipped_pages_note(layers.skipped());
        return (skipped.empty() ? tr8(HINT_EXPORTED).arg(name)
                                : tr8(HINT_EXPORTED_WITH_NOTE).arg(name, QString::fromStdString(skipped)))
            .toStdString();
    });
}

std::filesystem::path WindowExports::_start(const std::filesystem::path& target, engine::ExportWork work) {
    const engine::JobId job = _session.export_file(std::move(work));
    // The dialog holds the callback and may call it when this object is gone; the pointer is null
    // then.
    const QPointer<WindowExports> self(this);
    const auto cancel = [self, job] {
        if (!self) return;
        // This only asks for the end. The entry stays in _running, and exporting() stays true,
        // until the session reports back.
        self->_session.cancel_export(job);
        self->_hint->setText(tr8(HINT_EXPORT_CANCELLING));
    };
    _running[job] = Running{target, new_export_dialog(_window, tr8(EXPORT_RUNNING).arg(file_name_of(target)), cancel)};
    return target;
}

void WindowExports::_on_progress(quint64 job, int done, int total, const QString& label) {
    const auto running = _running.find(job);
    if (running == _running.end()) return;
    // Both strings go into one arg call, so a file name that itself contains "%2" is not filled
    // with the label.
    show_export_step(running->second.dialog, tr8(EXPORT_RUNNING_STEP).arg(file_name_of(running->second.target), label),
                     done, total);
}

bool WindowExports::_finish(quint64 job, std::filesystem::path& target) {
    const auto running = _running.find(job);
    if (running == _running.end()) return false;
    // Copied out first, because the erase below destroys the entry that holds it.
    target = running->second.target;
    close_export_dialog(running->second.dialog);
    _running.erase(running);
    return true;
}

void WindowExports::_on_ended(quint64 job, bool cancelled, const QString& note) {
    std::filesystem::path target;
    if (!_finish(job, target)) return;
    _hint->setText(cancelled ? tr8(HINT_EXPORT_CANCELLED) : note);
    emit exportEnded(QString::fromStdString(kov::path_to_utf8(target)), !cancelled);
}

void WindowExports::_on_failed(quint64 job, const QString& message) {
    std::filesystem::path target;
    if (!_finish(job, target)) return;
    // The box runs its own event loop, so other exports may report while it is open; this job's
    // entry and dialog are already gone.
    QMessageBox::warning(_window, tr8(EXPORT_FAILURE_TITLE), message);
    emit exportEnded(QString::fromStdString(kov::path_to_utf8(target)), false);
}

void WindowExports::finish_pending() {
    if (!_pending) return;
    // Taken and cleared before the call, because searchable_pdf may park a new target if pages are
    // still uncovered, and a reset afterwards would lose it.
    const std::filesystem::path target = std::move(*_pending);
    _pending.reset();
    searchable_pdf(target, true);
}

}  // namespace ui
