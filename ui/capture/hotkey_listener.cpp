#include "ui/capture/hotkey_listener.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "platform/desktop/global_hotkey.h"

namespace ui {

HotkeyListener::HotkeyListener(QObject* parent)
    : QObject(parent), _hotkey(std::make_unique<kov::GlobalHotkey>()) {
#ifdef _WIN32
    QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

HotkeyListener::~HotkeyListener() {
#ifdef _WIN32
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
#endif
    _notifier.reset();
}

QString HotkeyListener::set_hotkey(const QString& text) {
    _notifier.reset();
    _hotkey->release();
    _text.clear();
    if (text.trimmed().isEmpty()) return {};
    try {
        const kov::HotkeyChord chord = kov::parse_hotkey(text.toStdString());
#ifndef _WIN32
        // The grab goes to the X server the toolkit shows its windows on;
        // another display platform has its own rules (or none).
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("wayland"))
            throw kov::HotkeyError(std::string("Wayland 桌面不允许程序注册全局快捷键，请在系统设置里把快捷键绑定到命令：") +
                                   kov::CAPTURE_COMMAND);
        if (platform != QLatin1String("xcb"))
            throw kov::HotkeyError("当前的显示平台（" + platform.toStdString() +
                                   "）没有全局快捷键，可把桌面快捷键绑定到命令：" + kov::CAPTURE_COMMAND);
#endif
        _hotkey->grab(chord);
        _text = QString::fromStdString(chord.text());
    } catch (const kov::HotkeyError& error) {
        return QString::fromUtf8(error.what());
    }
    if (const int fd = _hotkey->event_fd(); fd >= 0) {
        _notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(_notifier.get(), &QSocketNotifier::activated, this, &HotkeyListener::_read);
        // Replies read while the grab was checked may already hold events.
        _read();
    }
    return {};
}

void HotkeyListener::_read() {
    const int presses = _hotkey->take_presses();
    if (!_hotkey->active()) {
        _notifier.reset();
        _text.clear();
    }
    for (int i = 0; i < presses; ++i) emit pressed();
}

bool HotkeyListener::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type == "windows_generic_MSG" && _hotkey->matches_native(message)) {
        emit pressed();
        return true;
    }
    return false;
}

}  // namespace ui
