/*
 * Ties the workbench, the batch page, the welcome page and the status bar to one shared
 * recognition session. Loading a source submits a preview job and recognising submits a run; their
 * reports come back through the session's signals to handlers that first check whether this window
 * owns the job. _state and _awaiting say what is on display and which report is expected, and
 * _set_state derives the enabled controls from them. A page range collects its outputs in
 * _all_pages, which has a value only while a range is on. Results rest in _output and
 * _page_results, from which the exports are made.
 */
#include "ui/main_window.h"

#include <algorithm>
#include <set>
#include <string>

#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QFileInfo>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>

#include "engine/image_input.h"
#include "engine/export_body.h"
#include "engine/page_merge.h"
#include "engine/pdf_render.h"
#include "engine/searchable_pdf.h"
#include "models/catalogue.h"
#include "models/settings.h"
#include "platform/platform.h"
#include "ui/batch_page.h"
#include "ui/bridge.h"
#include "ui/drop_overlay.h"
#include "ui/elided_label.h"
#include "ui/model_dialog.h"
#include "ui/model_panel.h"
#include "ui/pdf_navigator.h"
#include "ui/preview_view.h"
#include "ui/recognition_session.h"
#include "ui/result_export.h"
#include "ui/result_panel.h"
#include "ui/style.h"
#include "ui/welcome_page.h"
#include "ui/window_texts.h"

namespace ui {

namespace {

// An id the catalogue does not know is shown as it is, so the model chip never goes blank for it.
QString pack_title(const QString& pack_id) {
    const models::ModelPack* pack = models::PACKS.find(pack_id.toStdString());
    return pack ? QString::fromStdString(pack->title) : pack_id;
}

bool is_white_space(char32_t c) {
    // Everything Unicode calls white space, the file, group, record and unit
    // separators included.
    return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F);
}

// Text with all leading and trailing white space removed.
QString trim_white_space(const QString& text) {
    // Works on code points, not UTF-16 units, so a surrogate pair is tested as one character. For
    // " a b " first stops at 1 and last at 4, which keeps three code points; for text that is all
    // white space the two meet and the result is empty.
    const QList<uint> points = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = points.size();
    while (first < last && is_white_space(points[first])) ++first;
    while (last > first && is_white_space(points[last - 1])) --last;
    const QList<uint> kept = points.mid(first, last - first);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

QPushButton* action_button(const char* caption, const char* shortcut, QWidget* parent) {
    auto* button = new QPushButton(tr8(caption), parent);
    // A button's shortcut only acts while the button is enabled.
    button->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    return button;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(tr8(WINDOW_TITLE));
    setWindowIcon(QIcon(resource_path(QString::fromLatin1(WINDOW_ICON))));
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    resize(START_WIDTH, START_HEIGHT);
    setAcceptDrops(true);

    // Created before _build_ui, which hands it to the batch page, and connected before
    // _boot_model, which may submit the first job.
    _session = new RecognitionSession(this);
    connect(_session, &RecognitionSession::modelReady, this, &MainWindow::_on_model_ready);
    connect(_session, &RecognitionSession::loadFailed, this, &MainWindow::_on_load_failed);
    connect(_session, &RecognitionSession::image, this, &MainWindow::_on_image);
    connect(_session, &RecognitionSession::result, this, &MainWindow::_on_result);
    connect(_session, &RecognitionSession::failed, this, &MainWindow::_on_failure);
    connect(_session, &RecognitionSession::progress, this, &MainWindow::_on_progress);
    connect(_session, &RecognitionSession::pdfOpened, this, &MainWindow::_on_pdf_opened);
    connect(_session, &RecognitionSession::pdfFailed, this, &MainWindow::_on_pdf_failed);
    connect(_session, &RecognitionSession::pdfLocked, this, &MainWindow::_on_pdf_locked);

    _build_ui();
    _boot_model();
}

MainWindow::~MainWindow() = default;

engine::JobId MainWindow::current_job() const { return _session->current_job(); }
Bridge* MainWindow::bridge() const { return _session->bridge(); }
engine::OcrWorker& MainWindow::worker() const { return _session->worker(); }

// The batch page submits jobs to the same session, so a handler must know whose job a report
// belongs to. Previews and recognitions pass this window as their owner; PDF openings do not and
// are matched by the job number in _opening instead.
bool MainWindow::_owns_job() const { return _session->owner() == this; }

// ---- widgets ---------------------------------------------------------------

void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_header());

    stack = new QStackedWidget(central);
    welcome = new WelcomePage(stack);
    workbench = _workbench();
    // The order of the pages matters: other methods address them by index, 0 for the welcome page
    // and 1 for the workbench.
    stack->addWidget(welcome);
    stack->addWidget(workbench);
    batch = new BatchPage(*_session, stack);
    stack->addWidget(batch);
    layout->addWidget(stack, 1);
    // A child of the stack and not of one page, so it can cover whichever page is shown.
    drop_overlay = new DropOverlay(stack);
    setCentralWidget(central);
    connect(welcome->panel, &ModelPanel::packChanged, this, &MainWindow::_switch_pack);

    // Keeps the chip and the hint off the window's edges.
    statusBar()->setContentsMargins(10, 0, 4, 0);
    // The window frame resizes; the grip would only be a grey square on white.
    statusBar()->setSizeGripEnabled(false);
    model_chip = new QLabel(tr8(CHIP_NOT_READY), this);
    model_chip->setObjectName(OBJ_HINT);
    statusBar()->addWidget(model_chip);
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    progress->setFixedWidth(140);
    progress->hide();
    statusBar()->addPermanentWidget(progress);
    hint = new QLabel(tr8(HINT_START), this);
    hint->setObjectName(OBJ_HINT);
    statusBar()->addPermanentWidget(hint);
    // Comes last, because the batch widgets are inserted at fixed positions among the status bar
    // widgets added above.
    _attach_batch();
}

