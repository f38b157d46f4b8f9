// The fixture pack: exact catalogue sizes, metadata records ONNX Runtime reads.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "glyphrun/session.h"
#include "models/catalogue.h"
#include "tools/fixture_pack/fixture_pack.h"
#include "io_image_support.h"

namespace {

const std::filesystem::path NPM_MODELS = KOV_TEST_MODELS_DIR;

// Decodes a protobuf varint: seven payload bits per byte, lowest group first, with the high bit
// set on each byte but the last. It leaves pos just past the number, so the bytes 0x80 0x01 give 0
// | 1 << 7 = 128. Input that ends too early makes at() throw, which fails the test.
std::size_t read_varint(const std::string& s, std::size_t& pos) {
    std::size_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(s.at(pos++));
        v |= static_cast<std::size_t>(b & 0x7F) << shift;
        if (b < 0x80) return v;
    }
}

class PaddingRecordTest : public testing::TestWithParam<std::size_t> {};

TEST_P(PaddingRecordTest, HasExactlyTheRequestedSizeAndParses) {
    const std::size_t total = GetParam();
    const std::string record = fixture_pack::padding_record(total);
    ASSERT_EQ(record.size(), total);
    // One or two entries of field 14 of ModelProto, each with field 1 key and
    // field 2 value, that end exactly at the end.
    std::size_t pos = 0;
    int records = 0;
    while (pos < record.size()) {
        ++records;
        // A protobuf tag is the field number shifted left by three plus the wire type. Type 2
        // means length-delimited, so field 14 gives 14 * 8 + 2 = 0x72, and fields 1 and 2 below
        // give 0x0A and 0x12.
        ASSERT_EQ(record.at(pos++), '\x72');
        const std::size_t entry_len = read_varint(record, pos);
        const std::size_t entry_end = pos + entry_len;
        ASSERT_LE(entry_end, record.size());
        ASSERT_EQ(record.at(pos++), '\x0A');
        const std::size_t key_len = read_varint(record, pos);
        const std::string key = record.substr(pos, key_len);
        pos += key_len;
        // The key may be shorter or longer than PADDING_KEY. Both sides are cut to the shorter
        // length, so only the common prefix has to match.
        EXPECT_EQ(key.substr(0, std::min(key.size(), fixture_pack::PADDING_KEY.size())),
                  fixture_pack::PADDING_KEY.substr(0, key.size()));
        ASSERT_EQ(record.at(pos++), '\x12');
        const std::size_t value_len = read_varint(record, pos);
        // The value must end where the entry ends, which rules out further fields inside the
        // entry.
        EXPECT_EQ(pos + value_len, entry_end);
        pos = entry_end;
    }
    EXPECT_EQ(pos, record.size());
    // One entry cannot reach every size. A 127-byte body takes 1 + 1 + 127 = 129 bytes and a
    // 128-byte body 1 + 2 + 128 = 131, so a total of 130 needs two entries.
    EXPECT_LE(records, 2);
}

// Around the points where a length prefix gains a byte.
INSTANTIATE_TEST_SUITE_P(FixturePack, PaddingRecordTest,
                         testing::Values<std::size_t>(6, 9, 24, 25, 127, 128, 129, 130, 131, 132, 133, 16383, 16384,
                                                      16385, 16386, 16387, 16388, 2097151, 2097152, 2097155, 5773348));

TEST(FixturePack, EmptyPaddingAndImpossibleSizes) {
    EXPECT_EQ(fixture_pack::padding_record(0), "");
    // Three tags and three length bytes make six bytes even with an empty key and value, so
    // nothing from 1 to 5 can be built.
    for (std::size_t total = 1; total <= 5; ++total) {
        EXPECT_THROW(fixture_pack::padding_record(total), fixture_pack::FixturePackError) << total;
    }
}

TEST(FixturePack, MetadataRecordBytes) {
    // The body length 9 is 2 + 2 for the key and 2 + 3 for the value. The literal is split before
    // "ab" because a hex escape would swallow those letters as further digits.
    EXPECT_EQ(fixture_pack::metadata_record("ab", "xyz"), std::string("\x72\x09\x0A\x02" "ab" "\x12\x03" "xyz"));
}

