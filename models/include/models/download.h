// Putting model files into the user pack folder: the download of a whole
// pack from the model hub over HTTPS (digest and size checked before a file
// is moved into place), the SHA-256 of a file, and the import of one local
// model file. Everything runs on, and blocks, the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "models/catalogue.h"

namespace models {

// The hub's base address, an https address ending in "/"; a file's address
// is this followed by its catalogue path. Set at build time.
extern const char MODEL_BASE_URL[];
inline constexpr char USER_AGENT[] = "KOV-Desktop-OCR";

// Whether the address names a real hub: false for a host in the reserved
// ".invalid" domain (the build's placeholder), which never resolves.
bool hub_configured(std::string_view base_url);

// A failed download or import; the text is the user-facing message.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller asked the download to stop. Carries no text: the caller shows
// its own. Not a DownloadError, so catch it first.
class DownloadCancelled : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

// Bytes of the whole pack accounted for so far, the pack's total size, and
// the catalogue name of the file being handled.
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total, const std::string& name)>;
// True when the caller wants the download to stop; must read a thread-safe flag.
using CancelFn = std::function<bool()>;

// Transport settings. The defaults are the program's own; only tests change
// them (a local hub, its throwaway CA, a short time-out). Certificate
// verification cannot be switched off.
struct DownloadOptions {
    std::string base_url = MODEL_BASE_URL;
    // A PEM file of certificates to trust instead of the system's; empty for
    // the system's trust store.
    std::filesystem::path ca_file;
    // Bounds connecting and every single wait for data, not the whole transfer.
    std::chrono::milliseconds timeout{30000};
};

// Fetches every file of the pack that is not already in place (regular file,
// catalogue size and digest) into `dest_root`, or the user pack folder
// `pack_root(pack_id)` when absent, and returns that folder. Each file goes
// through "{name}.part", is checked (digest, then size) and then replaces its
// target atomically; the temporary never survives a failure. Progress is
// reported per read and once per file already in place; `should_cancel` is
// polled before every read of a response body. Throws DownloadError or
// DownloadCancelled; a folder that cannot be created or a file in place that
// cannot be read reaches the caller as std::filesystem::filesystem_error.
std::filesystem::path download_pack(std::string_view pack_id, const ProgressFn& progress = {},
                                    const CancelFn& should_cancel = {},
                                    const std::optional<std::filesystem::path>& dest_root = std::nullopt,
                                    const DownloadOptions& options = {});
// The same for a pack record that need not be in the catalogue.
std::filesystem::path download_pack(const ModelPack& pack, const ProgressFn& progress = {},
                                    const CancelFn& should_cancel = {},
                                    const std::optional<std::filesystem::path>& dest_root = std::nullopt,
                                    const DownloadOptions& options = {});

// SHA-256 of a file as 64 lower-case hexadecimal digits, read in 1 MiB
// chunks. Open and read failures throw std::filesystem::filesystem_error.
std::string sha256_file(const std::filesystem::path& file);

// Copies `src` into the user pack folder of the pack as its file of `kind`
// (under the catalogue name) and returns the installed path. Neither size nor
// digest is checked. The copy replaces the target in one step, so a failed
// copy leaves the previous file as it was. Throws DownloadError for a kind the
// pack lacks, a source that is not a regular file, a source that is the
// target itself, and read or write failures.
std::filesystem::path import_local_file(std::string_view pack_id, std::string_view kind,
                                        const std::filesystem::path& src);

}  // namespace models