QWidget* MainWindow::_header() {
    auto* header = new QWidget(this);
    header->setObjectName(OBJ_HEADER);
    header->setFixedHeight(HEADER_HEIGHT);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);

    auto* mark = new QLabel(header);
    const QPixmap mark_pixmap(resource_path(QString::fromLatin1(HEADER_MARK)));
    // A missing or unreadable picture leaves the label empty; the header is still built.
    if (!mark_pixmap.isNull()) {
        mark->setPixmap(mark_pixmap.scaledToHeight(MARK_HEIGHT, Qt::SmoothTransformation));
    }
    row->addWidget(mark);
    row->addSpacing(12);

    btn_open = action_button(OPEN_CAPTION, "Ctrl+O", header);
    btn_pdf = action_button(PDF_CAPTION, "Ctrl+P", header);
    btn_paste = action_button(PASTE_CAPTION, "Ctrl+V", header);
    btn_run = action_button(RUN_CAPTION, "Ctrl+R", header);
    for (QPushButton* button : {btn_open, btn_pdf, btn_paste, btn_run}) {
        set_primary(button, button == btn_run);
        row->addWidget(button);
    }
    connect(btn_open, &QPushButton::clicked, this, &MainWindow::open_image);
    connect(btn_pdf, &QPushButton::clicked, this, &MainWindow::open_pdf);
    connect(btn_paste, &QPushButton::clicked, this, &MainWindow::paste_clipboard);
    connect(btn_run, &QPushButton::clicked, this, &MainWindow::on_run_button);
    btn_batch = new QPushButton(tr8(BATCH_CAPTION), header);
    btn_batch->setCheckable(true);
    btn_batch->setToolTip(tr8(BATCH_TIP));
    set_primary(btn_batch, false);
    connect(btn_batch, &QPushButton::toggled, this, &MainWindow::show_batch);
    row->addSpacing(12);
    row->addWidget(btn_batch);
    row->addStretch(1);

    btn_overlay = new QPushButton(tr8(OVERLAY_CAPTION), header);
    btn_overlay->setCheckable(true);
    // Checked before the signal is connected, so building the header runs no handler.
    btn_overlay->setChecked(true);
    btn_overlay->setToolTip(tr8(OVERLAY_TIP));
    connect(btn_overlay, &QPushButton::toggled, this, &MainWindow::_toggle_overlay);
    row->addWidget(btn_overlay);

    btn_model = action_button(MODEL_CAPTION, "Ctrl+M", header);
    connect(btn_model, &QPushButton::clicked, this, &MainWindow::open_model_dialog);
    row->addWidget(btn_model);
    return header;
}

QWidget* MainWindow::_workbench() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 14, 14, 10);
    layout->setSpacing(8);

    auto* nav = new QHBoxLayout();
    nav->setSpacing(6);
    lbl_file = new ElidedLabel(page);
    lbl_file->setObjectName(OBJ_PANEL_TITLE);
    lbl_file->set_parts(tr8(NO_FILE));
    nav->addWidget(lbl_file, 1);

    pdf_nav = new PdfNavigator(page);
    // These are further names for the navigator's own widgets, not new ones.
    // _export_searchable_pdf sets the page range through range_from and range_to.
    btn_prev = pdf_nav->btn_prev;
    page_spin = pdf_nav->page_spin;
    btn_next = pdf_nav->btn_next;
    lbl_pages = pdf_nav->lbl_pages;
    lbl_range = pdf_nav->lbl_range;
    range_from = pdf_nav->range_from;
    lbl_range_to = pdf_nav->lbl_range_to;
    range_to = pdf_nav->range_to;
    btn_all = pdf_nav->btn_all;
    _nav_widgets = pdf_nav->controls;
    nav->addWidget(pdf_nav);
    pdf_nav->hide();
    // The row is as high with the PDF controls as without, so the workbench
    // below does not move when a document opens.
    pdf_nav->ensurePolished();
    lbl_file->setMinimumHeight(pdf_nav->sizeHint().height());
    layout->addLayout(nav);
    connect(pdf_nav, &PdfNavigator::pageChanged, this, &MainWindow::_on_page_changed);
    connect(pdf_nav, &PdfNavigator::rangeButtonClicked, this, &MainWindow::on_all_button);

    split = new QSplitter(Qt::Horizontal, page);
    auto* left = new QWidget(split);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    preview = new PreviewView(left);
    left_layout->addWidget(preview);
    result = new ResultPanel(split);
    split->addWidget(left);
    split->addWidget(result);
    // Extra width is shared three to two in the preview's favour; the sizes set below only give
    // the starting widths.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // The sheet asks for a 10 px handle, but the style only honours a handle
    // width set on the splitter itself.
    split->setHandleWidth(10);
    split->setSizes({680, 420});
    layout->addWidget(split, 1);
    connect(result, &ResultPanel::copyRequested, this, &MainWindow::copy_result);
    connect(result, &ResultPanel::exportRequested, this, &MainWindow::export_result);
    return page;
}

void MainWindow::_set_pdf_nav(bool visible) {
    pdf_nav->setVisible(visible);
}

void MainWindow::_reset_range_button() {
    pdf_nav->set_range_running(false);
}

// ---- batch -----------------------------------------------------------------

