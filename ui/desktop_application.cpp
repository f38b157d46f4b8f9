#include "ui/desktop_application.h"

#include <cstdio>

#include <QDir>
#include <QFont>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QStringList>

#include "engine/ocr_worker.h"
#include "style.h"
#include "theme.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#endif

namespace ui {

namespace {

const char* const APP_NAME = "KOV 桌面 OCR";
const char* const ORG_NAME = "KOV工作室";
const char* const WIDGET_STYLE = "Fusion";
const char* const FAILURE_TITLE = "程序出错";
const char* const UNKNOWN_FAILURE = "未知错误";

// Without YaHei (anything but Windows) its names resolve to an installed CJK
// sans-serif, so that no Chinese text is drawn with a face lacking the glyphs.
void install_font_fallback() {
    QStringList fallbacks;
    for (const QString& family : ui_font_families()) {
        // The prefix also matches "Microsoft YaHei UI", so neither name is listed as its own
        // substitute.
        if (!family.startsWith(QStringLiteral("Microsoft YaHei"))) fallbacks << family;
    }
    if (fallbacks.isEmpty()) return;
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei UI"), fallbacks);
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), fallbacks);
}

}  // namespace

bool install_qt_translation(QTranslator& translator) {
    const QString file = QString::fromLatin1(QT_TRANSLATION_FILE);
    const QString beside = QCoreApplication::applicationDirPath();
    // The first folder whose file loads wins, so a copy beside the executable comes before Qt's
    // own.
    for (const QString& folder : {beside, QDir(beside).filePath(QStringLiteral("translations")),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        // Qt keeps only a pointer to the translator, so the object must live as long as it is
        // installed.
        if (translator.load(file, folder)) return QCoreApplication::installTranslator(&translator);
    }
    return false;
}

DesktopApplication::DesktopApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Before any widget exists, so every standard button and dialog is
    // made with Chinese texts.
    install_qt_translation(_qt_translator);
    setApplicationName(QString::fromUtf8(APP_NAME));
    setOrganizationName(QString::fromUtf8(ORG_NAME));
    setStyle(QString::fromLatin1(WIDGET_STYLE));
    install_font_fallback();
    setFont(ui_font());
    // The light or dark look, or high contrast, as the system asks, now and
    // whenever that changes.
    _theme = new ThemeFollower(system_look, this);
}

bool DesktopApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Only this handler's remaining work is lost; the loop carries on.
        report_failure(std::current_exception());
        return false;
    }
}

bool has_stderr() {
#ifdef _WIN32
    return _get_osfhandle(_fileno(stderr)) >= 0;
#else
    // F_GETFD only reads the descriptor's flags and gives -1 for a closed one, so the test writes
    // nothing.
    return fcntl(fileno(stderr), F_GETFD) != -1;
#endif
}

QString failure_dialog_text(const QString& report) {
    // Trimmed first, because a final newline would make the last line empty: "a\nb\n" gives "b".
    const QStringList lines = report.trimmed().split(QLatin1Char('\n'));
    const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
    return last.isEmpty() ? QString::fromUtf8(UNKNOWN_FAILURE) : last;
}

void report_failure(std::exception_ptr failure) {
    const QString report = QString::fromStdString(engine::failure_report(failure));
    if (has_stderr()) {
        const QByteArray bytes = report.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
        // Flushed before the modal box opens, so the full report is out however long the box
        // stays.
        std::fflush(stderr);
    }
    show_dialog(QString::fromUtf8(FAILURE_TITLE), failure_dialog_text(report));
}

void show_dialog(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.exec();
    QCoreApplication::processEvents();
}

}  // namespace ui
