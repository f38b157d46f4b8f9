/*
 * Lays out the batch page and ties its controls to the list, the runner and the export jobs. Added
 * paths become items through collect_items and enter the model; the runner works on that model,
 * and its changed signal leads to _refresh, which sets buttons, progress and outgoing signals from
 * the runner's phase. An export copies what it needs from the model, runs as a job of the session
 * and reports back through signals matched by job number. One export runs at a time: _start_export
 * opens it and _end_export closes it on every way out.
 */
#include "ui/batch_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "output/output_files.h"
#include "output/page_list.h"
#include "platform/platform.h"
#include "batch_export.h"
#include "batch_intake.h"
#include "ui/batch_model.h"
#include "bridge.h"
#include "elided_label.h"
#include "engine/ocr_error.h"
#include "export_progress.h"
#include "recognition_session.h"
#include "preview_view.h"
#include "style.h"
#include "window_texts.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

const char* const ADD_FILES_TITLE = "添加文件";
const char* const ADD_FILES_FILTERS =
    "图片和 PDF (*.png *.jpg *.jpeg *.bmp *.webp *.tif *.tiff *.gif *.pdf);;所有文件 (*)";
const char* const ADD_FOLDER_TITLE = "添加文件夹";
const char* const EXPORT_FOLDER_TITLE = "导出到文件夹";
const char* const EXPORT_MERGED_TITLE = "导出合并文本";
const char* const MERGED_STEM = "批量识别结果.txt";
const char* const EXPORT_CANCELLED = "已取消导出。";
const char* const EXPORT_BUSY = "上一次导出还没有结束。";