void MainWindow::_attach_batch() {
    batch_progress = new QProgressBar(this);
    batch_progress->setRange(0, 100);
    batch_progress->setTextVisible(false);
    batch_progress->setFixedWidth(100);
    batch_progress->hide();
    batch_status = new QLabel(this);
    batch_status->setObjectName(OBJ_HINT);
    batch_status->hide();
    // Left of the workbench's progress and hint (index 0 is the model chip).
    statusBar()->insertPermanentWidget(1, batch_status);
    statusBar()->insertPermanentWidget(2, batch_progress);
    // An empty text means that the batch has nothing to show and hides the label and the bar
    // together.
    connect(batch, &BatchPage::statusChanged, this, [this](const QString& text, int percent) {
        batch_status->setText(text);
        batch_status->setVisible(!text.isEmpty());
        batch_progress->setValue(percent);
        batch_progress->setVisible(!text.isEmpty());
    });
    // The run button depends on whether the batch holds the engine, so the unchanged state is
    // applied again to work the controls out anew.
    connect(batch, &BatchPage::engineBusyChanged, this, [this] { _set_state(_state); });
}

// Serves the batch button's toggle and also load_source and _on_pdf_opened, which use it to get
// back to the workbench. A call for the page that is already shown changes nothing.
void MainWindow::show_batch(bool on) {
    if (stack->currentIndex() == 0) return;  // no pack yet: the welcome page stays
    if (on == (stack->currentWidget() == batch)) return;
    stack->setCurrentWidget(on ? static_cast<QWidget*>(batch) : workbench);
    {
        // Without the blocker, setChecked would emit toggled and call show_batch again from within
        // itself.
        const QSignalBlocker blocker(btn_batch);
        btn_batch->setChecked(on);
    }
    // The run button is enabled only on the workbench, so a change of page has to update it.
    _set_state(_state);
}

// ---- state -----------------------------------------------------------------

void MainWindow::_set_state(WindowState state) {
    // Turns the state into enabled controls. It also reads _all_pages, _awaiting, the PDF fields
    // and the page on show, so callers change those first and call this afterwards, with the same
    // _state when only one of them has changed.
    _state = state;
    const bool running = state == WindowState::running;
    const bool workbench_shown = stack->currentIndex() == 1;

    // A page range has its own cancel beside the range boxes; the run button
    // then rests, so only one "取消识别" shows. The batch and the workbench
    // never run the engine at the same time.
    const bool range_running = running && _all_pages.has_value();
    btn_run->setText(tr8(running && !range_running ? CANCEL_CAPTION : RUN_CAPTION));
    // During a single-page run the button stays enabled as the cancel. In the loaded or done state
    // it is a start button and waits until the batch has let go of the engine. During a page range
    // it is disabled whatever else holds.
    btn_run->setEnabled(state != WindowState::empty && workbench_shown && !range_running &&
                        (running || !batch->engine_busy()));
    // A preview that has not arrived yet counts as busy too, since it uses the same session as a
    // run.
    batch->set_workbench_busy(running || _awaiting != Awaiting::none);

    if (running || state == WindowState::done) {
        progress->show();
    } else {
        // Leaving for loaded or empty clears the bar, while after a finished run it stays visible.
        progress->hide();
        progress->setValue(0);
    }

    // The last argument stays true during a page range, because the range button is then the way
    // to cancel it, and becomes false during a single-page run. Turning pages needs an open
    // document and no run.
    pdf_nav->set_enabled_for(running, !running && _pdf_pages > 0,
                             _pdf_path.has_value() && (!running || _all_pages.has_value()));
}

void MainWindow::_show_workbench(bool show) {
    stack->setCurrentIndex(show ? 1 : 0);
    btn_open->setEnabled(show);
    btn_pdf->setEnabled(show);
    btn_paste->setEnabled(show);
    btn_batch->setEnabled(show);
    {
        // The stack has just been set to another page, so the button only follows; letting it emit
        // would run show_batch as well.
        const QSignalBlocker blocker(btn_batch);
        btn_batch->setChecked(false);
    }
    // The rules apply from the first page on, so the run button never
    // offers a run with nothing loaded (also while the pack still loads).
    if (!show) {
        _set_state(WindowState::empty);
        // The welcome page takes no drops or pastes: its hint asks for a pack.
        hint->setText(tr8(HINT_WELCOME));
    } else {
        _set_state(_state);
    }
}

// ---- model packs -----------------------------------------------------------

void MainWindow::_boot_model() {
    // Without an active pack the welcome page stays and nothing is submitted. With one, the
    // workbench opens at once while the load is still under way, and a preview or run submitted
    // meanwhile waits behind it.
    const std::optional<std::string> pack = models::active_pack_id();
    _show_workbench(pack.has_value());
    if (pack) {
        _wanted_pack = QString::fromStdString(*pack);
        _submit_load(*pack);
        hint->setText(tr8(HINT_LOADING_MODEL));
    }
}

void MainWindow::_switch_pack(const QString& pack_id) {
    // Holds the pack asked for last. _on_load_failed compares it with the pack that failed, so
    // that an old failure does not undo a newer choice.
    _wanted_pack = pack_id;
    _show_workbench(true);
    // The chip names the new pack before it has loaded; _on_load_failed puts the former name back
    // if the load fails.
    model_chip->setText(tr8(CHIP_PACK).arg(pack_title(pack_id)));
    hint->setText(tr8(HINT_SWITCHING));
    // Queues behind a running job: the worker runs one job at a time.
    _submit_load(pack_id.toStdString());
}

void MainWindow::_submit_load(const std::string& pack_id) {
    _session->load_pack(pack_id);
}

void MainWindow::_on_model_ready(const QString& pack_id) {
    // Set only once a load has succeeded, which makes it the pack to return to when a later switch
    // fails. _wanted_pack may by then already name another one.
    _pack_in_use = pack_id;
    model_chip->setText(tr8(CHIP_PACK).arg(pack_title(pack_id)));
    hint->setText(tr8(HINT_MODEL_READY));
    _set_state(_state);
}

