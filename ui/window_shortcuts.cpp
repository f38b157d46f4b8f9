/*
 * Makes keys that work anywhere in the window press a button or run an action. Both bind overloads
 * create their shortcuts through _add, with the window as owner; the button overload also records
 * its keys for keys_of and writes them into the tooltip.
 */
#include "window_shortcuts.h"

#include <utility>

#include <QAbstractButton>
#include <QShortcut>
#include <QStringList>
#include <QWidget>

namespace ui {

WindowShortcuts::WindowShortcuts(QWidget* window) : QObject(window), _window(window) {}

QShortcut* WindowShortcuts::_add(const QKeySequence& key) {
    auto* shortcut = new QShortcut(key, _window);
    shortcut->setContext(Qt::WindowShortcut);
    return shortcut;
}

void WindowShortcuts::bind(QAbstractButton* button, const QList<QKeySequence>& keys) {
    for (const QKeySequence& key : keys) {
        // The button is the connection's context, so the connection ends with it and the captured
        // pointer is not used afterwards.
        connect(_add(key), &QShortcut::activated, button, [button] {
            if (button->isEnabled() && button->isVisible()) button->click();
        });
    }
    _bindings.push_back({button, keys});
    if (keys.isEmpty()) return;
    QStringList names;
    for (const QKeySequence& key : keys) names << key.toString(QKeySequence::NativeText);
    const QString named = names.join(QStringLiteral(" / "));
    const QString tip = button->toolTip();
    // A button "粘贴" without a tooltip, bound to Ctrl+V, gets "粘贴（Ctrl+V）". An existing tooltip is
    // extended, so it has to be set before bind; setting it later drops the keys.
    button->setToolTip(tip.isEmpty() ? QString::fromUtf8("%1（%2）").arg(button->text(), named)
                                     : QString::fromUtf8("%1（%2）").arg(tip, named));
}

void WindowShortcuts::bind(const QList<QKeySequence>& keys, std::function<void()> action) {
    for (const QKeySequence& key : keys) {
        connect(_add(key), &QShortcut::activated, this, [action] { action(); });
    }
}

QList<QKeySequence> WindowShortcuts::keys_of(const QAbstractButton* button) const {
    for (const Binding& binding : _bindings)
        if (binding.button == button) return binding.keys;
    return {};
}

}  // namespace ui
