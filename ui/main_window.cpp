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
#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStringList>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/export_body.h"
#include "engine/image_input.h"
#include "engine/pdf_render.h"
#include "engine/searchable_pdf.h"
#include "models/catalogue.h"
#include "platform/platform.h"
#include "ui/bridge.h"
#include "ui/drop_overlay.h"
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

// PDF.
const char* const PDF_FILE_LABEL = "%1 · 共 %2 页";
const char* const PDF_PAGES_LABEL = "/ %1 页";
const char* const HINT_LOADING_PAGE = "载入第 %1 页…";
const char* const HINT_RANGE_INVALID = "识别范围无效：起始页不能大于结束页。";
const char* const HINT_RANGE_RUNNING = "正在识别第 %1~%2 页…";
const char* const SCAN_RANGE = "逐页识别";
const char* const HINT_RANGE_DONE = "已完成 %1/%2 页";
const char* const PDF_FAILURE_TITLE = "打不开 PDF";
const char* const PDF_FAILURE_TEXT = "%1：%2";

// Paste.
const char* const CLIPBOARD_IMAGE_TITLE = "剪贴板图片";
const char* const CLIPBOARD_TEXT_STAT = "来自剪贴板的文本";
const char* const HINT_CLIPBOARD_TEXT = "剪贴板里没有图片，已把文本放进结果区。";
const char* const HINT_CLIPBOARD_EMPTY = "剪贴板里没有图片。";

// Drag and drop.
const char* const DROP_PROMPT = "松开鼠标载入，点「开始识别」";
const char* const HINT_DROP_REFUSED = "只能拖图片（png / jpg / bmp / webp / tif / gif）或 PDF";
const char* const DROPPED_IMAGE_TITLE = "拖入的图片";
const char* const NOTE_MORE_FILES = "（一次识别一个文件，还有 %1 个没处理）";
const char* const NOTE_IGNORED = "（已忽略不支持的项目：%1）";
const char* const NOTE_SEPARATOR = "、";
constexpr std::size_t NOTE_IGNORED_MAX = 3;

// Copy and export.
const char* const HINT_NOTHING_TO_COPY = "没有可复制的内容。";
const char* const HINT_COPIED = "已复制 %1 个字符。";
const char* const HINT_NOTHING_TO_EXPORT = "没有可导出的内容。";
const char* const HINT_EXPORTED = "已导出 %1";
const char* const EXPORT_FAILURE_TITLE = "导出失败";
const char* const EXPORT_DIALOG_TITLE = "导出识别结果";
const char* const EXPORT_FILTERS = "纯文本 (*.txt);;Markdown (*.md);;JSON (*.json)";
const char* const EXPORT_PDF_FILTER = "可搜索 PDF (*.pdf)";
const char* const EXPORT_WHOLE_PDF_FILTER = "可搜索 PDF，整个文档 (*.pdf)";
const char* const HINT_EXPORTED_WITH_TEXT = "已导出 %1（%2 页已有文字，保留原文字，未加文字层）";
const char* const HINT_NO_RESULT_FOR_PDF = "先识别，再导出可搜索 PDF。";
const char* const EXPORT_DEFAULT_STEM = "ocr结果";

// Dialogs.
const char* const OPEN_DIALOG_TITLE = "打开图片";
const char* const OPEN_FILTERS =
    "图片 (*.png *.jpg *.jpeg *.bmp *.webp *.tif *.tiff *.gif);;所有文件 (*)";
const char* const PDF_DIALOG_TITLE = "打开 PDF";
const char* const PDF_FILTERS = "PDF 文档 (*.pdf);;所有文件 (*)";

// Image suffixes taken from the clipboard; with ".pdf" the suffixes of files
// that can be opened.
const std::set<std::string> IMAGE_EXT{".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp"};
const char* const PDF_EXT = ".pdf";

QString tr8(const char* text) {
    return QString::fromUtf8(text);
}

QString pack_title(const QString& pack_id) {
    const models::ModelPack* pack = models::PACKS.find(pack_id.toStdString());
    return pack ? QString::fromStdString(pack->title) : pack_id;
}

QString file_name_of(const std::filesystem::path& path) {
    // A folder dropped as ".../name/" still has a name.
    const std::filesystem::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
    return QString::fromStdString(kov::path_to_utf8(name));
}

// The suffix of a file name: from its last dot on, in lower case, when that
// dot is neither the first nor the last character; else none.
QString name_suffix(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return {};
    return name.mid(dot).toLower();
}

