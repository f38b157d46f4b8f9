/*
 * Checks reading, merging and writing of the settings file, with LOCALAPPDATA pointing at a
 * separate temporary folder for each test. Most tests place raw text under file(), call
 * load_settings, save_settings or auto_recognize, and compare the returned value or the exact
 * bytes on disk. Reading is expected to be lenient and to give an empty object for content it
 * cannot use, while saving throws when the values are no object or the file cannot be replaced.
 * The later tests plant folders and links around the file to see that a save neither follows nor
 * disturbs them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/catalogue.h"
#include "models/settings.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace models_test;

// Every settings test gets its own application data folder.
class SettingsTest : public ::testing::Test {
protected:
    // lad reads tmp.path() while it is being built, so this member has to come first.
    TempDir tmp;
    ScopedEnv lad{"LOCALAPPDATA", tmp.path().string()};

    fs::path file() const { return models::app_dir() / "settings.json"; }
    // One fixed name beside the settings file. Tests either expect nothing there or plant a folder
    // under it.
    fs::path temp() const { return models::app_dir() / "settings.json.tmp"; }
    // Expected texts are written with \n and sent through the program's own line break function,
    // so the byte comparisons also hold where its line ends differ.
    static std::string text(std::string s) { return kov::with_line_breaks(s); }
    // Passes a single key; the other keys already in the file are expected to survive the save.
    void save_v5() const { models::save_settings({{"active_pack", "v5-multi"}}); }
};

TEST_F(SettingsTest, PathIsInsideTheApplicationDataFolder) {
    EXPECT_EQ(models::settings_path(), tmp.path() / "KOV-OCR" / "settings.json");
}

TEST_F(SettingsTest, FirstSaveCreatesTheFolderAndAThreeLineFile) {
    // Nothing exists yet, not even the folder: reading then gives an empty object and no error.
    EXPECT_TRUE(models::load_settings().empty());
    models::save_settings({{"active_pack", "v4-ch"}});
    EXPECT_EQ(read_file(file()), text("{\n  \"active_pack\": \"v4-ch\"\n}"));
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_EQ(models::load_settings().dump(), R"({"active_pack":"v4-ch"})");
}

TEST_F(SettingsTest, ForeignKeysKeepTheirValuesAndOrder) {
    // active_pack stands between two foreign keys, so the expected text shows that it is changed
    // in place and not removed and appended. Sorted keys would put zeta last, which would fail as
    // well.
    write_file(file(), R"({"zeta": [1, 2], "active_pack": "v4-ch", "window": {"w": 3, "h": null}})");
    save_v5();
    EXPECT_EQ(read_file(file()), text("{\n"
                                      "  \"zeta\": [\n"
                                      "    1,\n"
                                      "    2\n"
                                      "  ],\n"
                                      "  \"active_pack\": \"v5-multi\",\n"
                                      "  \"window\": {\n"
                                      "    \"w\": 3,\n"
                                      "    \"h\": null\n"
                                      "  }\n"
                                      "}"));
}

TEST_F(SettingsTest, NewKeysGoLastAndChineseIsWrittenAsItself) {
    write_file(file(), R"({"note": "\u4e2d\u6587\u8bf4\u660e", "active_pack": "v4-ch"})");
    models::save_settings({{"active_pack", "v5-multi"}, {"extra", "标题"}});
    EXPECT_EQ(read_file(file()),
              text("{\n  \"note\": \"中文说明\",\n  \"active_pack\": \"v5-multi\",\n  \"extra\": \"标题\"\n}"));
}

TEST_F(SettingsTest, ValuesMustBeAnObject) {
    // The refusal has to come before any writing, since no settings file may exist afterwards.
    EXPECT_THROW(models::save_settings(nlohmann::ordered_json::array({"active_pack", "v4-ch"})), std::invalid_argument);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsTest, EditsBetweenCallsAreSeen) {
    save_v5();
    // Changes the file behind the program's back. A value remembered from the save would still be
    // v5-multi, so load_settings has to read the disk again.
    write_file(file(), R"({"active_pack": "v4-ch"})");
    EXPECT_EQ(models::load_settings()["active_pack"], "v4-ch");
}

// ---- lenient reading ------------------------------------------------------------

struct DamagedCase {
    const char* case_name;
    // A std::string and not a char pointer, because one case contains a NUL byte in the middle.
    std::string content;
};

class DamagedSettings : public SettingsTest, public ::testing::WithParamInterface<DamagedCase> {};

// Damaged content is not an error for the reader, and the next save keeps nothing of it: the file
// then holds just the saved key.
TEST_P(DamagedSettings, ReadAsEmptyAndReplacedByAFreshObject) {
    write_file(file(), GetParam().content);
    const nlohmann::ordered_json loaded = models::load_settings();
    EXPECT_TRUE(loaded.is_object());
    EXPECT_TRUE(loaded.empty());
    save_v5();
    EXPECT_EQ(read_file(file()), text("{\n  \"active_pack\": \"v5-multi\"\n}"));
}

// Some of these are valid JSON and must be turned down for other reasons: the wrong top-level
// type, 200000 nested arrays, or a string of 5 << 20 = 5242880 characters. The nul_bytes case
// passes its length of 9, since a plain literal would end at the NUL after 5 bytes.
INSTANTIATE_TEST_SUITE_P(
    Lenient, DamagedSettings,
    ::testing::Values(DamagedCase{"empty_file", ""}, DamagedCase{"empty_array", "[]"},
                      DamagedCase{"json_string", "\"v4-ch\""}, DamagedCase{"json_null", "null"},
                      DamagedCase{"json_number", "42"},
                      DamagedCase{"truncated", "{\"active_pack\": \"v4-"},
                      DamagedCase{"byte_order_mark", "\xEF\xBB\xBF{\"active_pack\": \"v4-ch\"}"},
                      DamagedCase{"invalid_utf8", "{\"active_pack\": \"v4-ch\", \"x\": \"\xFF\xFE\"}"},
                      DamagedCase{"nul_bytes", std::string("{\"a\":\0 1}", 9)},
                      DamagedCase{"trailing_garbage", "{\"active_pack\": \"v4-ch\"} x"},
                      DamagedCase{"comments", "{/* c */ \"active_pack\": \"v4-ch\"}"},
                      DamagedCase{"hostile_nesting", "{\"a\": " + std::string(200000, '[') +
                                                         std::string(200000, ']') + "}"},
                      DamagedCase{"oversized", "{\"a\": \"" + std::string(5u << 20, 'x') + "\"}"}),
    CaseName());

