// A private application data folder (LOCALAPPDATA) for one test, with ready
// model packs built from the test models.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core_support {

class PackHome {
public:
    // Points LOCALAPPDATA at a fresh folder and fills the given packs there.
    explicit PackHome(const std::vector<std::string>& ready_packs = {"v4-ch"});
    ~PackHome();
    PackHome(const PackHome&) = delete;
    PackHome& operator=(const PackHome&) = delete;

    // The folder LOCALAPPDATA points at.
    const std::filesystem::path& root() const { return root_; }
    // root()/KOV-OCR, the application data folder.
    std::filesystem::path app_dir() const;
    // app_dir()/models/{pack_id}.
    std::filesystem::path pack_dir(const std::string& pack_id) const;

    // Fills a pack folder with ready model files.
    void fill(const std::string& pack_id) const;
    // Replaces one model file of a pack with junk of the same size: the pack
    // still counts as ready, but the model cannot load.
    void spoil(const std::string& pack_id, const std::string& file_name) const;

private:
    std::filesystem::path root_;
    std::optional<std::string> saved_;
};

}  // namespace core_support
