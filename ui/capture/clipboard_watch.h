// Watches the system clipboard for newly copied images. The program's own
// writes (text copied from a result, a capture's text) never count: the
// clipboard is then owned by this process, and each write carries a marker
// format besides.
#pragma once

#include <QImage>
#include <QObject>

class QMimeData;

namespace ui {

// The MIME format the program puts beside everything it writes to the
// clipboard.
inline constexpr char OWN_CLIPBOARD_FORMAT[] = "application/x-kov-ocr";

// Puts text on the clipboard, marked as the program's own.
void copy_text_to_clipboard(const QString& text);

// Whether MIME data was written by this program.
bool is_own_clipboard_data(const QMimeData* data);

class ClipboardWatch : public QObject {
    Q_OBJECT

public:
    explicit ClipboardWatch(QObject* parent = nullptr);

    void set_enabled(bool on);
    bool enabled() const { return _enabled; }

signals:
    // An image that another program has just put on the clipboard.
    void imageCopied(const QImage& image);

private:
    void _changed();

    bool _enabled = false;
};

}  // namespace ui
