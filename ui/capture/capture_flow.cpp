/*
 * Carries pictures from a screen grab, the clipboard or a background clipboard watch into text
 * recognition and delivers the text. Captures and pastes go through the main window's own source
 * and run; a watched image goes straight to the session and waits while the window is busy. Each
 * start notes where it came from in _origin and the session's job number in _job; the result and
 * failure handlers act only on that job and then clear both. The origin decides what follows: a
 * clipboard copy, a notice or the window coming forward.
 */
#include "ui/capture/capture_flow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/platform.h"
#include "capture_notice.h"
#include "capture_settings_dialog.h"
#include "clipboard_watch.h"
#include "ui/capture/hotkey_listener.h"
#include "recent_dialog.h"
#include "recent_results.h"
#include "ui/capture/screen_capture.h"
#include "ui/main_window.h"
#include "../recognition_session.h"
#include "../style.h"
#include "../window_header.h"

namespace ui {

namespace {

// The two titles name the source handed to the window; the two origins label entries in the recent
// list.
const char* const CAPTURE_TITLE = "屏幕截图";
const char* const CLIPBOARD_TITLE = "剪贴板图片";
const char* const ORIGIN_CAPTURE = "截图";
const char* const ORIGIN_CLIPBOARD = "剪贴板";
// A copy needs only a glance, while an offer waits for a click and a problem has to be read, so
// those two stay over four times as long.
constexpr int COPY_NOTICE_MS = 1800;
constexpr int OFFER_NOTICE_MS = 8000;
constexpr int PROBLEM_NOTICE_MS = 8000;

engine::ImageBytes png_bytes(const QImage& image) {
    const QByteArray bytes = qimage_to_bytes(image);
    return engine::ImageBytes(bytes.begin(), bytes.end());
}

}  // namespace

CaptureFlow::CaptureFlow(MainWindow* window, const models::CaptureSettings& settings, bool tray, QObject* parent)
    : QObject(parent), _window(window), _settings(settings) {
    _capture = new ScreenCapture(this);
    _capture->set_windows({QPointer<QWidget>(window)});
    connect(_capture, &ScreenCapture::captured, this, &CaptureFlow::_on_captured);

    _hotkey = new HotkeyListener(this);
    connect(_hotkey, &HotkeyListener::pressed, this, &CaptureFlow::start_capture);
    // The returned text says why the hotkey could not be set; empty means it holds. It is kept so
    // that the settings dialog can show it and apply_settings knows to try again.
    _hotkey_problem = _hotkey->set_hotkey(QString::fromStdString(_settings.hotkey));

    _watch = new ClipboardWatch(this);
    _watch->set_enabled(_settings.clipboard_watch);
    connect(_watch, &ClipboardWatch::imageCopied, this, &CaptureFlow::_on_watched_image);

    _recent = new RecentResults(_settings.keep_recent, this);

    RecognitionSession* session = _window->session();
    connect(session, &RecognitionSession::result, this, [this, session](const engine::OcrOutput& output) {
        // The session also serves runs the user starts in the window. Zero means the flow awaits
        // nothing, so those results pass by here.
        if (_job != 0 && session->current_job() == _job) _on_result(output);
    });
    connect(session, &RecognitionSession::failed, this, [this, session] {
        if (_job != 0 && session->current_job() == _job) _on_failed();
    });
    // An image the watch had to hold back goes once the window is idle: a
    // recognition has ended, or a source has finished loading.
    connect(session, &RecognitionSession::recognisingChanged, this, [this](bool recognising) {
        // The zero timer runs _run_watched from the event loop, when the signal's other slots are
        // through and the states it tests have settled.
        if (!recognising && _watched) QTimer::singleShot(0, this, &CaptureFlow::_run_watched);
    });
    connect(session, &RecognitionSession::image, this, [this] {
        if (_watched) QTimer::singleShot(0, this, &CaptureFlow::_run_watched);
    });

    // _tray stays null when no tray is wanted or the system has none. Closing to the tray, and
    // where the window goes after a capture, both depend on that test.
    if (tray && QSystemTrayIcon::isSystemTrayAvailable()) _build_tray();
    _add_window_actions();
    _window->installEventFilter(this);

    // With no hotkey configured there is nothing to complain about, even if the listener returned
    // a text.
    if (!_hotkey_problem.isEmpty() && !_settings.hotkey.empty()) {
        auto* notice = new CaptureNotice(_hotkey_problem, PROBLEM_NOTICE_MS);
        _show_notice(notice);
        notice->show_in_corner();
    }
}

CaptureNotice* CaptureFlow::last_notice() const { return _notice; }

CaptureFlow::~CaptureFlow() {
    // The notice is a parentless window, so it would not go down with the flow, and its open
    // button calls back into this object.
    if (_notice) _notice->close();
    // The buttons live in the window's header, which may outlive the flow.
    delete btn_capture;
    delete btn_more;
}

void CaptureFlow::_build_tray() {
    _tray = new QSystemTrayIcon(QIcon(resource_path(QStringLiteral("img/KOV.ico"))), this);
    _tray->setToolTip(QStringLiteral("KOV 桌面 OCR"));
    // The tray icon does not take ownership of its context menu, so the flow holds it.
    _tray_menu = std::make_unique<QMenu>();
    connect(_tray_menu->addAction(QStringLiteral("截图识别")), &QAction::triggered, this, &CaptureFlow::start_capture);
    connect(_tray_menu->addAction(QStringLiteral("识别剪贴板图片")), &QAction::triggered, this,
            &CaptureFlow::recognize_clipboard);
    connect(_tray_menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this, &CaptureFlow::show_window);
    _tray_menu->addSeparator();
    connect(_tray_menu->addAction(QStringLiteral("最近识别")), &QAction::triggered, this,
            &CaptureFlow::open_recent_dialog);
    connect(_tray_menu->addAction(QStringLiteral("截图识别设置")), &QAction::triggered, this,
            &CaptureFlow::open_settings_dialog);
    _tray_menu->addSeparator();
    connect(_tray_menu->addAction(QStringLiteral("退出")), &QAction::triggered, this, &CaptureFlow::quit);
    _tray->setContextMenu(_tray_menu.get());
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) show_window();
    });
    _tray->show();
}

