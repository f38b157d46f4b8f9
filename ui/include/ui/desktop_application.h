// The desktop application object: the program's names, Qt's own Simplified
// Chinese translation (standard buttons and dialogs), the Fusion style with
// the application style sheet of the system's look and the font (a CJK sans-serif standing in for the
// YaHei faces outside Windows), and the last-resort failure handler: a
// failure that escapes an event handler, a slot or a timer on the GUI thread
// is reported in a "程序出错" box instead of ending the program, and the event
// loop goes on.
#pragma once

#include <exception>

#include <QApplication>
#include <QString>
#include <QTranslator>

namespace ui {

class ThemeFollower;

class DesktopApplication : public QApplication {
    Q_OBJECT

public:
    DesktopApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    ThemeFollower* theme() const { return _theme; }

private:
    QTranslator _qt_translator;
    ThemeFollower* _theme = nullptr;
};

// Loads Qt's Simplified Chinese translation (QT_TRANSLATION_FILE) into the
// translator and installs it on the running application: from beside the
// executable (where it is deployed on Windows), its "translations" folder,
// or Qt's own translations folder (Debian's qt6-translations-l10n). False
// when no readable file was found; Qt's texts then stay English.
bool install_qt_translation(QTranslator& translator);

inline constexpr char QT_TRANSLATION_FILE[] = "qtbase_zh_CN.qm";

// Writes the failure's full report to the standard error stream (when the
// process has one) and shows its last line in the "程序出错" box.
void report_failure(std::exception_ptr failure);

// The text the "程序出错" box shows for a report: its last line once
// whitespace at both ends is gone; "未知错误" for an empty report.
QString failure_dialog_text(const QString& report);

// A modal warning box without parent window, with one OK button; returns
// once the user has closed it and pending events have been processed once.
// Needs a GUI application object.
void show_dialog(const QString& title, const QString& text);

// Whether the process has a standard error stream to write to (a windowed
// program usually has none).
bool has_stderr();

}  // namespace ui
