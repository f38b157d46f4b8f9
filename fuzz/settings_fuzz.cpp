// settings.json as any file the data folder may hold: reading never fails,
// and writing the active pack back keeps every other stored member.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "fuzz_support.h"
#include "models/settings.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Set once, before settings_path() is first asked, since the folder of that path is emptied
    // for every input.
    static const bool env_set = [] {
        kov::set_env_var("LOCALAPPDATA", kov::path_to_utf8(kov_fuzz::run_dir()));
        return true;
    }();
    (void)env_set;
    const std::filesystem::path file = models::settings_path();
    kov_fuzz::reset_dir(file.parent_path());
    {
        // The block closes the stream, so all bytes are in the file before it is loaded.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const nlohmann::ordered_json before = models::load_settings();
    // Broken JSON or another root type must still load as an object.
    if (!before.is_object()) std::abort();

    models::save_settings({{"active_pack", "v4-ch"}});
    const nlohmann::ordered_json after = models::load_settings();
    if (!after.is_object() || after.value("active_pack", std::string()) != "v4-ch") std::abort();
    for (const auto& [key, value] : before.items()) {
        if (key == "active_pack") continue;
        if (!after.contains(key) || after.at(key) != value) std::abort();
    }
    // With the loop above, this rules out extra members: {"zoom": 1} must grow from 1 member to 2,
    // while an object that already has active_pack keeps its size.
    if (after.size() != before.size() + (before.contains("active_pack") ? 0 : 1)) std::abort();
    return 0;
}