TEST_F(SettingsTest, AFolderUnderTheFileNameReadsAsEmptyAndCannotBeReplaced) {
    // The folder has content, so replacing it with a file has to fail. The save must report that
    // and leave the content alone.
    fs::create_directories(file() / "keep");
    write_file(file() / "keep" / "data", "kept");
    EXPECT_TRUE(models::load_settings().empty());
    EXPECT_THROW(save_v5(), fs::filesystem_error);
    EXPECT_EQ(read_file(file() / "keep" / "data"), "kept");
    EXPECT_FALSE(fs::exists(temp()));
}

// ---- failed saves ------------------------------------------------------------------

TEST_F(SettingsTest, SomethingUnderAPredictableTemporaryNameNeitherStopsNorReceivesTheSave) {
    models::save_settings({{"active_pack", "v4-ch"}});
    // The temporary's name is drawn at random: a folder and a link planted
    // under the name a save might have used are left as they are.
    fs::create_directories(temp() / "blocker");
    const fs::path outside = tmp.path() / "outside.txt";
    write_file(outside, "outside");
    if (const std::string why = symlinks_unavailable(tmp.path()); !why.empty()) GTEST_SKIP() << why;
    // A save that opened this name would write through the link into outside.txt, which is
    // compared below.
    fs::create_symlink(outside, models::app_dir() / "settings.json.part");
    save_v5();
    EXPECT_EQ(read_file(file()), text("{\n  \"active_pack\": \"v5-multi\"\n}"));
    EXPECT_TRUE(fs::is_directory(temp() / "blocker"));
    EXPECT_EQ(read_file(outside), "outside");
    // Nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(models::app_dir())) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted first. A temporary left by
    // either save would show up as a fourth name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.part", "settings.json.tmp"}));
}

TEST_F(SettingsTest, ALinkedSettingsFileIsReplacedNotWrittenThrough) {
    fs::create_directories(models::app_dir());
    const fs::path outside = tmp.path() / "outside.json";
    write_file(outside, R"({"active_pack": "v4-ch"})");
    if (const std::string why = symlinks_unavailable(tmp.path()); !why.empty()) GTEST_SKIP() << why;
    fs::create_symlink(outside, file());
    // Reading follows the link, while the save below puts a regular file in its place and leaves
    // the linked file's text as it was.
    EXPECT_EQ(models::load_settings()["active_pack"], "v4-ch");
    save_v5();
    EXPECT_EQ(read_file(outside), R"({"active_pack": "v4-ch"})");
    // symlink_status does not follow links, so this holds only once the entry itself is a file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
}


struct AutoRecognizeCase {
    std::string name;
    std::string content;  // the settings file; empty: none
    bool expected;
};

class AutoRecognize : public SettingsTest, public ::testing::WithParamInterface<AutoRecognizeCase> {};

// On by default: only a stored false turns it off; a value of another type
// is no choice.
TEST_P(AutoRecognize, ReadsTheStoredChoice) {
    // Empty content means no file at all, so an empty settings file is not covered here.
    if (!GetParam().content.empty()) write_file(file(), GetParam().content);
    EXPECT_EQ(models::auto_recognize(), GetParam().expected);
}

// The string "false" is the telling case: it must leave the default of true, unlike the boolean
// false.
INSTANTIATE_TEST_SUITE_P(
    Choice, AutoRecognize,
    ::testing::Values(AutoRecognizeCase{"no_file", "", true},
                      AutoRecognizeCase{"other_keys_only", "{\"active_pack\": \"v4-ch\"}", true},
                      AutoRecognizeCase{"stored_false", "{\"auto_recognize\": false}", false},
                      AutoRecognizeCase{"stored_true", "{\"auto_recognize\": true}", true},
                      AutoRecognizeCase{"string_false_is_no_choice", "{\"auto_recognize\": \"false\"}", true}),
    [](const ::testing::TestParamInfo<AutoRecognizeCase>& info) { return info.param.name; });

}  // namespace
