// Helpers for the image input and PDF tests: encoding test pictures with Qt's
// writers and a scratch folder per test.
#pragma once

#include <filesystem>
#include <string>

#include <QImage>

#include "engine/image_input.h"

namespace io_support {

// `image` encoded by Qt's writer for `format` ("png", "jpeg", "tiff", ...).
engine::ImageBytes encode(const QImage& image, const char* format, int quality = -1);

void write_file(const std::filesystem::path& path, const engine::ImageBytes& bytes);
engine::ImageBytes read_file(const std::filesystem::path& path);

// A fresh, empty folder under the system's temporary folder, removed again
// when the object goes away.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace io_support