void MainWindow::open_model_dialog() {
    // The dialog frees itself once closed and idle; it is not touched after exec().
    auto* dialog = new ModelDialog(this);
    // Remembered so that _on_load_failed can refresh this panel as well as the one on the welcome
    // page.
    _dialog_panel = dialog->panel;
    connect(dialog->panel, &ModelPanel::packChanged, this, &MainWindow::_switch_pack);
    dialog->exec();
}

// ---- loading a source ------------------------------------------------------

void MainWindow::open_image() {
    const QString path = QFileDialog::getOpenFileName(this, tr8(OPEN_DIALOG_TITLE), QDir::homePath(),
                                                      tr8(OPEN_FILTERS));
    if (path.isEmpty()) return;
    // The path is passed on as UTF-8 through the helper, because on Windows std::filesystem::path
    // reads a plain narrow string in the local code page and would garble other characters.
    const std::filesystem::path file = kov::path_from_utf8(path.toStdString());
    load_source(file, QString::fromStdString(kov::path_to_utf8(file.filename())));
}

// Makes a new image the window's source, whatever was going on before. It ends a PDF opening,
// leaves the batch page, forgets the document and the result, abandons the old job and only then
// submits the preview. Recognition does not start here: start_recognition later takes the source
// from _target.
void MainWindow::load_source(const engine::ImageSource& source, const QString& title) {
    _end_opening();
    show_batch(false);
    _target = RunTarget{RunTarget::Kind::image, source, {}, 0};
    _load_note.clear();

    _pdf_path.reset();
    _pdf_password.clear();
    _pdf_pages = 0;
    _all_pages.reset();
    _reset_range_button();
    _set_pdf_nav(false);

    lbl_file->set_parts(title);
    _output.reset();
    result->set_output(std::nullopt);
    preview->show_image(std::nullopt);
    // Drops this reference to the old picture, so the comparison in _present cannot match it any
    // more.
    _preview_ref = cv::Mat();
    _overlay_lines.clear();

    // The job of the previous source is of no use any more: a recognition
    // drops its result, a page range stops before its next page.
    _abandon_job();

    _awaiting = Awaiting::preview;
    // The empty state keeps the run button off although _target is already set, so a run cannot
    // start before the picture has arrived. _on_image then moves on to loaded.
    _set_state(WindowState::empty);
    hint->setText(tr8(HINT_LOADING_SOURCE));
    preview->start_scan(tr8(HINT_LOADING_SOURCE));
    _session->preview(source, this);
}

void MainWindow::_show_preview(const cv::Mat& bgr) {
    // The matrix header shares the pixels instead of copying them. Holding it keeps the buffer
    // alive, so no other image can turn up at the same address and pass for this one in _present.
    _preview_ref = bgr;
    preview->show_image(bgr_to_qpixmap(bgr));
}

void MainWindow::_on_image(const cv::Mat& bgr) {
    if (!_owns_job()) return;
    _show_preview(bgr);
    // A run reports its image here as well, and that only replaces the picture. Just an awaited
    // preview stops the scanning line and makes the source ready to run.
    if (_awaiting == Awaiting::preview) {
        _awaiting = Awaiting::none;
        preview->stop_scan();
        _set_state(WindowState::loaded);
        // A drop's note is shown once, with the first picture, and then cleared so that it does
        // not return with the next page.
        hint->setText(tr8(HINT_LOADED) + _load_note);
        _load_note.clear();
    }
}

// ---- recognition -----------------------------------------------------------

void MainWindow::on_run_button() {
    // One button both starts and cancels; the state at the time of the click decides which.
    if (_state != WindowState::running) {
        start_recognition();
        return;
    }
    // The run button also cancels a page range.
    _cancel_run();
}

void MainWindow::_cancel_run() {
    // Abandoned before anything else changes, so a report still on its way finds no job to belong
    // to. Ending the range below also forgets an export that was waiting for it, so a cancelled
    // range writes no file.
    _abandon_job();
    // A page range's pages so far stay presented.
    _end_range();
    preview->stop_scan();
    _awaiting = Awaiting::none;
    _set_state(WindowState::loaded);
    hint->setText(tr8(HINT_CANCELLED));
}

void MainWindow::_abandon_job() {
    // Whatever the job still reports belongs to nothing on display.
    _session->abandon();
}

void MainWindow::start_recognition() {
    // A target is set by load_source, _show_page and each page of a range; before the first of
    // these there is nothing to recognise.
    if (!_target) {
        hint->setText(tr8(HINT_NO_TARGET));
        return;
    }
    _awaiting = Awaiting::run;
    _set_state(WindowState::running);
    progress->setValue(0);
    progress->show();
    preview->start_scan(tr8(SCAN_RUNNING));
    hint->setText(tr8(HINT_RUNNING));
    if (_target->kind == RunTarget::Kind::pdf) {
        // A single page goes out as a list of one. Started from the run button, _all_pages has no
        // value, so _on_result presents the output at once and does not collect it.
        _session->recognize_pdf(_target->pdf_path, {_target->page}, this, _pdf_password);
    } else {
        _session->recognize(_target->source, this);
    }
}

void MainWindow::_on_progress(int done, int total, const QString& label) {
    // Both tests are needed: after a cancel the state is no longer running, and a page the batch
    // is reading would fail the ownership test.
    if (_state != WindowState::running || !_owns_job()) return;
    // A total of 0 is taken as 1, which avoids a division by zero. The product is formed as a
    // double, so large counts cannot overflow an int, and the fraction is cut off: 2 of 3 gives
    // 66.
    const int pct = static_cast<int>(static_cast<double>(done) * 100.0 / std::max(total, 1));
    progress->setValue(pct);
    progress->show();
    preview->progress_step(pct, label);
    hint->setText(tr8(HINT_PROGRESS).arg(label).arg(pct));
}

