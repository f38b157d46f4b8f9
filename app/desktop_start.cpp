#include "app/desktop_start.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QString>
#include <QStringList>

#include "app/component_probe.h"
#include "ui/desktop_application.h"
#include "ui/main_window.h"

namespace kov_app {

namespace {

const char* const MISSING_TITLE = "缺少依赖";
const char* const MISSING_HEAD = "以下运行库没有安装：";
const char* const MISSING_SEPARATOR = "、";
const char* const MISSING_RUNTIME_NOTE =
    "如果这些库已经装过却仍报缺失，通常是系统缺少 Visual C++ 运行库，"
    "安装「Microsoft Visual C++ 2015-2022 Redistributable (x64)」后重试。";
const char* const MISSING_COMMAND = "命令行安装：";

// A command line that installs the components. ONNX Runtime is no system
// package: it ships beside the executable, which the hint says too.
#ifdef _WIN32
const char* const INSTALL_HINT =
    "winget install Microsoft.VCRedist.2015+.x64\n"
    "（ONNX Runtime：onnxruntime.dll 应与 KOV-OCR.exe 在同一文件夹）";
#else
const char* const INSTALL_HINT =
    "sudo apt-get install libqt6widgets6 qt6-image-formats-plugins libopencv-core406 "
    "libopencv-imgproc406 libpolyclipping22 libgeos-c1v5\n"
    "（ONNX Runtime：libonnxruntime.so 应与 KOV-OCR 在同一文件夹）";
#endif

QString missing_text(const std::vector<std::pair<std::string, std::string>>& missing) {
    QStringList names;
    for (const auto& entry : missing) names << QString::fromStdString(entry.first);
    return QString::fromUtf8(MISSING_HEAD) + QLatin1Char('\n') +
           names.join(QString::fromUtf8(MISSING_SEPARATOR)) + QStringLiteral("\n\n") +
           QString::fromUtf8(MISSING_RUNTIME_NOTE) + QStringLiteral("\n\n") +
           QString::fromUtf8(MISSING_COMMAND) + QString::fromUtf8(INSTALL_HINT);
}

// Shows a warning box, creating the GUI application object first when there
// is none yet.
void _dialog(const QString& title, const QString& text, int& argc, char** argv) {
    if (QApplication::instance()) {
        ui::show_dialog(title, text);
        return;
    }
    QApplication app(argc, argv);
    ui::show_dialog(title, text);
}

}  // namespace

int run_desktop(int argc, char** argv) {
    const auto missing = find_missing();
    if (!missing.empty()) {
        const QString text = missing_text(missing);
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
