// The progress dialog of an export job, for the workbench and the batch
// page alike: shown only once the export takes a moment, never modal (the
// window stays usable), with 取消, which calls `cancel` once.
#pragma once

#include <functional>

#include <QPointer>
#include <QString>

class QProgressDialog;
class QWidget;

namespace ui {

// A dialog over `parent` labelled `label`, not yet shown.
QProgressDialog* new_export_dialog(QWidget* parent, const QString& label, std::function<void()> cancel);

// The export's step (`label`, done of total) in the dialog; nothing once it
// was cancelled or is gone.
void show_export_step(QProgressDialog* dialog, const QString& label, int done, int total);

// The export has ended: the dialog goes, and its cancel with it.
void close_export_dialog(QPointer<QProgressDialog>& dialog);

}  // namespace ui
