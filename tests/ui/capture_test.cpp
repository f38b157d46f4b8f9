// The capture workflow on a private X server without a window manager: a
// window showing known text captured through the overlay with synthetic
// mouse events (text in the workbench, in the clipboard with its notice,
// and in the recent results); the ways to cancel and to take the whole
// screen; the hotkey pressed with xdotool; the clipboard watch, which
// ignores the program's own writes; and the absent tray.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QCheckBox>
#include <QKeySequenceEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <xcb/xcb.h>

#include "capture_support.h"
#include "main_support.h"
#include "models/capture_settings.h"
#include "ui/capture/capture_flow.h"
#include "ui/capture/capture_notice.h"
#include "ui/capture/capture_overlay.h"
#include "ui/capture/capture_settings_dialog.h"
#include "ui/capture/clipboard_watch.h"
#include "ui/capture/hotkey_listener.h"
#include "ui/capture/recent_dialog.h"
#include "ui/capture/recent_results.h"
#include "ui/capture/screen_capture.h"
#include "ui/desktop_application.h"
#include "ui/elided_label.h"
#include "ui/main_window.h"
#include "ui/recognition_session.h"
#include "ui/result_panel.h"

using main_support::path_of;
using main_support::RUN_TIMEOUT_MS;

namespace {

const QStringList KNOWN_LINES{QStringLiteral("KOV 截图识别"), QStringLiteral("Hello Capture 2026"),
                              QStringLiteral("第三行文字 789")};

QString squeeze(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// The lines of a text without white space, for comparison with what the
// pipeline reads (its word spaces may differ from the drawing's).
QStringList squeezed_lines(const QString& text) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) out << squeeze(line);
    return out;
}

QStringList squeezed(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) out << squeeze(line);
    return out;
}

// A frameless window at a fixed place showing an image.
std::unique_ptr<QLabel> picture_window(const QImage& image, QPoint at) {
    auto label = std::make_unique<QLabel>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    label->setPixmap(QPixmap::fromImage(image));
    label->setContentsMargins(0, 0, 0, 0);
    label->setGeometry(QRect(at, image.size()));
    label->show();
    return label;
}

}  // namespace

class CaptureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void captured_text_reaches_workbench_clipboard_and_recent();
    void captured_text_without_clipboard_option_shows_the_window();
    void cancel_changes_nothing_data();
    void cancel_changes_nothing();
    void whole_screen_data();
    void whole_screen();
    void short_drag_chooses_nothing();
    void window_button_starts_a_capture();
    void hotkey_press_opens_the_overlay();
    void hotkey_taken_by_another_client_is_reported();
    void clipboard_watch_offers_foreign_images_only();
    void paste_recognises_the_clipboard_image();
    void without_tray_close_ends_the_program();
    void settings_dialog_keeps_a_taken_hotkey_open();
    void recent_results_are_kept_only_when_asked();
    // Last: it puts a tray on the X server.
    void with_tray_close_keeps_the_program_and_quit_ends_it();

private:
    // A flow over the window, without a tray unless `tray`.
    std::unique_ptr<ui::CaptureFlow> make_flow(const models::CaptureSettings& settings, bool tray = false);
    // Starts a capture and waits for its overlays.
    bool start(ui::CaptureFlow& flow);
    ui::CaptureOverlay* overlay(ui::CaptureFlow& flow) const;

    QTemporaryDir _data;
    std::unique_ptr<ui::MainWindow> _window;
    std::unique_ptr<QLabel> _picture;
    QImage _known;
    const QPoint _known_at{120, 140};
};

void CaptureTest::initTestCase() {
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "no private X server");
    QVERIFY(_data.isValid());
    const QString built = main_support::build_fixture_pack(path_of(_data), "v4-ch");
    QVERIFY2(built.isEmpty(), qPrintable(built));
    _window = main_support::ready_window(path_of(_data));
    QVERIFY(_window);
    _window->move(300, 60);
    // 600 × 200 with three lines, as the benchmark's region.
    _known = main_support::text_image(KNOWN_LINES, 600, 200, 32);
    _picture = picture_window(_known, _known_at);
    QVERIFY(QTest::qWaitForWindowExposed(_picture.get()));
}