struct DictCase {
    const char* name;
    const char* file;
    const char* text;
};

class DictionaryTextTest : public testing::TestWithParam<DictCase> {};

TEST_P(DictionaryTextTest, JoinsTheLinesWithLineFeeds) {
    io_support::ScratchDir dir("fixture-pack");
    {
        // Binary mode keeps the line ends as given on every platform, and the inner block closes
        // the file before it is read.
        std::ofstream out(dir / "keys.txt", std::ios::binary);
        out << GetParam().file;
    }
    EXPECT_EQ(fixture_pack::dictionary_text(dir / "keys.txt"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(FixturePack, DictionaryTextTest,
                         testing::Values(DictCase{"NoFinalLineEnd", "a\nb\nc", "a\nb\nc"},
                                         DictCase{"FinalLineEnd", "a\nb\n", "a\nb"},
                                         DictCase{"CrLf", "a\r\nb\r\n", "a\nb"},
                                         DictCase{"EmptyLineKept", "a\n\nb", "a\n\nb"},
                                         DictCase{"Empty", "", ""}),
                         [](const auto& p) { return std::string(p.param.name); });

class FixturePackBuildTest : public testing::TestWithParam<const char*> {
protected:
    io_support::ScratchDir dir_{"fixture-pack"};
    // The test fills only the first folder, so inspect_pack has to report that one as the root.
    models::PackFolders folders() const { return {dir_ / "models", dir_ / "program-models"}; }
};

TEST_P(FixturePackBuildTest, FillsAReadyPackThatOnnxRuntimeLoads) {
    const std::string pack_id = GetParam();
    const auto pack_dir = dir_ / "models" / pack_id;
    fixture_pack::build_fixture_pack(NPM_MODELS, pack_dir, pack_id);
    // Again over the existing files: the result is the same.
    fixture_pack::build_fixture_pack(NPM_MODELS, pack_dir, pack_id);

    const models::ModelPack& pack = models::PACKS.at(pack_id);
    const models::PackState state = models::inspect_pack(pack, folders());
    EXPECT_TRUE(state.ready);
    EXPECT_EQ(state.root, pack_dir);
    for (const auto& file : pack.files) {
        EXPECT_EQ(std::filesystem::file_size(pack_dir / file.name), static_cast<std::uintmax_t>(file.size))
            << file.name;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pack_dir)) ++entries;
    EXPECT_EQ(entries, pack.files.size());  // no ".part" left behind

    const std::string dictionary = fixture_pack::dictionary_text(NPM_MODELS / std::string(fixture_pack::NPM_KEYS));
    const auto expected = glyphrun::split_lines(dictionary);
    // Both sides of the comparison below come from the same key file, so this fixed count is what
    // notices a dictionary that was cut short.
    ASSERT_EQ(expected.size(), 6623u);
    for (const auto& file : pack.files) {
        SCOPED_TRACE(file.name);
        // Creating the session makes ONNX Runtime parse the whole file, padding included.
        const glyphrun::OrtInferSession session((pack_dir / file.name).string());
        EXPECT_FALSE(session.input_names().empty());
        const auto character = session.get_character_list();
        // Only the recognition model carries the character list; the other kinds must report none.
        if (file.kind == "rec") {
            ASSERT_TRUE(character.has_value());
            EXPECT_EQ(*character, expected);
        } else {
            EXPECT_FALSE(character.has_value());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FixturePack, FixturePackBuildTest, testing::Values("v4-ch", "v5-multi"),
                         [](const auto& p) {
                             std::string name = p.param;
                             // Test names may not contain a dash, so "v4-ch" becomes "v4ch".
                             std::erase(name, '-');
                             return name;
                         });

TEST(FixturePack, MissingSourceFolderFails) {
    io_support::ScratchDir dir("fixture-pack");
    EXPECT_THROW(fixture_pack::build_fixture_pack(dir / "absent", dir / "pack", "v4-ch"),
                 fixture_pack::FixturePackError);
    // Here the source folder is the real one, so the unknown pack id alone must cause the error.
    EXPECT_THROW(fixture_pack::build_fixture_pack(NPM_MODELS, dir / "pack", "v9-none"),
                 fixture_pack::FixturePackError);
}

}  // namespace
