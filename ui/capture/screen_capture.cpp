#include "ui/capture/screen_capture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "platform/desktop/window_transitions.h"
#include "ui/capture/capture_overlay.h"
#include "ui/capture/frozen_screen.h"

namespace ui {

ScreenCapture::ScreenCapture(QObject* parent) : QObject(parent) {}

ScreenCapture::~ScreenCapture() { _finish(); }

void ScreenCapture::start() {
    if (_active) return;
    _active = true;
    _clock.start();
    _hidden.clear();
    for (const QPointer<QWidget>& window : _windows) {
        if (window && window->isVisible() && !window->isMinimized()) {
            _hidden.push_back(window);
            kov::disable_window_transitions(reinterpret_cast<void*>(window->winId()));
            window->hide();
        }
    }
    if (_hidden.empty()) {
        _freeze();
    } else {
        QTimer::singleShot(HIDE_SETTLE_MS, this, [this] {
            if (_active) _freeze();
        });
    }
}

void ScreenCapture::_freeze() {
    for (FrozenScreen& frozen : freeze_screens()) {
        if (frozen.image.isNull()) continue;
        auto* overlay = new CaptureOverlay(std::move(frozen));
        connect(overlay, &CaptureOverlay::chosen, this,
                [this, overlay](const QRect& logical) { _take(overlay, logical); });
        connect(overlay, &CaptureOverlay::wholeScreen, this, [this, overlay] {
            // Enter may reach an overlay the cursor is not over.
            CaptureOverlay* target = overlay;
            QScreen* under = QGuiApplication::screenAt(QCursor::pos());
            for (CaptureOverlay* other : _overlays) {
                if (under && other->frozen().screen == under && overlay->frozen().screen != under) target = other;
            }
            _take(target, target->rect());
        });
        connect(overlay, &CaptureOverlay::cancelled, this, &ScreenCapture::cancel);
        _overlays.push_back(overlay);
    }
    if (_overlays.empty()) {
        cancel();
        return;
    }
    QScreen* under = QGuiApplication::screenAt(QCursor::pos());
    CaptureOverlay* focus = _overlays.front();
    for (CaptureOverlay* overlay : _overlays) {
        overlay->show();
        overlay->raise();
        if (overlay->frozen().screen == under) focus = overlay;
    }
    // The overlays bypass the window manager, which therefore hands them no
    // keyboard focus by itself: Esc and Enter need it.
    focus->activateWindow();
    focus->setFocus();
    focus->grabKeyboard();
    emit overlaysShown(double(_clock.nsecsElapsed()) / 1e6);
}

void ScreenCapture::_take(CaptureOverlay* overlay, const QRect& logical) {
    const QImage image = crop_region(overlay->frozen(), logical);
    const QRect global = logical.translated(overlay->frozen().geometry.topLeft());
    _finish();
    if (image.isNull()) {
        restore_windows();
        emit cancelled();
        return;
    }
    emit captured(image, global);
}

void ScreenCapture::cancel() {
    if (!_active) return;
    _finish();
    restore_windows();
    emit cancelled();
}

void ScreenCapture::restore_windows() {
    for (const QPointer<QWidget>& window : _hidden) {
        if (window) window->show();
    }
    _hidden.clear();
}

void ScreenCapture::_finish() {
    _active = false;
    for (CaptureOverlay* overlay : _overlays) {
        overlay->releaseKeyboard();
        overlay->hide();
        overlay->deleteLater();
    }
    _overlays.clear();
}

}  // namespace ui