// Puts the capture button right after the paste button and the menu button right before the model
// button. Without a header the flow still works through hotkey and tray.
void CaptureFlow::_add_window_actions() {
    auto* header = _window->findChild<WindowHeader*>();
    if (!header || !header->row) return;
    btn_capture = new QPushButton(QStringLiteral("截图识别"), header);
    btn_capture->setObjectName(QStringLiteral("CaptureButton"));
    btn_capture->setToolTip(QStringLiteral("框选屏幕上的一块区域并识别其中的文字"));
    set_primary(btn_capture, false);
    connect(btn_capture, &QPushButton::clicked, this, &CaptureFlow::start_capture);
    const int after_paste = header->row->indexOf(header->btn_paste);
    // indexOf gives -1 for a widget that is not in the row; the button then goes to the front.
    // With paste at index 2 it lands at 3.
    header->row->insertWidget(after_paste >= 0 ? after_paste + 1 : 0, btn_capture);

    btn_more = new QPushButton(QStringLiteral("更多"), header);
    btn_more->setObjectName(QStringLiteral("CaptureMore"));
    set_primary(btn_more, false);
    auto* menu = new QMenu(btn_more);
    connect(menu->addAction(QStringLiteral("最近识别")), &QAction::triggered, this, &CaptureFlow::open_recent_dialog);
    connect(menu->addAction(QStringLiteral("截图识别设置")), &QAction::triggered, this,
            &CaptureFlow::open_settings_dialog);
    btn_more->setMenu(menu);
    // Looked up only now, because inserting the capture button may have shifted the model button
    // by one.
    const int before_model = header->row->indexOf(header->btn_model);
    header->row->insertWidget(before_model >= 0 ? before_model : header->row->count(), btn_more);
}

// Keeps at most one notice on screen: the earlier one is closed, and deletes itself, before the
// new one takes its place.
void CaptureFlow::_show_notice(CaptureNotice* notice) {
    if (_notice) _notice->close();
    _notice = notice;
}

void CaptureFlow::start_capture() {
    // The hotkey can fire again while a capture is under way; a second press is ignored.
    if (_capture->active()) return;
    // Noted before the capture starts, because _on_captured needs to know how the window stood
    // beforehand. A minimised window counts as not visible.
    _window_was_visible = _window->isVisible() && !_window->isMinimized();
    _capture->start();
}

