#include "ui/main_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QCloseEvent>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "models/catalogue.h"
#include "models/download.h"
#include "models/settings.h"
#include "platform/platform.h"
#include "ui/batch_page.h"
#include "box_text_link.h"
#include "bridge.h"
#include "drop_overlay.h"
#include "elided_label.h"
#include "model_dialog.h"
#include "model_panel.h"
#include "pdf_navigator.h"
#include "preview_view.h"
#include "recognition_session.h"
#include "result_panel.h"
#include "style.h"
#include "welcome_page.h"
#include "window_exports.h"
#include "window_header.h"
#include "window_shortcuts.h"
#include "window_texts.h"

namespace ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(tr8(WINDOW_TITLE));
    setWindowIcon(QIcon(resource_path(QString::fromLatin1(WINDOW_ICON))));
    setAcceptDrops(true);

    _session = new RecognitionSession(this);
    connect(_session, &RecognitionSession::modelReady, this, &MainWindow::_on_model_ready);
    connect(_session, &RecognitionSession::loadFailed, this, &MainWindow::_on_load_failed);
    // The first load with 8-bit models makes them: the hint shows how far.
    connect(_session, &RecognitionSession::loadProgress, this, [this](int done, int total, const QString& label) {
        hint->setText(QStringLiteral("%1 %2%").arg(label).arg(done * 100 / std::max(total, 1)));
    });
    connect(_session, &RecognitionSession::image, this, &MainWindow::_on_image);
    connect(_session, &RecognitionSession::result, this, &MainWindow::_on_result);
    connect(_session, &RecognitionSession::failed, this, &MainWindow::_on_failure);
    connect(_session, &RecognitionSession::progress, this, &MainWindow::_on_progress);
    connect(_session, &RecognitionSession::pdfOpened, this, &MainWindow::_on_pdf_opened);
    connect(_session, &RecognitionSession::pdfFailed, this, &MainWindow::_on_pdf_failed);
    connect(_session, &RecognitionSession::pdfLocked, this, &MainWindow::_on_pdf_locked);

    _build_ui();
    _fit_first_size();
    _exports = new WindowExports(this, *_session, _doc, result, hint, [this] { return _recognize_all_pages(); });
    _bind_shortcuts();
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

void MainWindow::_fit_first_size() {
    // The sizes are logical pixels: at 150 % a 1600 x 1000 screen offers
    // 1067 x 667 of them, less the task bar. The window starts at its usual
    // size where that fits, else within the available area with room for
    // the frame, centred on it.
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where) {
        setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
        resize(START_WIDTH, START_HEIGHT);
        return;
    }
    const QRect available = where->availableGeometry();
    const QSize room(available.width() * 94 / 100, available.height() * 90 / 100);
    setMinimumSize(QSize(MIN_WIDTH, MIN_HEIGHT).boundedTo(room));
    const QSize size = QSize(START_WIDTH, START_HEIGHT).boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
    resize(size);
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_header());

    stack = new QStackedWidget(central);
    welcome = new WelcomePage(stack);
    workbench = _workbench();
    stack->addWidget(welcome);
    stack->addWidget(workbench);
    batch = new BatchPage(*_session, stack);
    stack->addWidget(batch);
    layout->addWidget(stack, 1);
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
    auto_run = new QCheckBox(tr8(AUTO_RUN_CAPTION), this);
    auto_run->setToolTip(tr8(AUTO_RUN_TIP));
    auto_run->setChecked(models::auto_recognize());
    connect(auto_run, &QCheckBox::toggled, this, [this](bool on) {
        try {
            models::save_settings({{"auto_recognize", on}});
        } catch (const std::exception& e) {
            hint->setText(tr8(HINT_SETTING_NOT_SAVED).arg(QString::fromStdString(e.what())));
        }
    });
    statusBar()->addWidget(auto_run);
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
    _attach_batch();
}

