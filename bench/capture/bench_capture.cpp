// Capture timings a user feels, on a private Xvfb without a window manager:
//   hotkey → overlay: from launching `xdotool key` (the key travels through
//     the X server) to the overlay's first paint, with the main window
//     hidden (in the tray) and shown (it steps aside first);
//   release → clipboard: from the mouse release over a 600 × 200 region of
//     three lines to its text in the clipboard, the pack loaded.
// Run it under `taskset -c 0-3` for the four-core figure. Prints a table.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../../tests/platform/xvfb_server.h"
#include "models/capture_settings.h"
#include "platform/cpu_count.h"
#include "tools/fixture_pack/fixture_pack.h"
#include "ui/capture/capture_flow.h"
#include "ui/capture/capture_overlay.h"
#include "ui/capture/hotkey_listener.h"
#include "ui/capture/screen_capture.h"
#include "ui/desktop_application.h"
#include "ui/main_window.h"

namespace {

// Each round runs once with the main window hidden and once with it open, so a hotkey row holds at
// most 10 samples and the release row at most 20.
constexpr int ROUNDS = 10;
// Used both as the text window's screen position and as a point in the overlay's own coordinates,
// so the drag meets the text only while the overlay starts at the screen's origin.
const QPoint REGION_AT(100, 120);
const QSize REGION(600, 200);

struct Figures {
    std::vector<double> ms;
    void print(const char* what) const {
        // Sorts a copy, which leaves the samples in the order they were taken.
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // front() and back() need at least one element, so a row without samples prints dashes.
        if (sorted.empty()) {
            std::printf("| %-44s | %8s | %8s | %8s |\n", what, "-", "-", "-");
            return;
        }
        // With an even count the median is the upper of the two middle values: 10 samples give
        // index 5, the sixth smallest.
        std::printf("| %-44s | %8.1f | %8.1f | %8.1f |\n", what, sorted[sorted.size() / 2], sorted.front(),
                    sorted.back());
    }
};

// Marks the moment an overlay has painted once.
class FirstPaint : public QObject {
public:
    bool painted = false;
    // The filter runs before the overlay handles the event, so the flag marks the start of the
    // first paint. The base class returns false, which lets the paint go on to the overlay.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

QImage three_lines() {
    QImage image(REGION, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(32);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QStringList lines{QStringLiteral("截图识别的速度测试"), QStringLiteral("Hotkey to clipboard 2026"),
                            QStringLiteral("第三行：一二三四五 12345")};
    // Baselines fall at 48, 112 and 176, all inside the 200-pixel height.
    for (int i = 0; i < lines.size(); ++i) painter.drawText(16, 48 + 64 * i, lines[i]);
    return image;
}

// Presses the hotkey through the X server and returns the time to the
// overlay's first paint, or a negative value when it did not come.
double hotkey_to_overlay(ui::CaptureFlow& flow) {
    // The spy must exist before the key is sent, since it records only signals emitted after its
    // creation.
    QSignalSpy shown(flow.capture(), &ui::ScreenCapture::overlaysShown);
    FirstPaint paint;
    QElapsedTimer clock;
    clock.start();
    // Returns without waiting for xdotool to end, so its launch time is part of the measured
    // figure.
    QProcess::startDetached(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+o")});
    if (!shown.wait(5000)) return -1;
    // One flag serves all overlays: whichever paints first after the signal ends the wait.
    for (ui::CaptureOverlay* overlay : flow.capture()->overlays()) overlay->installEventFilter(&paint);
    if (!QTest::qWaitFor([&] { return paint.painted; }, 5000)) return -1;
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // The overlays stay up for the caller's drag, while the filter is a local of this function.
    for (ui::CaptureOverlay* overlay : flow.capture()->overlays()) overlay->removeEventFilter(&paint);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    test_x::XvfbServer server;
    if (!server.running()) {
        std::fprintf(stderr, "bench_capture: Xvfb did not start\n");
        return 1;
    }
    server.use();
    // Qt picks its platform plugin when the application object is constructed, so this has to be
    // set before that.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QTemporaryDir data;
    setenv("LOCALAPPDATA", data.path().toLocal8Bit().constData(), 1);
    const std::filesystem::path home = data.path().toStdString();
    fixture_pack::build_fixture_pack(KOV_TEST_MODELS_DIR, home / "KOV-OCR" / "models" / "v4-ch", "v4-ch");

    ui::DesktopApplication app(argc, argv);
    ui::MainWindow window;
    window.show();
    // Compares the whole hint text, so a change to that wording in the window makes this wait time
    // out.
    if (!QTest::qWaitFor([&] { return window.hint->text() == QStringLiteral("模型就绪，请载入图片或 PDF"); }, 60000)) {
        std::fprintf(stderr, "bench_capture: the pack did not load\n");
        return 1;
    }
    // Without a frame the pixmap begins exactly at the window's top left corner, where the drag
    // starts.
    QLabel text(nullptr, Qt::Window | Qt::FramelessWindowHint);
    text.setPixmap(QPixmap::fromImage(three_lines()));
    text.setGeometry(QRect(REGION_AT, REGION));
    text.show();
    if (!QTest::qWaitForWindowExposed(&text)) return 1;

    models::CaptureSettings settings;
    // Must name the same keys that hotkey_to_overlay sends through xdotool.
    settings.hotkey = "Ctrl+Alt+O";
    settings.copy_to_clipboard = true;
    ui::CaptureFlow flow(&window, settings, false);
    if (!flow.hotkey_problem().isEmpty()) {
        std::fprintf(stderr, "bench_capture: %s\n", flow.hotkey_problem().toUtf8().constData());
        return 1;
    }

    Figures overlay_hidden, overlay_shown, release_to_clipboard, lines_read;
    int wrong_lines = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (bool window_open : {false, true}) {
            if (window_open) {
                window.showNormal();
                if (!QTest::qWaitForWindowExposed(&window)) continue;
            } else {
                window.hide();
            }
            // The open main window could otherwise cover the text that is to be captured.
            text.raise();
            QTest::qWait(100);
            const double ms = hotkey_to_overlay(flow);
            // A negative time means no paint was seen and is left out, so it can't pull down the
            // minimum or median.
            if (ms >= 0) (window_open ? overlay_shown : overlay_hidden).ms.push_back(ms);
            // Tests the capture and not the time: an overlay that came up but missed the paint
            // limit is still dragged over.
            if (!flow.capture()->active()) continue;
            ui::CaptureOverlay* overlay = flow.capture()->overlays().front();
            QTest::mousePress(overlay, Qt::LeftButton, Qt::NoModifier, REGION_AT);
            QTest::mouseMove(overlay, REGION_AT + QPoint(REGION.width(), REGION.height()));
            // Emptied before the release, so that text found later comes from this capture and not
            // from the previous one.
            QGuiApplication::clipboard()->clear();
            // Delivery may come while the clipboard is being polled, so the spy has to be in place
            // before the release.
            QSignalSpy delivered(&flow, &ui::CaptureFlow::delivered);
            QElapsedTimer clock;
            clock.start();
            QTest::mouseRelease(overlay, Qt::LeftButton, Qt::NoModifier,
                                REGION_AT + QPoint(REGION.width(), REGION.height()));
            if (!QTest::qWaitFor([] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 30000)) continue;
            release_to_clipboard.ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            // wait() reacts only to a further emission, so a signal that has already arrived must
            // be checked for first.
            if (!delivered.isEmpty() || delivered.wait(5000)) {
                // The signal's second argument is compared with the three lines drawn. A delivery
                // that never comes is not counted here.
                if (delivered.front().at(1).toInt() != 3) ++wrong_lines;
            }
            QTest::qWait(50);
        }
    }

    std::printf("capture benchmark: %d rounds, %d threads, Xvfb 1280x800, region %dx%d, 3 lines\n\n", ROUNDS,
                kov::default_thread_count(), REGION.width(), REGION.height());
    std::printf("| %-44s | %8s | %8s | %8s |\n", "ms", "median", "min", "max");
    // The dashes span each column plus its two spaces: 44 + 2 and 8 + 2.
    std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str());
    overlay_hidden.print("hotkey -> overlay painted (window hidden)");
    overlay_shown.print("hotkey -> overlay painted (window open)");
    release_to_clipboard.print("mouse release -> text in clipboard");
    std::printf("\ncaptures that did not read 3 lines: %d\n", wrong_lines);
    // Misread captures and missing samples show up only in the printed figures, not in the exit
    // code.
    return 0;
}