// "m:ss", or "h:mm:ss" from an hour on.
QString clock_text(std::int64_t ms) {
    // Fractions of a second are cut, not rounded: 59999 ms gives 0:59, and 3725000 ms gives
    // 1:02:05.
    const std::int64_t s = ms / 1000;
    if (s >= 3600) {
        return QString("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
    }
    return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

fs::path path_of(const QString& text) { return kov::path_from_utf8(text.toStdString()); }

// The first `count` of `paths` as the user finds them in `folder`
// ("other/a.txt" when the folders are mirrored).
QString first_names(const std::vector<fs::path>& paths, const fs::path& folder, std::size_t count) {
    // Five paths with a count of 3 give three names joined by 、 and then 等 for the rest; up to
    // three paths are listed in full.
    QStringList names;
    for (std::size_t i = 0; i < paths.size() && i < count; ++i)
        names << QDir::fromNativeSeparators(
            QString::fromStdString(kov::path_to_utf8(paths[i].lexically_relative(folder))));
    QString text = names.join(tr8("、"));
    if (paths.size() > count) text += tr8(" 等");
    return text;
}

}  // namespace

// Widgets come first, then the connections, then one _refresh, because the slots and _refresh use
// nearly every widget made here. Model and runner are children of the page, so Qt deletes them
// along with it.
BatchPage::BatchPage(RecognitionSession& session, QWidget* parent)
    : QWidget(parent), _session(session), _model(new BatchModel(this)) {
    // The runner is given this very model object, so the list is emptied with clear() and the
    // model is not replaced by a new one.
    _runner = new BatchRunner(*_model, session, this);
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 10);
    layout->setSpacing(8);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    btn_add_files = new QPushButton(tr8("添加文件"));
    btn_add_folder = new QPushButton(tr8("添加文件夹"));
    chk_subfolders = new QCheckBox(tr8("包含子文件夹"));
    auto* lbl_pages = new QLabel(tr8("PDF 页码"));
    lbl_pages->setObjectName("Hint");
    edit_pages = new QLineEdit;
    edit_pages->setPlaceholderText(tr8("全部页，或如 1-3,7"));
    edit_pages->setToolTip(tr8("之后添加的 PDF 只识别这些页；留空识别全部页"));
    // Wide enough for its placeholder, no wider.
    edit_pages->setFixedWidth(edit_pages->fontMetrics().horizontalAdvance(edit_pages->placeholderText()) + 24);
    btn_clear = new QPushButton(tr8("清空列表"));
    btn_start = new QPushButton(tr8("开始"));
    btn_pause = new QPushButton(tr8("暂停"));
    btn_pause->setToolTip(tr8("当前页识别完后暂停"));
    btn_cancel = new QPushButton(tr8("取消"));
    for (QPushButton* b : {btn_add_files, btn_add_folder, btn_clear, btn_pause, btn_cancel}) set_primary(b, false);
    set_primary(btn_start, true);
    tools->addWidget(btn_add_files);
    tools->addWidget(btn_add_folder);
    tools->addWidget(chk_subfolders);
    tools->addSpacing(10);
    tools->addWidget(lbl_pages);
    tools->addWidget(edit_pages);
    tools->addWidget(btn_clear);
    tools->addStretch(1);
    tools->addWidget(btn_start);
    tools->addWidget(btn_pause);
    tools->addWidget(btn_cancel);
    layout->addLayout(tools);

    auto* split = new QSplitter(Qt::Horizontal);
    table = new QTableView;
    table->setModel(_model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    // Fixed row heights: a long list never measures its rows.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(BatchModel::COL_NAME, 180);
    for (int c : {BatchModel::COL_PAGES, BatchModel::COL_LINES, BatchModel::COL_CHARS, BatchModel::COL_TIME})
        table->setColumnWidth(c, 56);
    table->setColumnWidth(BatchModel::COL_STATE, 80);
    table->setWordWrap(false);
    split->addWidget(table);

    auto* side = new QWidget;
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    side_layout->setSpacing(6);
    auto* nav = new QHBoxLayout;
    lbl_item = new QLabel;
    lbl_item->setObjectName("PanelTitle");
    btn_prev_page = new QPushButton(tr8("上一页"));
    btn_next_page = new QPushButton(tr8("下一页"));
    set_primary(btn_prev_page, false);
    set_primary(btn_next_page, false);
    btn_prev_page->hide();
    btn_next_page->hide();
    nav->addWidget(lbl_item, 1);
    nav->addWidget(btn_prev_page);
    nav->addWidget(btn_next_page);
    side_layout->addLayout(nav);
    auto* side_split = new QSplitter(Qt::Vertical);
    preview = new PreviewView;
    text = new QPlainTextEdit;
    text->setReadOnly(true);
    side_split->addWidget(preview);
    side_split->addWidget(text);
    side_split->setStretchFactor(0, 3);
    side_split->setStretchFactor(1, 2);
    side_split->setSizes({380, 220});
    side_layout->addWidget(side_split, 1);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setSizes({620, 460});
    layout->addWidget(split, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    // A long file name gives way (shortened in the middle), the figures stay.
    lbl_progress = new ElidedLabel;
    lbl_progress->setObjectName("Hint");
    lbl_engine = new QLabel;
    lbl_engine->setObjectName("Hint");
    format_box = new QComboBox;
    // The format's id travels as the entry's data. Exports look up that id, so captions can change
    // without touching the export code.
    for (const BatchFormat& format : batch_formats()) format_box->addItem(format.caption, format.id);
    // This entry is not one of batch_formats(): export_results has to single out its id before any
    // lookup with find_batch_format.
    format_box->addItem(tr8("合并为一个文本文件"), QString::fromLatin1(MERGED_FORMAT));
    layout_box = new QComboBox;
    for (const glyphrun::LayoutModeName& m : glyphrun::layout_modes()) {
        layout_box->addItem(QString::fromUtf8(m.label), QString::fromLatin1(m.key));
    }
    // Found by key and not by position, so the order of the modes in the box is free to change.
    layout_box->setCurrentIndex(layout_box->findData(QString::fromLatin1(glyphrun::layout_mode_key(glyphrun::DEFAULT_LAYOUT))));
    chk_merge = new QCheckBox(tr8("合并段落"));
    chk_mirror = new QCheckBox(tr8("保留文件夹结构"));
    chk_mirror->setToolTip(tr8("按来源的文件夹层次在导出文件夹里建子文件夹；关掉则全部放在一起"));
    btn_export = new QPushButton(tr8("导出…"));
    set_primary(btn_export, false);
    bottom->addWidget(progress);
    bottom->addWidget(lbl_progress, 1);
    bottom->addWidget(lbl_engine);
    bottom->addWidget(format_box);
    bottom->addWidget(layout_box);
    bottom->addWidget(chk_merge);
    bottom->addWidget(chk_mirror);
    bottom->addWidget(btn_export);
    layout->addLayout(bottom);
    hint = new ElidedLabel;
    hint->setObjectName("Hint");
    hint->set_parts(tr8("添加图片、PDF 或文件夹，也可以拖进来或粘贴文件"));
    layout->addWidget(hint);

    connect(btn_add_files, &QPushButton::clicked, this, &BatchPage::add_files);
    connect(btn_add_folder, &QPushButton::clicked, this, &BatchPage::add_folder);
    connect(btn_clear, &QPushButton::clicked, this, &BatchPage::clear_list);
    connect(btn_start, &QPushButton::clicked, this, &BatchPage::on_start);
    connect(btn_pause, &QPushButton::clicked, this, &BatchPage::on_pause);
    connect(btn_cancel, &QPushButton::clicked, this, &BatchPage::on_cancel);
    connect(btn_export, &QPushButton::clicked, this, &BatchPage::export_results);
    // One merged file has no folders to mirror.
    connect(format_box, &QComboBox::currentIndexChanged, this, [this] {
        chk_mirror->setEnabled(format_box->currentData().toString() != QLatin1String(MERGED_FORMAT));
    });
    // Listens to clicked, which a call of setChecked does not emit. So only the user's own choice
    // is remembered, and the ticks that _default_mirror sets don't count as one.
    connect(chk_mirror, &QCheckBox::clicked, this, [this] { _mirror_chosen = true; });
    connect(btn_prev_page, &QPushButton::clicked, this, [this] { _step_preview(-1); });
    connect(btn_next_page, &QPushButton::clicked, this, [this] { _step_preview(1); });
    // 合并段落 switches between the column modes; the box shows the mode.
    connect(chk_merge, &QCheckBox::toggled, this, [this](bool on) {
        const auto mode = on ? glyphrun::LayoutMode::paragraphs : glyphrun::LayoutMode::lines;
        // Acts only when tick and mode disagree. Ticking picks paragraphs and unticking from
        // paragraphs picks lines; unticked with another mode in the box, that mode stays.
        if (on != (layout_mode() == glyphrun::LayoutMode::paragraphs)) {
            layout_box->setCurrentIndex(layout_box->findData(QString::fromLatin1(glyphrun::layout_mode_key(mode))));
        }
    });
    connect(layout_box, &QComboBox::currentIndexChanged, this, [this] {
        // The tick follows the box here, and without the blocker that change would come back
        // through the toggled handler above.
        const QSignalBlocker quiet(chk_merge);
        chk_merge->setChecked(layout_mode() == glyphrun::LayoutMode::paragraphs);
        // Shows the same row and page once more, so that its text follows the new layout.
        if (_shown_row >= 0) _show_row(_shown_row, _shown_page);
    });
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &BatchPage::_on_selection);
    // Looking at the first changed row is enough, as _row_changed reports one row at a time. A row
    // that is already on show is left alone, so repeated changes don't rebuild its preview.
    connect(_model, &BatchModel::dataChanged, this, [this](const QModelIndex& from) {
        // A row that finishes while selected gets its preview.
        if (from.row() == table->currentIndex().row() && from.row() != _shown_row) _on_selection();
    });
    _build_placeholders();
    _forget_preview();
    connect(_runner, &BatchRunner::changed, this, &BatchPage::_refresh);
    connect(_runner, &BatchRunner::finished, this, &BatchPage::_on_finished);
    connect(_runner, &BatchRunner::interrupted, this, [this] {
        hint->set_parts(tr8("工作台用上了引擎，批量识别已暂停；点「继续」接着识别。"));
    });
    // Previews of finished items go to the worker directly, beside the
    // session's current job: they only decode, and a page in flight must not
    // be abandoned for them. Their reports are told apart by job number.
    connect(session.bridge(), &Bridge::image, this, &BatchPage::_on_image, Qt::QueuedConnection);
    // Queued, so the slot runs later from the page's own event loop and not inside the call that
    // sends the signal.
    connect(session.bridge(), &Bridge::failed, this, &BatchPage::_on_failed, Qt::QueuedConnection);
    connect(&session, &RecognitionSession::exportProgress, this, &BatchPage::_on_export_progress);
    connect(&session, &RecognitionSession::exportEnded, this, &BatchPage::_on_export_ended);
    connect(&session, &RecognitionSession::exportFailed, this, &BatchPage::_on_export_failed);
    // Brings the buttons and figures to their idle state before the page is first seen.
    _refresh();
}

// ---- adding ----------------------------------------------------------------

bool BatchPage::add_paths(const std::vector<fs::path>& paths) {
    // The options are read from the widgets at the moment of adding, so a later change of the page
    // list or the tick leaves items already listed as they are.
    IntakeOptions options;
    options.subfolders = chk_subfolders->isChecked();
    const QString list = edit_pages->text().trimmed();
    if (!list.isEmpty()) {
        try {
            // Parsed before any path is looked at: a list that can't be read adds nothing at all,
            // and the caller gets false.
            options.pdf_pages = kov_output::parse_page_list(list.toStdString());
        } catch (const kov_output::PageListError&) {
            hint->set_parts(tr8("页码列表无效：%1（应为从 1 起的页码和范围，如 1-3,7）").arg(list));
            return false;
        }
    }
    Intake intake = collect_items(paths, options);
    int skipped = 0;
    for (const BatchItem& item : intake.items) skipped += item.state == BatchState::skipped ? 1 : 0;
    // Both counts are taken before the items are moved into the model. With 10 offered and 2
    // already listed, the note says 8 were added.
    const int offered = static_cast<int>(intake.items.size());
    const int duplicates = _model->add_items(std::move(intake.items));
    QString note = tr8("已添加 %1 项").arg(offered - duplicates);
    if (skipped > 0) note += tr8("，其中 %1 项已跳过").arg(skipped);
    if (duplicates > 0) note += tr8("；%1 项已在列表中").arg(duplicates);
    if (intake.subfolders_left > 0) note += tr8("；未包含 %1 个子文件夹").arg(intake.subfolders_left);
    hint->set_parts(note);
    // Has to follow add_items, since the default depends on the folders of the whole list.
    _default_mirror();
    _refresh();
    return true;
}

void BatchPage::add_files() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, tr8(ADD_FILES_TITLE), QDir::homePath(), tr8(ADD_FILES_FILTERS));
    if (files.isEmpty()) return;
    std::vector<fs::path> paths;
    for (const QString& file : files) paths.push_back(path_of(file));
    add_paths(paths);
}

