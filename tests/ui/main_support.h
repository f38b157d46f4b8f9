// Helpers of the main window tests: ready model packs in a temporary
// application data folder, test images, and a watcher that closes message
// boxes so that no modal box blocks a test.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "ui/elided_label.h"
#include "ui/main_window.h"

namespace main_support {

// How long a test waits for the worker: a pack load, a preview or a run.
constexpr int RUN_TIMEOUT_MS = 60000;

// The folder of a temporary directory as a path.
std::filesystem::path path_of(const QTemporaryDir& dir);

// Points LOCALAPPDATA (the application data folder's parent) at `folder`.
void use_app_data(const std::filesystem::path& folder);

// A shown window over the application data below `local_app_data` whose pack
// has loaded, with the auto-run switch off (stored so); null when it did not
// load in time.
std::unique_ptr<ui::MainWindow> ready_window(const std::filesystem::path& local_app_data);

// load_source with a file and its name as the title.
void load(ui::MainWindow& window, const QString& file);

// load_pdf, then waits until the worker has opened the document (or failed
// to); false on time-out.
bool open_pdf(ui::MainWindow& window, const QString& file);

// export_to, then waits until that export has ended: the final path when
// its file was written, else an empty path (nothing to export, cancelled,
// failed, or no end in time).
std::filesystem::path export_and_wait(ui::MainWindow& window, const std::filesystem::path& chosen,
                                      const QString& filter);

// Waits until the window reaches `state`; false on time-out.
bool wait_state(ui::MainWindow& window, ui::WindowState state);

// Waits until every job submitted so far has ended and its reports have been
// handled: a job submitted now (an export that writes nothing, whose report
// the window ignores) reports after all of them.
bool drain_worker(ui::MainWindow& window);

// A shot of the window once pending layout requests have been handled, so it
// shows what the user sees (only when KOV_VIEW_SHOT_DIR is set).
void shoot(ui::MainWindow& window, const QString& name);

// Builds a ready pack from the test models into the user pack folder below
// `local_app_data` (the folder LOCALAPPDATA will name), with the build's
// make_fixture_pack tool. Returns an empty string on success, else what
// went wrong.
QString build_fixture_pack(const std::filesystem::path& local_app_data, const std::string& pack_id);

// Files of the catalogue sizes filled with zeros: ready by presence, but not
// loadable. Also hides any pack beside the executable from the inspection.
void place_unloadable_pack(const std::filesystem::path& local_app_data, const std::string& pack_id);

// One file of the pack at its catalogue size in the user pack folder: the pack
// is not ready, whatever lies in the program pack folder.
void place_partial_pack(const std::filesystem::path& local_app_data, const std::string& pack_id);

// A white image with the given lines of black text, one above the other.
QImage text_image(const QStringList& lines, int width, int height, int pixel_size = 48);

// A PDF with one page per text, each drawn large near the page's top left.
bool write_pdf(const QString& file, const QStringList& page_texts);

// The standard output of a poppler-utils program (pdftotext, pdfinfo) run on
// `args`, or nothing when it could not run or failed. A Windows test program
// under Wine runs the build machine's (tests/linux_side).
std::optional<QByteArray> poppler(const QString& program, const QStringList& args);

// `text` with the platform's line breaks, as the program writes its files
// ("\r\n" on Windows).
QString with_line_breaks(const QString& text);

// Writes bytes to a file; returns the path as text.
QString write_file(const std::filesystem::path& file, const QByteArray& bytes);

struct SeenBox {
    QString title;
    QString text;
};

// Closes every message box that shows up (polled, so it also works inside
// the nested event loop of a modal box) and remembers title and text. Other
// modal widgets (file dialogs and the like) are closed too and counted.
class BoxWatcher : public QObject {
    Q_OBJECT

public:
    explicit BoxWatcher(QObject* parent = nullptr);

    const std::vector<SeenBox>& boxes() const { return _boxes; }
    int other_modals() const { return _other_modals; }
    void clear();

private:
    void _poll();

    QTimer _timer;
    QPointer<QWidget> _pending;
    std::vector<SeenBox> _boxes;
    int _other_modals = 0;
};

// Ends a window test program as the program itself ends: a window closed by a
// test may leave its worker still loading a pack, and the static destruction
// of a normal return would pull the runtime from under that thread.
int end_process(int exit_code);

}  // namespace main_support


// QTEST_MAIN, ending through end_process(), with Qt's own file dialog rather
// than the system's (the tests answer dialogs through its widgets).
#define KOV_WINDOW_TEST_MAIN(TestObject)                   \
    int main(int argc, char* argv[]) {                     \
        int result = 0;                                    \
        {                                                  \
            QApplication app(argc, argv);                  \
            app.setAttribute(Qt::AA_Use96Dpi, true);       \
            app.setAttribute(Qt::AA_DontUseNativeDialogs); \
            TestObject tc;                                 \
            QTEST_SET_MAIN_SOURCE_PATH                     \
            result = QTest::qExec(&tc, argc, argv);        \
        }                                                  \
        return main_support::end_process(result);          \
    }
