/*
 * Moves test pictures and raw bytes between memory and disk, throwing std::runtime_error on
 * failure so that a broken fixture stops a test early. Pictures are encoded in memory and reach a
 * file only through the separate byte writer. ScratchDir supplies the folder for such files and
 * owns it for the object's lifetime.
 */
#include "io_image_support.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

namespace io_support {

engine::ImageBytes encode(const QImage& image, const char* format, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality, the default, leaves the writer's own setting for the format.
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) {
        throw std::runtime_error("cannot encode " + std::string(format) + ": " + writer.errorString().toStdString());
    }
    return engine::ImageBytes(data.begin(), data.end());
}

void write_file(const std::filesystem::path& path, const engine::ImageBytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, since writing to an unopened stream leaves it failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

engine::ImageBytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return engine::ImageBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScratchDir::ScratchDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    static const unsigned long long run = std::random_device{}();
    // The counter keeps two folders with one tag apart within a process, and the random number
    // keeps concurrent processes apart.
    path_ = std::filesystem::temp_directory_path() /
            ("kov-" + tag + "-" + std::to_string(run) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports instead of throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace io_support
