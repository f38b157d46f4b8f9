// The window's PDF documents: opening one on the worker (with its password),
// turning its pages and recognising a page range.
#include <algorithm>
#include <string>
#include <vector>

#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSpinBox>

#include "platform/platform.h"
#include "elided_label.h"
#include "ui/main_window.h"
#include "pdf_navigator.h"
#include "preview_view.h"
#include "recognition_session.h"
#include "result_panel.h"
#include "window_exports.h"
#include "window_texts.h"

namespace ui {

// ---- PDF documents ---------------------------------------------------------

void MainWindow::open_pdf() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr8(PDF_DIALOG_TITLE), _open_dir.isEmpty() ? QDir::homePath() : _open_dir, tr8(PDF_FILTERS));
    if (path.isEmpty()) return;
    _open_dir = QFileInfo(path).absolutePath();
    load_pdf(kov::path_from_utf8(path.toStdString()));
    recognize_when_read();
}

void MainWindow::load_pdf(const std::filesystem::path& path) {
    _load_note.clear();
    _run_when_read = false;
    // Opened on the worker: a large or damaged document must not freeze the
    // window. What is on display stays until the document is there.
    if (!_opening) _hint_before_open = hint->text();
    _opening = _session->open_pdf(path);
    _opening_path = path;
    _opening_password.clear();
    const QString text = tr8(HINT_OPENING_PDF).arg(file_name_of(path));
    hint->setText(text);
    if (_state != WindowState::running && _awaiting == Awaiting::none) {
        _open_scan = true;
        preview->start_scan(text);
    }
}

void MainWindow::_end_opening() {
    _opening = 0;
    if (_open_scan && _awaiting == Awaiting::none && _state != WindowState::running) preview->stop_scan();
    _open_scan = false;
}

void MainWindow::_on_pdf_failed(quint64 job, const QString& message) {
    if (job != _opening) return;  // an opening that a later source replaced
    _end_opening();
    _run_when_read = false;
    hint->setText(_hint_before_open);
    QMessageBox::warning(this, tr8(PDF_FAILURE_TITLE), tr8(PDF_FAILURE_TEXT).arg(file_name_of(_opening_path), message));
}

void MainWindow::_on_pdf_locked(quint64 job, bool wrong_password) {
    if (job != _opening) return;
    const QString name = file_name_of(_opening_path);
    bool ok = false;
    const QString password =
        QInputDialog::getText(this, tr8(PASSWORD_TITLE),
                              (wrong_password ? tr8(PASSWORD_AGAIN_LABEL) : tr8(PASSWORD_LABEL)).arg(name),
                              QLineEdit::Password, QString(), &ok);
    // While the dialog was open, the window may have closed or another
    // source may have replaced this opening.
    if (_session->closed() || job != _opening) return;
    if (!ok) {
        _end_opening();
        _run_when_read = false;
        hint->setText(tr8(HINT_NO_PASSWORD).arg(name));
        return;
    }
    _opening_password = password.toStdString();
    _opening = _session->open_pdf(_opening_path, _opening_password);
}

void MainWindow::_on_pdf_opened(quint64 job, int count) {
    if (job != _opening) return;
    _end_opening();
    const std::filesystem::path path = _opening_path;
    // A drop's note, set while the document was opening, goes with its
    // first page.
    const QString note = _load_note;
    show_batch(false);
    _doc.open_pdf(path, _opening_password, count);
    _exports->drop_pending();
    _reset_range_button();
    result->clear();
    // The whole document can be exported as a searchable PDF before any page
    // is read: the export recognises them.
    result->set_export_without_text(count > 0);
    // Only the name is shortened: the page count always shows.
    lbl_file->set_parts(file_name_of(path), tr8(PDF_FILE_LABEL).arg(QString()).arg(count));
    _set_pdf_nav(true);
    pdf_nav->open_document(count);
    if (count == 0) {
        // Nothing to preview or recognise: say so instead of failing on a
        // page that does not exist.
        _abandon_job();
        preview->stop_scan();
        preview->show_image(std::nullopt);
        _preview_ref = cv::Mat();
        _awaiting = Awaiting::none;
        _set_state(WindowState::empty);
        hint->setText(tr8(HINT_NO_PAGES).arg(file_name_of(path)));
        return;
    }
    _show_page(0);
    _load_note = note;
}

void MainWindow::_show_page(int index) {
    if (!_doc.is_pdf()) return;
    _end_range();
    _doc.show_page(index);
    _load_note.clear();
    result->clear();
    _abandon_job();

    // The previous page stays on display under the scanning line until the
    // new one arrives.
    _awaiting = Awaiting::preview;
    _set_state(WindowState::empty);
    const QString text = tr8(HINT_LOADING_PAGE).arg(index + 1);
    hint->setText(text);
    preview->start_scan(text);
    _session->preview_pdf(*_doc.pdf_path(), index, this, _doc.pdf_password());
}

void MainWindow::_on_page_changed(int value) {
    if (_doc.is_pdf() && value >= 1 && _state != WindowState::running) {
        // Turning pages only previews them.
        _run_when_read = false;
        _show_page(value - 1);
    }
}

void MainWindow::recognize_range() {
    if (!_doc.is_pdf()) return;
    const int first = pdf_nav->first_page();
    const int last = pdf_nav->last_page();
    if (first > last) {
        hint->setText(tr8(HINT_RANGE_INVALID));
        return;
    }
    std::vector<int> pages;
    for (int page = first; page <= last; ++page) pages.push_back(page - 1);

    _doc.begin_range(static_cast<int>(pages.size()));
    pdf_nav->set_range_running(true);
    _awaiting = Awaiting::run;
    _set_state(WindowState::running);
    progress->setValue(0);
    preview->start_scan(tr8(SCAN_RANGE));
    hint->setText(tr8(HINT_RANGE_RUNNING).arg(first).arg(last));
    _session->recognize_pdf(*_doc.pdf_path(), pages, this, _doc.pdf_password());
}

void MainWindow::on_all_button() {
    if (!_doc.collecting()) {
        recognize_range();
        return;
    }
    _cancel_run();
}

void MainWindow::_end_range() {
    _exports->drop_pending();
    _doc.end_range();
    _reset_range_button();
}

void MainWindow::_on_range_result(const engine::OcrOutput& output, const cv::Mat& bgr) {
    const int done = _doc.add_range_page(output);
    const int total = std::max(_doc.range_total(), 1);
    const int pct = static_cast<int>(static_cast<double>(done) * 100.0 / total);

    // The page on display is the page in the box and the run button's
    // target, also after the range.
    pdf_nav->show_page_number(*output.page + 1);
    // Outlines only ever show the lines of the page on display.
    _show_preview(bgr);
    _show_boxes();
    result->set_output(_doc.output());

    const QString text = tr8(HINT_RANGE_DONE).arg(done).arg(total);
    progress->setValue(pct);
    preview->progress_step(pct, text);
    hint->setText(text);
    if (_doc.collecting()) return;

    // The range has ended with its last page.
    _reset_range_button();
    _present(*_doc.output(), bgr, &output.lines);
    _exports->finish_pending();
}

bool MainWindow::_recognize_all_pages() {
    range_from->setValue(1);
    range_to->setValue(_doc.page_count());
    recognize_range();
    return _doc.collecting();
}

}  // namespace ui
