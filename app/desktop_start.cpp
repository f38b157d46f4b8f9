#include "app/desktop_start.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include "app/component_probe.h"
#include "app/missing_hint.h"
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

    // Names, style, style sheet and the failure handler come with the object.
    ui::DesktopApplication app(argc, argv);

    std::unique_ptr<ui::MainWindow> window;
    try {
        window = std::make_unique<ui::MainWindow>();
        window->show();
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
