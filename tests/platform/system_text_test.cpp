// System messages reach the program as UTF-16 on Windows; what it pastes into
// its own UTF-8 messages must be the same text, whatever the system's code
// page. The conversion is the same code on every platform, so it is tested
// here with the kinds of text Windows hands out.
#include <gtest/gtest.h>

#include <string>

#include "platform/process_env.h"
#include "platform/platform.h"
#include "platform/system_text.h"

namespace {

struct ConversionCase {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class Utf16ToUtf8Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf16ToUtf8Test, GivesTheSameText) { EXPECT_EQ(kov::utf16_to_utf8(GetParam().utf16), GetParam().utf8); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16ToUtf8Test,
    ::testing::Values(
        ConversionCase{"Empty", u"", ""},
        ConversionCase{"Ascii", u"Access is denied.", "Access is denied."},
        // Two-byte and three-byte forms: Latin with accents, Chinese.
        ConversionCase{"Latin", u"Accès refusé", "Accès refusé"},
        ConversionCase{"Chinese", u"拒绝访问。", "拒绝访问。"},
        // A character beyond the basic plane comes as a surrogate pair.
        ConversionCase{"SurrogatePair", u"\U00020000 \U0001F600", "\xF0\xA0\x80\x80 \xF0\x9F\x98\x80"},
        // Surrogates that do not pair up are no characters: U+FFFD each.
        ConversionCase{"LoneHighSurrogate", std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
        ConversionCase{"LoneLowSurrogate", std::u16string{char16_t(0xDC00), u'x'}, "\xEF\xBF\xBDx"},
        ConversionCase{"HighSurrogateAtTheEnd", std::u16string{u'x', char16_t(0xDBFF)}, "x\xEF\xBF\xBD"},
        ConversionCase{"EmbeddedZero", std::u16string{u'a', u'\0', u'b'}, std::string("a\0b", 3)}),
    [](const auto& row) { return std::string(row.param.name); });

struct TidyCase {
    const char* name;
    std::u16string message;
    std::string tidy;
};

void PrintTo(const TidyCase& c, std::ostream* os) { *os << c.name; }

class TidySystemMessageTest : public ::testing::TestWithParam<TidyCase> {};

TEST_P(TidySystemMessageTest, DropsTheTrailingLineBreak) {
    EXPECT_EQ(kov::tidy_system_message(GetParam().message), GetParam().tidy);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, TidySystemMessageTest,
    ::testing::Values(
        // FormatMessageW ends its texts with CR LF, some with a space before it.
        TidyCase{"CrLf", u"拒绝访问。\r\n", "拒绝访问。"},
        TidyCase{"SpaceAndCrLf", u"磁盘空间不足。 \r\n", "磁盘空间不足。"},
        // Line breaks inside the message stay.
        TidyCase{"InnerBreakKept", u"第一行\r\n第二行\r\n", "第一行\r\n第二行"},
        TidyCase{"NothingToDrop", u"文件名、目录名或卷标语法不正确。", "文件名、目录名或卷标语法不正确。"},
        TidyCase{"OnlyBreaks", u"\r\n\r\n", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ErrorText, NamesAnErrorOfTheFileSystem) {
    // Whatever the category, the text is the message of that error, not empty.
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
    EXPECT_EQ(kov::error_text(missing), missing.message());
    EXPECT_FALSE(kov::error_text(std::error_code(2, std::system_category())).empty());
}

TEST(EnvironmentHelpers, SetReplaceAndRemoveAVariable) {
    const char* name = "KOV_PLATFORM_TEST_VARIABLE";
    kov::set_env_var(name, std::string("模型 folder"));
    EXPECT_EQ(kov::env_var(name), std::optional<std::string>("模型 folder"));
    // Without overwrite an existing value stays.
    kov::set_env_var(name, std::string("other"), false);
    EXPECT_EQ(kov::env_var(name), std::optional<std::string>("模型 folder"));
    kov::set_env_var(name, std::nullopt);
    EXPECT_EQ(kov::env_var(name), std::nullopt);
    kov::set_env_var(name, std::string("fresh"), false);
    EXPECT_EQ(kov::env_var(name), std::optional<std::string>("fresh"));
    kov::set_env_var(name, std::nullopt);
}

}  // namespace