void MainWindow::_on_result(const engine::OcrOutput& output, const cv::Mat& bgr) {
    // Dropped after a cancel (the session drops the reports of earlier jobs).
    if (_state != WindowState::running || !_owns_job()) return;
    // While a range is on, outputs that carry a page number are collected. Any other output is a
    // single result and replaces the page outputs that the searchable PDF export works from.
    if (_all_pages && output.page) {
        _on_range_result(output, bgr);
        return;
    }
    _page_results = {output};
    _present(output, bgr);
}

// Puts a finished result on display and moves the state to done. `overlay` serves the end of a
// page range, where the text is merged from several pages but the picture is the last one, so the
// outlines must come from that page alone. Without it the output's own lines are drawn.
void MainWindow::_present(const engine::OcrOutput& output, const cv::Mat& bgr,
                          const std::vector<engine::TextLine>* overlay) {
    _output = output;
    _awaiting = Awaiting::none;
    preview->stop_scan();
    // Normally the worker has shown this very image before its result; keeping
    // it keeps the user's zoom.
    if (_preview_ref.data != bgr.data || _preview_ref.size != bgr.size) _show_preview(bgr);
    _overlay_lines = overlay ? *overlay : output.lines;
    // The lines are stored even when the overlay button is off, so _toggle_overlay can bring them
    // back without another run.
    preview->show_boxes(btn_overlay->isChecked() ? _overlay_lines : std::vector<engine::TextLine>{});
    result->set_output(output);
    _set_state(WindowState::done);
    progress->setValue(100);
    progress->show();

    QString text = output.lines.empty()
                       ? tr8(HINT_NO_TEXT)
                       : tr8(HINT_DONE).arg(static_cast<qlonglong>(output.total_ms()));
    // Page indexes start at 0 and the numbers shown to the user at 1.
    if (output.page) text += tr8(HINT_PAGE_SUFFIX).arg(*output.page + 1);
    for (const std::string& warning : output.warnings)
        text += tr8(HINT_WARNING_SUFFIX).arg(QString::fromStdString(warning));
    hint->setText(text);
}

void MainWindow::_toggle_overlay(bool on) {
    // Before there is a result the button only changes its own state, which _present reads when
    // the next one arrives.
    if (!_output) return;
    preview->show_boxes(on ? _overlay_lines : std::vector<engine::TextLine>{});
}

// ---- failures and closing --------------------------------------------------

void MainWindow::_on_failure(const QString& message) {
    if (!_owns_job()) return;
    _awaiting = Awaiting::none;
    // The range ends before _set_state, which reads _all_pages. Pages that were already read stay
    // in the result panel, but an export waiting for the range is forgotten.
    _end_range();
    preview->stop_scan();
    _set_state(_target ? WindowState::loaded : WindowState::empty);
    hint->setText(message);
    // The box runs an event loop of its own, so the state and the controls are settled before it
    // opens.
    QMessageBox::warning(this, tr8(FAILURE_TITLE), message);
}

void MainWindow::_on_load_failed(const QString& pack_id, const QString& message) {
    // A switch that failed: the engine goes on with the pack in use, so the
    // chip, the stored choice and the panels say that pack again. Not while a
    // later switch is still on its way, which decides for itself.
    if (pack_id == _wanted_pack && !_pack_in_use.isEmpty() && pack_id != _pack_in_use) {
        // With pack A in use and a switch to B failing, _wanted_pack is B and goes back to A. If C
        // was chosen in the meantime, _wanted_pack is C and this block is skipped. It is also
        // skipped when no pack has loaded yet, as there is none to return to.
        _wanted_pack = _pack_in_use;
        model_chip->setText(tr8(CHIP_PACK).arg(pack_title(_pack_in_use)));
        models::save_settings({{"active_pack", _pack_in_use.toStdString()}});
        welcome->panel->refresh();
        if (_dialog_panel) _dialog_panel->refresh();
    }
    // A pack that fails to load leaves a preview or run that waits in the
    // queue behind it undisturbed.
    if (_awaiting == Awaiting::none) {
        preview->stop_scan();
        _set_state(_target ? WindowState::loaded : WindowState::empty);
    }
    hint->setText(message);
    QMessageBox::warning(this, tr8(FAILURE_TITLE), message);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Asked before the session is closed, so that a refused close leaves the window and its
    // session as they were.
    if (!batch->confirm_close()) {
        event->ignore();
        return;
    }
    // From here on no report reaches the window: no box may pop up over a
    // closed window.
    _session->close();
    QMainWindow::closeEvent(event);
}

// ---- PDF documents ---------------------------------------------------------

void MainWindow::open_pdf() {
    const QString path = QFileDialog::getOpenFileName(this, tr8(PDF_DIALOG_TITLE), QDir::homePath(),
                                                      tr8(PDF_FILTERS));
    if (path.isEmpty()) return;
    load_pdf(kov::path_from_utf8(path.toStdString()));
}

// Submits the opening and records its job number; the document, target and result on display
// change only in _on_pdf_opened. A second call replaces the number in _opening, and the reports of
// the first opening are then ignored.
void MainWindow::load_pdf(const std::filesystem::path& path) {
    _load_note.clear();
    // Opened on the worker: a large or damaged document must not freeze the
    // window. What is on display stays until the document is there.
    if (!_opening) _hint_before_open = hint->text();
    _opening = _session->open_pdf(path);
    _opening_path = path;
    _opening_password.clear();
    const QString text = tr8(HINT_OPENING_PDF).arg(file_name_of(path));
    hint->setText(text);
    // The scanning line is used only when no run and no preview needs it. _open_scan records that
    // the opening started it, so that _end_opening knows whether there is one to stop.
    if (_state != WindowState::running && _awaiting == Awaiting::none) {
        _open_scan = true;
        preview->start_scan(text);
    }
}

