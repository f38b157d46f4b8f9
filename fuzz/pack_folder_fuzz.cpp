// Pack inspection over folders holding anything: files of any size and name,
// folders where files belong, links (also dangling or looping) and a stored
// choice of pack. The findings stay consistent with what is on disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "models/catalogue.h"
#include "models/settings.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Takes a catalogue name or an invented one, decided by one bit of the input. `known` must not be
// empty, or size() - 1 would wrap around.
std::string any_name(FuzzedDataProvider& in, const std::vector<std::string>& known) {
    if (in.ConsumeBool()) return known[in.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
    std::string name = in.ConsumeRandomLengthString(12);
    // A slash would split the name into several path components, and a NUL would cut it short in
    // system calls.
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    // These names would mean the folder itself or its parent: ".." as a pack name would place
    // files outside the folders that are emptied for each input.
    if (name.empty() || name == "." || name == "..") name = "x";
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once per process and must stay ahead of the first app_dir() call, because that folder
    // is emptied below.
    static const bool env_set = [] {
        kov::set_env_var("LOCALAPPDATA", kov::path_to_utf8(kov_fuzz::run_dir() / "appdata"));
        return true;
    }();
    (void)env_set;
    static const std::vector<std::string> pack_ids = models::PACKS.ids();
    static const std::vector<std::string> file_names = [] {
        std::vector<std::string> names;
        for (const models::ModelPack& p : models::PACKS)
            for (const models::ModelFile& f : p.files) names.push_back(f.name);
        return names;
    }();
    const models::PackFolders folders{kov_fuzz::run_dir() / "user", kov_fuzz::run_dir() / "program"};
    // All three folders start empty, so a result depends on the current input alone and can be
    // reproduced from it.
    kov_fuzz::reset_dir(folders.user);
    kov_fuzz::reset_dir(folders.program);
    kov_fuzz::reset_dir(models::app_dir());

    FuzzedDataProvider in(data, size);
    std::vector<fs::path> made;
    // An exhausted provider returns the lower bound, so an empty input makes no entries and still
    // runs all the checks below.
    const int entries = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < entries; ++i) {
        const fs::path dir = (in.ConsumeBool() ? folders.user : folders.program) / any_name(in, pack_ids);
        const std::string name = any_name(in, file_names);
        const fs::path target = dir / name;
        // Clashes between entries are expected: when a link's name is already taken,
        // create_symlink only sets ec and the earlier entry stays.
        std::error_code ec;
        fs::create_directories(dir, ec);
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {  // a file near a catalogue size, sparse
            std::int64_t want = in.ConsumeIntegralInRange<std::int64_t>(0, 4096);
            // A catalogue name gets its listed size or one byte less or more, so that both a match
            // and a near miss occur: 1000 becomes 999, 1000 or 1001. If several packs list the
            // name, the last one decides.
            for (const models::ModelPack& p : models::PACKS)
                for (const models::ModelFile& f : p.files)
                    if (f.name == name) want = f.size + in.ConsumeIntegralInRange(-1, 1);
            // resize_file needs an existing file, so the stream creates it first. Growing it
            // leaves a hole, which is why even model-sized files take hardly any disk space.
            std::ofstream(target, std::ios::binary).flush();
            fs::resize_file(target, static_cast<std::uintmax_t>(std::max<std::int64_t>(want, 0)), ec);
            break;
        }
        case 1: fs::create_directories(target, ec); break;
        case 2:
            // The earlier entry may be a file, a folder or another link, so chains can form.
            if (!made.empty())
                fs::create_symlink(made[in.ConsumeIntegralInRange<std::size_t>(0, made.size() - 1)], target, ec);
            else
                fs::create_symlink(target, target, ec);  // a link to itself
            break;
        default: fs::create_symlink(dir / "nowhere", target, ec); break;
        }
        // Recorded even when creation failed, so a later link may also point at nothing.
        made.push_back(target);
    }
    if (in.ConsumeBool()) {
        // The random string need not be valid UTF-8; without the replace handler dump() would
        // throw on it.
        std::ofstream(models::settings_path(), std::ios::binary)
            << nlohmann::json{{"active_pack", in.ConsumeRandomLengthString(16)}}.dump(
                   -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::vector<std::string> ready;
    for (const models::ModelPack& p : models::PACKS) {
        const models::PackState s = models::inspect_pack(p, folders);
        // Each file of the pack must be counted once, as present or as missing.
        if (s.present.size() + s.missing.size() != p.files.size()) std::abort();
        if (s.ready != s.missing.empty()) std::abort();
        for (const auto& [kind, file] : s.present) {
            // Both file checks follow links, so a link to a regular file of the exact size counts
            // as present.
            const models::ModelFile* f = p.file(kind);
            std::error_code ec;
            if (!f || !fs::is_regular_file(file, ec) || fs::file_size(file, ec) != static_cast<std::uintmax_t>(f->size))
                std::abort();
        }
        if (s.ready) ready.push_back(p.id);
    }
    // Compares the order too: ready packs have to come in catalogue order.
    if (models::ready_packs(folders) != ready) std::abort();
    const auto active = models::active_pack_id(folders);
    // Aborts when both sides are equal: a pack must be active exactly when at least one is ready,
    // whatever choice is stored.
    if (active.has_value() == ready.empty()) std::abort();
    if (active && std::find(ready.begin(), ready.end(), *active) == ready.end()) std::abort();
    return 0;
}
