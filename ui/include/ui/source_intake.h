// How sources get into the window without a file dialog: sorting clipboard
// and drop data into files that can be opened, raw image data and ignored
// items, choosing the file to open, and the note that tells what was left out.
// The suffix rules are the ones kov-ocr uses (engine/source_names.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include <QString>

#include "engine/image_input.h"

class QMimeData;

namespace ui {

// What clipboard or drop data holds: local files with a supported suffix,
// whether it is image data (only when it carries no URLs), and the local
// paths that cannot be opened.
struct DropTargets {
    std::vector<std::filesystem::path> files;
    bool raw = false;
    std::vector<std::filesystem::path> ignored;
};

DropTargets drop_targets(const QMimeData* data);

// The file of a list to open: the first PDF, else the first image.
struct SourcePick {
    bool pdf = false;
    std::filesystem::path path;
};
std::optional<SourcePick> first_openable(const std::vector<std::filesystem::path>& paths);

// The image data of MIME data as PNG bytes (empty without an image).
engine::ImageBytes image_bytes(const QMimeData* data);

// The load note of a drop: the files left over when more than one could be
// opened, else the first ignored items; empty when there is nothing to tell.
QString drop_note(std::size_t extra, const std::vector<std::filesystem::path>& ignored);

// A path's last name (a folder given as ".../name/" still has one).
QString file_name_of(const std::filesystem::path& path);
// A name without its suffix (the suffix rule of engine::name_suffix).
QString name_without_suffix(const QString& name);

}  // namespace ui