void MainWindow::_end_opening() {
    // Zero stands for no opening under way. If a run or a preview has begun since, the scanning
    // line now belongs to that and is left alone.
    _opening = 0;
    if (_open_scan && _awaiting == Awaiting::none && _state != WindowState::running) preview->stop_scan();
    _open_scan = false;
}

void MainWindow::_on_pdf_failed(quint64 job, const QString& message) {
    if (job != _opening) return;  // an opening that a later source replaced
    _end_opening();
    // load_pdf saves this hint only while no other opening is under way. After several openings in
    // a row it is therefore still the text from before the first, not one of the opening messages.
    hint->setText(_hint_before_open);
    QMessageBox::warning(this, tr8(PDF_FAILURE_TITLE), tr8(PDF_FAILURE_TEXT).arg(file_name_of(_opening_path), message));
}

void MainWindow::_on_pdf_locked(quint64 job, bool wrong_password) {
    if (job != _opening) return;
    const QString name = file_name_of(_opening_path);
    bool ok = false;
    // getText runs a nested event loop, so other reports and user actions are handled before it
    // returns.
    const QString password =
        QInputDialog::getText(this, tr8(PASSWORD_TITLE),
                              (wrong_password ? tr8(PASSWORD_AGAIN_LABEL) : tr8(PASSWORD_LABEL)).arg(name),
                              QLineEdit::Password, QString(), &ok);
    // While the dialog was open, the window may have closed or another
    // source may have replaced this opening.
    if (_session->closed() || job != _opening) return;
    if (!ok) {
        _end_opening();
        hint->setText(tr8(HINT_NO_PASSWORD).arg(name));
        return;
    }
    // Kept apart from _pdf_password until the document opens, so that the document still on
    // display keeps the password its own pages need.
    _opening_password = password.toStdString();
    // Each attempt is a new job with its own number. A wrong password leads back to this handler,
    // which asks again until one fits or the user gives up.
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
    _pdf_path = path;
    _pdf_password = _opening_password;
    _pdf_pages = count;
    _all_pages.reset();
    _reset_range_button();

    _output.reset();
    result->set_output(std::nullopt);
    // Only the name is shortened: the page count always shows.
    lbl_file->set_parts(file_name_of(path), tr8(PDF_FILE_LABEL).arg(QString()).arg(count));
    _set_pdf_nav(true);
    pdf_nav->open_document(count);
    // Reads the path, the password and the page count that were set above, and submits the preview
    // of the first page.
    _show_page(0);
    // Put back because _show_page has just cleared it; the picture that shows it can only arrive
    // later, from the event loop.
    _load_note = note;
}

// Makes the page with this index, counted from 0, the target and asks for its picture. Any range
// and the former result are dropped first, and the previous job is abandoned. When the user turns
// pages quickly, the reports of earlier previews are therefore dropped and the page asked for last
// is the one that appears.
void MainWindow::_show_page(int index) {
    if (!_pdf_path) return;
    _target = RunTarget{RunTarget::Kind::pdf, {}, *_pdf_path, index};
    _end_range();
    _load_note.clear();
    _output.reset();
    result->set_output(std::nullopt);
    _abandon_job();

    // The previous page stays on display under the scanning line until the
    // new one arrives.
    _awaiting = Awaiting::preview;
    _set_state(WindowState::empty);
    const QString text = tr8(HINT_LOADING_PAGE).arg(index + 1);
    hint->setText(text);
    preview->start_scan(text);
    _session->preview_pdf(*_pdf_path, index, this, _pdf_password);
}

void MainWindow::_on_page_changed(int value) {
    // Ignored during a run, since _show_page would abandon the running job. The box counts from 1,
    // so the value 3 asks for index 2.
    if (_pdf_path && value >= 1 && _state != WindowState::running) _show_page(value - 1);
}

void MainWindow::recognize_range() {
    if (!_pdf_path) return;
    const int first = pdf_nav->first_page();
    const int last = pdf_nav->last_page();
    // A reversed range returns before _all_pages gets a value, and _export_searchable_pdf relies
    // on this to tell whether a range has started.
    if (first > last) {
        hint->setText(tr8(HINT_RANGE_INVALID));
        return;
    }
    std::vector<int> pages;
    // The boxes count from 1 and the session from 0: the range 3 to 5 becomes the indexes 2, 3 and
    // 4.
    for (int page = first; page <= last; ++page) pages.push_back(page - 1);

    // An empty list, as opposed to no value, marks the range as on. It has to be there before
    // _set_state, which otherwise would offer the run button as a second cancel.
    _all_pages.emplace();
    _range_total = static_cast<int>(pages.size());
    pdf_nav->set_range_running(true);
    _awaiting = Awaiting::run;
    _set_state(WindowState::running);
    progress->setValue(0);
    progress->show();
    preview->start_scan(tr8(SCAN_RANGE));
    hint->setText(tr8(HINT_RANGE_RUNNING).arg(first).arg(last));
    // The pages go out as one job, and each comes back as a result of its own through _on_result.
    _session->recognize_pdf(*_pdf_path, pages, this, _pdf_password);
}

void MainWindow::on_all_button() {
    // A value here means that a range is under way, so the same button cancels it.
    if (!_all_pages) {
        recognize_range();
        return;
    }
    _cancel_run();
}

