#include "capture_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

CaptureSettingsDialog::CaptureSettingsDialog(const models::CaptureSettings& settings,
                                             std::function<QString(const QString&)> try_hotkey, bool tray,
                                             QWidget* parent)
    : QDialog(parent), _try_hotkey(std::move(try_hotkey)), _held(QString::fromStdString(settings.hotkey)) {
    setWindowTitle(QStringLiteral("截图识别设置"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* key_row = new QHBoxLayout;
    hotkey = new QKeySequenceEdit(QKeySequence::fromString(_held, QKeySequence::PortableText), this);
    // One chord: the edit stops taking keys once the first one is in.
    connect(hotkey, &QKeySequenceEdit::keySequenceChanged, hotkey, [this](const QKeySequence& sequence) {
        if (sequence.count() > 1) hotkey->setKeySequence(QKeySequence(sequence[0]));
    });
    auto* clear = new QPushButton(QStringLiteral("不用快捷键"), this);
    key_row->addWidget(hotkey, 1);
    key_row->addWidget(clear);
    form->addRow(QStringLiteral("截图快捷键"), key_row);
    hotkey_status = new QLabel(this);
    hotkey_status->setObjectName(QStringLiteral("Hint"));
    hotkey_status->setWordWrap(true);
    form->addRow(QString(), hotkey_status);
    layout->addLayout(form);
    connect(clear, &QPushButton::clicked, hotkey, &QKeySequenceEdit::clear);

    copy_to_clipboard = new QCheckBox(QStringLiteral("截图识别的文字直接复制到剪贴板，不打开主窗口"), this);
    copy_to_clipboard->setChecked(settings.copy_to_clipboard);
    close_to_tray = new QCheckBox(QStringLiteral("关闭主窗口时留在托盘"), this);
    close_to_tray->setChecked(settings.close_to_tray && tray);
    close_to_tray->setEnabled(tray);
    if (!tray) close_to_tray->setToolTip(QStringLiteral("这个桌面没有系统托盘"));
    clipboard_watch = new QCheckBox(QStringLiteral("识别新复制到剪贴板的图片"), this);
    clipboard_watch->setChecked(settings.clipboard_watch);
    keep_recent = new QCheckBox(QStringLiteral("把最近识别的结果保存在数据文件夹"), this);
    keep_recent->setChecked(settings.keep_recent);
    for (QCheckBox* box : {copy_to_clipboard, close_to_tray, clipboard_watch, keep_recent}) layout->addWidget(box);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CaptureSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

models::CaptureSettings CaptureSettingsDialog::settings() const {
    models::CaptureSettings out;
    out.hotkey = _held.toStdString();
    out.copy_to_clipboard = copy_to_clipboard->isChecked();
    out.close_to_tray = close_to_tray->isEnabled() && close_to_tray->isChecked();
    out.clipboard_watch = clipboard_watch->isChecked();
    out.keep_recent = keep_recent->isChecked();
    return out;
}

void CaptureSettingsDialog::accept() {
    const QKeySequence sequence = hotkey->keySequence();
    const QString wanted =
        sequence.isEmpty() ? QString() : QKeySequence(sequence[0]).toString(QKeySequence::PortableText);
    const QString why = _try_hotkey ? _try_hotkey(wanted) : QString();
    if (!why.isEmpty()) {
        hotkey_status->setText(why);
        return;
    }
    _held = wanted;
    QDialog::accept();
}

}  // namespace ui
