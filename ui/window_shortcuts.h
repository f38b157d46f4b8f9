// The window's keyboard shortcuts. Each key is a shortcut of the window itself
// that clicks its button (or runs its action): a key set on a button is lost
// whenever the button's text changes (the run button turns into "取消识别"
// and back), and a click does nothing while the button is disabled, so the
// key acts exactly when the button would. The button's tooltip names the key.
#pragma once

#include <functional>

#include <QKeySequence>
#include <QList>
#include <QObject>

class QAbstractButton;
class QShortcut;
class QWidget;

namespace ui {

class WindowShortcuts : public QObject {
    Q_OBJECT

public:
    explicit WindowShortcuts(QWidget* window);

    // `keys` click `button` while it is enabled and visible.
    void bind(QAbstractButton* button, const QList<QKeySequence>& keys);
    // `keys` run `action`.
    void bind(const QList<QKeySequence>& keys, std::function<void()> action);

    // The keys bound to `button` (empty when none).
    QList<QKeySequence> keys_of(const QAbstractButton* button) const;

private:
    QShortcut* _add(const QKeySequence& key);

    QWidget* _window;
    struct Binding {
        const QAbstractButton* button;
        QList<QKeySequence> keys;
    };
    QList<Binding> _bindings;
};

}  // namespace ui
