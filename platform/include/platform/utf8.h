// UTF-8, the program's text inside: one decoder with one rule for bytes that
// are not UTF-8, and the encoder.
//
// A sequence decodes when it is well formed as Unicode defines it: a lead
// byte C2..DF, E0..EF or F0..F4 followed by its continuation bytes, no
// overlong form, no surrogate, nothing past U+10FFFF. Anything else (a
// stray continuation byte, a lead byte cut short or followed by another
// lead, C0, C1, F5..FF) decodes as U+FFFD taking one byte, and decoding goes
// on at the next byte, so one damaged byte costs one character and the
// characters after it survive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kov {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Utf8Char {
    char32_t code_point = REPLACEMENT_CHARACTER;
    std::size_t length = 1;  // bytes taken, at least 1
    bool valid = false;      // false: a byte that is not UTF-8, read as U+FFFD
};

// The character at byte `pos` (< text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Every character of the text.
std::u32string utf8_to_u32(std::string_view text);

// The offset of the first byte that is not part of a well-formed sequence,
// std::string_view::npos when the whole text is UTF-8.
std::size_t first_invalid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point; a surrogate or a value past
// U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kov
