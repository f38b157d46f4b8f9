/*
 * Checks how capture settings and recent results are read from and written to settings.json. The
 * fixture points LOCALAPPDATA at a temporary folder, so models::app_dir() resolves there and each
 * test works on its own file. Tests either store raw JSON and load it through the models
 * functions, or save through them and load again, which also shows what happens to keys that
 * belong to other features.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "models/capture_settings.h"
#include "models/catalogue.h"
#include "models/settings.h"
#include "test_support.h"

namespace {

using namespace models_test;

class CaptureSettingsTest : public ::testing::Test {
protected:
    // Members are initialised in this order, so the folder exists before LOCALAPPDATA is pointed
    // at it; lad's initialiser reads tmp.
    TempDir tmp;
    ScopedEnv lad{"LOCALAPPDATA", tmp.path().string()};

    static void store(const std::string& json) {
        fs::create_directories(models::app_dir());
        write_file(models::app_dir() / "settings.json", json);
    }
};

// What a stored settings file reads as.
struct StoredCase {
    const char* name;
    const char* json;
    models::CaptureSettings expected;
};

// Starts from the default settings, so an expected value spells out only what differs from them.
// The parameter is a plain function pointer, so the lambdas passed in must not capture anything.
models::CaptureSettings with(void (*change)(models::CaptureSettings&)) {
    models::CaptureSettings settings;
    change(settings);
    return settings;
}

class StoredSettingsTest : public CaptureSettingsTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredSettingsTest, ReadsAsExpected) {
    store(GetParam().json);
    EXPECT_EQ(models::load_capture_settings(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredSettingsTest,
    ::testing::Values(
        StoredCase{"AnEmptyFileGivesTheDefaults", "", models::CaptureSettings{}},
        StoredCase{"OnlyThePackGivesTheDefaults", R"({"active_pack": "v4-ch"})", models::CaptureSettings{}},
        StoredCase{"EveryKeyRead",
                   R"({"capture_hotkey": "Shift+F9", "capture_to_clipboard": true, "close_to_tray": true,
                       "clipboard_watch": true, "keep_recent": true})",
                   with([](models::CaptureSettings& s) {
                       s.hotkey = "Shift+F9";
                       s.copy_to_clipboard = s.close_to_tray = s.clipboard_watch = s.keep_recent = true;
                   })},
        StoredCase{"AnEmptyHotkeyTurnsItOff", R"({"capture_hotkey": ""})",
                   with([](models::CaptureSettings& s) { s.hotkey.clear(); })},
        StoredCase{"WrongTypesReadAsDefaults",
                   R"({"capture_hotkey": 5, "capture_to_clipboard": "yes", "close_to_tray": 1,
                       "clipboard_watch": null, "keep_recent": [true]})",
                   models::CaptureSettings{}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CaptureSettingsTest, SavingKeepsThePackAndRoundTrips) {
    store(R"({"active_pack": "v5-multi", "foreign": "值"})");
    const models::CaptureSettings wanted = with([](models::CaptureSettings& s) {
        s.hotkey = "Ctrl+Shift+Q";
        s.clipboard_watch = true;
    });
    models::save_capture_settings(wanted);
    EXPECT_EQ(models::load_capture_settings(), wanted);
    const auto all = models::load_settings();
    EXPECT_EQ(all.at("active_pack"), "v5-multi");
    EXPECT_EQ(all.at("foreign"), "值");
    // active_pack came first in the stored file and has to stay first after the save added the
    // capture keys.
    EXPECT_EQ(all.begin().key(), "active_pack");
}

TEST_F(CaptureSettingsTest, RecentResultsAreCutInNumberAndOnACharacterBoundary) {
    std::vector<models::RecentResult> many;
    for (std::size_t i = 0; i < models::MAX_RECENT_RESULTS + 5; ++i)
        many.push_back({"2026-01-01 10:00:00", "截图", "第 " + std::to_string(i) + " 条"});
    // Three-byte characters: the limit falls inside one of them.
    std::string chinese;
    while (chinese.size() < models::MAX_RECENT_TEXT_BYTES + 10) chinese += "字";
    // The leading one-byte "a" puts the character boundaries at 1, 4, 7 and so on. A text cut
    // between characters therefore has a length that leaves 1 when divided by 3: "a" and two
    // characters make 7 bytes, while a cut at 8 would leave 2.
    many.front().text = "a" + chinese;
    models::save_recent_results(many);

    const std::vector<models::RecentResult> back = models::load_recent_results();
    ASSERT_EQ(back.size(), models::MAX_RECENT_RESULTS);
    EXPECT_EQ(back[1].text, "第 1 条");
    // The list is cut at its end: entry 0 stays in front and the five entries past the limit are
    // dropped.
    EXPECT_EQ(back.back().text, "第 " + std::to_string(models::MAX_RECENT_RESULTS - 1) + " 条");
    ASSERT_LE(back.front().text.size(), models::MAX_RECENT_TEXT_BYTES);
    EXPECT_EQ(back.front().text.size() % 3, 1u) << "a character was split";
    EXPECT_EQ(back.front().text.substr(0, 4), "a字");
}

TEST_F(CaptureSettingsTest, RecentEntriesOfTheWrongShapeAreSkipped) {
    store(R"({"recent_results": [{"when": "t", "origin": "截图", "text": "好"}, 7,
              {"when": "t", "origin": "剪贴板"}, {"when": 1, "origin": "截图", "text": "x"},
              {"when": "u", "origin": "剪贴板", "text": ""}]})");
    // Dropped are the bare number, the entry without a text and the one whose "when" is a number.
    // An empty text is still a string, so that entry stays.
    const std::vector<models::RecentResult> expected{{"t", "截图", "好"}, {"u", "剪贴板", ""}};
    EXPECT_EQ(models::load_recent_results(), expected);
}

TEST_F(CaptureSettingsTest, AnEmptyListClearsTheKeptResults) {
    models::save_recent_results({{"t", "截图", "文字"}});
    ASSERT_EQ(models::load_recent_results().size(), 1u);
    models::save_recent_results({});
    EXPECT_TRUE(models::load_recent_results().empty());
    // at() throws for a key that is not there, so the cleared list must remain stored as an empty
    // value instead of vanishing from the file.
    EXPECT_TRUE(models::load_settings().at("recent_results").empty());
}

}  // namespace
