// The fixed catalogue of model packs, where their files lie on disk and
// whether a pack is complete enough to be loaded. Only file metadata is read
// here; contents and digests are looked at by the download and import code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace models {

// One published model file.
struct ModelFile {
    std::string kind;    // "det", "rec" or "cls"
    std::string name;    // file name inside a pack folder
    std::string path;    // path under the model hub's base address, "/"-separated
    std::int64_t size;   // exact size in bytes
    std::string sha256;  // 64 lower-case hexadecimal digits
    // The digest of the offline build of this file (make_fixture_pack: the
    // pinned npm test models padded to the catalogue size), accepted beside
    // the hub's so that a pack built without the hub loads.
    std::string offline_sha256;
};

// One pack: a detection, a recognition and a direction-classification model.
struct ModelPack {
    std::string id;
    std::string title;
    std::string blurb;
    std::vector<ModelFile> files;  // in the order det, rec, cls
    // Overrides of the pipeline parameters, section -> name -> value; an empty
    // object when the pack runs with the defaults.
    nlohmann::ordered_json params;

    std::int64_t total_size() const;
    // The first file of the given kind, or null.
    const ModelFile* file(std::string_view kind) const;
};

// The packs in the order they are listed, inspected and preferred.
class Catalogue {
public:
    explicit Catalogue(std::vector<ModelPack> packs);

    std::vector<ModelPack>::const_iterator begin() const { return packs_.begin(); }
    std::vector<ModelPack>::const_iterator end() const { return packs_.end(); }
    std::size_t size() const { return packs_.size(); }

    // Null when the id is not in the catalogue.
    const ModelPack* find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id) != nullptr; }
    // Throws std::out_of_range for an id that is not in the catalogue; callers
    // take their ids from the catalogue, so that is a programming error.
    const ModelPack& at(std::string_view id) const;
    std::vector<std::string> ids() const;

private:
    std::vector<ModelPack> packs_;
};

extern const Catalogue PACKS;
inline constexpr std::string_view DEFAULT_PACK = "v4-ch";

// LOCALAPPDATA (when set and not empty) or HOME/AppData/Local, then
// "KOV-OCR". Not created here: every writer creates it just before writing.
std::filesystem::path app_dir();

// "{x.x} MB" from 1048576 bytes up, else "{x} KB"; exact ties round to even.
std::string format_size(std::int64_t bytes);

// The two folders that hold a "models" folder with one folder per pack.
struct PackFolders {
    std::filesystem::path user;     // app_dir()/models, written by downloads and imports
    std::filesystem::path program;  // executable_dir()/models, only ever read
};
PackFolders default_pack_folders();

// The user pack folder, then the program pack folder of a pack.
std::vector<std::filesystem::path> candidate_roots(std::string_view pack_id,
                                                   const PackFolders& folders = default_pack_folders());
// The user pack folder of a pack: where downloads and imports write.
std::filesystem::path pack_root(std::string_view pack_id);

// The result of one inspection.
struct PackState {
    ModelPack pack;
    bool ready = false;  // every file of the pack is present
    // Kind -> full path of the files found, in catalogue order.
    std::vector<std::pair<std::string, std::filesystem::path>> present;
    std::vector<std::string> missing;  // kinds not found, in catalogue order
    std::filesystem::path root;        // the folder this state describes

    // "{title} · {format_size(total_size)}".
    std::string label() const;
    // Path of the present file of a kind, absent when that kind is missing.
    std::optional<std::filesystem::path> present_path(std::string_view kind) const;
};

// A file counts as present when its folder holds, under its catalogue name,
// a regular file (links followed) of exactly the catalogue size. The first
// candidate root holding any of the pack's files decides alone.
PackState inspect_pack(std::string_view pack_id);
PackState inspect_pack(const ModelPack& pack, const PackFolders& folders);

// Whether `sha256` is the digest of the file as published or as built offline.
bool known_digest(const ModelFile& file, const std::string& sha256);

// The catalogue name of the first present file of the state whose content
// has a digest known_digest refuses; absent when every present file is the
// catalogue's. Reads every present file.
std::optional<std::string> first_unknown_file(const PackState& state);

// Catalogue ids, in catalogue order, whose packs are ready.
std::vector<std::string> ready_packs();
std::vector<std::string> ready_packs(const PackFolders& folders);

// The stored choice when its pack is ready, else DEFAULT_PACK when ready,
// else the first ready pack; absent when none is ready. Writes nothing.
std::optional<std::string> active_pack_id();
std::optional<std::string> active_pack_id(const PackFolders& folders);

}  // namespace models