void MainWindow::_end_range() {
    // Forgets the collected pages and any export waiting for them. A caller that still needs
    // either, as _on_range_result does, must copy it before the call.
    _pending_pdf_export.reset();
    _all_pages.reset();
    _reset_range_button();
}

void MainWindow::_on_range_result(const engine::OcrOutput& output, const cv::Mat& bgr) {
    _all_pages->push_back(output);
    const int done = static_cast<int>(_all_pages->size());
    const int total = std::max(_range_total, 1);
    // With 3 of 8 pages read this gives 37, the fraction being cut off.
    const int pct = static_cast<int>(static_cast<double>(done) * 100.0 / total);

    // The page on display is the page in the box and the run button's
    // target, also after the range.
    _target = RunTarget{RunTarget::Kind::pdf, {}, *_pdf_path, *output.page};
    pdf_nav->show_page_number(*output.page + 1);
    // Outlines only ever show the lines of the page on display.
    _show_preview(bgr);
    _overlay_lines = output.lines;
    preview->show_boxes(btn_overlay->isChecked() ? _overlay_lines : std::vector<engine::TextLine>{});
    // Merged anew from all pages read so far, so the text grows page by page and a cancelled range
    // leaves what it has read on display.
    engine::OcrOutput merged = _merge_pages();
    _output = merged;
    result->set_output(merged);

    const QString text = tr8(HINT_RANGE_DONE).arg(done).arg(total);
    progress->setValue(pct);
    preview->progress_step(pct, text);
    hint->setText(text);
    // The end is recognised by the number of outputs alone: the range is complete once as many
    // have arrived as pages were submitted.
    if (done < total) return;

    // The pages and the waiting export are copied out first, because _end_range clears both.
    _page_results = *_all_pages;
    const std::optional<std::filesystem::path> pending = _pending_pdf_export;
    _end_range();
    const std::vector<engine::TextLine> last_page = output.lines;
    _present(merged, bgr, &last_page);
    // Runs after _present, when _page_results and _output hold the whole range. All pages are
    // covered by then, so the export writes the file and does not start another range.
    if (pending) _export_searchable_pdf(*pending, true);
}

engine::OcrOutput MainWindow::_merge_pages() const {
    // Without pages the result is a default output, so merge_pages always gets at least one page.
    if (!_all_pages || _all_pages->empty()) return {};
    return engine::merge_pages(*_all_pages);
}

// ---- paste -----------------------------------------------------------------

bool MainWindow::_open_first(const std::vector<std::filesystem::path>& paths) {
    // False means that none of the paths can be opened, which lets the caller turn to raw image
    // data instead.
    const std::optional<SourcePick> pick = first_openable(paths);
    if (!pick) return false;
    if (pick->pdf) {
        load_pdf(pick->path);
    } else {
        load_source(pick->path, file_name_of(pick->path));
    }
    return true;
}

bool MainWindow::_can_drop(const QMimeData* data) const {
    // The batch page takes its own drops.
    if (stack->currentIndex() != 1) return false;
    const DropTargets targets = _drop_targets(data);
    return !targets.files.empty() || targets.raw;
}

void MainWindow::paste_clipboard() {
    if (stack->currentWidget() == batch) return batch->paste_clipboard();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Files are tried first, then a raw image, and text last. A copied file often brings its path
    // along as text, which must not be taken for the content.
    const DropTargets targets = _drop_targets(data);
    if (_open_first(targets.files)) return;
    if (targets.raw) {
        load_source(image_bytes(data), tr8(CLIPBOARD_IMAGE_TITLE));
        return;
    }
    if (data && data->hasText()) {
        // Only the editor and the statistics line change: state, target,
        // result and preview stay.
        result->edit->setPlainText(data->text());
        result->set_output(std::nullopt);
        result->stat->setText(tr8(CLIPBOARD_TEXT_STAT));
        hint->setText(tr8(HINT_CLIPBOARD_TEXT));
        return;
    }
    hint->setText(tr8(HINT_CLIPBOARD_EMPTY));
}

