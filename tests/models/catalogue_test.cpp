/*
 * Pins the model catalogue's published values and checks the functions that look for packs on
 * disk. The folder tests build user and program folders below a temporary directory with place(),
 * which makes files of the catalogue's exact size without real model content, then compare what
 * inspect_pack(), ready_packs() and active_pack_id() report. The tests of first_unknown_file()
 * instead build a PackState by hand around small files with real digests. Environment variables
 * are redirected before app_dir() is called, because its result follows them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "models/catalogue.h"
#include "models/download.h"
#include "test_support.h"

namespace {

using namespace models_test;

// ---- the production catalogue ------------------------------------------------

struct CatalogueRow {
    const char* case_name;
    const char* pack;
    const char* kind;
    const char* name;
    const char* path;
    std::int64_t size;
    const char* sha256;
};

class CatalogueFiles : public ::testing::TestWithParam<CatalogueRow> {};

TEST_P(CatalogueFiles, MatchesThePublishedFile) {
    const CatalogueRow& row = GetParam();
    // An unknown pack id makes at() throw, while an unknown kind gives a null pointer, so the
    // pointer is checked with ASSERT before it is used.
    const models::ModelFile* file = models::PACKS.at(row.pack).file(row.kind);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->kind, row.kind);
    EXPECT_EQ(file->name, row.name);
    EXPECT_EQ(file->path, row.path);
    EXPECT_EQ(file->size, row.size);
    EXPECT_EQ(file->sha256, row.sha256);
}

// Both packs use the same classifier: the v5_cls row repeats the PP-OCRv4 path, size and digest of
// v4_cls. A change to that file has to be made in both rows.
INSTANTIATE_TEST_SUITE_P(
    Packs, CatalogueFiles,
    ::testing::Values(
        CatalogueRow{"v4_det", "v4-ch", "det", "ch_PP-OCRv4_det_mobile.onnx",
                     "onnx/PP-OCRv4/det/ch_PP-OCRv4_det_mobile.onnx", 4745517,
                     "d2a7720d45a54257208b1e13e36a8479894cb74155a5efe29462512d42f49da9"},
        CatalogueRow{"v4_rec", "v4-ch", "rec", "ch_PP-OCRv4_rec_mobile.onnx",
                     "onnx/PP-OCRv4/rec/ch_PP-OCRv4_rec_mobile.onnx", 10857958,
                     "48fc40f24f6d2a207a2b1091d3437eb3cc3eb6b676dc3ef9c37384005483683b"},
        CatalogueRow{"v4_cls", "v4-ch", "cls", "ch_ppocr_mobile_v2.0_cls_mobile.onnx",
                     "onnx/PP-OCRv4/cls/ch_ppocr_mobile_v2.0_cls_mobile.onnx", 585532,
                     "e47acedf663230f8863ff1ab0e64dd2d82b838fceb5957146dab185a89d6215c"},
        CatalogueRow{"v5_det", "v5-multi", "det", "ch_PP-OCRv5_det_mobile.onnx",
                     "onnx/PP-OCRv5/det/ch_PP-OCRv5_det_mobile.onnx", 4819576,
                     "4d97c44a20d30a81aad087d6a396b08f786c4635742afc391f6621f5c6ae78ae"},
        CatalogueRow{"v5_rec", "v5-multi", "rec", "ch_PP-OCRv5_rec_mobile.onnx",
                     "onnx/PP-OCRv5/rec/ch_PP-OCRv5_rec_mobile.onnx", 16631306,
                     "5825fc7ebf84ae7a412be049820b4d86d77620f204a041697b0494669b1742c5"},
        CatalogueRow{"v5_cls", "v5-multi", "cls", "ch_ppocr_mobile_v2.0_cls_mobile.onnx",
                     "onnx/PP-OCRv4/cls/ch_ppocr_mobile_v2.0_cls_mobile.onnx", 585532,
                     "e47acedf663230f8863ff1ab0e64dd2d82b838fceb5957146dab185a89d6215c"}),
    CaseName());

TEST(Catalogue, PacksInOrderWithTitlesBlurbsAndOverrides) {
    EXPECT_EQ(models::PACKS.ids(), (std::vector<std::string>{"v4-ch", "v5-multi"}));
    EXPECT_EQ(models::DEFAULT_PACK, "v4-ch");

    const models::ModelPack& v4 = models::PACKS.at("v4-ch");
    EXPECT_EQ(v4.id, "v4-ch");
    EXPECT_EQ(v4.title, "PP-OCRv4 中英");
    EXPECT_EQ(v4.blurb, "推荐。中文 + 英文，约 16 MB，速度快，日常截图和文档足够用。");
    // A null JSON value is empty() too, so the type is checked on its own: a pack without
    // overrides still holds an object.
    EXPECT_TRUE(v4.params.is_object());
    EXPECT_TRUE(v4.params.empty());
    // The sum of the three file sizes: 4745517 + 10857958 + 585532. The blurb's 16 MB counts in
    // millions of bytes, whereas format_size() divides by 1048576 and shows the same total as 15.4
    // MB.
    EXPECT_EQ(v4.total_size(), 16189007);

    const models::ModelPack& v5 = models::PACKS.at("v5-multi");
    EXPECT_EQ(v5.id, "v5-multi");
    EXPECT_EQ(v5.title, "PP-OCRv5 多语种");
    EXPECT_EQ(v5.blurb, "实测精度更高（英文词间空格保留更完整），约 22 MB，速度略慢。");
    // Comparing the dumped text fixes the key order as well: limit_type stands before
    // limit_side_len, which sorting the keys would turn round.
    EXPECT_EQ(v5.params.dump(), R"({"Det":{"limit_type":"max","limit_side_len":960}})");
    EXPECT_EQ(v5.total_size(), 22036414);

    for (const models::ModelPack& pack : models::PACKS) {
        std::vector<std::string> kinds;
        for (const models::ModelFile& f : pack.files) kinds.push_back(f.kind);
        // The order matters, not just the set: the folder tests below compare present and missing
        // lists in this order, and first_unknown_file() names the first file by it.
        EXPECT_EQ(kinds, (std::vector<std::string>{"det", "rec", "cls"})) << pack.id;
        EXPECT_EQ(pack.file("xyz"), nullptr);
    }
    // The two lookups differ for an unknown id: find() returns null, at() throws.
    EXPECT_EQ(models::PACKS.find("v9"), nullptr);
    EXPECT_THROW(models::PACKS.at("v9"), std::out_of_range);
}

TEST(Catalogue, HubAddressAndUserAgent) {
    const std::string base = models::MODEL_BASE_URL;
    EXPECT_EQ(base.rfind("https://", 0), 0u) << base;
    // The catalogue's paths begin with "onnx/" and no slash, so the base has to bring the
    // separator.
    EXPECT_EQ(base.back(), '/') << base;
    EXPECT_STREQ(models::USER_AGENT, "KOV-Desktop-OCR");
    EXPECT_EQ(models::DownloadOptions{}.base_url, base);
    EXPECT_EQ(models::DownloadOptions{}.timeout.count(), 30000);
    EXPECT_TRUE(models::DownloadOptions{}.ca_file.empty());
}

// ---- format_size ---------------------------------------------------------------

struct SizeCase {
    const char* case_name;
    std::int64_t bytes;
    const char* text;
};

class FormatSize : public ::testing::TestWithParam<SizeCase> {};

// Below 1048576 bytes the figure is whole units of 1024 bytes, from there on units of 1048576 with
// one decimal. Exact halves go to the even digit, and negative sizes read as zero.
TEST_P(FormatSize, WritesTheRoundedFigure) {
    EXPECT_EQ(models::format_size(GetParam().bytes), GetParam().text);
}

// 1536 / 1024 is 1.5 and 2560 / 1024 is 2.5, and both become 2; likewise 1310720 is 1.25 MB and
// gives 1.2, while 1835008 is 1.75 MB and gives 1.8. The unit is chosen before rounding, so
// 1048575 stays "1024 KB" instead of turning into "1.0 MB". The most negative value is listed
// because its sign cannot be flipped within 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, FormatSize,
    ::testing::Values(SizeCase{"zero", 0, "0 KB"}, SizeCase{"negative", -5, "0 KB"},
                      SizeCase{"most_negative", std::numeric_limits<std::int64_t>::min(), "0 KB"},
                      SizeCase{"half_kb_tie_to_even_zero", 512, "0 KB"},
                      SizeCase{"just_over_half_kb", 513, "1 KB"},
                      SizeCase{"tie_up_to_even_two", 1536, "2 KB"},
                      SizeCase{"tie_down_to_even_two", 2560, "2 KB"},
                      SizeCase{"cls_file", 585532, "572 KB"},
                      SizeCase{"one_below_a_mib", 1048575, "1024 KB"},
                      SizeCase{"one_mib", 1048576, "1.0 MB"},
                      SizeCase{"mb_tie_down_to_even", 1310720, "1.2 MB"},
                      SizeCase{"mb_tie_up_to_even", 1835008, "1.8 MB"},
                      SizeCase{"v4_total", 16189007, "15.4 MB"},
                      SizeCase{"v5_total", 22036414, "21.0 MB"},
                      SizeCase{"largest", std::numeric_limits<std::int64_t>::max(), "8796093022208.0 MB"}),
    CaseName());

// ---- app_dir ---------------------------------------------------------------------

struct AppDirCase {
    const char* case_name;
    // Absent leaves the variable unset, while an empty string sets it to nothing; both must lead
    // to the home folder.
    std::optional<std::string> local_app_data;  // relative to the temp folder
    const char* expected;                       // relative to the temp folder
};

class AppDir : public ::testing::TestWithParam<AppDirCase> {};

TEST_P(AppDir, FollowsLocalAppDataElseHome) {
    TempDir tmp;
    const AppDirCase& c = GetParam();
    // HOME and USERPROFILE both name the same temporary folder, so the expected fallback does not
    // depend on which of them is consulted.
    ScopedEnv home("HOME", (tmp.path() / "home").string());
    ScopedEnv profile("USERPROFILE", (tmp.path() / "home").string());
    std::optional<std::string> local;
    // An empty value is passed on as it is. Joined to the temporary folder it would become a real
    // path, and the case would no longer test an empty variable.
    if (c.local_app_data) local = c.local_app_data->empty() ? "" : (tmp.path() / *c.local_app_data).string();
    ScopedEnv lad("LOCALAPPDATA", local);
    EXPECT_EQ(models::app_dir(), tmp.path() / fs::path(c.expected));
    EXPECT_FALSE(fs::exists(models::app_dir())) << "app_dir() must not create the folder";
    EXPECT_EQ(models::default_pack_folders().user, models::app_dir() / "models");
    EXPECT_EQ(models::pack_root("v5-multi"), models::app_dir() / "models" / "v5-multi");
}

INSTANTIATE_TEST_SUITE_P(
    Environment, AppDir,
    ::testing::Values(AppDirCase{"local_app_data_set", "lad", "lad/KOV-OCR"},
                      AppDirCase{"local_app_data_unset", std::nullopt, "home/AppData/Local/KOV-OCR"},
                      AppDirCase{"local_app_data_empty", "", "home/AppData/Local/KOV-OCR"}),
    CaseName());

// ---- inspection --------------------------------------------------------------------

enum class Entry { File, Dir, Link, BrokenLink, PartOnly };

// A row such as {"det"} means an ordinary file of exactly the catalogue size. The delta has no
// effect on Dir and BrokenLink, which create no sized file.
struct Placed {
    const char* kind;
    Entry entry = Entry::File;
    std::int64_t delta = 0;  // bytes added to the catalogue size
};

// Creates what a folder holds for one file of a pack. Contents are zeros, so
// "present" here also means "same size, other content than published".
void place(const fs::path& root, const models::ModelPack& pack, const Placed& p, const fs::path& elsewhere) {
    const models::ModelFile* f = pack.file(p.kind);
    const fs::path target = root / f->name;
    fs::create_directories(root);
    // resize_file() needs an existing file, hence the empty write first; growing it fills it with
    // zeros. size + delta must not fall below 0, since the cast to an unsigned type would turn it
    // into a huge length. A delta of -4745517 on v4's det file gives exactly 0 bytes.
    auto sized_file = [&](const fs::path& file) {
        write_file(file, "");
        fs::resize_file(file, static_cast<std::uintmax_t>(f->size + p.delta));
    };
    switch (p.entry) {
        case Entry::File:
            sized_file(target);
            break;
        case Entry::Dir:
            fs::create_directories(target / "inner");
            break;
        case Entry::Link: {
            // The link's target lies outside the pack folder and under another name, so the file
            // can be found there only by following the link.
            const fs::path real = elsewhere / (std::string(p.kind) + "-real.onnx");
            fs::create_directories(elsewhere);
            sized_file(real);
            fs::create_symlink(real, target);
            break;
        }
        case Entry::BrokenLink:
            // Nothing creates gone.onnx, so the link exists but leads nowhere.
            fs::create_symlink(elsewhere / "gone.onnx", target);
            break;
        case Entry::PartOnly: {
            fs::path part = target;
            // += appends to the file name itself, giving "name.onnx.part"; the / operator would
            // make a path below it. The file has its full size, so only its name keeps it from
            // counting.
            part += ".part";
            sized_file(part);
            break;
        }
    }
}

struct InspectCase {
    const char* case_name;
    std::vector<Placed> user;
    std::vector<Placed> program;
    // Matters only when `user` is empty, because place() creates the folder for any entry it puts
    // there.
    bool create_user_folder;
    bool ready;
    const char* root;  // "user" or "program"
    std::vector<std::string> present;
    std::vector<std::string> missing;
};

class InspectPack : public ::testing::TestWithParam<InspectCase> {};

TEST_P(InspectPack, ReportsTheDecidingFolder) {
    const InspectCase& c = GetParam();
    TempDir tmp;
    const models::PackFolders folders{tmp.path() / "user" / "models", tmp.path() / "program" / "models"};
    const models::ModelPack& pack = models::PACKS.at("v4-ch");
    const fs::path user_root = folders.user / "v4-ch";
    const fs::path program_root = folders.program / "v4-ch";
    // Looks for link entries before anything is placed, and asks whether links can be made only
    // for the rows that need them. Where they cannot, GTEST_SKIP leaves the test here.
    for (const auto* placed : {&c.user, &c.program}) {
        for (const Placed& p : *placed) {
            if (p.entry != Entry::Link && p.entry != Entry::BrokenLink) continue;
            if (const std::string why = symlinks_unavailable(tmp.path()); !why.empty()) GTEST_SKIP() << why;
        }
    }
    if (c.create_user_folder) fs::create_directories(user_root);
    for (const Placed& p : c.user) place(user_root, pack, p, tmp.path() / "elsewhere");
    for (const Placed& p : c.program) place(program_root, pack, p, tmp.path() / "elsewhere");

    const models::PackState state = models::inspect_pack(pack, folders);
    // Wrapped in std::string because == on two char pointers would compare addresses, not text.
    const fs::path expected_root = std::string(c.root) == "user" ? user_root : program_root;
    EXPECT_EQ(state.ready, c.ready);
    EXPECT_EQ(state.root, expected_root);
    EXPECT_EQ(state.pack.id, "v4-ch");
    std::vector<std::string> present;
    // The list of pairs and the lookup by kind have to agree, and paths must lie in the deciding
    // folder, so files of the two folders are never mixed in one state.
    for (const auto& [kind, path] : state.present) {
        present.push_back(kind);
        EXPECT_EQ(path, expected_root / pack.file(kind)->name) << kind;
        EXPECT_EQ(state.present_path(kind), path);
    }
    EXPECT_EQ(present, c.present);
    EXPECT_EQ(state.missing, c.missing);
    for (const std::string& kind : c.missing) EXPECT_FALSE(state.present_path(kind).has_value()) << kind;
    // The label gives the size of the whole pack, even in the rows where files are missing.
    EXPECT_EQ(state.label(), "PP-OCRv4 中英 · 15.4 MB");
}

const std::vector<Placed> ALL = {{"det"}, {"rec"}, {"cls"}};
const std::vector<std::string> KINDS = {"det", "rec", "cls"};

// The user folder decides as soon as it holds one file of the right size: with only det there, a
// complete program folder is not used and the pack is not ready. An empty or absent user folder,
// or one with mere directories under the file names, gives way to a complete program folder. With
// nothing in either, the user folder is reported. A size one byte off in either direction makes a
// file missing.
INSTANTIATE_TEST_SUITE_P(
    Folders, InspectPack,
    ::testing::Values(
        InspectCase{"nothing_anywhere", {}, {}, false, false, "user", {}, KINDS},
        InspectCase{"complete_user_folder", ALL, {}, true, true, "user", KINDS, {}},
        InspectCase{"one_byte_short", {{"det", Entry::File, -1}, {"rec"}, {"cls"}}, {}, true, false, "user",
                    {"rec", "cls"}, {"det"}},
        InspectCase{"one_byte_over", {{"det"}, {"rec", Entry::File, 1}, {"cls"}}, {}, true, false, "user",
                    {"det", "cls"}, {"rec"}},
        InspectCase{"partial_user_hides_complete_program", {{"det"}}, ALL, true, false, "user", {"det"},
                    {"rec", "cls"}},
        InspectCase{"empty_user_folder_uses_program", {}, ALL, true, true, "program", KINDS, {}},
        InspectCase{"absent_user_folder_uses_program", {}, ALL, false, true, "program", KINDS, {}},
        InspectCase{"zero_byte_files_count_as_missing",
                    {{"det", Entry::File, -4745517}, {"rec", Entry::File, -10857958}, {"cls", Entry::File, -585532}},
                    {}, true, false, "user", {}, KINDS},
        InspectCase{"directories_under_file_names", {{"det", Entry::Dir}, {"rec", Entry::Dir}, {"cls", Entry::Dir}},
                    ALL, true, true, "program", KINDS, {}},
        InspectCase{"links_are_followed", {{"det", Entry::Link}, {"rec"}, {"cls", Entry::Link}}, {}, true, true,
                    "user", KINDS, {}},
        InspectCase{"broken_link_is_missing", {{"det", Entry::BrokenLink}, {"rec"}, {"cls"}}, {}, true, false, "user",
                    {"rec", "cls"}, {"det"}},
        InspectCase{"part_files_are_ignored", {{"det", Entry::PartOnly}, {"rec"}, {"cls"}}, {}, true, false, "user",
                    {"rec", "cls"}, {"det"}}),
    CaseName());

// ---- ready packs and the active pack -----------------------------------------------

struct ActiveCase {
    const char* case_name;
    std::optional<std::string> settings;  // file content, absent for no file
    bool v4_ready;
    bool v5_ready;
    // Absent when no pack is ready, whatever the settings name.
    std::optional<std::string> expected;
};

class ActivePack : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(ActivePack, PrefersTheStoredChoiceThenTheDefault) {
    const ActiveCase& c = GetParam();
    TempDir tmp;
    ScopedEnv lad("LOCALAPPDATA", tmp.path().string());
    // The user folder is built from app_dir(), so LOCALAPPDATA must already be redirected here.
    // The program folder is never created, which leaves readiness to the user folder alone.
    const models::PackFolders folders{models::app_dir() / "models", tmp.path() / "program" / "models"};
    // Files of the right size are enough to make a pack ready; their zero bytes would not match
    // the published digests. The kind pointer is borrowed from the catalogue entry, which outlives
    // the call to place().
    auto make_ready = [&](const char* id) {
        const models::ModelPack& pack = models::PACKS.at(id);
        for (const models::ModelFile& f : pack.files) place(folders.user / id, pack, {f.kind.c_str()}, tmp.path());
    };
    if (c.v4_ready) make_ready("v4-ch");
    if (c.v5_ready) make_ready("v5-multi");
    if (c.settings) write_file(models::app_dir() / "settings.json", *c.settings);

    // Built in catalogue order, which ready_packs() has to follow.
    std::vector<std::string> ready;
    if (c.v4_ready) ready.push_back("v4-ch");
    if (c.v5_ready) ready.push_back("v5-multi");
    EXPECT_EQ(models::ready_packs(folders), ready);
    EXPECT_EQ(models::active_pack_id(folders), c.expected);
    // The fallback writes nothing.
    if (c.settings)
        EXPECT_EQ(read_file(models::app_dir() / "settings.json"), *c.settings);
    else
        EXPECT_FALSE(fs::exists(models::app_dir() / "settings.json"));
}

// A stored choice counts only if it names a known pack that is ready. Otherwise the default v4-ch
// is taken if ready, and failing that another ready pack: "v9" with only v5 ready gives v5-multi.
// The damaged row lacks its closing brace, so although v5-multi is readable in the text and ready,
// the result is v4-ch.
INSTANTIATE_TEST_SUITE_P(
    Fallbacks, ActivePack,
    ::testing::Values(
        ActiveCase{"choice_not_ready_falls_back_to_default", R"({"active_pack": "v5-multi"})", true, false, "v4-ch"},
        ActiveCase{"choice_ready_wins", R"({"active_pack": "v5-multi"})", true, true, "v5-multi"},
        ActiveCase{"no_setting_only_v5_ready", std::nullopt, false, true, "v5-multi"},
        ActiveCase{"no_setting_both_ready", std::nullopt, true, true, "v4-ch"},
        ActiveCase{"nothing_ready", R"({"active_pack": "v4-ch"})", false, false, std::nullopt},
        ActiveCase{"number_setting_is_no_choice", R"({"active_pack": 5})", true, true, "v4-ch"},
        ActiveCase{"unknown_pack_is_no_choice", R"({"active_pack": "v9"})", false, true, "v5-multi"},
        ActiveCase{"damaged_settings_are_no_choice", R"({"active_pack": "v5-multi")", true, true, "v4-ch"}),
    CaseName());

}  // namespace

namespace {

// A file's state for first_unknown_file: its content matches the pack's
// digest (published or offline), another's, or it is absent or unreadable.
enum class Content { published, offline, other, absent, unreadable };

struct UnknownFileCase {
    const char* name;
    // In the pack's order, which decides whose name is expected when several are unknown.
    Content det, rec, cls;
    const char* first_unknown;  // "" when every file is known
};

class FirstUnknownFile : public ::testing::TestWithParam<UnknownFileCase> {};

// Every present file is read; the first one in the pack's order (det, rec,
// cls) with a digest the catalogue does not know is named, whichever digest
// was made first; a file that cannot be read is left to the loader.
TEST_P(FirstUnknownFile, NamesTheFirstFileInThePacksOrder) {
    const UnknownFileCase& c = GetParam();
    TempDir tmp;
    // Filled by hand instead of through inspect_pack(), so the files can be small and their
    // digests computed on the spot.
    models::PackState state;
    state.pack.id = "test";
    state.root = tmp.path();
    const std::pair<const char*, Content> files[] = {{"det", c.det}, {"rec", c.rec}, {"cls", c.cls}};
    // The sizes are 1 KiB for det, 4 MiB for rec and 64 KiB for cls, each filled with the first
    // letter of its kind, so no two files share a digest.
    for (const auto& [kind, content] : files) {
        models::ModelFile file;
        file.kind = kind;
        file.name = std::string(kind) + ".onnx";
        const fs::path path = tmp.path() / file.name;
        // Larger files for the later kinds: their digests take longer.
        const std::string bytes(std::size_t{1} << (file.kind == "det" ? 10 : file.kind == "rec" ? 22 : 16), kind[0]);
        {
            // The inner block closes the stream, so that all bytes are written out before
            // sha256_file() reads the file.
            std::ofstream out(path, std::ios::binary);
            out << bytes;
        }
        const std::string digest = models::sha256_file(path);
        file.size = static_cast<std::int64_t>(bytes.size());
        // The digest just computed goes into sha256 for a published file and into offline_sha256
        // for an offline one. For `other` it ends up in neither, since sha256 is overwritten
        // below, and the file is then unknown.
        file.sha256 = content == Content::offline ? std::string(64, '0') : digest;
        file.offline_sha256 = content == Content::offline ? digest : std::string(64, '1');
        if (content == Content::other) file.sha256 = std::string(64, 'f');
        if (content == Content::unreadable) {
            // Present under its name, but nothing a digest can be read from.
            fs::remove(path);
            // The file has to go first, as a directory cannot be created under a name already
            // taken. Its digest was computed before that.
            fs::create_directory(path);
        }
        // An absent file stays listed in the pack and even stays on disk; it is only left out of
        // `present`.
        if (content != Content::absent) state.present.emplace_back(kind, path);
        state.pack.files.push_back(file);
    }
    // No result means that no unknown file was found, which the rows write as an empty string.
    EXPECT_EQ(models::first_unknown_file(state).value_or(""), c.first_unknown);
}

// In TheLargestBeforeTheLast both rec and cls are unknown. The 64 KiB cls file may be hashed well
// before the 4 MiB rec file, yet rec.onnx must be named, as it comes earlier in the pack. In the
// last row det is a directory and is passed over, so the answer is cls.onnx.
INSTANTIATE_TEST_SUITE_P(
    Digests, FirstUnknownFile,
    ::testing::Values(UnknownFileCase{"AllPublished", Content::published, Content::published, Content::published, ""},
                      UnknownFileCase{"OfflineBuildIsKnown", Content::offline, Content::published, Content::offline, ""},
                      UnknownFileCase{"OnlyTheLast", Content::published, Content::published, Content::other, "cls.onnx"},
                      UnknownFileCase{"TheFirstOfTwo", Content::other, Content::published, Content::other, "det.onnx"},
                      UnknownFileCase{"TheLargestBeforeTheLast", Content::published, Content::other, Content::other,
                                      "rec.onnx"},
                      UnknownFileCase{"AbsentFilesAreNotRead", Content::absent, Content::other, Content::published,
                                      "rec.onnx"},
                      UnknownFileCase{"UnreadableIsTheLoadersToReport", Content::unreadable, Content::published,
                                      Content::other, "cls.onnx"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
