#include "ui/main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

#include "models/catalogue.h"
#include "platform/platform.h"
#include "ui/bridge.h"
#include "ui/model_dialog.h"
#include "ui/model_panel.h"
#include "ui/preview_view.h"
#include "ui/result_panel.h"
#include "ui/style.h"
#include "ui/welcome_page.h"

namespace ui {

namespace {

// Window.
const char* const WINDOW_TITLE = "KOV 桌面 OCR";
const char* const WINDOW_ICON = "img/KOV.ico";
const char* const HEADER_MARK = "img/2.png";
constexpr int MIN_WIDTH = 860;
constexpr int MIN_HEIGHT = 560;
constexpr int START_WIDTH = 1120;
constexpr int START_HEIGHT = 700;
constexpr int HEADER_HEIGHT = 56;
constexpr int MARK_HEIGHT = 22;

// Header.
const char* const OPEN_CAPTION = "打开图片";
const char* const PDF_CAPTION = "打开 PDF";
const char* const PASTE_CAPTION = "粘贴";
const char* const RUN_CAPTION = "开始识别";
const char* const CANCEL_CAPTION = "取消识别";
const char* const OVERLAY_CAPTION = "识别框";
const char* const OVERLAY_TIP = "在预览图上叠加文字位置框";
const char* const MODEL_CAPTION = "模型";

// Workbench.
const char* const NO_FILE = "未打开文件";
const char* const PREV_CAPTION = "上一页";
const char* const NEXT_CAPTION = "下一页";
const char* const PAGE_PREFIX = "第 ";
const char* const PAGE_SUFFIX = " 页";
const char* const RANGE_CAPTION = "识别范围";
const char* const RANGE_TO = "到";
const char* const ALL_CAPTION = "识别所选页";
const char* const ALL_TIP = "识别下面范围内的所有页；默认第 1 页到最后一页";

// Status bar and hints.
const char* const CHIP_NOT_READY = "模型：未就绪";
const char* const CHIP_PACK = "模型：%1";
const char* const HINT_START = "把图片拖进来，或按 Ctrl+V 粘贴";
const char* const HINT_LOADING_MODEL = "正在加载模型…";
const char* const HINT_SWITCHING = "正在切换模型…";
const char* const HINT_MODEL_READY = "模型就绪，请载入图片或 PDF";
const char* const HINT_LOADING_SOURCE = "载入中…";
const char* const HINT_LOADED = "已载入，点「开始识别」";
const char* const HINT_PROGRESS = "%1 · %2%";
const char* const HINT_NO_TARGET = "先打开、粘贴或拖入一张图片。";
const char* const HINT_RUNNING = "识别中…";
const char* const SCAN_RUNNING = "识别中";
const char* const HINT_CANCELLED = "已取消识别。";
const char* const HINT_DONE = "完成 · %1 ms";
const char* const HINT_NO_TEXT = "没识别到文字，可换 PP-OCRv5 模型或提高图片清晰度";
const char* const HINT_PAGE_SUFFIX = " · 第 %1 页";
const char* const FAILURE_TITLE = "识别失败";

// Dialog.
const char* const OPEN_DIALOG_TITLE = "打开图片";
const char* const OPEN_FILTERS =
    "图片 (*.png *.jpg *.jpeg *.bmp *.webp *.tif *.tiff *.gif);;所有文件 (*)";

QString tr8(const char* text) {
    return QString::fromUtf8(text);
}

QString pack_title(const QString& pack_id) {
    const models::ModelPack* pack = models::PACKS.find(pack_id.toStdString());
    return pack ? QString::fromStdString(pack->title) : pack_id;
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

    _bridge = std::shared_ptr<Bridge>(new Bridge, [](Bridge* bridge) { bridge->deleteLater(); });
    // Queued even when emitted on the GUI thread: a handler never runs inside
    // the code that emitted, only from the event loop.
    connect(_bridge.get(), &Bridge::ready, this, &MainWindow::_on_model_ready, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::image, this, &MainWindow::_on_image, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::done, this, &MainWindow::_on_result, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::failed, this, &MainWindow::_on_failure, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::progress, this, &MainWindow::_on_progress, Qt::QueuedConnection);

    std::shared_ptr<Bridge> bridge = _bridge;
    _worker = std::make_unique<engine::OcrWorker>(
        [bridge](engine::JobId job, const std::string& pack_id) {
            emit bridge->ready(job, QString::fromStdString(pack_id));
        },
        [bridge](engine::JobId job, const engine::OcrOutput& output, const cv::Mat& bgr) {
            emit bridge->done(job, output, bgr);
        },
        [bridge](engine::JobId job, const std::string& message) {
            emit bridge->failed(job, QString::fromStdString(message));
        },
        [bridge](engine::JobId job, int done, int total, const std::string& label) {
            emit bridge->progress(job, done, total, QString::fromStdString(label));
        },
        [bridge](engine::JobId job, const cv::Mat& bgr) { emit bridge->image(job, bgr); });
    _worker->start();

    _build_ui();
    _boot_model();
}

MainWindow::~MainWindow() {
    // The worker's own destructor shuts it down without waiting; asking here
    // first makes a window that was never closed behave like a closed one.
    if (_worker) {
        _worker->request_cancel();
        _worker->shutdown();
    }
}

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
    stack->addWidget(welcome);
    stack->addWidget(workbench);
    layout->addWidget(stack, 1);
    setCentralWidget(central);
    connect(welcome->panel, &ModelPanel::packChanged, this, &MainWindow::_switch_pack);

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
    connect(btn_run, &QPushButton::clicked, this, &MainWindow::on_run_button);
    row->addStretch(1);

