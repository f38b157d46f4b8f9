// Helpers of the capture tests: the test program runs its functions on a
// private Xvfb (started before the application object, so the toolkit's xcb
// platform connects to it), and drags over an overlay as a mouse would.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QTest>

#include "../platform/xvfb_server.h"
#include "ui/capture/capture_overlay.h"

namespace capture_support {

// Starts Xvfb with `screens` and points the toolkit at it, unless the test
// program only lists its functions (the build does that offscreen). Null
// when no server is needed; the server must outlive the application object.
inline std::unique_ptr<test_x::XvfbServer> start_x(int argc, char** argv, const std::vector<std::string>& screens) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-functions") == 0) return nullptr;
    }
    auto server = std::make_unique<test_x::XvfbServer>(screens);
    if (server->running()) {
        server->use();
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    return server;
}

// A left-button drag from `from` to `to` (overlay coordinates) with moves
// in between, then the release.
inline void drag(ui::CaptureOverlay* overlay, QPoint from, QPoint to) {
    QTest::mouseMove(overlay, from);
    QTest::mousePress(overlay, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(overlay, (from + to) / 2);
    QTest::mouseMove(overlay, to);
    QTest::mouseRelease(overlay, Qt::LeftButton, Qt::NoModifier, to);
}

}  // namespace capture_support