void CaptureTest::cleanupTestCase() {
    _picture.reset();
    _window.reset();
}

void CaptureTest::init() {
    _window->show();
    _picture->raise();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    QGuiApplication::clipboard()->clear();
}

void CaptureTest::cleanup() {
    QTest::qWait(50);
}

std::unique_ptr<ui::CaptureFlow> CaptureTest::make_flow(const models::CaptureSettings& settings, bool tray) {
    return std::make_unique<ui::CaptureFlow>(_window.get(), settings, tray);
}

bool CaptureTest::start(ui::CaptureFlow& flow) {
    QSignalSpy shown(flow.capture(), &ui::ScreenCapture::overlaysShown);
    flow.start_capture();
    // Without a window to hide the overlays come at once, inside the call.
    return (!shown.isEmpty() || shown.wait(5000)) && !flow.capture()->overlays().empty();
}

ui::CaptureOverlay* CaptureTest::overlay(ui::CaptureFlow& flow) const {
    return flow.capture()->overlays().empty() ? nullptr : flow.capture()->overlays().front();
}

void CaptureTest::captured_text_reaches_workbench_clipboard_and_recent() {
    models::CaptureSettings settings;
    settings.hotkey.clear();
    settings.copy_to_clipboard = true;
    auto flow = make_flow(settings);
    // The window is out of sight (in the tray); the capture leaves it there,
    // or, with no tray here, minimised.
    _window->hide();
    QSignalSpy delivered(flow.get(), &ui::CaptureFlow::delivered);
    QVERIFY(start(*flow));
    ui::CaptureOverlay* o = overlay(*flow);
    QCOMPARE(o->size_text(), QString());
    capture_support::drag(o, _known_at, _known_at + QPoint(600, 200));
    QVERIFY(delivered.wait(RUN_TIMEOUT_MS));

    const QString text = delivered.front().at(0).toString();
    QCOMPARE(squeezed_lines(text), squeezed(KNOWN_LINES));
    QCOMPARE(delivered.front().at(1).toInt(), 3);
    QCOMPARE(squeezed_lines(QGuiApplication::clipboard()->text()), squeezed(KNOWN_LINES));
    QVERIFY(ui::is_own_clipboard_data(QGuiApplication::clipboard()->mimeData()));
    QVERIFY(flow->last_notice());
    QCOMPARE(flow->last_notice()->text(), QStringLiteral("已复制 3 行"));
    // Beside the region, not somewhere else on the screen.
    QVERIFY(flow->last_notice()->geometry().top() >= _known_at.y() + 200);
    QVERIFY(!_window->isVisible() || _window->isMinimized());

    // The workbench holds the capture as a source with its result.
    QCOMPARE(_window->lbl_file->full_text(), QStringLiteral("屏幕截图"));
    QCOMPARE(_window->state(), ui::WindowState::done);
    QVERIFY(_window->current_output());
    QCOMPARE(_window->current_output()->width, 600);
    QCOMPARE(_window->current_output()->height, 200);
    QCOMPARE(squeezed_lines(_window->result->edit->toPlainText()), squeezed(KNOWN_LINES));

    QCOMPARE(flow->recent()->results().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(flow->recent()->results().front().origin), QStringLiteral("截图"));
    QCOMPARE(QString::fromStdString(flow->recent()->results().front().text), text);
    // Not kept: nothing in the settings file.
    QVERIFY(models::load_recent_results().empty());
}

void CaptureTest::captured_text_without_clipboard_option_shows_the_window() {
    models::CaptureSettings settings;
    settings.hotkey.clear();
    auto flow = make_flow(settings);
    _window->hide();
    QSignalSpy delivered(flow.get(), &ui::CaptureFlow::delivered);
    QVERIFY(start(*flow));
    capture_support::drag(overlay(*flow), _known_at + QPoint(0, 0), _known_at + QPoint(600, 70));
    QVERIFY(delivered.wait(RUN_TIMEOUT_MS));
    QCOMPARE(delivered.front().at(1).toInt(), 1);
    QVERIFY(_window->isVisible());
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
    QVERIFY(!flow->last_notice());
    QCOMPARE(squeeze(_window->result->edit->toPlainText()), squeeze(KNOWN_LINES.front()));
}

