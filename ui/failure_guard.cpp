/*
 * Catches exceptions that escape an event handler and reports them without ending the event loop.
 * notify hands the exception to report_failure, which sends the whole report to standard error if
 * it is open and the last line to a modal box.
 */
#include "ui/failure_guard.h"

#include <cstdio>

#include <QMessageBox>
#include <QStringList>

#include "engine/ocr_worker.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#endif

namespace ui {

namespace {
const char* const FAILURE_TITLE = "程序出错";
const char* const UNKNOWN_FAILURE = "未知错误";
}  // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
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
    // A negative handle value means that no open stream stands behind the descriptor.
    return _get_osfhandle(_fileno(stderr)) >= 0;
#else
    return fcntl(fileno(stderr), F_GETFD) != -1;
#endif
}

// Lines are split after trimming, so trailing blank lines do not hide the last real one; a report
// of white space alone gives the fallback text.
QString failure_dialog_text(const QString& report) {
    const QStringList lines = report.trimmed().split(QLatin1Char('\n'));
    const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
    return last.isEmpty() ? QString::fromUtf8(UNKNOWN_FAILURE) : last;
}

void report_failure(std::exception_ptr failure) {
    const QString report = QString::fromStdString(engine::failure_report(failure));
    if (has_stderr()) {
        const QByteArray bytes = report.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
        // Written out before the box blocks this function.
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
