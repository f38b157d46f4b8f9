// The "截图识别设置" dialog: the capture hotkey, the clipboard option, closing
// into the tray, the clipboard watch and keeping the recent results. The
// hotkey is tried when the user confirms; a chord that cannot be had keeps
// the dialog open with the reason.
#pragma once

#include <functional>

#include <QDialog>
#include <QString>

#include "models/capture_settings.h"

class QCheckBox;
class QKeySequenceEdit;
class QLabel;

namespace ui {

class CaptureSettingsDialog : public QDialog {
    Q_OBJECT

public:
    // `try_hotkey` takes a chord's text and returns why it cannot be had
    // (empty when it is held now). `tray` tells whether a tray exists.
    CaptureSettingsDialog(const models::CaptureSettings& settings, std::function<QString(const QString&)> try_hotkey,
                          bool tray, QWidget* parent = nullptr);

    models::CaptureSettings settings() const;
    void accept() override;

    QKeySequenceEdit* hotkey = nullptr;
    QLabel* hotkey_status = nullptr;
    QCheckBox* copy_to_clipboard = nullptr;
    QCheckBox* close_to_tray = nullptr;
    QCheckBox* clipboard_watch = nullptr;
    QCheckBox* keep_recent = nullptr;

private:
    std::function<QString(const QString&)> _try_hotkey;
    QString _held;
};

}  // namespace ui