void CaptureFlow::_on_captured(const QImage& image, const QRect& region) {
    _since_region.start();
    _region = region;
    _origin = Origin::capture;
    _window->load_source(png_bytes(image), QString::fromUtf8(CAPTURE_TITLE));
    _window->start_recognition();
    // Read after the start, so that it is the number of this run; the result and failure handlers
    // compare against it.
    _job = _window->current_job();
    // With the clipboard option the window stays out of the way: open again
    // if it was open, else hidden in the tray, or where there is no tray
    // minimised into the task bar, so the program can still be found.
    if (!_settings.copy_to_clipboard) {
        show_window();
    } else if (_window_was_visible) {
        _capture->restore_windows();
    } else if (!_tray) {
        _window->showMinimized();
    }
}

void CaptureFlow::recognize_clipboard() {
    // Into the workbench, also when the batch page is on display.
    _window->show_batch(false);
    _window->paste_clipboard();
    // A pasted image is now loading: recognised at once. A PDF shows its
    // first page; text went into the editor.
    const auto& target = _window->target();
    // An image target in the empty state has been loaded but not recognised. Text, a PDF and a
    // window already running fail this test, and no job is claimed for them.
    if (target && target->kind == RunTarget::Kind::image && _window->state() == WindowState::empty) {
        _since_region.start();
        _origin = Origin::paste;
        _window->start_recognition();
        _job = _window->current_job();
    }
    show_window();
}

void CaptureFlow::open_file(const QString& path) {
    const std::filesystem::path file = kov::path_from_utf8(path.toStdString());
    show_window();
    // The window is shown first, so a failure message in its hint line can be seen.
    if (!_window->_open_first({file})) {
        _window->hint->setText(QStringLiteral("打不开这个文件：%1").arg(path));
        return;
    }
    // Opened like a file from the dialog: recognised once read (an image, a
    // PDF's first page) when the auto-run switch is on.
    _window->recognize_when_read();
}

void CaptureFlow::show_window() {
    // show() alone would leave a minimised window minimised.
    if (_window->isMinimized()) _window->showNormal();
    _window->show();
    _window->raise();
    _window->activateWindow();
}

void CaptureFlow::quit() {
    // Set before close(), or the event filter would take this for an ordinary close and hide the
    // window in the tray.
    _quitting = true;
    _capture->cancel();
    _window->close();
}

void CaptureFlow::_on_result(const engine::OcrOutput& output) {
    // The origin is copied and the job cleared first, so the flow already counts as idle while the
    // text is being delivered.
    const Origin origin = _origin;
    _job = 0;
    _origin = Origin::none;
    const QString text = QString::fromStdString(output.text());
    const int lines = static_cast<int>(output.lines.size());
    if (origin == Origin::watch) {
        // Taken out of the member because the open button needs the picture later, when another
        // watched image may be running. The button's action keeps its own copy for as long as the
        // notice lives.
        const engine::ImageBytes bytes = std::move(_watched_running);
        _recent->add(QString::fromUtf8(ORIGIN_CLIPBOARD), text);
        // A picture without text is not worth interrupting for: it gets its entry in the recent
        // list, but no notice and no delivered signal.
        if (lines == 0) return;
        auto* notice = new CaptureNotice(QStringLiteral("剪贴板图片识别出 %1 行文字").arg(lines), OFFER_NOTICE_MS);
        notice->add_action(QStringLiteral("复制"), [text] { copy_text_to_clipboard(text); });
        notice->add_action(QStringLiteral("打开"), [this, bytes] {
            _window->load_source(bytes, QString::fromUtf8(CLIPBOARD_TITLE));
            _window->start_recognition();
            show_window();
        });
        _show_notice(notice);
        notice->show_in_corner();
        // Nanoseconds to milliseconds with the fraction kept: 2,500,000 becomes 2.5.
        emit delivered(text, lines, double(_since_region.nsecsElapsed()) / 1e6);
        return;
    }
    _recent->add(QString::fromUtf8(origin == Origin::capture ? ORIGIN_CAPTURE : ORIGIN_CLIPBOARD), text);
    if (origin == Origin::capture && _settings.copy_to_clipboard) {
        // With no lines found the user's clipboard is left as it was instead of being overwritten
        // with nothing.
        if (lines > 0) copy_text_to_clipboard(text);
        auto* notice = new CaptureNotice(lines > 0 ? QStringLiteral("已复制 %1 行").arg(lines)
                                                   : QStringLiteral("没识别到文字"),
                                         COPY_NOTICE_MS);
        _show_notice(notice);
        notice->show_near(_region);
    }
    emit delivered(text, lines, double(_since_region.nsecsElapsed()) / 1e6);
}

