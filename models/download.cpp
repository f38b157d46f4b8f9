/*
 * Puts model files into a pack folder, from the hub or from a local file, and computes the SHA-256
 * digests used to judge them. download_pack and import_local_file follow the same route: fill a
 * .part file beside the target, then let install move it over the target, while TemporaryGuard
 * removes the .part file if an exception comes first. Downloads must match the catalogue's size
 * and digest before they are installed. Imports are copied without that comparison; inspect_pack
 * later checks their size and first_unknown_file their digest.
 */
#include "models/download.h"

#include <array>
#include <memory>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "fetch.h"
#include "file_io.h"
#include "platform/file_errors.h"
#include "platform/platform.h"
#include "platform/system_text.h"

namespace models {

namespace fs = std::filesystem;

const char MODEL_BASE_URL[] = KOV_MODEL_BASE_URL;

// Works on the host part alone, cut out after the scheme and before any port, path, query or
// fragment. A host under the reserved top-level name "invalid" counts as not configured:
// "Models.INVALID." is lowered, loses its final dot and ends in ".invalid", so the answer is
// false.
bool hub_configured(std::string_view base_url) {
    std::string_view rest = base_url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    std::string host(rest.substr(0, rest.find_first_of("/:?#")));
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!host.empty() && host.back() == '.') host.pop_back();
    constexpr std::string_view reserved = ".invalid";
    // The bare word "invalid" is compared separately because it has no leading dot. The dot in the
    // suffix lets a host such as "notinvalid" pass.
    return !host.empty() && host != reserved.substr(1) &&
           !(host.size() > reserved.size() && host.compare(host.size() - reserved.size(), reserved.size(), reserved) == 0);
}

namespace {

constexpr std::size_t DIGEST_CHUNK = 1048576;
constexpr std::size_t COPY_CHUNK = 1048576;

// Catalogue names are plain file names; anything else could reach outside
// the pack folder and is refused before a byte is written.
fs::path file_in(const fs::path& folder, const std::string& name) {
    const fs::path leaf = kov::path_from_utf8(name);
    // "." and ".." equal their own filename(), as does an empty path, so the comparison alone
    // would let them through.
    if (name.empty() || leaf != leaf.filename() || leaf == "." || leaf == "..")
        throw std::invalid_argument("model file name is not a plain file name: " + name);
    return folder / leaf;
}

// Appends to the whole name, so model.onnx becomes model.onnx.part in the same folder as the
// target.
fs::path part_of(const fs::path& target) {
    fs::path part = target;
    part += ".part";
    return part;
}

// A regular file (links followed) of the catalogue size and digest.
bool in_place(const fs::path& target, const ModelFile& file) {
    std::error_code ec;
    if (!fs::is_regular_file(target, ec) || ec) return false;
    const std::uintmax_t size = fs::file_size(target, ec);
    // The cheap size comparison comes first, so a file of the wrong length is not hashed. Only
    // sha256 counts after that, not offline_sha256.
    if (ec || file.size < 0 || size != static_cast<std::uintmax_t>(file.size)) return false;
    return sha256_file(target) == file.sha256;
}

// Removes the temporary when its scope is left by a failure or a cancel.
class TemporaryGuard {
public:
    explicit TemporaryGuard(fs::path path) : path_(std::move(path)) {}
    ~TemporaryGuard() {
        if (armed_) fileio::remove_quietly(path_);
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    // Called only after install has succeeded; until then a throw must still remove the temporary.
    void release() { armed_ = false; }

private:
    fs::path path_;
    bool armed_ = true;
};

// Throws on failure, which leaves the caller's guard armed, so the temporary is removed.
void install(const fs::path& part, const fs::path& target) {
    std::error_code ec;
    fileio::replace_file(part, target, ec);
    if (ec) throw DownloadError("写入文件失败：" + kov::file_error_message(ec));
}

}  // namespace

// Reads in chunks, so memory use does not grow with the file. Returns 64 lower-case hex digits,
// the form the catalogue uses, since digests are compared as plain strings. Open, read and OpenSSL
// failures all throw.
std::string sha256_file(const fs::path& file) {
    std::error_code ec;
    fileio::RawFile in = fileio::RawFile::open_read(file, ec);
    if (ec) throw fs::filesystem_error("cannot open the file", file, ec);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    std::vector<unsigned char> buffer(DIGEST_CHUNK);
    for (;;) {
        const std::size_t n = in.read(buffer.data(), buffer.size(), ec);
        if (ec) throw fs::filesystem_error("cannot read the file", file, ec);
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) throw std::runtime_error("SHA-256 failed");
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) throw std::runtime_error("SHA-256 failed");
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0x4d becomes "4d".
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0x0F]);
    }
    return out;
}

fs::path download_pack(std::string_view pack_id, const ProgressFn& progress, const CancelFn& should_cancel,
                       const std::optional<fs::path>& dest_root, const DownloadOptions& options) {
    return download_pack(PACKS.at(pack_id), progress, should_cancel, dest_root, options);
}

