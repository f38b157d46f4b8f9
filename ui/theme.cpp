/*
 * Decides between light, dark and high contrast and puts the matching palette and style sheet on
 * the application. ThemeFollower asks for the system's settings through _ask, look_for combines
 * them with the stored system palette, and _apply sets the result and records it for current_look.
 * Change notices from the system only schedule a refresh, so a burst of them leads to one.
 * _applying marks palette changes made here, so that the event filter does not take them for the
 * system's.
 */
#include "theme.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QStyleHints>
#endif

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <QSettings>
#endif

namespace ui {

namespace {

// Written by ThemeFollower::_apply alone and not locked, so it belongs to the GUI thread.
Look g_look = Look::light;

}  // namespace

// "Adwaita:dark" and "Adwaita-dark" give dark, "HighContrastInverse" gives high contrast and dark.
// A plain "Adwaita" gives an explicit not-dark, whereas an empty value leaves dark unset.
SystemLook look_of_gtk_theme(const QString& value)
{
    SystemLook look;
    const QString name = value.trimmed();
    if (name.isEmpty()) return look;
    const QString lower = name.toLower();
    if (lower.startsWith(QStringLiteral("highcontrast"))) {
        look.high_contrast = true;
        look.dark = lower.startsWith(QStringLiteral("highcontrastinverse"));
        return look;
    }
    look.dark = lower.endsWith(QStringLiteral(":dark")) || lower.section(QLatin1Char(':'), 0, 0).endsWith(QStringLiteral("-dark"));
    return look;
}

SystemLook system_look()
{
    SystemLook look;
#ifdef _WIN32
    HIGHCONTRASTW contrast{};
    // Windows reads the structure's size from this field, so it must be set before the call.
    contrast.cbSize = sizeof contrast;
    if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
        (contrast.dwFlags & HCF_HIGHCONTRASTON)) {
        look.high_contrast = true;
    }
    // The apps' setting of 设置 > 个性化 > 颜色 (absent before Windows 10 1809).
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    // 0 means dark. A missing value leaves dark unset, and look_for then judges by the palette.
    if (light.isValid()) look.dark = light.toInt() == 0;
#else
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark: look.dark = true; break;
    case Qt::ColorScheme::Light: look.dark = false; break;
    default: break;
    }
#endif
    const SystemLook gtk = look_of_gtk_theme(qEnvironmentVariable("GTK_THEME"));
    look.high_contrast = gtk.high_contrast;
    // Qt's own answer comes first; GTK_THEME decides only where that is unknown. High contrast is
    // taken from GTK_THEME alone.
    if (!look.dark) look.dark = gtk.dark;
#endif
    return look;
}

// High contrast beats the dark setting, and an explicit setting beats the palette.
Look look_for(const SystemLook& system, const QPalette& system_palette)
{
    if (system.high_contrast) return Look::high_contrast;
    if (system.dark) return *system.dark ? Look::dark : Look::light;
    // Last resort: text lighter than its ground means dark, so ground 30 with text 230 gives dark.
    // Equal values give light.
    const int ground = system_palette.color(QPalette::Active, QPalette::Window).lightness();
    const int text = system_palette.color(QPalette::Active, QPalette::WindowText).lightness();
    return ground < text ? Look::dark : Look::light;
}

