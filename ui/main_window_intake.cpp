// The window's sources without a file dialog: the paste button and drops.
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>
#include <QTextEdit>

#include "ui/batch_page.h"
#include "drop_overlay.h"
#include "ui/main_window.h"
#include "result_panel.h"
#include "ui/source_intake.h"
#include "window_texts.h"

namespace ui {

// ---- paste -----------------------------------------------------------------

bool MainWindow::_open_first(const std::vector<std::filesystem::path>& paths) {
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
    const DropTargets targets = drop_targets(data);
    return !targets.files.empty() || targets.raw;
}

void MainWindow::paste_clipboard() {
    if (stack->currentWidget() == batch) return batch->paste_clipboard();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const DropTargets targets = drop_targets(data);
    if (_open_first(targets.files)) {
        recognize_when_read();
        return;
    }
    if (targets.raw) {
        load_source(image_bytes(data), tr8(CLIPBOARD_IMAGE_TITLE));
        recognize_when_read();
        return;
    }
    if (data && data->hasText()) {
        // Only the editor and the statistics line change: state, target,
        // result and preview stay.
        result->edit->setPlainText(data->text());
        result->set_output(std::nullopt);
        result->show_stat(tr8(CLIPBOARD_TEXT_STAT));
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
    drop_overlay->show_for(tr8(auto_run->isChecked() ? DROP_PROMPT_AUTO : DROP_PROMPT));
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
    const DropTargets targets = drop_targets(event->mimeData());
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
        load_source(image_bytes(event->mimeData()), tr8(DROPPED_IMAGE_TITLE));
    }
    recognize_when_read();
    // Set after the load has started (which clears the note) and before its
    // image can arrive (only from the event loop).
    _load_note = drop_note(extra, targets.ignored);
}

}  // namespace ui
