/*
 * Describes the built-in OCR model packs and works out which of them can be used from disk. PACKS
 * holds the fixed list; inspect_pack looks for a pack's files in the user and program folders,
 * ready_packs collects the complete packs, and active_pack_id chooses among those with the help of
 * the saved setting. Presence is judged by file size alone, while first_unknown_file is the
 * separate and slower step that hashes the contents. The overloads without a PackFolders argument
 * work on the default folders.
 */
#include "models/catalogue.h"

#include "models/download.h"

#include <future>
#include <stdexcept>
#include <system_error>

#include "models/settings.h"
#include "platform/platform.h"

namespace models {

namespace fs = std::filesystem;

// For v4-ch this is 4745517 + 10857958 + 585532 = 16189007 bytes. It is also the total that
// download progress is measured against.
std::int64_t ModelPack::total_size() const {
    std::int64_t total = 0;
    for (const ModelFile& f : files) total += f.size;
    return total;
}

// The pointer refers into files, so it is valid only while the pack lives and files is not
// changed. Null means the pack has no file of that kind; with duplicates the first wins.
const ModelFile* ModelPack::file(std::string_view kind) const {
    for (const ModelFile& f : files)
        if (f.kind == kind) return &f;
    return nullptr;
}

Catalogue::Catalogue(std::vector<ModelPack> packs) : packs_(std::move(packs)) {}

const ModelPack* Catalogue::find(std::string_view id) const {
    for (const ModelPack& p : packs_)
        if (p.id == id) return &p;
    return nullptr;
}

// For callers that cannot go on without the pack: an unknown id throws here, where find returns
// null.
const ModelPack& Catalogue::at(std::string_view id) const {
    if (const ModelPack* p = find(id)) return *p;
    throw std::out_of_range("unknown model pack id: " + std::string(id));
}

std::vector<std::string> Catalogue::ids() const {
    std::vector<std::string> out;
    out.reserve(packs_.size());
    for (const ModelPack& p : packs_) out.push_back(p.id);
    return out;
}

namespace {

// The direction classifier is one published file shared by both packs; each
// pack folder holds its own copy.
ModelFile shared_cls() {
    return {"cls", "ch_ppocr_mobile_v2.0_cls_mobile.onnx",
            "onnx/PP-OCRv4/cls/ch_ppocr_mobile_v2.0_cls_mobile.onnx", 585532,
            "e47acedf663230f8863ff1ab0e64dd2d82b838fceb5957146dab185a89d6215c",
            "66dd666e0d9ed3b7109dc45a2feac592c19a5d16f802ed82f1f7b668314aa6d8"};
}

std::vector<ModelPack> builtin_packs() {
    std::vector<ModelPack> packs;
    packs.push_back(ModelPack{
        "v4-ch",
        "PP-OCRv4 中英",
        "推荐。中文 + 英文，约 16 MB，速度快，日常截图和文档足够用。",
        {
            {"det", "ch_PP-OCRv4_det_mobile.onnx", "onnx/PP-OCRv4/det/ch_PP-OCRv4_det_mobile.onnx",
             4745517, "d2a7720d45a54257208b1e13e36a8479894cb74155a5efe29462512d42f49da9",
             "30a86f5731181461d08021402766601e4302a9b9b9666be8aff402696339cdff"},
            {"rec", "ch_PP-OCRv4_rec_mobile.onnx", "onnx/PP-OCRv4/rec/ch_PP-OCRv4_rec_mobile.onnx",
             10857958, "48fc40f24f6d2a207a2b1091d3437eb3cc3eb6b676dc3ef9c37384005483683b",
             "e8ff7e7dc67a5ed065e72424ae9db5d55700589cd79dc669d0ec85012affdc2d"},
            shared_cls(),
        },
        nlohmann::ordered_json::object(),
    });
    nlohmann::ordered_json v5_params = nlohmann::ordered_json::object();
    // operator[] creates a missing key, so "Det" turns into a nested object on this first
    // assignment.
    v5_params["Det"]["limit_type"] = "max";
    v5_params["Det"]["limit_side_len"] = 960;
    packs.push_back(ModelPack{
        "v5-multi",
        "PP-OCRv5 多语种",
        "实测精度更高（英文词间空格保留更完整），约 22 MB，速度略慢。",
        {
            {"det", "ch_PP-OCRv5_det_mobile.onnx", "onnx/PP-OCRv5/det/ch_PP-OCRv5_det_mobile.onnx",
             4819576, "4d97c44a20d30a81aad087d6a396b08f786c4635742afc391f6621f5c6ae78ae",
             "b21cdab58d45f92d2151d8338eff2247c1a1ecfb0e46ed3d2da9dbc371e955be"},
            {"rec", "ch_PP-OCRv5_rec_mobile.onnx", "onnx/PP-OCRv5/rec/ch_PP-OCRv5_rec_mobile.onnx",
             16631306, "5825fc7ebf84ae7a412be049820b4d86d77620f204a041697b0494669b1742c5",
             "aa006746e7b7f7290e04720c3221eb0f712dafaf404760a4f7fcc1c4f6b502e2"},
            shared_cls(),
        },
        std::move(v5_params),
    });
    return packs;
}

// n / d rounded to `decimals` places (0 or 1), exact ties to the even digit,
// as the decimal text. Integer arithmetic so every platform writes the same.
std::string rounded_quotient(std::int64_t n, std::int64_t d, int decimals) {
    // One decimal means counting in tenths. For 16189007 / 1048576, whole is 15 and rem is 460367,
    // so scaled becomes 150 + 4 = 154 and is printed as 15.4.
    std::int64_t scale = decimals == 1 ? 10 : 1;
    std::int64_t whole = n / d;
    std::int64_t rem = n % d;
    // Scale the remainder separately so that huge counts cannot overflow.
    std::int64_t scaled = whole * scale + (rem * scale) / d;
    std::int64_t rest = (rem * scale) % d;
    // rest / d is the part cut off. 1.25 MiB gives scaled 12 with exactly half left over, and 12
    // is even, so it stays 1.2; 1.75 MiB gives 17 with half left over and goes up to 1.8.
    if (2 * rest > d || (2 * rest == d && scaled % 2 != 0)) ++scaled;
    if (decimals == 0) return std::to_string(scaled);
    return std::to_string(scaled / 10) + "." + std::to_string(scaled % 10);
}

// Any file system error counts as not present, and a negative catalogue size never matches. The
// size check keeps out truncated files without reading them.
bool file_present(const fs::path& file, std::int64_t size) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || ec) return false;
    const std::uintmax_t actual = fs::file_size(file, ec);
    if (ec) return false;
    return size >= 0 && actual == static_cast<std::uintmax_t>(size);
}

}  // namespace

