// The capture workflow around the main window: the hotkey, the tray and the
// command line start a screen capture (截图识别) or the recognition of the
// clipboard's image; the region goes into the workbench as a source like any
// other and is recognised at once; with the clipboard option its text also
// goes to the clipboard with a notice beside the region, and the main window
// stays hidden. Every capture and paste lands in the recent results. The
// clipboard watch recognises images other programs copy and offers the text.
// Closing the window can keep the program in the tray.
#pragma once

#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "engine/image_input.h"
#include "engine/ocr_output.h"
#include "engine/ocr_worker.h"
#include "models/capture_settings.h"

class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace ui {

class CaptureNotice;
class ClipboardWatch;
class HotkeyListener;
class MainWindow;
class RecentResults;
class ScreenCapture;

class CaptureFlow : public QObject {
    Q_OBJECT

public:
    // `tray`: whether to put an icon into the system tray (when one exists).
    CaptureFlow(MainWindow* window, const models::CaptureSettings& settings, bool tray = true,
                QObject* parent = nullptr);
    ~CaptureFlow() override;

    // 截图识别: hides the window, freezes the screens and waits for a region.
    void start_capture();
    // 识别剪贴板图片: the clipboard's content into the workbench, recognised.
    void recognize_clipboard();
    // Opens a file into the workbench (an image is recognised at once, a PDF
    // shows its first page) and shows the window.
    void open_file(const QString& path);
    // 显示主窗口.
    void show_window();
    // 退出: closes the window for good, also when it would go to the tray.
    void quit();

    // Applies new settings (hotkey, options) and writes them. Returns why the
    // hotkey cannot be had, or empty.
    QString apply_settings(const models::CaptureSettings& settings);
    const models::CaptureSettings& settings() const { return _settings; }
    // The "截图识别设置" and "最近识别" dialogs over the window.
    void open_settings_dialog();
    void open_recent_dialog();

    // Why the hotkey is not held (taken, Wayland, ...), empty when it is.
    const QString& hotkey_problem() const { return _hotkey_problem; }

    ScreenCapture* capture() const { return _capture; }
    RecentResults* recent() const { return _recent; }
    ClipboardWatch* watch() const { return _watch; }
    HotkeyListener* hotkey() const { return _hotkey; }
    QSystemTrayIcon* tray() const { return _tray; }
    // The window's header actions: 截图识别 beside 粘贴, and a menu with
    // 最近识别 and 截图识别设置 beside the model button.
    QPointer<QPushButton> btn_capture;
    QPointer<QPushButton> btn_more;

    // The notice last shown ("已复制 N 行", the clipboard watch's offer).
    CaptureNotice* last_notice() const;

signals:
    // A capture's or paste's text has been delivered (clipboard written when
    // the option is on); `elapsed_ms` since the region was chosen.
    void delivered(const QString& text, int lines, double elapsed_ms);
    // The window has closed for good (not into the tray): time to quit.
    void windowClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Origin { none, capture, paste, watch };

    void _on_captured(const QImage& image, const QRect& region);
    void _on_result(const engine::OcrOutput& output);
    void _on_failed();
    void _on_watched_image(const QImage& image);
    void _run_watched();
    void _build_tray();
    void _add_window_actions();
    void _show_notice(CaptureNotice* notice);

    MainWindow* _window;
    models::CaptureSettings _settings;
    ScreenCapture* _capture = nullptr;
    HotkeyListener* _hotkey = nullptr;
    ClipboardWatch* _watch = nullptr;
    RecentResults* _recent = nullptr;
    QSystemTrayIcon* _tray = nullptr;
    std::unique_ptr<QMenu> _tray_menu;
    QPointer<CaptureNotice> _notice;
    QString _hotkey_problem;

    // The job whose result the flow waits for, and what it came from.
    engine::JobId _job = 0;
    Origin _origin = Origin::none;
    QRect _region;
    QElapsedTimer _since_region;
    bool _window_was_visible = false;
    // An image the watch saw while the window was busy.
    std::optional<engine::ImageBytes> _watched;
    engine::ImageBytes _watched_running;
    bool _quitting = false;
    bool _told_tray = false;
};

}  // namespace ui
