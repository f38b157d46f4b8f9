// A capture over two screens of different scale: a private X server with
// two screens, the second at 150 % (Qt's per-screen scale factors). Known
// rectangles are painted on each screen's root window in physical pixels
// through a connection of the test's own; a region dragged on an overlay in
// logical coordinates must come out as exactly those pixels.
#include <cstdlib>
#include <memory>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include "capture_support.h"
#include "ui/capture/capture_overlay.h"
#include "ui/capture/frozen_screen.h"
#include "ui/capture/screen_capture.h"
#include "ui/desktop_application.h"

namespace {

constexpr QRgb GREEN = 0xff00c000;
constexpr QRgb RED = 0xffe00000;
constexpr QRgb BLACK = 0xff000000;
// What is painted on each screen, in its physical pixels.
const QRect PAINTED[] = {QRect(40, 40, 200, 100), QRect(60, 60, 300, 150)};
const QRgb COLOURS[] = {GREEN, RED};

// Paints the rectangle on the root window of X screen `number`.
bool paint_root(int number, const QRect& rect, QRgb colour) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < number && screens.rem; ++i) xcb_screen_next(&screens);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const uint32_t pixel = colour & 0xffffff;
    xcb_create_gc(connection, gc, screens.data->root, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t box{int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height())};
    xcb_poly_fill_rectangle(connection, screens.data->root, gc, 1, &box);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return true;
}

}  // namespace

class CaptureScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void region_maps_to_the_screens_pixels_data();
    void region_maps_to_the_screens_pixels();

private:
    ui::CaptureOverlay* overlay_on(ui::ScreenCapture& capture, QScreen* screen) const;
};

void CaptureScreensTest::initTestCase() {
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "no private X server");
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::screens().at(0)->geometry().size(), QSize(800, 600));
    // 640 × 480 physical pixels at 150 %.
    QCOMPARE(QGuiApplication::screens().at(1)->geometry().size(), QSize(427, 320));
}

void CaptureScreensTest::init() {
    // Again before every case: unmapping the last case's overlays had the
    // server clear the roots they covered.
    for (int i = 0; i < 2; ++i) QVERIFY(paint_root(i, PAINTED[i], COLOURS[i]));
}

ui::CaptureOverlay* CaptureScreensTest::overlay_on(ui::ScreenCapture& capture, QScreen* screen) const {
    for (ui::CaptureOverlay* overlay : capture.overlays()) {
        if (overlay->frozen().screen == screen) return overlay;
    }
    return nullptr;
}

void CaptureScreensTest::region_maps_to_the_screens_pixels_data() {
    QTest::addColumn<int>("screen");
    QTest::addColumn<QRect>("logical");   // dragged on the overlay
    QTest::addColumn<QRect>("physical");  // what the image must cover
    QTest::newRow("100% exactly the rectangle") << 0 << QRect(40, 40, 200, 100) << QRect(40, 40, 200, 100);
    QTest::newRow("150% exactly the rectangle") << 1 << QRect(40, 40, 200, 100) << QRect(60, 60, 300, 150);
    QTest::newRow("150% with a margin") << 1 << QRect(30, 30, 220, 120) << QRect(45, 45, 330, 180);
    QTest::newRow("150% odd edges round outward") << 1 << QRect(41, 41, 3, 3) << QRect(61, 61, 5, 5);
}

void CaptureScreensTest::region_maps_to_the_screens_pixels() {
    QFETCH(int, screen);
    QFETCH(QRect, logical);
    QFETCH(QRect, physical);
    QScreen* target = QGuiApplication::screens().at(screen);
    ui::ScreenCapture capture;
    QSignalSpy shown(&capture, &ui::ScreenCapture::overlaysShown);
    QSignalSpy captured(&capture, &ui::ScreenCapture::captured);
    capture.start();
    QVERIFY(!shown.isEmpty() || shown.wait(5000));
    QCOMPARE(int(capture.overlays().size()), 2);
    ui::CaptureOverlay* overlay = overlay_on(capture, target);
    QVERIFY(overlay);
    QCOMPARE(overlay->frozen().image.size(), screen == 0 ? QSize(800, 600) : QSize(640, 480));
    QCOMPARE(overlay->frozen().scale, screen == 0 ? 1.0 : 1.5);

    if (logical.width() >= ui::CaptureOverlay::MIN_DRAG) {
        capture_support::drag(overlay, logical.topLeft(), logical.topLeft() + QPoint(logical.width(), logical.height()));
        QCOMPARE(captured.size(), 1);
    } else {
        QTest::keyClick(overlay, Qt::Key_Escape);
    }
    // Tiny regions cannot be dragged; the mapping itself is checked then.
    const QImage image = captured.isEmpty()
                             ? ui::crop_region(overlay->frozen(), logical)
                             : qvariant_cast<QImage>(captured.front().at(0));
    QCOMPARE(image.size(), physical.size());
    const QRect painted = PAINTED[screen].translated(-physical.topLeft());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb want = painted.contains(x, y) ? COLOURS[screen] : BLACK;
            if (image.pixel(x, y) != want)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(image.pixel(x, y), 8, 16)));
        }
    }
    if (!captured.isEmpty())
        QCOMPARE(qvariant_cast<QRect>(captured.front().at(1)), logical.translated(target->geometry().topLeft()));
}

int main(int argc, char** argv) {
    const auto server = capture_support::start_x(argc, argv, {"800x600x24", "640x480x24"});
    setenv("QT_SCREEN_SCALE_FACTORS", "1;1.5", 1);
    ui::DesktopApplication app(argc, argv);
    CaptureScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "capture_screens_test.moc"
