/*
 * Sorts what a drop or the clipboard carries into openable files, ignored paths or a bare image,
 * picks the file to open and words the note about the rest. Files are judged by name; their
 * contents are not read.
 */
#include "ui/source_intake.h"

#include <QImage>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "engine/source_names.h"
#include "platform/platform.h"
#include "style.h"
#include "window_texts.h"

namespace ui {

// A path ending in a separator has no file name, so "scans/" takes "scans" from its parent path.
QString file_name_of(const std::filesystem::path& path) {
    const std::filesystem::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
    return QString::fromStdString(kov::path_to_utf8(name));
}

// The cut is made in UTF-8 bytes, the unit of the suffix size; a Chinese character has three bytes
// there but one QChar.
QString name_without_suffix(const QString& name) {
    const std::string utf8 = name.toStdString();
    const std::size_t suffix = engine::name_suffix(utf8).size();
    return QString::fromStdString(utf8.substr(0, utf8.size() - suffix));
}

DropTargets drop_targets(const QMimeData* data) {
    DropTargets targets;
    if (!data) return targets;
    if (!data->hasUrls()) {
        targets.raw = data->hasImage();
        return targets;
    }
    // Once URLs are present, image data beside them is never used.
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path path = kov::path_from_utf8(url.toLocalFile().toStdString());
        const std::string name = file_name_of(path).toStdString();
        std::error_code error;
        // The error overload keeps an unreadable path from throwing; it counts as ignored, as does
        // a folder named like an image.
        if (std::filesystem::is_regular_file(path, error) && (engine::is_image_name(name) || engine::is_pdf_name(name))) {
            targets.files.push_back(path);
        } else {
            targets.ignored.push_back(path);
        }
    }
    return targets;
}

// Two passes let a PDF win over an image placed before it: a.png, b.pdf gives b.pdf.
std::optional<SourcePick> first_openable(const std::vector<std::filesystem::path>& paths) {
    for (const std::filesystem::path& path : paths) {
        if (engine::is_pdf_name(file_name_of(path).toStdString())) return SourcePick{true, path};
    }
    for (const std::filesystem::path& path : paths) {
        if (engine::is_image_name(file_name_of(path).toStdString())) return SourcePick{false, path};
    }
    return std::nullopt;
}

engine::ImageBytes image_bytes(const QMimeData* data) {
    if (!data || !data->hasImage()) return {};
    const QByteArray png = qimage_to_bytes(qvariant_cast<QImage>(data->imageData()));
    return engine::ImageBytes(png.begin(), png.end());
}

// Extra files take precedence: with extra above 0 the ignored names are not mentioned.
QString drop_note(std::size_t extra, const std::vector<std::filesystem::path>& ignored) {
    if (extra > 0) return tr8(NOTE_MORE_FILES).arg(extra);
    if (ignored.empty()) return {};
    QStringList names;
    for (std::size_t i = 0; i < ignored.size() && i < NOTE_IGNORED_MAX; ++i) names << file_name_of(ignored[i]);
    return tr8(NOTE_IGNORED).arg(names.join(tr8(NOTE_SEPARATOR)));
}

}  // namespace ui