QString name_without_suffix(const QString& name) {
    const QString suffix = name_suffix(name);
    return suffix.isEmpty() ? name : name.left(name.size() - suffix.size());
}

std::string path_suffix(const std::filesystem::path& path) {
    return name_suffix(file_name_of(path)).toStdString();
}

bool is_white_space(char32_t c) {
    // Everything Unicode calls white space, the file, group, record and unit
    // separators included.
    return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F);
}

// Text with all leading and trailing white space removed.
QString trim_white_space(const QString& text) {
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
    drop_overlay = new DropOverlay(stack);
    setCentralWidget(central);
    connect(welcome->panel, &ModelPanel::packChanged, this, &MainWindow::_switch_pack);

    // Keeps the chip and the hint off the window's edges.
    statusBar()->setContentsMargins(10, 0, 4, 0);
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
    connect(btn_pdf, &QPushButton::clicked, this, &MainWindow::open_pdf);
    connect(btn_paste, &QPushButton::clicked, this, &MainWindow::paste_clipboard);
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
    connect(btn_prev, &QPushButton::clicked, this, [this] { _step_page(-1); });
    connect(btn_next, &QPushButton::clicked, this, [this] { _step_page(1); });
    connect(page_spin, &QSpinBox::valueChanged, this, &MainWindow::_on_page_changed);
    connect(range_from, &QSpinBox::valueChanged, this, &MainWindow::_clamp_range);
    connect(btn_all, &QPushButton::clicked, this, &MainWindow::on_all_button);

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
    connect(result, &ResultPanel::copyRequested, this, &MainWindow::copy_result);
    connect(result, &ResultPanel::exportRequested, this, &MainWindow::export_result);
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
    if (_closed) return;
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
    _overlay_lines.clear();

    // The job of the previous source is of no use any more: a recognition
    // drops its result, a page range stops before its next page.
    _abandon_job();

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
    if (_closed) return;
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
    // The run button also cancels a page range.
    _cancel_run();
}

void MainWindow::_cancel_run() {
    _abandon_job();
    // A page range's pages so far stay presented.
    _end_range();
    preview->stop_scan();
    _awaiting = Awaiting::none;
    _set_state(WindowState::loaded);
    hint->setText(tr8(HINT_CANCELLED));
}

void MainWindow::_abandon_job() {
    if (_job != 0) _worker->request_cancel(_job);
    // Whatever the job still reports belongs to nothing on display.
    _job = 0;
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
    if (_closed) return;
    if (_state != WindowState::running || job != _job) return;
    const int pct = static_cast<int>(static_cast<double>(done) * 100.0 / std::max(total, 1));
    progress->setValue(pct);
    progress->show();
    preview->progress_step(pct, label);
    hint->setText(tr8(HINT_PROGRESS).arg(label).arg(pct));
}

void MainWindow::_on_result(quint64 job, const engine::OcrOutput& output, const cv::Mat& bgr) {
    if (_closed) return;
    // Dropped after a cancel, and when it answers an earlier job than the run
    // the window waits for.
    if (_state != WindowState::running || job != _job) return;
    if (_all_pages && output.page) {
        _on_range_result(output, bgr);
        return;
    }
    _page_results = {output};
    _present(output, bgr);
}

void MainWindow::_present(const engine::OcrOutput& output, const cv::Mat& bgr,
                          const std::vector<engine::TextLine>* overlay) {
    _output = output;
    _awaiting = Awaiting::none;
    preview->stop_scan();
    // Normally the worker has shown this very image before its result; keeping
    // it keeps the user's zoom.
    if (_preview_ref.data != bgr.data || _preview_ref.size != bgr.size) _show_preview(bgr);
    _overlay_lines = overlay ? *overlay : output.lines;
    preview->show_boxes(btn_overlay->isChecked() ? _overlay_lines : std::vector<engine::TextLine>{});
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
    preview->show_boxes(on ? _overlay_lines : std::vector<engine::TextLine>{});
}

// ---- failures and closing --------------------------------------------------