// Built during static initialisation, so static initialisers in other source files must not rely
// on it being filled yet.
const Catalogue PACKS{builtin_packs()};

fs::path app_dir() {
    if (auto local = kov::env_var("LOCALAPPDATA"); local && !local->empty())
        return kov::path_from_utf8(*local) / "KOV-OCR";
    return kov::home_dir() / "AppData" / "Local" / "KOV-OCR";
}

std::string format_size(std::int64_t bytes) {
    constexpr std::int64_t MIB = 1048576;
    if (bytes >= MIB) return rounded_quotient(bytes, MIB, 1) + " MB";
    // Negative counts are shown as 0 KB. Rounding can reach the next unit without changing it:
    // 1048575 bytes come out as 1024 KB.
    return rounded_quotient(bytes > 0 ? bytes : 0, 1024, 0) + " KB";
}

PackFolders default_pack_folders() {
    return {app_dir() / "models", kov::executable_dir() / "models"};
}

// The order is the priority: inspect_pack tries the user folder before the one beside the
// executable.
std::vector<fs::path> candidate_roots(std::string_view pack_id, const PackFolders& folders) {
    const fs::path id = kov::path_from_utf8(pack_id);
    return {folders.user / id, folders.program / id};
}

// The same folder as the first candidate root under the default folders, so what download_pack and
// import_local_file put here is what inspect_pack looks at first.
fs::path pack_root(std::string_view pack_id) {
    return app_dir() / "models" / kov::path_from_utf8(pack_id);
}

std::string PackState::label() const {
    return pack.title + " · " + format_size(pack.total_size());
}

std::optional<fs::path> PackState::present_path(std::string_view kind) const {
    for (const auto& [k, p] : present)
        if (k == kind) return p;
    return std::nullopt;
}