void CaptureTest::cancel_changes_nothing_data() {
    QTest::addColumn<bool>("right_click");
    QTest::newRow("Esc") << false;
    QTest::newRow("右键") << true;
}

void CaptureTest::cancel_changes_nothing() {
    QFETCH(bool, right_click);
    models::CaptureSettings settings;
    settings.hotkey.clear();
    settings.copy_to_clipboard = true;
    auto flow = make_flow(settings);
    const QString title = _window->lbl_file->full_text();
    const auto state = _window->state();
    const engine::JobId job = _window->current_job();
    QSignalSpy cancelled(flow->capture(), &ui::ScreenCapture::cancelled);
    QSignalSpy captured(flow->capture(), &ui::ScreenCapture::captured);
    QVERIFY(start(*flow));
    QVERIFY(!_window->isVisible());
    ui::CaptureOverlay* o = overlay(*flow);
    QTest::mousePress(o, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(o, QPoint(300, 200));
    if (right_click) {
        QTest::mousePress(o, Qt::RightButton, Qt::NoModifier, QPoint(300, 200));
    } else {
        QTest::keyClick(o, Qt::Key_Escape);
    }
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(captured.size(), 0);
    QVERIFY(!flow->capture()->active());
    QVERIFY(flow->capture()->overlays().empty());
    QVERIFY(_window->isVisible());
    QCOMPARE(_window->lbl_file->full_text(), title);
    QCOMPARE(_window->state(), state);
    QCOMPARE(_window->current_job(), job);
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
    QVERIFY(flow->recent()->results().empty());
}

void CaptureTest::whole_screen_data() {
    QTest::addColumn<bool>("keyboard");
    QTest::newRow("Enter") << true;
    QTest::newRow("双击") << false;
}

void CaptureTest::whole_screen() {
    QFETCH(bool, keyboard);
    auto flow = make_flow(models::CaptureSettings{"", true});
    QSignalSpy captured(flow->capture(), &ui::ScreenCapture::captured);
    QVERIFY(start(*flow));
    ui::CaptureOverlay* o = overlay(*flow);
    if (keyboard) {
        QTest::keyClick(o, Qt::Key_Return);
    } else {
        QTest::mouseDClick(o, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    }
    QCOMPARE(captured.size(), 1);
    const QImage image = qvariant_cast<QImage>(captured.front().at(0));
    QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(image.size(), screen->geometry().size() * screen->devicePixelRatio());
    QCOMPARE(qvariant_cast<QRect>(captured.front().at(1)), screen->geometry());
    // The frozen picture shows the known window where it stood.
    QCOMPARE(image.copy(QRect(_known_at, _known.size())).convertToFormat(QImage::Format_RGB888), _known);
    QVERIFY(QTest::qWaitFor([&] { return _window->state() == ui::WindowState::done; }, RUN_TIMEOUT_MS));
}

void CaptureTest::short_drag_chooses_nothing() {
    auto flow = make_flow(models::CaptureSettings{"", true});
    QSignalSpy captured(flow->capture(), &ui::ScreenCapture::captured);
    QVERIFY(start(*flow));
    ui::CaptureOverlay* o = overlay(*flow);
    capture_support::drag(o, QPoint(100, 100), QPoint(102, 180));
    QCOMPARE(captured.size(), 0);
    QVERIFY(flow->capture()->active());
    // The next drag still works, and the read-out follows it in pixels.
    QTest::mousePress(o, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(o, QPoint(700, 300));
    QCOMPARE(o->size_text(), QStringLiteral("600 × 200"));
    QTest::keyClick(o, Qt::Key_Escape);
}

void CaptureTest::window_button_starts_a_capture() {
    auto flow = make_flow(models::CaptureSettings{"", true});
    QVERIFY(flow->btn_capture);
    QTRY_VERIFY(flow->btn_capture->isVisible());
    QSignalSpy shown(flow->capture(), &ui::ScreenCapture::overlaysShown);
    QTest::mouseClick(flow->btn_capture, Qt::LeftButton);
    // The window steps aside first, then the screens are frozen.
    QVERIFY(!_window->isVisible());
    QVERIFY(shown.wait(5000));
    QTest::keyClick(overlay(*flow), Qt::Key_Escape);
    QVERIFY(_window->isVisible());
    // A flow that goes takes its buttons along.
    QPointer<QPushButton> button = flow->btn_capture.data();
    flow.reset();
    QVERIFY(!button);
}

void CaptureTest::hotkey_press_opens_the_overlay() {
    models::CaptureSettings settings;
    settings.hotkey = "Ctrl+Alt+O";
    auto flow = make_flow(settings);
    QVERIFY2(flow->hotkey_problem().isEmpty(), qPrintable(flow->hotkey_problem()));
    QCOMPARE(flow->hotkey()->hotkey(), QStringLiteral("Ctrl+Alt+O"));
    QSignalSpy shown(flow->capture(), &ui::ScreenCapture::overlaysShown);
    const int code = QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+o")});
    if (code < 0) QSKIP("xdotool is not installed");
    QCOMPARE(code, 0);
    QVERIFY(shown.wait(5000));
    QVERIFY(flow->capture()->active());
    // A second press while the overlay is up starts nothing new.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+o")});
    QTest::qWait(300);
    QCOMPARE(shown.size(), 1);
    QTest::keyClick(overlay(*flow), Qt::Key_Escape);
    QVERIFY(!flow->capture()->active());
}

void CaptureTest::hotkey_taken_by_another_client_is_reported() {
    // Another program (here a second listener, on a connection of its own)
    // holds the chord first.
    ui::HotkeyListener other;
    QCOMPARE(other.set_hotkey(QStringLiteral("Ctrl+Alt+K")), QString());
    models::CaptureSettings settings;
    settings.hotkey = "Ctrl+Alt+K";
    auto flow = make_flow(settings);
    QCOMPARE(flow->hotkey_problem(), QStringLiteral("快捷键 Ctrl+Alt+K 已被其他程序占用，请换一个。"));
    QVERIFY(flow->hotkey()->hotkey().isEmpty());
    // The user hears of it without opening any dialog.
    QVERIFY(flow->last_notice());
    QCOMPARE(flow->last_notice()->text(), flow->hotkey_problem());
    // Another chord is free.
    settings.hotkey = "Ctrl+Alt+J";
    QCOMPARE(flow->apply_settings(settings), QString());
    QCOMPARE(flow->hotkey()->hotkey(), QStringLiteral("Ctrl+Alt+J"));
    QCOMPARE(QString::fromStdString(models::load_capture_settings().hotkey), QStringLiteral("Ctrl+Alt+J"));
}

void CaptureTest::clipboard_watch_offers_foreign_images_only() {
    models::CaptureSettings settings;
    settings.hotkey.clear();
    settings.clipboard_watch = true;
    auto flow = make_flow(settings);
    QSignalSpy seen(flow->watch(), &ui::ClipboardWatch::imageCopied);
    QSignalSpy delivered(flow.get(), &ui::CaptureFlow::delivered);

    // The program's own writes, text and image alike, are never taken up.
    ui::copy_text_to_clipboard(QStringLiteral("自己的文字"));
    QGuiApplication::clipboard()->setImage(_known);
    QTest::qWait(300);
    QCOMPARE(seen.size(), 0);

    // Another program copies an image: this test program started again as
    // a clipboard owner that holds the picture for a while.
    const QString file = QDir(_data.path()).filePath(QStringLiteral("copied.png"));
    QVERIFY(_known.save(file));
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-clipboard-image"), file});
    QVERIFY(holder.waitForStarted());
    QVERIFY(seen.wait(10000));
    QVERIFY(delivered.wait(RUN_TIMEOUT_MS));
    QCOMPARE(squeezed_lines(delivered.front().at(0).toString()), squeezed(KNOWN_LINES));
    QVERIFY(flow->last_notice());
    QCOMPARE(flow->last_notice()->text(), QStringLiteral("剪贴板图片识别出 3 行文字"));
    QCOMPARE(flow->recent()->results().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(flow->recent()->results().front().origin), QStringLiteral("剪贴板"));
    // The workbench was not touched by the watch.
    QVERIFY(_window->lbl_file->full_text() != QStringLiteral("剪贴板图片"));
    holder.kill();
    holder.waitForFinished();
}

void CaptureTest::paste_recognises_the_clipboard_image() {
    models::CaptureSettings settings;
    settings.hotkey.clear();
    auto flow = make_flow(settings);
    _window->hide();
    _window->show_batch(true);
    QGuiApplication::clipboard()->setImage(_known);
    QSignalSpy delivered(flow.get(), &ui::CaptureFlow::delivered);
    flow->recognize_clipboard();
    QVERIFY(_window->isVisible());
    QVERIFY(delivered.wait(RUN_TIMEOUT_MS));
    QCOMPARE(squeezed_lines(delivered.front().at(0).toString()), squeezed(KNOWN_LINES));
    QCOMPARE(_window->lbl_file->full_text(), QStringLiteral("剪贴板图片"));
    QCOMPARE(_window->state(), ui::WindowState::done);
    QCOMPARE(QString::fromStdString(flow->recent()->results().front().origin), QStringLiteral("剪贴板"));
    // Nothing goes to the clipboard: it holds the picture still.
    QVERIFY(QGuiApplication::clipboard()->mimeData()->hasImage());
}

void CaptureTest::without_tray_close_ends_the_program() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    models::CaptureSettings settings;
    settings.hotkey.clear();
    settings.close_to_tray = true;
    // A window of its own, so the shared one stays open for the other tests.
    ui::MainWindow window;
    ui::CaptureFlow flow(&window, settings, true);
    QVERIFY(!flow.tray());
    QSignalSpy closed(&flow, &ui::CaptureFlow::windowClosed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With nowhere to go, the window closes as it always did.
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(closed.wait(2000));
    QVERIFY(window.session()->closed());
}

void CaptureTest::settings_dialog_keeps_a_taken_hotkey_open() {
    ui::HotkeyListener other;
    QCOMPARE(other.set_hotkey(QStringLiteral("Ctrl+Alt+K")), QString());
    ui::HotkeyListener ours;
    models::CaptureSettings stored;
    stored.close_to_tray = true;  // from a machine with a tray
    stored.keep_recent = true;
    ui::CaptureSettingsDialog dialog(
        stored, [&ours](const QString& text) { return ours.set_hotkey(text); }, false);
    // No tray here: the option cannot be had and is not kept.
    QVERIFY(!dialog.close_to_tray->isEnabled());
    QVERIFY(!dialog.settings().close_to_tray);
    QVERIFY(dialog.keep_recent->isChecked());

    dialog.show();
    dialog.hotkey->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+K")));
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.hotkey_status->text(), QStringLiteral("快捷键 Ctrl+Alt+K 已被其他程序占用，请换一个。"));
    // Only the first chord of a sequence counts.
    dialog.hotkey->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+L, Ctrl+B")));
    QCOMPARE(dialog.hotkey->keySequence().count(), 1);
    dialog.copy_to_clipboard->setChecked(true);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(ours.hotkey(), QStringLiteral("Ctrl+Alt+L"));
    const models::CaptureSettings chosen = dialog.settings();
    QCOMPARE(QString::fromStdString(chosen.hotkey), QStringLiteral("Ctrl+Alt+L"));
    QVERIFY(chosen.copy_to_clipboard);
}

void CaptureTest::recent_results_are_kept_only_when_asked() {
    models::save_recent_results({});
    ui::RecentResults recent(false);
    recent.add(QStringLiteral("截图"), QStringLiteral("第一次"));
    QVERIFY(models::load_recent_results().empty());
    recent.set_keep(true);
    QCOMPARE(models::load_recent_results().size(), std::size_t(1));
    recent.add(QStringLiteral("剪贴板"), QStringLiteral("第二次"));
    const auto kept = models::load_recent_results();
    QCOMPARE(kept.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(kept.front().text), QStringLiteral("第二次"));
    // A new start finds them.
    QCOMPARE(ui::RecentResults(true).results().size(), std::size_t(2));

    ui::RecentDialog dialog(&recent);
    QCOMPARE(dialog.list->count(), 2);
    QCOMPARE(dialog.text->toPlainText(), QStringLiteral("第二次"));
    dialog.list->setCurrentRow(1);
    QTest::mouseClick(dialog.btn_copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第一次"));
    QTest::mouseClick(dialog.btn_clear, Qt::LeftButton);
    QCOMPARE(dialog.list->count(), 0);
    QVERIFY(recent.results().empty());
    QVERIFY(models::load_recent_results().empty());
    QVERIFY(!dialog.btn_clear->isEnabled());

    // Turning keeping off takes the kept list away, not the one in memory.
    recent.add(QStringLiteral("截图"), QStringLiteral("第三次"));
    recent.set_keep(false);
    QVERIFY(models::load_recent_results().empty());
    QCOMPARE(recent.results().size(), std::size_t(1));
}

namespace {

// A system tray as far as the toolkit can tell: an X client owning the tray
// selection of screen 0 (it docks nothing).
class TrayOwner {
public:
    TrayOwner() {
        _connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(_connection)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
        const xcb_window_t window = xcb_generate_id(_connection);
        xcb_create_window(_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(_connection, xcb_intern_atom(_connection, 0, sizeof name - 1, name), nullptr);
        if (!atom) return;
        xcb_set_selection_owner(_connection, window, atom->atom, XCB_CURRENT_TIME);
        free(atom);
        free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
    }
    ~TrayOwner() { xcb_disconnect(_connection); }
    TrayOwner(const TrayOwner&) = delete;
    TrayOwner& operator=(const TrayOwner&) = delete;

private:
    xcb_connection_t* _connection = nullptr;
};

QAction* action_named(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

}  // namespace

void CaptureTest::with_tray_close_keeps_the_program_and_quit_ends_it() {
    TrayOwner tray_owner;
    QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    models::CaptureSettings settings;
    settings.hotkey.clear();
    settings.close_to_tray = true;
    ui::MainWindow window;
    ui::CaptureFlow flow(&window, settings, true);
    QVERIFY(flow.tray());
    QMenu* menu = flow.tray()->contextMenu();
    QVERIFY(menu);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) texts << action->text();
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("截图识别"), QStringLiteral("识别剪贴板图片"), QStringLiteral("显示主窗口"),
                                 QStringLiteral("最近识别"), QStringLiteral("截图识别设置"), QStringLiteral("退出")}));
    QSignalSpy closed(&flow, &ui::CaptureFlow::windowClosed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Closing hides the window into the tray; the worker lives on.
    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(!window.session()->closed());
    action_named(menu, QStringLiteral("显示主窗口"))->trigger();
    QVERIFY(window.isVisible());
    // The tray starts a capture with the window out of the way.
    QSignalSpy shown(flow.capture(), &ui::ScreenCapture::overlaysShown);
    action_named(menu, QStringLiteral("截图识别"))->trigger();
    QVERIFY(shown.wait(5000));
    QTest::keyClick(flow.capture()->overlays().front(), Qt::Key_Escape);
    QVERIFY(window.isVisible());
    QTest::qWait(100);
    QVERIFY(closed.isEmpty());

    // 退出 ends it for good.
    action_named(menu, QStringLiteral("退出"))->trigger();
    QVERIFY(!window.isVisible());
    QVERIFY(window.session()->closed());
    QVERIFY(closed.wait(2000));
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--hold-clipboard-image") == 0) {
        // The foreign clipboard owner of the watch test.
        QApplication app(argc, argv);
        QGuiApplication::clipboard()->setImage(QImage(QString::fromLocal8Bit(argv[2])));
        QTimer::singleShot(30000, &app, &QCoreApplication::quit);
        return app.exec();
    }
    int result = 0;
    {
        // The X server goes last, after the application that talks to it.
        const auto server = capture_support::start_x(argc, argv, {"1280x800x24"});
        ui::DesktopApplication app(argc, argv);
        CaptureTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    return main_support::end_process(result);
}

#include "capture_test.moc"