void MainWindow::_on_failure(quint64 job, const QString& message) {
    if (_closed) return;
    const bool load_failure = _load_jobs.erase(job) > 0;
    if (!load_failure && job != _job) return;  // a failure of a replaced source
    // A pack that fails to load leaves a preview or run that waits in the
    // queue behind it undisturbed; everything else ends the wait.
    if (!load_failure || _awaiting == Awaiting::none) {
        _awaiting = Awaiting::none;
        if (!load_failure) _end_range();
        preview->stop_scan();
        _set_state(_target ? WindowState::loaded : WindowState::empty);
    }
    hint->setText(message);
    QMessageBox::warning(this, tr8(FAILURE_TITLE), message);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // No waiting: from shutdown on the worker drops every report, and its
    // thread does not hold up the end of the process.
    _closed = true;
    _worker->request_cancel();
    _worker->shutdown();
    QMainWindow::closeEvent(event);
}

// ---- PDF documents ---------------------------------------------------------

void MainWindow::open_pdf() {
    const QString path = QFileDialog::getOpenFileName(this, tr8(PDF_DIALOG_TITLE), QDir::homePath(),
                                                      tr8(PDF_FILTERS));
    if (path.isEmpty()) return;
    load_pdf(kov::path_from_utf8(path.toStdString()));
}

void MainWindow::load_pdf(const std::filesystem::path& path) {
    int count = 0;
    try {
        count = engine::pdf_page_count(path);
    } catch (const std::exception& failure) {
        QMessageBox::warning(this, tr8(PDF_FAILURE_TITLE),
                             tr8(PDF_FAILURE_TEXT).arg(file_name_of(path), QString::fromUtf8(failure.what())));
        return;
    }
    _pdf_path = path;
    _pdf_pages = count;
    _load_note.clear();
    _all_pages.reset();
    _reset_range_button();

    _output.reset();
    result->set_output(std::nullopt);
    lbl_file->setText(tr8(PDF_FILE_LABEL).arg(file_name_of(path)).arg(count));
    _set_pdf_nav(true);

    {
        const QSignalBlocker blocker(page_spin);
        page_spin->setMaximum(std::max(count, 1));
        page_spin->setValue(1);
    }
    _reset_range(count);
    lbl_pages->setText(tr8(PDF_PAGES_LABEL).arg(count));
    _show_page(0);
}

void MainWindow::_reset_range(int count) {
    for (QSpinBox* box : {range_from, range_to}) {
        const QSignalBlocker blocker(box);
        box->setMaximum(std::max(count, 1));
        box->setValue(box == range_from ? 1 : std::max(count, 1));
    }
}

void MainWindow::_clamp_range() {
    // Only the start pulls the end along; an end below the start is an empty
    // range that recognize_range reports.
    if (range_from->value() > range_to->value()) range_to->setValue(range_from->value());
}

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
    _job = _worker->preview_pdf(*_pdf_path, index);
}

void MainWindow::_step_page(int delta) {
    page_spin->setValue(std::min(std::max(page_spin->value() + delta, 1), page_spin->maximum()));
}

void MainWindow::_on_page_changed(int value) {
    if (_pdf_path && value >= 1 && _state != WindowState::running) _show_page(value - 1);
}

void MainWindow::recognize_range() {
    if (!_pdf_path) return;
    const int first = range_from->value();
    const int last = range_to->value();
    if (first > last) {
        hint->setText(tr8(HINT_RANGE_INVALID));
        return;
    }
    std::vector<int> pages;
    for (int page = first; page <= last; ++page) pages.push_back(page - 1);

    _all_pages.emplace();
    _range_total = static_cast<int>(pages.size());
    btn_all->setText(tr8(CANCEL_CAPTION));
    _awaiting = Awaiting::run;
    _set_state(WindowState::running);
    progress->setValue(0);
    progress->show();
    preview->start_scan(tr8(SCAN_RANGE));
    hint->setText(tr8(HINT_RANGE_RUNNING).arg(first).arg(last));
    _job = _worker->recognize_pdf(*_pdf_path, pages);
}

void MainWindow::on_all_button() {
    if (!_all_pages) {
        recognize_range();
        return;
    }
    _cancel_run();
}

void MainWindow::_end_range() {
    _pending_pdf_export.reset();
    _all_pages.reset();
    _reset_range_button();
}