// Files are handled one by one in pack order. If a later one fails or is cancelled, those already
// installed stay, and the next run finds them in place and skips them.
fs::path download_pack(const ModelPack& pack, const ProgressFn& progress, const CancelFn& should_cancel,
                       const std::optional<fs::path>& dest_root, const DownloadOptions& options) {
    const fs::path folder = dest_root ? *dest_root : pack_root(pack.id);
    fs::create_directories(folder);

    const std::int64_t total = pack.total_size();
    std::int64_t done = 0;
    for (const ModelFile& file : pack.files) {
        const fs::path target = file_in(folder, file.name);
        if (in_place(target, file)) {
            // A skipped file still counts as done, so progress ends at the pack's total however
            // many files were fetched.
            done += file.size;
            if (progress) progress(done, total, file.name);
            continue;
        }
        const fs::path part = part_of(target);
        TemporaryGuard guard(part);
        // A temporary left by an earlier run is never read, only replaced.
        fileio::remove_quietly(part);
        // The two strings are simply joined, and the built-in paths have no leading slash, so
        // base_url has to end with one. Passing done lets fetch report progress for the whole
        // pack.
        detail::fetch(options.base_url + file.path, part, file, done, total, progress, should_cancel, options);
        // Checked on the temporary, so a file with wrong contents never replaces the one under the
        // catalogue name.
        if (sha256_file(part) != file.sha256)
            throw DownloadError(file.name + " 校验失败（sha256 不匹配），已丢弃。");
        // file_present and in_place both demand the exact catalogue size; a file of another size
        // would be installed and still count as missing.
        const std::uintmax_t actual = fs::file_size(part);
        if (actual != static_cast<std::uintmax_t>(file.size))
            throw DownloadError(file.name + " 大小不符：期望 " + std::to_string(file.size) + "，实际 " +
                                std::to_string(actual) + "。");
        install(part, target);
        guard.release();
        done += file.size;
    }
    return folder;
}

// An unknown pack id throws out_of_range from PACKS.at; the other failures handled here become
// DownloadError with text for the user. The result takes the catalogue's name, whatever src is
// called.
fs::path import_local_file(std::string_view pack_id, std::string_view kind, const fs::path& src) {
    const ModelPack& pack = PACKS.at(pack_id);
    const ModelFile* file = pack.file(kind);
    if (!file) throw DownloadError(pack.title + " 没有 " + std::string(kind) + " 这一类模型。");
    std::error_code ec;
    if (!fs::is_regular_file(src, ec) || ec) throw DownloadError("文件不存在：" + kov::native_path_text(src));

    const fs::path folder = pack_root(pack.id);
    fs::create_directories(folder, ec);
    if (ec) throw DownloadError("写入文件失败：" + kov::file_error_message(ec));
    const fs::path target = file_in(folder, file->name);
    const fs::path part = part_of(target);

    // Copying a file onto itself (or onto the temporary it would go through)
    // would destroy it; refuse and leave it untouched.
    for (const fs::path& dest : {target, part}) {
        // equivalent compares the files themselves, so links and different spellings of one path
        // are caught. A destination that does not exist yet is no match and lets the import go on.
        if (fs::equivalent(src, dest, ec) && !ec)
            throw DownloadError("写入文件失败：" +
                                kov::file_error_message(std::make_error_code(std::errc::file_exists),
                                                        kov::error_text(std::make_error_code(std::errc::file_exists)) +
                                                            "：" + kov::native_path_text(dest)));
    }

    // The copy goes through the temporary and one replace, so an interrupted
    // import never leaves a half-written file under the catalogue name and a
    // link under that name is replaced, not written through.
    TemporaryGuard guard(part);
    // Comes after the check above, which has made sure that src is not this temporary. The guard
    // is declared before in and out, so on a throw both are destroyed before it removes the file.
    fileio::remove_quietly(part);
    fileio::RawFile in = fileio::RawFile::open_read(src, ec);
    if (ec) throw DownloadError("读取文件失败：" + kov::file_error_message(ec));
    fileio::RawFile out = fileio::RawFile::create_new(part, ec);
    if (ec) throw DownloadError("写入文件失败：" + kov::file_error_message(ec));
    std::vector<char> buffer(COPY_CHUNK);
    for (;;) {
        const std::size_t n = in.read(buffer.data(), buffer.size(), ec);
        if (ec) throw DownloadError("读取文件失败：" + kov::file_error_message(ec));
        if (n == 0) break;
        out.write(buffer.data(), n, ec);
        if (ec) throw DownloadError("写入文件失败：" + kov::file_error_message(ec));
    }
    // Closed explicitly so that an error reported only at close stops the import before the target
    // is replaced.
    out.close(ec);
    if (ec) throw DownloadError("写入文件失败：" + kov::file_error_message(ec));
    install(part, target);
    guard.release();
    return target;
}

}  // namespace models
