// Helpers of the main window tests: ready model packs in a temporary
// application data folder, test images, and a watcher that closes message
// boxes so that no modal box blocks a test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace main_support {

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

}  // namespace main_support
