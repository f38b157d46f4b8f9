// The program's one JSON writer, in its indented and its one-line form: the
// same strings and numbers in both, and bytes that are not UTF-8 replaced by
// the decoder's rule.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/json_text.h"

namespace {

struct JsonCase {
    const char* name;
    nlohmann::ordered_json value;
    const char* indented;
    const char* line;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonTextTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonTextTest, BothFormsAndTheTreeReadsBack) {
    const JsonCase& c = GetParam();
    EXPECT_EQ(kov::json_text(c.value), c.indented);
    EXPECT_EQ(kov::json_line(c.value), c.line);
    EXPECT_EQ(nlohmann::ordered_json::parse(kov::json_line(c.value)), nlohmann::ordered_json::parse(c.indented));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, JsonTextTest,
    testing::Values(
        JsonCase{"EmptyObject", nlohmann::ordered_json::object(), "{}", "{}"},
        JsonCase{"EmptyArray", nlohmann::ordered_json::array(), "[]", "[]"},
        JsonCase{"MembersInOrder", nlohmann::ordered_json{{"z", 1}, {"a", "中"}}, "{\n  \"z\": 1,\n  \"a\": \"中\"\n}",
                 "{\"z\":1,\"a\":\"中\"}"},
        JsonCase{"Nested", nlohmann::ordered_json{{"lines", {1, nlohmann::ordered_json{{"ok", true}}}}},
                 "{\n  \"lines\": [\n    1,\n    {\n      \"ok\": true\n    }\n  ]\n}",
                 "{\"lines\":[1,{\"ok\":true}]}"},
        // The numbers the one-line form used to write otherwise (1e-07, 1e+17).
        JsonCase{"SmallAndLargeNumbers", nlohmann::ordered_json{1e-7, 1e17, 12.0, nullptr},
                 "[\n  0.0000001,\n  100000000000000000.0,\n  12.0,\n  null\n]",
                 "[0.0000001,100000000000000000.0,12.0,null]"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(JsonText, BytesThatAreNoUtf8BecomeOneReplacementEach) {
    // A lead byte cut short counts as one bad byte, the next byte as itself.
    const nlohmann::ordered_json value = {{"file", "a\xE4\xB8" "b\xFF.png"}};
    EXPECT_EQ(kov::json_line(value), "{\"file\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD.png\"}");
    EXPECT_EQ(kov::json_line(nlohmann::ordered_json{{"\xC0", 1}}), "{\"\xEF\xBF\xBD\":1}");
}

}  // namespace