    btn_overlay = new QPushButton(tr8(OVERLAY_CAPTION), header);
    btn_overlay->setCheckable(true);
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
    lbl_file = new QLabel(tr8(NO_FILE), page);
    lbl_file->setObjectName(OBJ_PANEL_TITLE);
    nav->addWidget(lbl_file);
    nav->addStretch(1);

    btn_prev = new QPushButton(tr8(PREV_CAPTION), page);
    page_spin = _make_spin(tr8(PAGE_PREFIX));
    btn_next = new QPushButton(tr8(NEXT_CAPTION), page);
    lbl_pages = new QLabel(page);
    lbl_pages->setObjectName(OBJ_HINT);
    lbl_range = new QLabel(tr8(RANGE_CAPTION), page);
    lbl_range->setObjectName(OBJ_PANEL_TITLE);
    range_from = _make_spin(tr8(PAGE_PREFIX));
    lbl_range_to = new QLabel(tr8(RANGE_TO), page);
    lbl_range_to->setObjectName(OBJ_HINT);
    range_to = _make_spin(QString());
    btn_all = new QPushButton(tr8(ALL_CAPTION), page);
    btn_all->setToolTip(tr8(ALL_TIP));
    _nav_widgets = {btn_prev, page_spin, btn_next, lbl_pages, lbl_range,
                    range_from, lbl_range_to, range_to, btn_all};
    for (QWidget* widget : _nav_widgets) {
        if (widget == lbl_range) nav->addSpacing(14);
        nav->addWidget(widget);
        widget->hide();
    }
    layout->addLayout(nav);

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
    split->setSizes({680, 420});
    layout->addWidget(split, 1);
    return page;
}

QSpinBox* MainWindow::_make_spin(const QString& prefix) {
    auto* spin = new QSpinBox(this);
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignCenter);
    spin->setPrefix(prefix);
    spin->setSuffix(tr8(PAGE_SUFFIX));
    spin->setRange(1, 1);
    return spin;
}

void MainWindow::_set_pdf_nav(bool visible) {
    for (QWidget* widget : _nav_widgets) widget->setVisible(visible);
}

void MainWindow::_reset_range_button() {
    btn_all->setText(tr8(ALL_CAPTION));
}

