// One screen capture from start to end: the program's windows step aside,
// every screen is frozen and covered by its overlay, and the region the user
// chooses comes back as an image at its screen's physical pixels.
#pragma once

#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace ui {

class CaptureOverlay;

class ScreenCapture : public QObject {
    Q_OBJECT

public:
    // How long the screens get to redraw what the hidden windows covered
    // before they are frozen.
    static constexpr int HIDE_SETTLE_MS = 120;

    explicit ScreenCapture(QObject* parent = nullptr);
    ~ScreenCapture() override;

    // The windows to hide during a capture (the main window); those that
    // were visible are shown again only when the capture is cancelled; after
    // a capture whoever handles `captured` decides.
    void set_windows(std::vector<QPointer<QWidget>> windows) { _windows = std::move(windows); }

    // Starts a capture; a second start while one runs does nothing.
    void start();
    // Ends the running capture as if the user cancelled it.
    void cancel();
    bool active() const { return _active; }
    // Whether any of the windows was visible when the capture started.
    bool windows_were_visible() const { return !_hidden.empty(); }
    // Shows the windows that the capture hid.
    void restore_windows();

    const std::vector<CaptureOverlay*>& overlays() const { return _overlays; }

signals:
    // Every overlay is on screen; `elapsed_ms` since start().
    void overlaysShown(double elapsed_ms);
    // The chosen region's pixels and the region in the screen's logical
    // coordinates, offset by the screen's position.
    void captured(const QImage& image, const QRect& global_logical);
    void cancelled();

private:
    void _freeze();
    void _finish();
    void _take(CaptureOverlay* overlay, const QRect& logical);

    std::vector<QPointer<QWidget>> _windows;
    std::vector<QPointer<QWidget>> _hidden;
    std::vector<CaptureOverlay*> _overlays;
    QElapsedTimer _clock;
    bool _active = false;
};

}  // namespace ui
