/*
 * Decodes and encodes UTF-8. utf8_to_u32 and first_invalid_utf8 both step through the text with
 * decode_utf8, moving on by the length it reports, so they agree on what counts as damaged.
 * append_utf8 is the way back.
 */
#include "platform/utf8.h"

namespace kov {

// Collects the payload bits of the lead byte, then six from each continuation byte: E4 B8 AD gives
// 4, 38 and 2D (hex), joined to U+4E2D.
Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t cp = 0;
    // The second byte's range closes out overlong forms (E0, F0),
    // surrogates (ED) and values past U+10FFFF (F4).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // The default Utf8Char: U+FFFD, one byte, not valid.
        return {};
    }
    // A sequence cut off by the end of the text; checked before the loop reads on.
    if (text.size() - pos < length) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[pos + k]);
        // The narrowed range applies to the second byte alone. E0 80 80 fails here because 80 is
        // below A0, and its three bytes decode as three U+FFFD.
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, length, true};
}

std::u32string utf8_to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    // Ends for any input, because a decoded length is at least 1.
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8(text, pos);
        out.push_back(c.code_point);
        pos += c.length;
    }
    return out;
}

std::size_t first_invalid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8(text, pos);
        // Tests the flag, not the code point: a U+FFFD properly written as EF BF BD is valid text.
        if (!c.valid) return pos;
        pos += c.length;
    }
    return std::string_view::npos;
}

void append_utf8(std::string& out, char32_t c) {
    // Done first, so the branches below cannot write an ill-formed sequence.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT_CHARACTER;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // U+1F600 becomes F0 9F 98 80: three bits in the lead byte, then three groups of six.
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace kov
