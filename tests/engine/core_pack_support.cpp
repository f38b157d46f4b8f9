/*
 * Gives a test its own LOCALAPPDATA folder for as long as a PackHome lives. The constructor saves
 * the old value, makes the folder, points the variable at it and then fills the packs; the
 * destructor puts the value back and deletes the folder. The variable belongs to the whole
 * process, so nested homes must end in reverse order.
 */
#include "core_pack_support.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"
#include "platform/process_env.h"

namespace core_support {

namespace {

void set_local_app_data(const std::optional<std::string>& value) { kov::set_env_var("LOCALAPPDATA", value); }

}  // namespace

PackHome::PackHome(const std::vector<std::string>& ready_packs) : saved_(kov::env_var("LOCALAPPDATA")) {
    // The random number separates processes and the counter separates homes within one: a run
    // number of 7 gives names ending in 7-0, then 7-1.
    static std::atomic<int> counter{0};
    static const unsigned long long run = std::random_device{}();
    root_ = std::filesystem::temp_directory_path() /
            ("kov-core-home-" + std::to_string(run) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    set_local_app_data(kov::path_to_utf8(root_));
    for (const std::string& pack : ready_packs) fill(pack);
}

PackHome::~PackHome() {
    set_local_app_data(saved_);
    std::error_code ec;
    // The error_code form keeps a failed deletion from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path PackHome::app_dir() const { return root_ / "KOV-OCR"; }

std::filesystem::path PackHome::pack_dir(const std::string& pack_id) const {
    return app_dir() / "models" / pack_id;
}

void PackHome::fill(const std::string& pack_id) const {
    fixture_pack::build_fixture_pack(KOV_TEST_MODELS_DIR, pack_dir(pack_id), pack_id);
}

void PackHome::spoil(const std::string& pack_id, const std::string& file_name) const {
    const std::filesystem::path file = pack_dir(pack_id) / file_name;
    // Must be read before the stream opens, because `trunc` cuts the file to zero bytes.
    const auto size = std::filesystem::file_size(file);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string junk(static_cast<std::size_t>(size), 'x');
    out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    if (!out) throw std::runtime_error("cannot spoil " + file.string());
}

}  // namespace core_support