void MainWindow::_on_range_result(const engine::OcrOutput& output, const cv::Mat& bgr) {
    _all_pages->push_back(output);
    const int done = static_cast<int>(_all_pages->size());
    const int total = std::max(_range_total, 1);
    const int pct = static_cast<int>(static_cast<double>(done) * 100.0 / total);

    // Outlines only ever show the lines of the page on display.
    _show_preview(bgr);
    _overlay_lines = output.lines;
    preview->show_boxes(btn_overlay->isChecked() ? _overlay_lines : std::vector<engine::TextLine>{});
    engine::OcrOutput merged = _merge_pages();
    _output = merged;
    result->set_output(merged);

    const QString text = tr8(HINT_RANGE_DONE).arg(done).arg(total);
    progress->setValue(pct);
    preview->progress_step(pct, text);
    hint->setText(text);
    if (done < total) return;

    _page_results = *_all_pages;
    const std::optional<std::filesystem::path> pending = _pending_pdf_export;
    _end_range();
    const std::vector<engine::TextLine> last_page = output.lines;
    _present(merged, bgr, &last_page);
    if (pending) _export_searchable_pdf(*pending, true);
}

engine::OcrOutput MainWindow::_merge_pages() const {
    engine::OcrOutput merged;
    if (!_all_pages || _all_pages->empty()) return merged;
    const engine::OcrOutput& first = _all_pages->front();
    merged.width = first.width;
    merged.height = first.height;
    merged.pack_id = first.pack_id;
    for (const engine::OcrOutput& page : *_all_pages) {
        merged.lines.insert(merged.lines.end(), page.lines.begin(), page.lines.end());
        for (std::size_t i = 0; i < merged.elapse.size(); ++i) merged.elapse[i] += page.elapse[i];
    }
    return merged;
}

// ---- paste -----------------------------------------------------------------

bool MainWindow::_open_first(const std::vector<std::filesystem::path>& paths) {
    for (const std::filesystem::path& path : paths) {
        if (path_suffix(path) == PDF_EXT) {
            load_pdf(path);
            return true;
        }
    }
    for (const std::filesystem::path& path : paths) {
        if (IMAGE_EXT.count(path_suffix(path))) {
            load_source(path, file_name_of(path));
            return true;
        }
    }
    return false;
}

MainWindow::DropTargets MainWindow::_drop_targets(const QMimeData* data) {
    DropTargets targets;
    if (!data) return targets;
    if (!data->hasUrls()) {
        targets.raw = data->hasImage();
        return targets;
    }
    // Once URLs are present, image data beside them is never used.
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path path = kov::path_from_utf8(url.toLocalFile().toStdString());
        std::error_code error;
        const std::string suffix = path_suffix(path);
        if (std::filesystem::is_regular_file(path, error) && (IMAGE_EXT.count(suffix) || suffix == PDF_EXT)) {
            targets.files.push_back(path);
        } else {
            targets.ignored.push_back(path);
        }
    }
    return targets;
}

bool MainWindow::_can_drop(const QMimeData* data) const {
    if (stack->currentIndex() == 0) return false;
    const DropTargets targets = _drop_targets(data);
    return !targets.files.empty() || targets.raw;
}

void MainWindow::paste_clipboard() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const DropTargets targets = _drop_targets(data);
    if (_open_first(targets.files)) return;
    if (targets.raw) {
        const QByteArray png = qimage_to_bytes(qvariant_cast<QImage>(data->imageData()));
        load_source(engine::ImageBytes(png.begin(), png.end()), tr8(CLIPBOARD_IMAGE_TITLE));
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
        extra = targets.files.size() - 1;
    } else {
        const QByteArray png = qimage_to_bytes(qvariant_cast<QImage>(event->mimeData()->imageData()));
        load_source(engine::ImageBytes(png.begin(), png.end()), tr8(DROPPED_IMAGE_TITLE));
    }
    // Set after the load has started (which clears the note) and before its
    // image can arrive (only from the event loop).
    if (extra > 0) {
        _load_note = tr8(NOTE_MORE_FILES).arg(extra);
    } else if (!targets.ignored.empty()) {
        QStringList names;
        for (std::size_t i = 0; i < targets.ignored.size() && i < NOTE_IGNORED_MAX; ++i) {
            names << file_name_of(targets.ignored[i]);
        }
        _load_note = tr8(NOTE_IGNORED).arg(names.join(tr8(NOTE_SEPARATOR)));
    }
}

// ---- copy and export -------------------------------------------------------

