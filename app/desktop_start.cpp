#include "desktop_start.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include "component_probe.h"
#include "launch_request.h"
#include "missing_hint.h"
#include "single_instance.h"
#include "models/capture_settings.h"
#include "platform/platform.h"
#include "ui/capture/capture_flow.h"
#include "ui/capture/screen_capture.h"
#include "ui/desktop_application.h"
#include "ui/main_window.h"

namespace kov_app {

namespace {

const char* const MISSING_TITLE = "缺少依赖";

// Shows a warning box, creating the GUI application object first when there
// is none yet.
void _dialog(const QString& title, const QString& text, int& argc, char** argv) {
    if (QApplication::instance()) {
        ui::show_dialog(title, text);
        return;
    }
    QApplication app(argc, argv);
    QTranslator translator;
    ui::install_qt_translation(translator);
    ui::show_dialog(title, text);
}

// Carries out what a start asked for, in this instance.
void _carry_out(ui::CaptureFlow& flow, const LaunchRequest& request) {
    switch (request.kind) {
    case LaunchRequest::Kind::capture:
        flow.start_capture();
        break;
    case LaunchRequest::Kind::paste:
        flow.recognize_clipboard();
        break;
    case LaunchRequest::Kind::open:
        flow.open_file(QString::fromStdString(request.path));
        break;
    case LaunchRequest::Kind::show:
        flow.show_window();
        break;
    }
}

std::string working_dir() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::current_path(ec);
    return ec ? std::string() : kov::path_to_utf8(dir);
}

}  // namespace

int run_desktop(int argc, char** argv) {
    const auto missing = find_missing();
    if (!missing.empty()) {
        std::vector<std::string> names;
        for (const auto& entry : missing) names.push_back(entry.first);
        const QString text = QString::fromStdString(missing_text(names));
        const bool toolkit_missing = missing.front().second == REQUIRED().front().loading_name;
        if (toolkit_missing) {
            // No box can be shown without the toolkit; tell whoever started us.
            if (ui::has_stderr()) {
                std::fprintf(stderr, "%s\n%s\n", MISSING_TITLE, text.toUtf8().constData());
            }
        } else {
            _dialog(QString::fromUtf8(MISSING_TITLE), text, argc, argv);
        }
        return 2;
    }

    // Read before the application object takes its own options out of argv.
    const LaunchRequest request = parse_launch(kov::utf8_arguments(argc, argv), working_dir());

    // Names, style, style sheet and the failure handler come with the object.
    ui::DesktopApplication app(argc, argv);

    // A running instance takes the request over; this start ends here.
    if (SingleInstance::send(request)) return 0;
    SingleInstance instance;
    instance.listen();

    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<ui::CaptureFlow> flow;
    try {
        window = std::make_unique<ui::MainWindow>();
        flow = std::make_unique<ui::CaptureFlow>(window.get(), models::load_capture_settings());
        // The program may live on in the tray with no window shown; it ends
        // when the main window closes for good.
        app.setQuitOnLastWindowClosed(false);
        QObject::connect(flow.get(), &ui::CaptureFlow::windowClosed, &app, &QApplication::quit);
        QObject::connect(&instance, &SingleInstance::requested, flow.get(),
                         [&flow](const LaunchRequest& asked) { _carry_out(*flow, asked); });
        if (request.kind == LaunchRequest::Kind::capture) {
            // A capture from the command line: the window comes up only when
            // the result asks for it, or when the capture is cancelled and
            // there is no tray to come back from.
            QObject::connect(flow->capture(), &ui::ScreenCapture::cancelled, flow.get(), [&flow, &window] {
                if (!window->isVisible() && !flow->tray()) flow->show_window();
            });
        } else {
            window->show();
        }
        _carry_out(*flow, request);
    } catch (...) {
        ui::report_failure(std::current_exception());
        return 1;
    }
    // The window asks the worker to cancel and shut down when it closes; a
    // worker still inside a recognition is not waited for (the program entry
    // ends the process without the clean-up its thread may depend on).
    return app.exec();
}

}  // namespace kov_app