void BatchPage::add_folder() {
    const QString folder = QFileDialog::getExistingDirectory(this, tr8(ADD_FOLDER_TITLE), QDir::homePath());
    if (folder.isEmpty()) return;
    add_paths({path_of(folder)});
}

// The common way in for drops and pasted files. Returns false when there is no local file or when
// add_paths turns the page list down; addresses that aren't local files are passed over.
bool BatchPage::add_mime(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    std::vector<fs::path> paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths.push_back(path_of(url.toLocalFile()));
    }
    if (paths.empty()) return false;
    return add_paths(paths);
}

void BatchPage::paste_clipboard() {
    if (!add_mime(QGuiApplication::clipboard()->mimeData())) hint->set_parts(tr8("剪贴板里没有文件。"));
}

void BatchPage::dragEnterEvent(QDragEnterEvent* event) {
    bool local = false;
    if (event->mimeData()->hasUrls()) {
        // One local file among the dragged addresses is enough to accept; add_mime leaves the
        // others out on the drop.
        for (const QUrl& url : event->mimeData()->urls()) local = local || url.isLocalFile();
    }
    if (local) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Needs no check of its own: Qt sends move events only after dragEnterEvent has accepted the drag.
void BatchPage::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void BatchPage::dropEvent(QDropEvent* event) {
    if (add_mime(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void BatchPage::clear_list() {
    // The runner refers to items by row while it is active, and clearing the model would pull
    // those rows away from it.
    if (_runner->active()) return;
    _model->clear();
    _forget_preview();
    hint->set_parts(tr8("列表已清空"));
    // Reset ahead of _default_mirror, which does nothing while the user's choice stands. An empty
    // list spans no folders, so the box ends up unticked and follows the next files added.
    _mirror_chosen = false;
    _default_mirror();
    _refresh();
}

void BatchPage::_default_mirror() {
    // Ticked when the sources lie in more than one folder. Runs after each change of the list
    // until the user clicks the box.
    if (!_mirror_chosen) chk_mirror->setChecked(sources_span_folders(*_model));
}

// ---- running ---------------------------------------------------------------

void BatchPage::on_start() {
    // Workbench and batch share one engine, so a batch does not begin while the workbench is
    // reading.
    if (_workbench_busy) {
        hint->set_parts(tr8("工作台正在识别，等它结束后再开始批量识别。"));
        return;
    }
    // The hint of the last export or intake is over once a batch runs.
    hint->set_parts(_runner->start() ? tr8("批量识别中，可以随时暂停或取消。") : tr8("列表里没有等待识别的项目。"));
}

void BatchPage::on_pause() {
    // One button serves both ways. From pausing it takes the pause back before it has come into
    // effect, and from paused it goes on with the batch.
    if (_runner->phase() == BatchRunner::Phase::running) {
        _runner->pause();
    } else if (_runner->phase() == BatchRunner::Phase::pausing || _runner->phase() == BatchRunner::Phase::paused) {
        // Only a batch that has fully paused must wait for the workbench; one that is still
        // pausing has not let go of the engine yet.
        if (_workbench_busy && _runner->phase() == BatchRunner::Phase::paused) {
            hint->set_parts(tr8("工作台正在识别，等它结束后再继续。"));
            return;
        }
        _runner->resume();
    }
}

void BatchPage::on_cancel() {
    // With nothing running there is no batch to cancel, and the hint should not claim there was.
    if (!_runner->active()) return;
    _runner->cancel();
    hint->set_parts(tr8("已取消批量识别，未完成的项目仍在等待。"));
}

void BatchPage::_on_finished() {
    // Counts the whole list, so items finished in an earlier run are part of the totals, while the
    // time comes from the runner's progress.
    int done = 0;
    int failed = 0;
    for (const BatchItem& item : _model->items()) {
        done += item.state == BatchState::done ? 1 : 0;
        failed += item.state == BatchState::failed ? 1 : 0;
    }
    hint->set_parts(tr8("批量识别完成：%1 项完成，%2 项失败，用时 %3")
                      .arg(done)
                      .arg(failed)
                      .arg(clock_text(_runner->progress().elapsed_ms)));
}

void BatchPage::set_workbench_busy(bool busy) {
    // The new state decides whether start and resume are offered, hence the refresh.
    _workbench_busy = busy;
    _refresh();
}

bool BatchPage::engine_busy() const {
    // Pausing still counts, because the page in flight is read to its end. Paused does not: the
    // engine is free for the workbench then.
    return _runner->phase() == BatchRunner::Phase::running || _runner->phase() == BatchRunner::Phase::pausing;
}

bool BatchPage::active() const { return _runner->active(); }

bool BatchPage::confirm_close() {
    // True lets the window close. An idle page agrees without asking.
    if (!_runner->active()) return true;
    QMessageBox box(QMessageBox::Question, tr8("批量识别未完成"),
                    tr8("批量识别还没有结束（%1）。关闭窗口会停止识别，已完成的结果不会保存。").arg(progress_text()),
                    QMessageBox::NoButton, this);
    QPushButton* close = box.addButton(tr8("停止并关闭"), QMessageBox::AcceptRole);
    box.addButton(tr8("继续识别"), QMessageBox::RejectRole);
    box.exec();
    // Anything but the stop button, Escape included, keeps the window open and the batch running.
    // The runner is cancelled only once the user has agreed.
    if (box.clickedButton() != close) return false;
    _runner->cancel();
    return true;
}

glyphrun::LayoutMode BatchPage::layout_mode() const {
    // The box carries the mode's key as data. A key that names no mode falls back to the default
    // layout.
    return glyphrun::layout_mode_named(layout_box->currentData().toString().toStdString())
        .value_or(glyphrun::DEFAULT_LAYOUT);
}

QString BatchPage::progress_text() const {
    const BatchProgress p = _runner->progress();
    QString line = tr8("%1/%2 项 · %3/%4 页").arg(p.items_done).arg(p.items_total).arg(p.pages_done).arg(p.pages_total);
    // The time used stays on show after the batch has ended; the estimate appears only during a
    // batch and once the runner has one. A full line reads 3/10 项 · 12/40 页 · 用时 1:05 · 预计还需 2:30.
    if (_runner->active() || p.elapsed_ms > 0) line += tr8(" · 用时 %1").arg(clock_text(p.elapsed_ms));
    if (_runner->active() && p.remaining_ms) line += tr8(" · 预计还需 %1").arg(clock_text(*p.remaining_ms));
    return line;
}

void BatchPage::_refresh() {
    // Derives the whole state of the controls from the runner's phase and _workbench_busy, without
    // relying on what was shown before. It can therefore be called after any change and as often
    // as needed.
    const BatchRunner::Phase phase = _runner->phase();
    const bool active = phase != BatchRunner::Phase::idle;
    btn_start->setEnabled(!active && !_workbench_busy);
    // A paused batch can't go on while the workbench holds the engine, so the button is off in
    // just that case.
    btn_pause->setEnabled(active && !(phase == BatchRunner::Phase::paused && _workbench_busy));
    btn_pause->setText(phase == BatchRunner::Phase::running ? tr8("暂停") : tr8("继续"));
    // Idle is not running either and would have got the label for going on; it shows the pause
    // label, greyed out.
    if (!active) btn_pause->setText(tr8("暂停"));
    btn_cancel->setEnabled(active);
    btn_clear->setEnabled(!active && _model->rowCount() > 0);
    _show_list_hint();

    const BatchProgress p = _runner->progress();
    progress->setValue(p.percent());
    // What runs (shortened first when room is short), then the figures.
    QString what;
    switch (phase) {
    case BatchRunner::Phase::running:
        // The row is negative when no item is being read; then the figures stand alone.
        if (_runner->current_row() >= 0) {
            what = tr8("正在识别 %1").arg(_model->item(_runner->current_row()).name()) +
                   (_runner->stage().isEmpty() ? QString() : tr8(" · ") + _runner->stage());
        }
        break;
    case BatchRunner::Phase::pausing:
        what = tr8("当前页完成后暂停");
        break;
    case BatchRunner::Phase::paused:
        what = tr8("已暂停");
        break;
    case BatchRunner::Phase::idle:
        break;
    }
    const QString figures = progress_text();
    const QString line = what.isEmpty() ? figures : what + tr8(" · ") + figures;
    if (what.isEmpty()) {
        lbl_progress->set_parts(figures);
    } else {
        // Passed as two parts so that the label can shorten the file name and leave the figures
        // whole.
        lbl_progress->set_parts(what, tr8(" · ") + figures);
    }
    lbl_engine->setText(_workbench_busy ? tr8("引擎正忙：工作台正在识别") : QString());

    const bool busy = engine_busy();
    // An idle page sends an empty text, which tells the receiver there is no batch to show. The
    // status gets the full line, without the label's shortening.
    emit statusChanged(active ? tr8("批量 ") + line : QString(), p.percent());
    if (busy != _was_engine_busy) {
        // Stored before the signal goes out. A receiver that calls set_workbench_busy comes back
        // into _refresh, and with the old value still in place the signal would be sent a second
        // time.
        _was_engine_busy = busy;
        emit engineBusyChanged(busy);
    }
}

// ---- export ----------------------------------------------------------------

void BatchPage::export_results() {
    // Asked ahead of the file dialogs, so nobody picks a place for an export that has nothing to
    // write.
    bool any = false;
    for (const BatchItem& item : _model->items()) any = any || item.state == BatchState::done;
    if (!any) {
        hint->set_parts(tr8("没有已完成的项目可导出。"));
        return;
    }
    const QString id = format_box->currentData().toString();
    // The merged text goes into one file and needs a file name; the other formats write one file
    // per item and need a folder.
    if (id == QLatin1String(MERGED_FORMAT)) {
        const QString file = QFileDialog::getSaveFileName(this, tr8(EXPORT_MERGED_TITLE),
                                                          QDir(QDir::homePath()).filePath(tr8(MERGED_STEM)),
                                                          tr8("纯文本 (*.txt)"));
        if (file.isEmpty()) return;
        export_merged_to(path_of(file));
        return;
    }
    const QString folder = QFileDialog::getExistingDirectory(this, tr8(EXPORT_FOLDER_TITLE), QDir::homePath());
    if (folder.isEmpty()) return;
    export_into(path_of(folder), id);
}

bool BatchPage::export_into(const fs::path& folder, const QString& format_id) {
    const BatchFormat* format = find_batch_format(format_id);
    if (!format) return false;
    // Checked before planning, because _export_job, _export_report and _export_target describe a
    // single export and a second one would overwrite them.
    if (exporting()) {
        hint->set_parts(tr8(EXPORT_BUSY));
        return false;
    }
    // Works on the model and looks at the disk, both before the job exists, so that the question
    // about existing files can still be asked here.
    const ExportPlan plan = plan_export(*_model, folder, *format, chk_mirror->isChecked());
    if (plan.rows.empty()) {
        hint->set_parts(tr8("没有已完成的项目可导出。"));
        return false;
    }
    // Holds when no target exists yet; otherwise the answer below decides.
    ExportClash clash = ExportClash::overwrite;
    if (!plan.existing.empty()) {
        QMessageBox box(QMessageBox::Question, tr8("文件已存在"),
                        tr8("文件夹里已有 %1 个同名文件：%2。要怎样处理？")
                            .arg(plan.existing.size())
                            .arg(first_names(plan.existing, folder, 3)),
                        QMessageBox::NoButton, this);
        QPushButton* replace = box.addButton(tr8("覆盖"), QMessageBox::AcceptRole);
        QPushButton* both = box.addButton(tr8("保留两者"), QMessageBox::AcceptRole);
        both->setToolTip(tr8("已有文件不动，新文件另起名字，如 a-2.txt"));
        QPushButton* keep = box.addButton(tr8("保留已有文件"), QMessageBox::NoRole);
        QPushButton* cancel = box.addButton(tr8("取消"), QMessageBox::RejectRole);
        // Enter picks the answer that loses nothing: old files stay and the new ones get another
        // name.
        box.setDefaultButton(both);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == replace) {
            clash = ExportClash::overwrite;
        } else if (box.clickedButton() == both) {
            clash = ExportClash::keep_both;
        } else if (box.clickedButton() == keep) {
            clash = ExportClash::keep_existing;
        } else {
            // Reached by the cancel button and by Escape, which is tied to it. No job has been
            // started and no file touched.
            hint->set_parts(tr8(EXPORT_CANCELLED));
            return false;
        }
    }
    // Shared by the page and the job: the job fills it, the page reads it once the job has
    // reported its end. Shared ownership keeps it alive whichever of the two goes first.
    auto report = std::make_shared<ExportReport>();
    _export_report = report;
    // These fields are set before the job starts, because the slots for its end rely on them.
    _export_target = folder;
    _export_merged = false;
    // The copy is made while the function object is built, here on the page's thread. The job then
    // works from it alone and never reaches into the model, which may change in the meantime.
    _start_export(
        [copy = copy_for_export(*_model, plan, *format, layout_mode(), clash), report](const engine::JobControl& job) {
            *report = write_export(
                copy,
                [&job](int done, int total, const fs::path& target) {
                    // Between two files a cancel arrives as false and ends write_export normally,
                    // with its report filled in. Within a searchable PDF it comes through
                    // job.stop() instead.
                    if (job.cancelled()) return false;
                    job.progress(done, total, kov::path_to_utf8(target.filename()));
                    return true;
                },
                job.stop());
            return std::string();
        },
        QString::fromStdString(kov::native_path_text(folder)));
    return true;
}

bool BatchPage::export_merged_to(const fs::path& file) {
    if (exporting()) {
        hint->set_parts(tr8(EXPORT_BUSY));
        return false;
    }
    // Copies the finished items, so the job doesn't depend on the list.
    std::vector<BatchItem> done;
    for (const BatchItem& item : _model->items())
        if (item.state == BatchState::done) done.push_back(item);
    // The merged export keeps no report; _export_merged tells the slots to word its outcome from
    // the file name.
    _export_report.reset();
    _export_target = file;
    _export_merged = true;
    const QString name = QString::fromStdString(kov::path_to_utf8(file.filename()));
    _start_export(
        [done = std::move(done), layout = layout_mode(), file, name](const engine::JobControl& job) {
            job.progress(0, 1, name.toStdString());
            const std::string body = merged_text(done, layout);
            // Building the text takes no stop callback, so a cancel is noticed here, the last
            // point before the file is written.
            job.stop_if_cancelled();
            kov_output::write_output_file(file, body);
            return std::string();
        },
        name);
    return true;
}

void BatchPage::_start_export(engine::ExportWork work, const QString& label) {
    // The number kept here is what ties later signals to this export.
    _export_job = _session.export_file(std::move(work));
    // Stays off until _end_export, as only one export may run.
    btn_export->setEnabled(false);
    // The dialog's callback can come after the page is gone, and the guarded pointer is null then.
    // Comparing the job number keeps a late press from cancelling an export that was started
    // afterwards.
    const QPointer<BatchPage> self(this);
    const engine::JobId job = _export_job;
    _export_dialog = new_export_dialog(this, tr8(EXPORT_RUNNING).arg(label), [self, job] {
        if (!self || self->_export_job != job) return;
        self->_session.cancel_export(job);
        self->hint->set_parts(tr8(HINT_EXPORT_CANCELLING));
    });
}

void BatchPage::_on_export_progress(quint64 job, int done, int total, const QString& label) {
    // Zero means that no export of this page is running, and a number that doesn't match belongs
    // to another job. The slots for the end and for a failure filter in the same way.
    if (job == 0 || job != _export_job) return;
    show_export_step(_export_dialog, tr8(EXPORT_RUNNING).arg(label), done, total);
}

void BatchPage::_on_export_ended(quint64 job, bool cancelled, const QString&) {
    if (job == 0 || job != _export_job) return;
    if (_export_merged) {
        // The merged file is written whole or not at all.
        const QString name = QString::fromStdString(kov::path_to_utf8(_export_target.filename()));
        // One file or none: the count handed on is 1 after success and 0 after a cancel.
        _end_export(cancelled ? tr8(HINT_EXPORT_CANCELLED) : tr8("已导出 %1").arg(name), cancelled ? 0 : 1,
                    cancelled);
        return;
    }
    // A job stopped before its turn wrote nothing and left the report empty.
    const ExportReport report = _export_report ? *_export_report : ExportReport{};
    // A stop can show up in either place: the session reports the job as cancelled, or
    // write_export returned early and noted it in its report.
    const bool stopped = cancelled || report.cancelled;
    const QString summary = export_summary(report, _export_target);
    // Files written before a stop remain, so the summary with its counts follows the words about
    // the cancel.
    _end_export(stopped ? tr8(EXPORT_CANCELLED) + summary : summary, report.written, stopped);
    if (!report.failures.empty()) {
        QStringList lines;
        // Caps the box at five messages: 7 failures give five lines and a last one with the total
        // of 7. The box opens after _end_export, so the export is already closed while it waits
        // for the user.
        for (std::size_t i = 0; i < report.failures.size() && i < 5; ++i) lines << report.failures[i];
        if (report.failures.size() > 5) lines << tr8("……共 %1 个文件没有写入").arg(report.failures.size());
        QMessageBox::warning(this, tr8("导出失败"), lines.join("\n"));
    }
}

void BatchPage::_on_export_failed(quint64 job, const QString& message) {
    if (job == 0 || job != _export_job) return;
    const int written = _export_report ? _export_report->written : 0;
    // Reached when the job as a whole fails, not a single file, whose failure is collected in the
    // report. A merged export has no counts to sum up and leaves the hint as it stands; the reason
    // comes in the box below.
    _end_export(_export_merged ? hint->full_text() : export_summary(_export_report ? *_export_report : ExportReport{}, _export_target), written, true);
    QMessageBox::warning(this, tr8("导出失败"), message);
}

void BatchPage::_end_export(const QString& summary, int written, bool cancelled) {
    // Set to zero before the dialog is closed. Should closing it set off the cancel callback, that
    // callback finds no matching job and returns.
    _export_job = 0;
    _export_report.reset();
    close_export_dialog(_export_dialog);
    btn_export->setEnabled(true);
    hint->set_parts(summary);
    // Sent last, when the button is back and the job number cleared, so a receiver can start the
    // next export straight away.
    emit exportEnded(written, cancelled);
}

}  // namespace ui