void MainWindow::copy_result() {
    const QString text = trim_white_space(result->edit->toPlainText());
    if (text.isEmpty()) {
        hint->setText(tr8(HINT_NOTHING_TO_COPY));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    hint->setText(tr8(HINT_COPIED).arg(text.toUcs4().size()));
}

QString MainWindow::_export_file_name() const {
    QString stem = _pdf_path ? name_without_suffix(file_name_of(*_pdf_path)) : name_without_suffix(lbl_file->text());
    if (stem.isEmpty()) stem = tr8(EXPORT_DEFAULT_STEM);
    return stem + QStringLiteral(".txt");
}

void MainWindow::export_result() {
    if (trim_white_space(result->edit->toPlainText()).isEmpty()) {
        hint->setText(tr8(HINT_NOTHING_TO_EXPORT));
        return;
    }
    QString filter;
    const QString proposal = QDir(QDir::homePath()).filePath(_export_file_name());
    QString filters = tr8(EXPORT_FILTERS) + QStringLiteral(";;") + tr8(EXPORT_PDF_FILTER);
    if (_pdf_path) filters += QStringLiteral(";;") + tr8(EXPORT_WHOLE_PDF_FILTER);
    const QString chosen =
        QFileDialog::getSaveFileName(this, tr8(EXPORT_DIALOG_TITLE), proposal, filters, &filter);
    if (chosen.isEmpty()) return;
    export_to(kov::path_from_utf8(chosen.toStdString()), filter);
}

QString MainWindow::_as_markdown(const QString& text) const {
    return QString::fromStdString(engine::markdown_body(text.toStdString(), _output ? &*_output : nullptr));
}

std::filesystem::path MainWindow::export_to(const std::filesystem::path& chosen, const QString& filter) {
    const QString text = result->edit->toPlainText();
    if (trim_white_space(text).isEmpty()) {
        hint->setText(tr8(HINT_NOTHING_TO_EXPORT));
        return {};
    }
    if (filter == tr8(EXPORT_PDF_FILTER) || filter == tr8(EXPORT_WHOLE_PDF_FILTER)) {
        std::filesystem::path target = chosen;
        if (path_suffix(target) != ".pdf") target += ".pdf";
        return _export_searchable_pdf(target, filter == tr8(EXPORT_WHOLE_PDF_FILTER));
    }
    std::string body;
    if (filter.startsWith(QStringLiteral("JSON"))) {
        body = engine::json_body(text.toStdString(), _output ? &*_output : nullptr);
    } else if (filter.startsWith(QStringLiteral("Markdown"))) {
        body = _as_markdown(text).toStdString();
    } else {
        body = text.toStdString();
    }

    std::filesystem::path target = chosen;
    const std::string suffix = path_suffix(target);
    if (suffix != ".txt" && suffix != ".md" && suffix != ".json") target += ".txt";

    // Written to a temporary sibling and moved over the target, so a failed
    // write never leaves a half-written file in place of an older one.
    QSaveFile file(QString::fromStdString(kov::path_to_utf8(target)));
    const std::string bytes = kov::with_line_breaks(body);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                             static_cast<qint64>(bytes.size()) &&
                         file.commit();
    if (!written) {
        QMessageBox::warning(this, tr8(EXPORT_FAILURE_TITLE), file.errorString());
        return {};
    }
    hint->setText(tr8(HINT_EXPORTED).arg(file_name_of(target)));
    return target;
}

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
            std::set<int> covered;
            for (const engine::OcrOutput& page : _page_results)
                if (page.page) covered.insert(*page.page);
            if (whole_document && static_cast<int>(covered.size()) < _pdf_pages) {
                // Every page first, with the range's progress; the file follows.
                range_from->setValue(1);
                range_to->setValue(_pdf_pages);
                recognize_range();
                if (_all_pages) _pending_pdf_export = target;
                return {};
            }
            engine::SearchablePdf pdf(*_pdf_path);
            for (const engine::OcrOutput& page : _page_results) {
                if (!page.page) continue;
                if (pdf.page_has_text(*page.page)) {
                    ++with_text;
                    continue;
                }
                pdf.add_text_layer(*page.page, page);
            }
            if (!whole_document) pdf.keep_pages(std::vector<int>(covered.begin(), covered.end()));
            pdf.save(target);
        }
    } catch (const std::exception& e) {
        QMessageBox::warning(this, tr8(EXPORT_FAILURE_TITLE), QString::fromStdString(e.what()));
        return {};
    }
    hint->setText(with_text > 0 ? tr8(HINT_EXPORTED_WITH_TEXT).arg(file_name_of(target)).arg(with_text)
                                : tr8(HINT_EXPORTED).arg(file_name_of(target)));
    return target;
}

}  // namespace ui
