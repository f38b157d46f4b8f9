// The batch page's side: the placeholders of the empty list and of the
// preview, and the preview of a selected item (its image read again from the
// file, with outlines and text).
#include <algorithm>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/batch_model.h"
#include "ui/batch_page.h"
#include "preview_view.h"
#include "recognition_session.h"
#include "style.h"

namespace ui {

namespace {

// The literals below hold Chinese text, so they are decoded explicitly as UTF-8, whatever the
// locale.
QString tr8(const char* text) { return QString::fromUtf8(text); }

const char* const ITEM_NONE = "预览";
const char* const LIST_EMPTY = "把图片、PDF 或文件夹拖到这里\n或点「添加文件」「添加文件夹」";
const char* const PREVIEW_NONE = "选中一个已完成的项目，\n这里显示它的图片和识别框";
const char* const PREVIEW_NOT_YET = "这一项还没有识别";
const char* const PREVIEW_NO_RESULT = "这一项没有识别结果";
const char* const TEXT_NONE = "识别出的文字会显示在这里";

// A grey line of text in the middle of a list or a picture's view.
QLabel* centred_hint(QWidget* viewport, const char* text) {
    auto* label = new QLabel(tr8(text), viewport);
    label->setObjectName(QLatin1String(OBJ_HINT));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The view's own background shows through, in every theme.
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    // Clicks and drops go to the view underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The layout keeps the label centred when the viewport is resized. A widget holds one layout,
    // so call this once per viewport.
    auto* layout = new QVBoxLayout(viewport);
    layout->addWidget(label, 0, Qt::AlignCenter);
    return label;
}

}  // namespace

// Needs table, preview and text to exist already. The hints become children of the two viewports,
// which then own and delete them.
void BatchPage::_build_placeholders() {
    list_hint = centred_hint(table->viewport(), LIST_EMPTY);
    preview_hint = centred_hint(preview->viewport(), PREVIEW_NONE);
    text->setPlaceholderText(tr8(TEXT_NONE));
}

void BatchPage::_show_list_hint() { list_hint->setVisible(_model->rowCount() == 0); }

// An empty text hides the hint; any other text replaces the old one and is shown.
void BatchPage::_show_preview_hint(const QString& text) {
    if (!text.isEmpty()) preview_hint->setText(text);
    preview_hint->setVisible(!text.isEmpty());
}

// Setting _preview_job to 0 makes _on_image() and _on_failed() ignore an image still being read,
// which would otherwise turn up in the cleared view.
void BatchPage::_forget_preview() {
    _shown_row = -1;
    _preview_job = 0;
    preview->show_image(std::nullopt);
    text->clear();
    lbl_item->setText(tr8(ITEM_NONE));
    btn_prev_page->hide();
    btn_next_page->hide();
    _show_preview_hint(tr8(PREVIEW_NONE));
}

void BatchPage::_on_selection() {
    const int row = table->currentIndex().row();
    // An invalid index has row -1; the preview then stays as it was.
    if (row < 0 || row >= _model->rowCount()) return;
    _show_row(row, 0);
}

// page is an index into item.results, not a page number of the PDF. An item that is not done gets
// its message and a hint in place of text and image.
void BatchPage::_show_row(int row, int page) {
    const BatchItem& item = _model->item(row);
    const bool multi = item.state == BatchState::done && item.results.size() > 1;
    btn_prev_page->setVisible(multi);
    btn_next_page->setVisible(multi);
    if (item.state != BatchState::done) {
        // With no row counted as shown, _step_preview() does nothing, and a late image is dropped.
        _shown_row = -1;
        _preview_job = 0;
        preview->show_image(std::nullopt);
        text->setPlainText(item.message);
        lbl_item->setText(item.name() + tr8(" · ") + batch_state_text(item.state));
        _show_preview_hint(item.state == BatchState::waiting || item.state == BatchState::running
                               ? tr8(PREVIEW_NOT_YET)
                               : tr8(PREVIEW_NO_RESULT));
        return;
    }
    _show_preview_hint(QString());
    // Callers may pass a page outside the range: with 3 results, -1 becomes 0 and 3 becomes 2.
    // std::clamp needs at least one result here; BatchRunner stores a result before it marks an
    // item done.
    page = std::clamp(page, 0, static_cast<int>(item.results.size()) - 1);
    // Must be worked out before the two fields are overwritten. If this page's image is already on
    // screen, only the title, buttons and text are renewed, so a changed layout_mode() takes
    // effect without reading the file again.
    const bool same_image = row == _shown_row && page == _shown_page && preview->has_image();
    _shown_row = row;
    _shown_page = page;
    const engine::OcrOutput& result = item.results[static_cast<std::size_t>(page)];
    QString title = item.name();
    if (item.is_pdf) {
        // Stored PDF pages count from 0, so stored page 4 is titled 5. The bracket added below
        // counts within the results instead, such as 2/3.
        title += tr8(" · 第 %1 页").arg(item.pages[static_cast<std::size_t>(page)] + 1);
        if (multi) title += tr8("（%1/%2）").arg(page + 1).arg(item.results.size());
    }
    lbl_item->setText(title);
    btn_prev_page->setEnabled(page > 0);
    btn_next_page->setEnabled(page + 1 < static_cast<int>(item.results.size()));
    text->setPlainText(QString::fromStdString(result.text(layout_mode())));
    if (same_image) return;
    // The image is not kept with the results: read it again from the file.
    preview->show_image(std::nullopt);
    // The answer comes later, in _on_image() or _on_failed(). The new job number replaces the
    // previous one, so an answer for an earlier selection no longer matches.
    if (item.is_pdf) {
        _preview_job = _session.worker().preview_pdf(item.path, item.pages[static_cast<std::size_t>(page)]);
    } else {
        _preview_job = _session.worker().preview(item.path);
    }
}

void BatchPage::_step_preview(int delta) {
    // _show_row() clamps the sum, so a step past either end stays on the same page.
    if (_shown_row >= 0) _show_row(_shown_row, _shown_page + delta);
}

void BatchPage::_on_image(quint64 job, const cv::Mat& bgr) {
    if (job != _preview_job || _preview_job == 0) return;
    _preview_job = 0;
    if (_shown_row < 0) return;
    preview->show_image(bgr_to_qpixmap(bgr));
    const BatchItem& item = _model->item(_shown_row);
    preview->show_boxes(item.results.at(static_cast<std::size_t>(_shown_page)).lines);
}

// Only the title reports the error; the recognised text stays readable.
void BatchPage::_on_failed(quint64 job, const QString& message) {
    if (job != _preview_job || _preview_job == 0) return;
    _preview_job = 0;
    lbl_item->setText(lbl_item->text() + tr8(" · 无法显示图片：") + message);
}

}  // namespace ui
