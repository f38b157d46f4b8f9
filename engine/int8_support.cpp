#include "engine/int8_support.h"

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "engine/calibration_text.h"
#include "glyphrun/int8_cache.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "models/file_io.h"

namespace engine {

namespace {

// Through "{name}.tmp" in the same folder, then one replace: a reader sees
// the old file or the whole new one.
void write_whole(const std::filesystem::path& file, const std::string& bytes) {
    namespace io = models::fileio;
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    io::remove_quietly(tmp);
    std::error_code ec;
    io::RawFile out = io::RawFile::create_new(tmp, ec);
    if (!ec) out.write(bytes.data(), bytes.size(), ec);
    if (!ec) out.close(ec);
    if (!ec) io::replace_file(tmp, file, ec);
    if (ec) {
        io::remove_quietly(tmp);
        throw std::runtime_error(ec.message());
    }
}

}  // namespace

std::filesystem::path int8_folder() { return models::app_dir() / "int8"; }

void enable_int8_models() {
    static std::once_flag once;
    std::call_once(once, [] {
        glyphrun::Int8Support s;
        s.folder = int8_folder();
        s.digest = [](const std::filesystem::path& p) { return models::sha256_file(p); };
        s.write = write_whole;
        s.lines = calibration_lines;
        s.pages = calibration_pages;
        glyphrun::set_int8_support(std::move(s));
    });
}

}  // namespace engine