QWidget* MainWindow::_header() {
    auto* header = new WindowHeader(this);
    btn_open = header->btn_open;
    btn_pdf = header->btn_pdf;
    btn_paste = header->btn_paste;
    btn_run = header->btn_run;
    btn_batch = header->btn_batch;
    btn_overlay = header->btn_overlay;
    btn_model = header->btn_model;
    connect(btn_open, &QPushButton::clicked, this, &MainWindow::open_image);
    connect(btn_pdf, &QPushButton::clicked, this, &MainWindow::open_pdf);
    connect(btn_paste, &QPushButton::clicked, this, &MainWindow::paste_clipboard);
    connect(btn_run, &QPushButton::clicked, this, &MainWindow::on_run_button);
    connect(btn_batch, &QPushButton::toggled, this, &MainWindow::show_batch);
    connect(btn_overlay, &QPushButton::toggled, this, &MainWindow::_toggle_overlay);
    connect(btn_model, &QPushButton::clicked, this, &MainWindow::open_model_dialog);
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
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // The sheet asks for a 10 px handle, but the style only honours a handle
    // width set on the splitter itself.
    split->setHandleWidth(10);
    split->setSizes({680, 420});
    layout->addWidget(split, 1);
    // A box on the picture and its line in the text select each other.
    new BoxTextLink(preview, result, this);
    connect(result, &ResultPanel::copyRequested, this, &MainWindow::copy_result);
    connect(result, &ResultPanel::exportRequested, this, &MainWindow::export_result);
    // The layout mode is remembered across runs of the program.
    if (const auto mode = glyphrun::layout_mode_named(models::load_settings().value("layout_mode", std::string()))) {
        result->set_layout_mode(*mode);
    }
    connect(result, &ResultPanel::layoutModeChanged, this,
            [](const QString& key) { models::save_settings({{"layout_mode", key.toStdString()}}); });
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
    batch_status = new ElidedLabel(this);
    batch_status->setObjectName(OBJ_HINT);
    batch_status->hide();
    // Left of the workbench's progress and hint (the model chip and the
    // auto-run switch come first).
    statusBar()->insertPermanentWidget(2, batch_status);
    statusBar()->insertPermanentWidget(3, batch_progress);
    connect(batch, &BatchPage::statusChanged, this, [this](const QString& text, int percent) {
        _batch_line = text;
        batch_status->set_parts(text);
        batch_progress->setValue(percent);
        _show_status_items();
    });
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

void MainWindow::_show_status_items() {
    // The batch page shows its own progress: the status bar then carries no
    // second bar, and nothing of the workbench (its hint, its last export).
    // Beside the workbench one bar shows: the workbench's while it runs,
    // else a batch's (running or paused), else the workbench's last run.
    const bool batch_shown = stack->currentWidget() == batch;
    const bool batch_running = !_batch_line.isEmpty();
    const bool running = _state == WindowState::running;
    batch_status->setVisible(batch_running && !batch_shown);
    batch_progress->setVisible(batch_running && !batch_shown && !running);
    progress->setVisible(!batch_shown && (running || (_state == WindowState::done && !batch_running)));
    hint->setVisible(!batch_shown);
    auto_run->setVisible(!batch_shown);
}

void MainWindow::_set_state(WindowState state) {
    _state = state;
    const bool running = state == WindowState::running;
    const bool workbench_shown = stack->currentIndex() == 1;

    // A page range has its own cancel beside the range boxes; the run button
    // then rests, so only one "取消识别" shows. The batch and the workbench
    // never run the engine at the same time.
    const bool range_running = running && _doc.collecting();
    btn_run->setText(tr8(running && !range_running ? CANCEL_CAPTION : RUN_CAPTION));
    btn_run->setEnabled(state != WindowState::empty && workbench_shown && !range_running &&
                        (running || !batch->engine_busy()));
    batch->set_workbench_busy(running || _awaiting != Awaiting::none);

    if (!running && state != WindowState::done) progress->setValue(0);
    _show_status_items();

    // A document without pages offers nothing to step through or recognise.
    const bool has_pages = _doc.page_count() > 0;
    pdf_nav->set_enabled_for(running, !running && has_pages, has_pages && (!running || _doc.collecting()));
}

void MainWindow::_show_workbench(bool show) {
    stack->setCurrentIndex(show ? 1 : 0);
    btn_open->setEnabled(show);
    btn_pdf->setEnabled(show);
    btn_paste->setEnabled(show);
    btn_batch->setEnabled(show);
    {
        const QSignalBlocker blocker(btn_batch);
        btn_batch->setChecked(false);
    }
    // The rules apply from the first page on, so the run button never
    // offers a run with nothing loaded (also while the pack still loads).
    if (!show) {
        _set_state(WindowState::empty);
        // The welcome page takes no drops or pastes: its hint asks for a pack.
        hint->setText(tr8(models::hub_configured(models::MODEL_BASE_URL) ? HINT_WELCOME : HINT_WELCOME_IMPORT));
    } else {
        _set_state(_state);
    }
}

// ---- loading a source ------------------------------------------------------

void MainWindow::open_image() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr8(OPEN_DIALOG_TITLE), _open_dir.isEmpty() ? QDir::homePath() : _open_dir, tr8(OPEN_FILTERS));
    if (path.isEmpty()) return;
    _open_dir = QFileInfo(path).absolutePath();
    const std::filesystem::path file = kov::path_from_utf8(path.toStdString());
    const std::optional<SourcePick> pick = first_openable({file});
    if (pick && pick->pdf) {
        load_pdf(file);
    } else {
        load_source(file, QString::fromStdString(kov::path_to_utf8(file.filename())));
    }
    recognize_when_read();
}