void CaptureFlow::_on_failed() {
    const Origin origin = _origin;
    _job = 0;
    // A failed watch run stays silent, since the user did not ask for it and may be working
    // elsewhere.
    _origin = Origin::none;
    // The window tells the failure; a hidden window cannot.
    if (origin != Origin::watch) show_window();
}

void CaptureFlow::_on_watched_image(const QImage& image) {
    // Only one image waits at a time: a newer copy replaces one that has not been started yet.
    _watched = png_bytes(image);
    _run_watched();
}

void CaptureFlow::_run_watched() {
    if (!_watched) return;
    RecognitionSession* session = _window->session();
    // Never in the way of the window: a run, or a source still loading.
    const bool loading = _window->target() && _window->state() == WindowState::empty;
    // When any of these holds, _watched keeps the image, and the session signals connected in the
    // constructor bring control back here later.
    if (session->recognising() || _window->state() == WindowState::running || loading || _job != 0) return;
    _watched_running = std::move(*_watched);
    // Moving from an optional leaves it engaged, so without the reset the next call would run the
    // emptied bytes.
    _watched.reset();
    _since_region.start();
    _origin = Origin::watch;
    // Goes to the session directly, without load_source, so the flow does not replace the source
    // the user has open.
    _job = session->recognize(_watched_running, this);
}

QString CaptureFlow::apply_settings(const models::CaptureSettings& settings) {
    const QString wanted = QString::fromStdString(settings.hotkey);
    // An unchanged hotkey is set again only if it failed before, for instance because another
    // program held it at the time. A working one is left alone.
    if (wanted != _hotkey->hotkey() || !_hotkey_problem.isEmpty()) _hotkey_problem = _hotkey->set_hotkey(wanted);
    _settings = settings;
    _watch->set_enabled(settings.clipboard_watch);
    _recent->set_keep(settings.keep_recent);
    // A failed save is reported in the hint line, but the new settings are already in effect for
    // this run.
    try {
        models::save_capture_settings(_settings);
    } catch (const std::exception& error) {
        _window->hint->setText(QStringLiteral("设置保存失败：%1").arg(QString::fromLocal8Bit(error.what())));
    }
    return _hotkey_problem;
}

void CaptureFlow::open_settings_dialog() {
    const QString before = _hotkey->hotkey();
    // The dialog tries chords on the live listener, so the hotkey in force can change before the
    // user accepts. That is why the old one is remembered above.
    CaptureSettingsDialog dialog(
        _settings, [this](const QString& text) { return _hotkey->set_hotkey(text); }, _tray != nullptr, _window);
    if (!_hotkey_problem.isEmpty()) dialog.hotkey_status->setText(_hotkey_problem);
    if (dialog.exec() == QDialog::Accepted) {
        // Cleared so that apply_settings sets the hotkey again only if the chosen one differs from
        // what the listener now holds.
        _hotkey_problem.clear();
        apply_settings(dialog.settings());
    } else if (_hotkey->hotkey() != before) {
        // A chord tried in the dialog let go of the one held before.
        _hotkey_problem = _hotkey->set_hotkey(before.isEmpty() ? QString::fromStdString(_settings.hotkey) : before);
    }
}

void CaptureFlow::open_recent_dialog() {
    // Opened from the tray while the window is hidden, the dialog stands on its own instead of
    // hanging on a hidden parent.
    RecentDialog dialog(_recent, _window->isVisible() ? _window : nullptr);
    dialog.exec();
}

bool CaptureFlow::eventFilter(QObject* watched, QEvent* event) {
    // Without a tray icon a hidden window could not be brought back from there, so the close then
    // goes ahead as usual.
    if (watched == _window && event->type() == QEvent::Close && !_quitting && _tray && _settings.close_to_tray) {
        event->ignore();
        _window->hide();
        // The hint is shown on the first such close only, not each time the window is hidden.
        if (!_told_tray) {
            _told_tray = true;
            _tray->showMessage(QStringLiteral("KOV 桌面 OCR"),
                               QStringLiteral("程序还在托盘里运行，可用快捷键或托盘图标截图识别；右键托盘图标可退出。"),
                               QSystemTrayIcon::Information, 4000);
        }
        // Returning true keeps the event from the window, so its own close handler does not run.
        return true;
    }
    if (watched == _window && event->type() == QEvent::Close) {
        // Queued: the window's own close handler runs first.
        QTimer::singleShot(0, this, &CaptureFlow::windowClosed);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ui
