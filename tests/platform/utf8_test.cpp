// The program's one UTF-8 decoder: well-formed text decodes to its
// characters, and every byte that is not UTF-8 reads as one U+FFFD without
// taking the characters after it along.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/utf8.h"

namespace {

// In the expected texts each BAD stands for exactly one byte of the input.
constexpr char32_t BAD = kov::REPLACEMENT_CHARACTER;

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u32string characters;
    // This is a byte offset, not a character index: after one three-byte character the bad byte is
    // at 3, although it is the second character.
    std::size_t first_invalid;  // npos: all UTF-8
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Utf8DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, CharactersAndTheFirstBadByte) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(kov::utf8_to_u32(c.bytes), c.characters);
    EXPECT_EQ(kov::first_invalid_utf8(c.bytes), c.first_invalid);
}

constexpr std::size_t ALL = std::string::npos;

// The overlong, surrogate and out-of-range rows have the right bit pattern but a forbidden value:
// C0 AF would give 2F, a slash, and F4 90 80 80 would give 110000, one past the last character.
// Some literals are split because a hex escape takes every hex digit after it, so "\x80b" would be
// a single escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8DecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", U"", ALL},
        DecodeCase{"EveryLength", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"a\u00E9\u4E2D\U0001F600", ALL},
        DecodeCase{"LargestCharacter", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", ALL},
        DecodeCase{"StrayContinuation", "a\x80" "b", {U'a', BAD, U'b'}, 1},
        // A lead byte cut short: one U+FFFD, then the bytes after it as themselves.
        DecodeCase{"CutShortByALead", "\xE4\xB8" "a", {BAD, BAD, U'a'}, 0},
        DecodeCase{"CutShortAtTheEnd", "ok\xF0\x9F\x98", {U'o', U'k', BAD, BAD, BAD}, 2},
        DecodeCase{"OverlongTwoBytes", "\xC0\xAF", {BAD, BAD}, 0},
        DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", {BAD, BAD, BAD}, 0},
        DecodeCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", {BAD, BAD, BAD, BAD}, 0},
        DecodeCase{"Surrogate", "\xED\xA0\x80", {BAD, BAD, BAD}, 0},
        DecodeCase{"PastTheLastCharacter", "\xF4\x90\x80\x80", {BAD, BAD, BAD, BAD}, 0},
        DecodeCase{"NoLeadByte", "\xFF\xFE" "x", {BAD, BAD, U'x'}, 0},
        DecodeCase{"BadByteAfterGoodText", "\xE4\xB8\xAD\xFF", {U'\u4E2D', BAD}, 3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Utf8Decode, TellsALengthAndWhetherTheBytesWereUtf8) {
    const std::string text = "\xE4\xB8\xAD\x80";
    const kov::Utf8Char han = kov::decode_utf8(text, 0);
    EXPECT_EQ(han.code_point, U'\u4E2D');
    // The length leads to the next character: 0 + 3 is the position of the stray byte decoded
    // below.
    EXPECT_EQ(han.length, 3u);
    EXPECT_TRUE(han.valid);
    const kov::Utf8Char stray = kov::decode_utf8(text, 3);
    EXPECT_EQ(stray.code_point, BAD);
    // Even a bad byte has length 1, so a loop that adds the length always moves on.
    EXPECT_EQ(stray.length, 1u);
    // The code point alone cannot tell, because a text may hold a properly encoded U+FFFD.
    EXPECT_FALSE(stray.valid);
}

TEST(Utf8Encode, RoundTripsAndRefusesWhatIsNoCharacter) {
    // The values lie on both sides of the length borders: 07FF is the last with two bytes, 0800
    // the first with three, 10000 the first with four. Zero must come out as one byte and not as
    // an empty text.
    for (const char32_t c : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\u4E2D', U'\uFFFD', U'\U00010000',
                             U'\U0010FFFF'}) {
        std::string bytes;
        kov::append_utf8(bytes, c);
        EXPECT_EQ(kov::utf8_to_u32(bytes), std::u32string(1, c)) << static_cast<unsigned>(c);
    }
    // The two ends of the surrogate range and the first value past the last character. They are
    // written as numbers because a character escape may not name them.
    for (const char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string bytes;
        kov::append_utf8(bytes, c);
        EXPECT_EQ(bytes, "\xEF\xBF\xBD") << static_cast<unsigned>(c);
    }
}

}  // namespace