// ---- state -----------------------------------------------------------------

void MainWindow::_set_state(WindowState state) {
    _state = state;
    const bool running = state == WindowState::running;
    const bool workbench_shown = stack->currentIndex() == 1;

    btn_run->setText(tr8(running ? CANCEL_CAPTION : RUN_CAPTION));
    btn_run->setEnabled(state != WindowState::empty && workbench_shown);

    if (running || state == WindowState::done) {
        progress->show();
    } else {
        progress->hide();
        progress->setValue(0);
    }

    const bool can_page = !running && _pdf_pages > 0;
    btn_prev->setEnabled(can_page);
    btn_next->setEnabled(can_page);
    page_spin->setEnabled(can_page);
    btn_all->setEnabled(_pdf_path.has_value() && (!running || _all_pages.has_value()));
    range_from->setEnabled(!running);
    range_to->setEnabled(!running);
}

void MainWindow::_show_workbench(bool show) {
    stack->setCurrentIndex(show ? 1 : 0);
    btn_open->setEnabled(show);
    btn_pdf->setEnabled(show);
    btn_paste->setEnabled(show);
    if (!show) _set_state(WindowState::empty);
}

// ---- model packs -----------------------------------------------------------

void MainWindow::_boot_model() {
    const std::optional<std::string> pack = models::active_pack_id();
    _show_workbench(pack.has_value());
    if (pack) {
        _submit_load(*pack);
        hint->setText(tr8(HINT_LOADING_MODEL));
    }
}

void MainWindow::_switch_pack(const QString& pack_id) {
    _show_workbench(true);
    model_chip->setText(tr8(CHIP_PACK).arg(pack_title(pack_id)));
    hint->setText(tr8(HINT_SWITCHING));
    // Queues behind a running job: the worker runs one job at a time.
    _submit_load(pack_id.toStdString());
}

void MainWindow::_submit_load(const std::string& pack_id) {
    _load_jobs.insert(_worker->load_pack(pack_id));
}

void MainWindow::_on_model_ready(quint64 job, const QString& pack_id) {
    _load_jobs.erase(job);
    model_chip->setText(tr8(CHIP_PACK).arg(pack_title(pack_id)));
    hint->setText(tr8(HINT_MODEL_READY));
    _set_state(_state);
}

void MainWindow::open_model_dialog() {
    // The dialog frees itself once closed and idle; it is not touched after exec().
    auto* dialog = new ModelDialog(this);
    connect(dialog->panel, &ModelPanel::packChanged, this, &MainWindow::_switch_pack);
    dialog->exec();
}

// ---- loading a source ------------------------------------------------------

void MainWindow::open_image() {
    const QString path = QFileDialog::getOpenFileName(this, tr8(OPEN_DIALOG_TITLE), QDir::homePath(),
                                                      tr8(OPEN_FILTERS));
    if (path.isEmpty()) return;
    const std::filesystem::path file = kov::path_from_utf8(path.toStdString());
    load_source(file, QString::fromStdString(kov::path_to_utf8(file.filename())));
}

void MainWindow::load_source(const engine::ImageSource& source, const QString& title) {
    _target = RunTarget{RunTarget::Kind::image, source, {}, 0};
    _load_note.clear();

    _pdf_path.reset();
    _pdf_pages = 0;
    _all_pages.reset();
    _reset_range_button();
    _set_pdf_nav(false);

    lbl_file->setText(title);
    _output.reset();
    result->set_output(std::nullopt);
    preview->show_image(std::nullopt);
    _preview_ref = cv::Mat();

    // The job of the previous source is of no use any more: a recognition
    // drops its result, a page range stops before its next page.
    if (_job != 0) _worker->request_cancel(_job);

    _awaiting = Awaiting::preview;
    _set_state(WindowState::empty);
    hint->setText(tr8(HINT_LOADING_SOURCE));
    preview->start_scan(tr8(HINT_LOADING_SOURCE));
    _job = _worker->preview(source);
}