QPalette look_palette(Look look, const QPalette& system_palette)
{
    // Unchanged, because the high contrast sheet draws on these very palette roles.
    if (look == Look::high_contrast) return system_palette;
    const LookColors& c = look_colors(look);
    const auto color = [](const char* hex) { return QColor(QLatin1String(hex)); };
    const QColor window = color(c.window);
    const QColor surface = color(c.surface);
    const QColor ink = color(c.ink);
    const QColor line = color(c.line);
    const bool dark = look == Look::dark;

    QPalette p;
    // First fills all three groups alike. The disabled and inactive exceptions below overwrite
    // some of these entries and must therefore come after the loop.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, ink);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, color(c.off_surface));
        p.setColor(group, QPalette::Text, ink);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, ink);
        p.setColor(group, QPalette::BrightText, QColor(Qt::white));
        p.setColor(group, QPalette::ToolTipBase, surface);
        p.setColor(group, QPalette::ToolTipText, ink);
        p.setColor(group, QPalette::PlaceholderText, color(c.ink_soft));
        p.setColor(group, QPalette::Link, color(c.accent_dark));
        p.setColor(group, QPalette::LinkVisited, color(c.accent_dark));
        // Selected text: white on a deep accent in both looks.
        p.setColor(group, QPalette::Highlight, QColor(QStringLiteral("#1A7CA8")));
        p.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        // Fusion's bevels and frames.
        p.setColor(group, QPalette::Light, dark ? surface.lighter(130) : QColor(Qt::white));
        p.setColor(group, QPalette::Midlight, dark ? surface.lighter(115) : window);
        p.setColor(group, QPalette::Mid, line);
        p.setColor(group, QPalette::Dark, dark ? window.darker(130) : line.darker(130));
        p.setColor(group, QPalette::Shadow, QColor(Qt::black));
    }
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, color(c.off_ink));
    }
    p.setColor(QPalette::Disabled, QPalette::Button, color(c.off_surface));
    // A selection in an unfocused window is paler, so its text goes from white to the ordinary
    // ink.
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(dark ? QStringLiteral("#2B4F62") : QStringLiteral("#CFE8F5")));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, ink);
    return p;
}

Look current_look() { return g_look; }

// The application object must exist, and _ask must be callable, as it is used before the
// constructor returns. The system palette is saved before refresh covers it. A lookChanged emitted
// here finds no outside slot connected yet; read current_look() instead.
ThemeFollower::ThemeFollower(std::function<SystemLook()> ask, QObject* parent)
    : QObject(parent), _ask(std::move(ask)), _system(QGuiApplication::palette())
{
    qApp->installEventFilter(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] { _refresh_later(); });
#endif
    refresh();
}

void ThemeFollower::refresh()
{
    _apply(look_for(_ask(), _system));
}

// Waits for the next turn of the event loop, so palettes are not replaced in the middle of event
// delivery. With this as context, the timer's call is dropped if the follower is destroyed.
void ThemeFollower::_refresh_later()
{
    if (_pending) return;
    _pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a change arriving during the refresh can schedule another.
        _pending = false;
        refresh();
    });
}

bool ThemeFollower::eventFilter(QObject* watched, QEvent* event)
{
    if (!_applying && watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        // Someone else's palette: the system's (or a test's) new colours.
        _system = QGuiApplication::palette();
        _refresh_later();
    } else if (!_applying && event->type() == QEvent::ThemeChange && qobject_cast<QWindow*>(watched)) {
        // The platform's theme changed under the palette set here: read the
        // platform's own palette by dropping ours for a moment.
        _applying = true;
        // An empty palette lets Qt fall back to the platform's own, which the next line can then
        // read.
        QApplication::setPalette(QPalette());
        _system = QGuiApplication::palette();
        _applying = false;
        _applied = false;  // the palette must go back on even if the look stays
        _refresh_later();
    }
    return QObject::eventFilter(watched, event);
}

void ThemeFollower::_apply(Look look)
{
    if (_applied && look == _look) return;
    // When only the palette was dropped, the look is the same: the palette goes back on, but the
    // sheet stays and no signal is sent.
    const bool changed = !_sheet || look != _look;
    _applying = true;
    QApplication::setPalette(look_palette(look, _system));
    // A new sheet polishes every widget again: only for another look.
    if (changed) qApp->setStyleSheet(style_sheet(look));
    _applying = false;
    _applied = true;
    _sheet = true;
    _look = look;
    g_look = look;
    // Comes last, so slots that call current_look() already get the new look.
    if (changed) emit lookChanged(look);
}

}  // namespace ui