PackState inspect_pack(std::string_view pack_id) {
    return inspect_pack(PACKS.at(pack_id), default_pack_folders());
}

// Files are never combined across roots: the present and missing lists describe a single folder.
PackState inspect_pack(const ModelPack& pack, const PackFolders& folders) {
    const std::vector<fs::path> roots = candidate_roots(pack.id, folders);
    for (const fs::path& root : roots) {
        PackState state{pack, false, {}, {}, root};
        for (const ModelFile& f : pack.files) {
            fs::path file = root / kov::path_from_utf8(f.name);
            if (file_present(file, f.size))
                state.present.emplace_back(f.kind, std::move(file));
            else
                state.missing.push_back(f.kind);
        }
        // The first root with at least one matching file decides the result, complete or not;
        // later roots are then not looked at.
        if (!state.present.empty()) {
            state.ready = state.missing.empty();
            return state;
        }
    }
    // With no file found anywhere, the state names the user folder and lists every kind as
    // missing.
    PackState none{pack, false, {}, {}, roots.front()};
    for (const ModelFile& f : pack.files) none.missing.push_back(f.kind);
    return none;
}

std::vector<std::string> ready_packs() { return ready_packs(default_pack_folders()); }

std::vector<std::string> ready_packs(const PackFolders& folders) {
    std::vector<std::string> out;
    for (const ModelPack& p : PACKS)
        if (inspect_pack(p, folders).ready) out.push_back(p.id);
    return out;
}

std::optional<std::string> active_pack_id() { return active_pack_id(default_pack_folders()); }

// The order of preference is the saved choice, then DEFAULT_PACK, then the first ready pack in
// catalogue order. A saved choice that is not ready is passed over, and the setting itself is left
// as it is.
std::optional<std::string> active_pack_id(const PackFolders& folders) {
    const nlohmann::ordered_json settings = load_settings();
    const std::vector<std::string> ready = ready_packs(folders);
    // Needed before ready.front() at the end, which must not be called on an empty list.
    if (ready.empty()) return std::nullopt;
    auto is_ready = [&](std::string_view id) {
        for (const std::string& r : ready)
            if (r == id) return true;
        return false;
    };
    if (auto it = settings.find("active_pack"); it != settings.end() && it->is_string()) {
        const std::string& chosen = it->get_ref<const std::string&>();
        if (is_ready(chosen)) return chosen;
    }
    if (is_ready(DEFAULT_PACK)) return std::string(DEFAULT_PACK);
    return ready.front();
}

bool known_digest(const ModelFile& file, const std::string& sha256) {
    // Either catalogue digest is accepted. An empty digest is refused first, so it cannot match a
    // catalogue field that was left empty.
    return !sha256.empty() && (sha256 == file.sha256 || sha256 == file.offline_sha256);
}

std::optional<std::string> first_unknown_file(const PackState& state) {
    // The digests are made side by side (the recogniser alone is two thirds
    // of a pack's bytes) and judged in the pack's order.
    std::vector<std::future<std::optional<std::string>>> digests;
    digests.reserve(state.pack.files.size());
    for (const ModelFile& file : state.pack.files) {
        // The path is captured by value, so the task holds no reference to the loop variable or to
        // state. A kind that is not present gives no digest and is never reported as unknown.
        const auto digest = [path = state.present_path(file.kind)]() -> std::optional<std::string> {
            if (!path) return std::nullopt;
            try {
                return sha256_file(*path);
            } catch (const std::exception&) {
                // An unreadable file is the loader's to report.
                return std::nullopt;
            }
        };
        try {
            digests.push_back(std::async(std::launch::async, digest));
        } catch (const std::system_error&) {
            // When no thread can be started, the digest is computed later, inside get(), so the
            // result is the same and only slower.
            digests.push_back(std::async(std::launch::deferred, digest));
        }
    }
    std::optional<std::string> unknown;
    for (std::size_t i = 0; i < digests.size(); ++i) {
        // Every future is collected even after an unknown file is found; digests[i] belongs to
        // files[i], so the name reported is the first in pack order, whichever task finishes
        // first.
        const std::optional<std::string> digest = digests[i].get();
        if (!unknown && digest && !known_digest(state.pack.files[i], *digest)) unknown = state.pack.files[i].name;
    }
    return unknown;
}

}  // namespace models
