// The global hotkey on the GUI thread: holds the chord through the platform
// helper and turns its presses into the `pressed` signal (X11: the helper's
// connection watched by a socket notifier; Windows: WM_HOTKEY seen by a
// native event filter).
#pragma once

#include <memory>

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kov {
class GlobalHotkey;
}

namespace ui {

class HotkeyListener : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit HotkeyListener(QObject* parent = nullptr);
    ~HotkeyListener() override;

    // Takes the chord `text` ("Ctrl+Alt+O"; empty turns the hotkey off).
    // Returns the Chinese reason when it cannot be had (bad text, taken by
    // another program, Wayland), else an empty string; after a failure no
    // chord is held.
    QString set_hotkey(const QString& text);
    // The chord held, in its canonical form; empty when none.
    QString hotkey() const { return _text; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

signals:
    void pressed();

private:
    void _read();

    std::unique_ptr<kov::GlobalHotkey> _hotkey;
    std::unique_ptr<QSocketNotifier> _notifier;
    QString _text;
};

}  // namespace ui