// ---- drag and drop ---------------------------------------------------------

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!_can_drop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    drop_overlay->show_for(tr8(DROP_PROMPT));
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    // Qt asks again as the drag moves, so the same test as on entering decides each time.
    if (_can_drop(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
    drop_overlay->hide_overlay();
}

void MainWindow::dropEvent(QDropEvent* event) {
    drop_overlay->hide_overlay();
    const DropTargets targets = _drop_targets(event->mimeData());
    if (targets.files.empty() && !targets.raw) {
        hint->setText(tr8(HINT_DROP_REFUSED));
        event->ignore();
        return;
    }
    event->acceptProposedAction();

    std::size_t extra = 0;
    if (_open_first(targets.files)) {
        // One file is opened and the others are only counted for the note: three usable files give
        // an extra of 2.
        extra = targets.files.size() - 1;
    } else {
        load_source(image_bytes(event->mimeData()), tr8(DROPPED_IMAGE_TITLE));
    }
    // Set after the load has started (which clears the note) and before its
    // image can arrive (only from the event loop).
    _load_note = drop_note(extra, targets.ignored);
}

// ---- copy and export -------------------------------------------------------

void MainWindow::copy_result() {
    const QString text = trim_white_space(result->edit->toPlainText());
    if (text.isEmpty()) {
        hint->setText(tr8(HINT_NOTHING_TO_COPY));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    // Counts code points, so a character outside the basic plane counts as one and not as its two
    // UTF-16 units.
    hint->setText(tr8(HINT_COPIED).arg(text.toUcs4().size()));
}

QString MainWindow::_export_file_name(const QString& filter) const {
    // For a PDF the name comes from the path, because the label's full text also holds the page
    // count.
    QString stem = _pdf_path ? name_without_suffix(file_name_of(*_pdf_path)) : name_without_suffix(lbl_file->full_text());
    if (stem.isEmpty()) stem = tr8(EXPORT_DEFAULT_STEM);
    return export_file_name(stem, export_format_for(filter));
}

void MainWindow::export_result() {
    if (trim_white_space(result->edit->toPlainText()).isEmpty()) {
        hint->setText(tr8(HINT_NOTHING_TO_EXPORT));
        return;
    }
    QFileDialog dialog(this, tr8(EXPORT_DIALOG_TITLE), QDir::homePath(), export_filters(_pdf_path.has_value()));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The filter of the last accepted export is offered again; before the first one it is the
    // first format of the list.
    const QString filter = _export_filter.isEmpty() ? export_formats().front().filter : _export_filter;
    dialog.selectNameFilter(filter);
    dialog.selectFile(QDir(QDir::homePath()).filePath(_export_file_name(filter)));
    // The name follows the filter: switching from text to JSON turns
    // "scan.txt" into "scan.json".
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& chosen_filter) {
        // Without a selected or typed name there is nothing to rename, and the dialog is left
        // alone.
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty()) return;
        const QFileInfo typed(files.front());
        if (typed.fileName().isEmpty()) return;
        dialog.selectFile(typed.dir().filePath(retarget_name(typed.fileName(), export_format_for(chosen_filter))));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    _export_filter = dialog.selectedNameFilter();
    export_to(kov::path_from_utf8(dialog.selectedFiles().front().toStdString()), _export_filter);
}

QString MainWindow::_as_markdown(const QString& text) const {
    return QString::fromStdString(engine::markdown_body(text.toStdString(), _output ? &*_output : nullptr));
}

// Exports the text as it stands in the editor, the user's corrections included, together with the
// structured result when there is one. It returns the path written, or an empty path when no file
// was written; that includes a searchable PDF that first has to read the missing pages.
std::filesystem::path MainWindow::export_to(const std::filesystem::path& chosen, const QString& filter) {
    const QString text = result->edit->toPlainText();
    if (trim_white_space(text).isEmpty()) {
        hint->setText(tr8(HINT_NOTHING_TO_EXPORT));
        return {};
    }
    const ExportFormat& format = export_format_for(filter);
    const std::filesystem::path target = export_target(chosen, format);
    // A format without a body function is the searchable PDF, which is built from the page outputs
    // and not from the editor's text.
    if (!format.body) return _export_searchable_pdf(target, format.whole_document);
    const std::string body = format.body(ExportInput{text.toStdString(), _output ? &*_output : nullptr});
    const QString failure = write_export(target, body);
    // write_export reports success as an empty text and otherwise returns the message to show.
    if (!failure.isEmpty()) {
        QMessageBox::warning(this, tr8(EXPORT_FAILURE_TITLE), failure);
        return {};
    }
    hint->setText(tr8(HINT_EXPORTED).arg(file_name_of(target)));
    return target;
}

// Builds the PDF from _page_results, so corrections made in the editor do not reach it. An image
// becomes a document of one page; a PDF gets text layers on the pages that were read. If the whole
// document is wanted but pages are missing, it starts a range over all of them and returns an
// empty path, and _on_range_result calls it again when the last page is in.
std::filesystem::path MainWindow::_export_searchable_pdf(const std::filesystem::path& target, bool whole_document) {
    if (!_output || _page_results.empty() || !_target) {
        hint->setText(tr8(HINT_NO_RESULT_FOR_PDF));
        return {};
    }
    int with_text = 0;
    try {
        if (!_pdf_path) {
            engine::SearchablePdf pdf;
            pdf.add_image_page(_target->source, _page_results.front());
            pdf.save(target);
        } else {
            // A set counts a page once even if it was read twice, and hands keep_pages the indexes
            // in ascending order.
            std::set<int> covered;
            for (const engine::OcrOutput& page : _page_results)
                if (page.page) covered.insert(*page.page);
            // With 10 pages of which 2 to 4 have been read, covered holds 3 entries, so the range
            // runs over all 10, those three included.
            if (whole_document && static_cast<int>(covered.size()) < _pdf_pages) {
                // Every page first, with the range's progress; the file follows.
                range_from->setValue(1);
                range_to->setValue(_pdf_pages);
                recognize_range();
                // Set after recognize_range, and only if that really started a range; otherwise
                // the export would wait for pages that nobody is reading.
                if (_all_pages) _pending_pdf_export = target;
                return {};
            }
            engine::SearchablePdf pdf(*_pdf_path);
            for (const engine::OcrOutput& page : _page_results) {
                if (!page.page) continue;
                // A page that already has text gets no second layer, which would make its words
                // turn up twice in a search. It is only counted, for the hint at the end.
                if (pdf.page_has_text(*page.page)) {
                    ++with_text;
                    continue;
                }
                pdf.add_text_layer(*page.page, page);
            }
            // Comes after the layers, which are addressed by the page indexes of the full
            // document. If pages 2 to 4 were read, the indexes 1, 2 and 3 are kept.
            if (!whole_document) pdf.keep_pages(std::vector<int>(covered.begin(), covered.end()));
            pdf.save(target);
        }
    } catch (const std::exception& e) {
        // Standard exceptions from opening, adding layers or saving all end in this one message,
        // and the caller gets an empty path.
        QMessageBox::warning(this, tr8(EXPORT_FAILURE_TITLE), QString::fromStdString(e.what()));
        return {};
    }
    hint->setText(with_text > 0 ? tr8(HINT_EXPORTED_WITH_TEXT).arg(file_name_of(target)).arg(with_text)
                                : tr8(HINT_EXPORTED).arg(file_name_of(target)));
    return target;
}

}  // namespace ui
