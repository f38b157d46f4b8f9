// Which look the interface wears: it follows the system's light or dark
// setting and its high-contrast mode, at start and whenever they change.
// GUI thread only.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPalette>
#include <QString>

#include "style.h"

namespace ui {

// What the system says about the look it wants, where it says anything.
struct SystemLook {
    bool high_contrast = false;
    std::optional<bool> dark;  // nothing: the system does not say
    bool operator==(const SystemLook&) const = default;
};

// Windows: its high-contrast switch and the apps' light or dark setting.
// Elsewhere: the toolkit's colour scheme where it has one, else the GTK theme
// named in GTK_THEME. The system's palette is not looked at here.
SystemLook system_look();

// What a GTK_THEME value says: "HighContrast" and "HighContrastInverse" are
// high contrast, a ":dark" variant or a name ending in "-dark" is dark, any
// other name light; an empty value says nothing.
SystemLook look_of_gtk_theme(const QString& value);

// The look for what the system says, with the system's palette deciding
// light or dark when it says nothing (a window darker than its text is dark).
Look look_for(const SystemLook& system, const QPalette& system_palette);

// The palette laid under the sheet for a look (the parts Fusion paints
// itself: check marks, arrows, selections, menus); high contrast keeps the
// system's, which is given back unchanged.
QPalette look_palette(Look look, const QPalette& system_palette);

// The look on display (light before any ThemeFollower applied one); painted
// parts (the preview's outlines) take their colours from it.
Look current_look();

// Puts the look the system asks for on the application and keeps it there:
// a palette set on the application by anyone else (the platform, a test)
// counts as the system's, as do the platform's theme changes.
class ThemeFollower : public QObject {
    Q_OBJECT

public:
    // `ask` tells what the system says (system_look by default). Applies the
    // look at once. Needs a QApplication.
    explicit ThemeFollower(std::function<SystemLook()> ask = system_look, QObject* parent = nullptr);

    Look look() const { return _look; }
    const QPalette& system_palette() const { return _system; }
    // Asks the system again and applies what it says now.
    void refresh();

signals:
    void lookChanged(ui::Look look);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _apply(Look look);
    void _refresh_later();

    std::function<SystemLook()> _ask;
    QPalette _system;
    Look _look = Look::light;
    bool _applied = false;  // the look's palette is on the application
    bool _sheet = false;    // the look's sheet is
    bool _applying = false;
    bool _pending = false;
};

}  // namespace ui
