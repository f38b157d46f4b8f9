/*
 * Brings npm models to the exact catalogue sizes by appending protobuf records to their raw bytes,
 * without parsing them. build_fixture_pack drives the work: it reads a model, appends the
 * dictionary to the recognition one, fills the gap that is left with padding_record and writes the
 * result. The padding search relies on record_size predicting to the byte what metadata_record
 * emits, so those two must change together.
 */
#include "tools/fixture_pack/fixture_pack.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "models/catalogue.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace fixture_pack {

namespace {

// Low seven bits go first, and each byte but the last has its top bit set: 300 becomes AC 02. Zero
// still takes one byte.
void put_varint(std::string& out, std::size_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

std::size_t varint_size(std::size_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Size of a metadata record with a key of `key_len` and a value of `value_len` bytes.
std::size_t record_size(std::size_t key_len, std::size_t value_len) {
    // With key and value both empty the entry is 4 bytes and the record 6, the smallest total that
    // can be reached.
    const std::size_t entry = 1 + varint_size(key_len) + key_len + 1 + varint_size(value_len) + value_len;
    return 1 + varint_size(entry) + entry;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FixturePackError("cannot read " + kov::path_to_utf8(path));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FixturePackError("cannot read " + kov::path_to_utf8(path));
    return data;
}

void write_atomically(const std::filesystem::path& target, const std::string& data) {
    try {
        kov::write_file_atomically(target, data);
    } catch (const kov::FileWriteError& e) {
        throw FixturePackError(e.what());
    }
}

std::string_view npm_source(std::string_view kind) {
    if (kind == "det") return NPM_DET;
    if (kind == "rec") return NPM_REC;
    if (kind == "cls") return NPM_CLS;
    throw FixturePackError("no npm model for kind " + std::string(kind));
}

}  // namespace

// The entry is built first because its length precedes it in the record. Key "a" with value "b"
// gives 72 06 0A 01 61 12 01 62.
std::string metadata_record(std::string_view key, std::string_view value) {
    std::string entry;
    entry += '\x0A';  // field 1 (key), length-delimited
    put_varint(entry, key.size());
    entry += key;
    entry += '\x12';  // field 2 (value), length-delimited
    put_varint(entry, value.size());
    entry += value;
    std::string record;
    record += '\x72';  // ModelProto field 14 (metadata_props), length-delimited
    put_varint(record, entry.size());
    record += entry;
    return record;
}

namespace {

// One record of exactly `total` bytes, or an empty string when none exists.
std::string single_padding_record(std::size_t total) {
    // A value length prefix gains a byte at 128, 16384, ... bytes; a key one
    // byte shorter or longer fills the size that skips.
    for (std::size_t key_len = PADDING_KEY.size(); key_len < PADDING_KEY.size() + 4; ++key_len) {
        // The second candidate is only 0 to 3 bytes long. It serves totals below 25, where the
        // full 19-byte key no longer fits, and skipped sizes such as 154, met by an empty key and
        // 146 value bytes.
        for (std::size_t k : {key_len, key_len - PADDING_KEY.size()}) {
            const std::size_t overhead = record_size(k, 0);
            if (overhead > total) continue;
            // The overhead assumes one-byte length prefixes, so total - overhead is the upper
            // bound for v; longer prefixes push the match a few bytes lower. For total 200 and the
            // 19-byte key, v runs from 167 to 175 and matches at 173.
            for (std::size_t v = total - overhead >= 8 ? total - overhead - 8 : 0; v <= total - overhead; ++v) {
                if (record_size(k, v) != total) continue;
                std::string key(PADDING_KEY.substr(0, k));
                key.resize(k, '_');
                return metadata_record(key, std::string(v, '0'));
            }
        }
    }
    return {};
}

}  // namespace

std::string padding_record(std::size_t total) {
    if (total == 0) return {};
    std::string record = single_padding_record(total);
    if (!record.empty()) return record;
    // The record's own length prefix gains a byte at 128, 16384, ... bytes of
    // entry, so one total next to each such step has no single record (130,
    // 16387, ...); two records reach it.
    constexpr std::size_t FIRST = 32;
    // The second record needs at least 6 bytes. A total of 130 splits into 32 and 98.
    if (total >= FIRST + 6) {
        std::string second = single_padding_record(total - FIRST);
        if (!second.empty()) return single_padding_record(FIRST) + second;
    }
    throw FixturePackError("no metadata record has exactly " + std::to_string(total) + " bytes");
}

std::string dictionary_text(const std::filesystem::path& keys_file) {
    const std::string raw = read_all(keys_file);
    std::string text;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = raw.size();
        std::size_t line_end = end;
        if (line_end > start && raw[line_end - 1] == '\r') --line_end;
        // Testing start as well keeps leading empty lines, when text is still empty: "\nA" stays
        // "\nA".
        if (!text.empty() || start > 0) text += '\n';
        text.append(raw, start, line_end - start);
        start = last ? raw.size() : end + 1;
    }
    return text;
}

void build_fixture_pack(const std::filesystem::path& npm_models_dir, const std::filesystem::path& pack_dir,
                        const std::string& pack_id) {
    const models::ModelPack* pack = models::PACKS.find(pack_id);
    if (pack == nullptr) throw FixturePackError("unknown pack id " + pack_id);

    std::error_code ec;
    std::filesystem::create_directories(pack_dir, ec);
    if (ec) throw FixturePackError("cannot create " + kov::path_to_utf8(pack_dir) + ": " + ec.message());

    for (const models::ModelFile& file : pack->files) {
        std::string data = read_all(npm_models_dir / std::string(npm_source(file.kind)));
        // Must come before the size check, so that the padding accounts for the dictionary's
        // bytes.
        if (file.kind == "rec") data += metadata_record("character", dictionary_text(npm_models_dir / std::string(NPM_KEYS)));
        const auto target = static_cast<std::size_t>(file.size);
        if (data.size() > target) {
            throw FixturePackError(file.name + ": the npm model is " + std::to_string(data.size()) +
                                   " bytes, more than the catalogue size " + std::to_string(target));
        }
        // The check above keeps this unsigned subtraction from wrapping. A gap of 0 appends
        // nothing; a gap of 1 to 5 bytes throws, leaving files from earlier rounds in place.
        data += padding_record(target - data.size());
        if (data.size() != target) throw FixturePackError(file.name + ": size mismatch after padding");
        write_atomically(pack_dir / file.name, data);
    }
}

}  // namespace fixture_pack