void MainWindow::recognize_when_read() {
    _run_when_read = true;
}

void MainWindow::load_source(const engine::ImageSource& source, const QString& title) {
    _end_opening();
    _run_when_read = false;
    show_batch(false);
    _doc.open_image(source, title);
    _exports->drop_pending();
    _load_note.clear();
    _reset_range_button();
    _set_pdf_nav(false);

    lbl_file->set_parts(title);
    // The old text belongs to the old source: nothing of it may be copied or
    // exported under the new one's name.
    result->clear();
    result->set_export_without_text(false);
    preview->show_image(std::nullopt);
    _preview_ref = cv::Mat();

    // The job of the previous source is of no use any more: a recognition
    // drops its result, a page range stops before its next page.
    _abandon_job();

    _awaiting = Awaiting::preview;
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
    // A range's pages go on display with their results: the page box, the
    // picture and the text then always name the same page, also when the
    // range is cancelled between a page's image and its result.
    if (_doc.collecting()) return;
    _show_preview(bgr);
    if (_awaiting == Awaiting::preview) {
        _awaiting = Awaiting::none;
        preview->stop_scan();
        _set_state(WindowState::loaded);
        hint->setText(tr8(HINT_LOADED) + _load_note);
        _load_note.clear();
        if (_run_when_read && auto_run->isChecked()) start_recognition();
        _run_when_read = false;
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
    const std::optional<RunTarget>& target = _doc.target();
    if (!target) {
        hint->setText(tr8(HINT_NO_TARGET));
        return;
    }
    _awaiting = Awaiting::run;
    _set_state(WindowState::running);
    progress->setValue(0);
    preview->start_scan(tr8(SCAN_RUNNING));
    hint->setText(tr8(HINT_RUNNING));
    if (target->kind == RunTarget::Kind::pdf) {
        _session->recognize_pdf(target->pdf_path, {target->page}, this, _doc.pdf_password());
    } else {
        _session->recognize(target->source, this);
    }
}

void MainWindow::_on_progress(int done, int total, const QString& label) {
    if (_state != WindowState::running || !_owns_job()) return;
    const int pct = static_cast<int>(static_cast<double>(done) * 100.0 / std::max(total, 1));
    progress->setValue(pct);
    preview->progress_step(pct, label);
    hint->setText(tr8(HINT_PROGRESS).arg(label).arg(pct));
}

void MainWindow::_on_result(const engine::OcrOutput& output, const cv::Mat& bgr) {
    // Dropped after a cancel (the session drops the reports of earlier jobs).
    if (_state != WindowState::running || !_owns_job()) return;
    if (_doc.collecting() && output.page) {
        _on_range_result(output, bgr);
        return;
    }
    _doc.set_result(output);
    _present(output, bgr);
}

void MainWindow::_present(const engine::OcrOutput& output, const cv::Mat& bgr,
                          const std::vector<engine::TextLine>* overlay) {
    _awaiting = Awaiting::none;
    preview->stop_scan();
    // Normally the worker has shown this very image before its result; keeping
    // it keeps the user's zoom.
    if (_preview_ref.data != bgr.data || _preview_ref.size != bgr.size) _show_preview(bgr);
    _doc.set_overlay_lines(overlay ? *overlay : output.lines);
    _show_boxes();
    result->set_output(output);
    _set_state(WindowState::done);
    progress->setValue(100);

    QString text = output.lines.empty()
                       ? tr8(HINT_NO_TEXT)
                       : tr8(HINT_DONE).arg(static_cast<qlonglong>(output.total_ms()));
    if (output.page) text += tr8(HINT_PAGE_SUFFIX).arg(*output.page + 1);
    for (const std::string& warning : output.warnings)
        text += tr8(HINT_WARNING_SUFFIX).arg(QString::fromStdString(warning));
    hint->setText(text);
}

void MainWindow::_show_boxes() {
    preview->show_boxes(btn_overlay->isChecked() ? _doc.overlay_lines() : std::vector<engine::TextLine>{});
}

void MainWindow::_toggle_overlay(bool on) {
    if (!_doc.output()) return;
    preview->show_boxes(on ? _doc.overlay_lines() : std::vector<engine::TextLine>{});
}

// ---- failures and closing --------------------------------------------------

void MainWindow::_on_failure(const QString& message) {
    if (!_owns_job()) return;
    _awaiting = Awaiting::none;
    _end_range();
    preview->stop_scan();
    _set_state(_doc.target() ? WindowState::loaded : WindowState::empty);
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

// ---- copy and export -------------------------------------------------------

void MainWindow::copy_result() { _exports->copy_result(); }
void MainWindow::export_result() { _exports->export_result(); }
std::filesystem::path MainWindow::export_to(const std::filesystem::path& chosen, const QString& filter) {
    return _exports->export_to(chosen, filter);
}

// ---- shortcuts -------------------------------------------------------------

void MainWindow::_bind_shortcuts() {
    // The keys of Windows programs: Ctrl+O opens an image or a PDF (by its
    // type), Ctrl+S saves the result, F5 runs again, the page keys turn PDF
    // pages. Ctrl+P stays free for printing. A key acts only where its
    // button would; the editor keeps its own keys while it has the focus.
    shortcuts = new WindowShortcuts(this);
    shortcuts->bind(btn_open, {QKeySequence(Qt::CTRL | Qt::Key_O)});
    shortcuts->bind(btn_paste, {QKeySequence(Qt::CTRL | Qt::Key_V)});
    shortcuts->bind(btn_run, {QKeySequence(Qt::CTRL | Qt::Key_R)});
    shortcuts->bind({QKeySequence(Qt::Key_F5)}, [this] {
        if (_state != WindowState::running && btn_run->isEnabled() && btn_run->isVisible()) start_recognition();
    });
    shortcuts->bind(btn_model, {QKeySequence(Qt::CTRL | Qt::Key_M)});
    shortcuts->bind(result->btn_export, {QKeySequence(Qt::CTRL | Qt::Key_S)});
    shortcuts->bind(result->btn_copy, {QKeySequence(Qt::CTRL | Qt::Key_C)});
    shortcuts->bind(btn_prev, {QKeySequence(Qt::Key_PageUp)});
    shortcuts->bind(btn_next, {QKeySequence(Qt::Key_PageDown)});
    const auto to_page = [this](bool last) {
        if (page_spin->isEnabled() && page_spin->isVisible()) page_spin->setValue(last ? page_spin->maximum() : 1);
    };
    shortcuts->bind({QKeySequence(Qt::CTRL | Qt::Key_Home)}, [to_page] { to_page(false); });
    shortcuts->bind({QKeySequence(Qt::CTRL | Qt::Key_End)}, [to_page] { to_page(true); });
    btn_run->setToolTip(tr8(RUN_TIP) + QStringLiteral("（Ctrl+R / F5）"));
    page_spin->setToolTip(tr8(PAGE_TIP));
}

}  // namespace ui
