#include "engine/int8_support.h"

#include <mutex>

#include "engine/calibration_text.h"
#include "glyphrun/int8_cache.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "platform/atomic_file.h"

namespace engine {

namespace {

// A reader sees the old file or the whole new one, never a torn one.
void write_whole(const std::filesystem::path& file, const std::string& bytes) {
    kov::write_file_atomically(file, bytes, {}, kov::LinkTarget::replace);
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
