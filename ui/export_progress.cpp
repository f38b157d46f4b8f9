/*
 * Builds a percentage dialog for an export, feeds it steps until it is cancelled, and takes it
 * down through the caller's guarded pointer.
 */
#include "export_progress.h"

#include <algorithm>
#include <utility>

#include <QProgressDialog>

#include "window_texts.h"

namespace ui {

QProgressDialog* new_export_dialog(QWidget* parent, const QString& label, std::function<void()> cancel) {
    auto* dialog = new QProgressDialog(label, tr8(EXPORT_CANCEL), 0, 100, parent);
    dialog->setWindowTitle(tr8(EXPORT_DIALOG_TITLE));
    dialog->setWindowModality(Qt::NonModal);
    // With auto close and auto reset off, reaching 100 neither hides nor resets the dialog;
    // close_export_dialog ends it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(EXPORT_DIALOG_DELAY_MS);
    dialog->setValue(0);
    QObject::connect(dialog, &QProgressDialog::canceled, dialog, std::move(cancel));
    return dialog;
}

void show_export_step(QProgressDialog* dialog, const QString& label, int done, int total) {
    if (dialog == nullptr || dialog->wasCanceled()) return;
    dialog->setLabelText(label);
    // 2 of 3 gives 66; the double keeps done * 100 from overflowing, and a total of 0 divides by
    // 1.
    dialog->setValue(static_cast<int>(static_cast<double>(done) * 100.0 / std::max(total, 1)));
}

void close_export_dialog(QPointer<QProgressDialog>& dialog) {
    if (!dialog) return;
    // Its cancel has nothing left to stop.
    QObject::disconnect(dialog, &QProgressDialog::canceled, nullptr, nullptr);
    dialog->hide();
    dialog->deleteLater();
    // deleteLater leaves the object alive for now, so the pointer is cleared by hand and a second
    // call returns early.
    dialog = nullptr;
}

}  // namespace ui