void MainWindow::_show_preview(const cv::Mat& bgr) {
    _preview_ref = bgr;
    preview->show_image(bgr_to_qpixmap(bgr));
}

void MainWindow::_on_image(quint64 job, const cv::Mat& bgr) {
    if (job != _job) return;  // an image of a source that has been replaced
    _show_preview(bgr);
    if (_awaiting == Awaiting::preview) {
        _awaiting = Awaiting::none;
        preview->stop_scan();
        _set_state(WindowState::loaded);
        hint->setText(tr8(HINT_LOADED) + _load_note);
        _load_note.clear();
    }
}

// ---- recognition -----------------------------------------------------------

void MainWindow::on_run_button() {
    if (_state != WindowState::running) {
        start_recognition();
        return;
    }
    _worker->request_cancel(_job);
    // Whatever the cancelled job still reports belongs to no run.
    _job = 0;
    preview->stop_scan();
    _awaiting = Awaiting::none;
    _set_state(WindowState::loaded);
    hint->setText(tr8(HINT_CANCELLED));
}

void MainWindow::start_recognition() {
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
        _job = _worker->recognize_pdf(_target->pdf_path, {_target->page});
    } else {
        _job = _worker->recognize(_target->source);
    }
}

void MainWindow::_on_progress(quint64 job, int done, int total, const QString& label) {
    if (_state != WindowState::running || job != _job) return;
    const int pct = static_cast<int>(static_cast<double>(done) * 100.0 / std::max(total, 1));
    progress->setValue(pct);
    progress->show();
    preview->progress_step(pct, label);
    hint->setText(tr8(HINT_PROGRESS).arg(label).arg(pct));
}

void MainWindow::_on_result(quint64 job, const engine::OcrOutput& output, const cv::Mat& bgr) {
    // Dropped after a cancel, and when it answers an earlier job than the run
    // the window waits for.
    if (_state != WindowState::running || job != _job) return;
    _present(output, bgr);
}

void MainWindow::_present(const engine::OcrOutput& output, const cv::Mat& bgr) {
    _output = output;
    _awaiting = Awaiting::none;
    preview->stop_scan();
    // Normally the worker has shown this very image before its result; keeping
    // it keeps the user's zoom.
    if (_preview_ref.data != bgr.data || _preview_ref.size != bgr.size) _show_preview(bgr);
    preview->show_boxes(btn_overlay->isChecked() ? output.lines : std::vector<engine::TextLine>{});
    result->set_output(output);
    _set_state(WindowState::done);
    progress->setValue(100);
    progress->show();

    QString text = output.lines.empty()
                       ? tr8(HINT_NO_TEXT)
                       : tr8(HINT_DONE).arg(static_cast<qlonglong>(output.total_ms()));
    if (output.page) text += tr8(HINT_PAGE_SUFFIX).arg(*output.page + 1);
    hint->setText(text);
}

void MainWindow::_toggle_overlay(bool on) {
    if (!_output) return;
    preview->show_boxes(on ? _output->lines : std::vector<engine::TextLine>{});
}

// ---- failures and closing --------------------------------------------------

void MainWindow::_on_failure(quint64 job, const QString& message) {
    const bool load_failure = _load_jobs.erase(job) > 0;
    if (!load_failure && job != _job) return;  // a failure of a replaced source
    // A pack that fails to load leaves a preview or run that waits in the
    // queue behind it undisturbed; everything else ends the wait.
    if (!load_failure || _awaiting == Awaiting::none) {
        _awaiting = Awaiting::none;
        preview->stop_scan();
        _set_state(_target ? WindowState::loaded : WindowState::empty);
    }
    hint->setText(message);
    QMessageBox::warning(this, tr8(FAILURE_TITLE), message);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // No waiting: from shutdown on the worker drops every report, and its
    // thread does not hold up the end of the process.
    _worker->request_cancel();
    _worker->shutdown();
    QMainWindow::closeEvent(event);
}

}  // namespace ui
