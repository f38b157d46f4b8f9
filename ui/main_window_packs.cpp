// The window's model packs: the pack loaded at start, switching packs from
// the welcome page or the model dialog, and a switch that fails.
#include <string>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "models/catalogue.h"
#include "models/download.h"
#include "models/settings.h"
#include "ui/main_window.h"
#include "model_dialog.h"
#include "model_panel.h"
#include "preview_view.h"
#include "recognition_session.h"
#include "welcome_page.h"
#include "window_texts.h"

namespace ui {

namespace {

QString pack_title(const QString& pack_id) {
    const models::ModelPack* pack = models::PACKS.find(pack_id.toStdString());
    return pack ? QString::fromStdString(pack->title) : pack_id;
}

}  // namespace

// ---- model packs -----------------------------------------------------------

void MainWindow::_boot_model() {
    const std::optional<std::string> pack = models::active_pack_id();
    _show_workbench(pack.has_value());
    if (pack) {
        _wanted_pack = QString::fromStdString(*pack);
        _submit_load(*pack);
        hint->setText(tr8(HINT_LOADING_MODEL));
    }
}

void MainWindow::_switch_pack(const QString& pack_id) {
    _wanted_pack = pack_id;
    _show_workbench(true);
    model_chip->setText(tr8(CHIP_PACK).arg(pack_title(pack_id)));
    hint->setText(tr8(HINT_SWITCHING));
    // Queues behind a running job: the worker runs one job at a time.
    _submit_load(pack_id.toStdString());
}

void MainWindow::_submit_load(const std::string& pack_id) {
    _session->load_pack(pack_id);
}

void MainWindow::_on_model_ready(const QString& pack_id) {
    _pack_in_use = pack_id;
    model_chip->setText(tr8(CHIP_PACK).arg(pack_title(pack_id)));
    hint->setText(tr8(HINT_MODEL_READY));
    _set_state(_state);
}

void MainWindow::open_model_dialog() {
    // The dialog frees itself once closed and idle; it is not touched after exec().
    auto* dialog = new ModelDialog(this);
    _dialog_panel = dialog->panel;
    connect(dialog->panel, &ModelPanel::packChanged, this, &MainWindow::_switch_pack);
    dialog->exec();
}

void MainWindow::_on_load_failed(const QString& pack_id, const QString& message) {
    // A switch that failed: the engine goes on with the pack in use, so the
    // chip, the stored choice and the panels say that pack again. Not while a
    // later switch is still on its way, which decides for itself.
    if (pack_id == _wanted_pack && !_pack_in_use.isEmpty() && pack_id != _pack_in_use) {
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
        _set_state(_doc.target() ? WindowState::loaded : WindowState::empty);
    }
    hint->setText(message);
    QMessageBox::warning(this, tr8(FAILURE_TITLE), message);
}

}  // namespace ui
