/*
 * Assembles a minimal TrueType font in memory, with two empty glyphs of equal advance. Each table
 * is first written into its own buffer, then the directory records its checksum, offset and
 * length, and the padded tables follow the directory. The checksum adjustment comes last, because
 * it depends on all the other bytes.
 */
#include "engine/glyphless_font.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace engine {

namespace {

// Big-endian table bytes.
class Table {
public:
    // Keeps the low 16 bits, high byte first, and returns the table so that calls can be chained
    // in field order.
    Table& u16(int v) {
        bytes_.push_back(static_cast<char>((v >> 8) & 0xFF));
        bytes_.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Table& u32(std::uint32_t v) {
        u16(static_cast<int>(v >> 16));
        return u16(static_cast<int>(v & 0xFFFF));
    }
    Table& zeros(int count) {
        bytes_.append(static_cast<std::size_t>(count), '\0');
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Adds up big-endian 32-bit words, wrapping on overflow. A short last word is filled with zeros,
// so a table has the same sum with and without its padding.
std::uint32_t checksum(const std::string& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            word <<= 8;
            if (i + k < bytes.size()) word |= static_cast<unsigned char>(bytes[i + k]);
        }
        sum += word;
    }
    return sum;
}

constexpr int GLYPH_COUNT = 2;  // .notdef and the blank glyph

}  // namespace

std::string glyphless_font_program() {
    Table cmap;  // one (3, 1) format 4 subtable with only the closing segment: nothing is mapped
    // The offset 12 is the 4-byte header plus one 8-byte record. The subtable length 24 is seven
    // header fields and five segment values of two bytes each.
    cmap.u16(0).u16(1).u16(3).u16(1).u32(12);
    cmap.u16(4).u16(24).u16(0).u16(2).u16(2).u16(0).u16(0);
    // The delta 1 takes character 0xFFFF to 0x10000, which is 0 modulo 65536 and so .notdef.
    cmap.u16(0xFFFF).u16(0).u16(0xFFFF).u16(1).u16(0);

    Table glyf;  // both glyphs are empty: no outline data at all

    Table head;
    // The third value, at byte 8 of the table, is the checksum adjustment; it must stay zero until
    // the whole font has been summed.
    head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5);
    head.u16(0x000B).u16(1000).zeros(16);
    head.u16(0).u16(GLYPHLESS_DESCENT & 0xFFFF).u16(GLYPHLESS_ADVANCE).u16(GLYPHLESS_ASCENT);
    head.u16(0).u16(8).u16(2).u16(0).u16(0);  // macStyle, lowest ppem, direction, short loca, glyph format

    Table hhea;
    hhea.u32(0x00010000).u16(GLYPHLESS_ASCENT).u16(GLYPHLESS_DESCENT & 0xFFFF).u16(0);
    hhea.u16(GLYPHLESS_ADVANCE).u16(0).u16(0).u16(0).u16(1).u16(0).u16(0).zeros(8).u16(0).u16(GLYPH_COUNT);

    Table hmtx;
    // One advance and side bearing per glyph; the last field of hhea and the glyph count in maxp
    // must match this number.
    for (int g = 0; g < GLYPH_COUNT; ++g) hmtx.u16(GLYPHLESS_ADVANCE).u16(0);

    Table loca;
    // One entry more than there are glyphs, since a glyph's size is the distance to the next
    // offset. Equal offsets make both glyphs empty.
    for (int g = 0; g <= GLYPH_COUNT; ++g) loca.u16(0);

    Table maxp;
    maxp.u32(0x00010000).u16(GLYPH_COUNT).zeros(8).u16(2).zeros(16);

    Table post;
    // The mask turns -100 into its 16-bit two's complement form, 0xFF9C.
    post.u32(0x00030000).u32(0).u16(-100 & 0xFFFF).u16(50).u32(1).zeros(16);

    // In tag order, as the table directory requires.
    const std::vector<std::pair<const char*, const Table*>> tables{
        {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
        {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}, {"post", &post}};

    const int count = static_cast<int>(tables.size());
    int search_range = 16;
    int selector = 0;
    // Finds the largest power of two not above the table count, times 16: eight tables give 128,
    // selector 3 and a remainder of 0.
    while (search_range * 2 <= count * 16) {
        search_range *= 2;
        ++selector;
    }
    Table directory;
    directory.u32(0x00010000).u16(count).u16(search_range).u16(selector).u16(count * 16 - search_range);

    std::string body;
    // Offsets count from the start of the font: 12 header bytes and 16 per directory entry put the
    // first of eight tables at 140.
    std::size_t offset = 12 + 16 * tables.size();
    std::size_t head_offset = 0;
    for (const auto& [tag, table] : tables) {
        const std::string& bytes = table->bytes();
        directory.u32((static_cast<std::uint32_t>(tag[0]) << 24) | (static_cast<std::uint32_t>(tag[1]) << 16) |
                      (static_cast<std::uint32_t>(tag[2]) << 8) | static_cast<std::uint32_t>(tag[3]));
        directory.u32(checksum(bytes)).u32(static_cast<std::uint32_t>(offset)).u32(
            static_cast<std::uint32_t>(bytes.size()));
        if (table == &head) head_offset = offset;
        // Tables start on four-byte boundaries. The 6 bytes of loca get 2 zeros, for example; the
        // directory keeps the length 6 while the offset moves on by 8.
        std::string padded = bytes;
        padded.append((4 - padded.size() % 4) % 4, '\0');
        body += padded;
        offset += padded.size();
    }
    std::string font = directory.bytes() + body;
    // Summed while the adjustment field is still zero, so that storing the difference brings the
    // whole font to 0xB1B0AFBA, the total the format expects. The unsigned subtraction may wrap.
    const std::uint32_t adjustment = 0xB1B0AFBAu - checksum(font);
    for (int k = 0; k < 4; ++k)
        font[head_offset + 8 + static_cast<std::size_t>(k)] = static_cast<char>((adjustment >> (24 - 8 * k)) & 0xFF);
    return font;
}

}  // namespace engine
