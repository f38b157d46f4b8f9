#include "clipboard_watch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ui {

void copy_text_to_clipboard(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(OWN_CLIPBOARD_FORMAT), QByteArray("1"));
    QGuiApplication::clipboard()->setMimeData(data);
}

bool is_own_clipboard_data(const QMimeData* data) {
    return data && data->hasFormat(QString::fromLatin1(OWN_CLIPBOARD_FORMAT));
}

ClipboardWatch::ClipboardWatch(QObject* parent) : QObject(parent) {
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &ClipboardWatch::_changed);
}

// What the clipboard holds when the watch is turned on is not new: only a
// change after that counts.
void ClipboardWatch::set_enabled(bool on) { _enabled = on; }

void ClipboardWatch::_changed() {
    if (!_enabled) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsClipboard()) return;
    const QMimeData* data = clipboard->mimeData();
    if (!data || is_own_clipboard_data(data) || !data->hasImage()) return;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return;
    emit imageCopied(image);
}

}  // namespace ui
