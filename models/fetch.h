// One model file fetched over HTTPS into its temporary. Used by
// download_pack; the caller checks and installs the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "models/catalogue.h"
#include "models/download.h"

namespace models::detail {

// GETs `url` (redirects followed, certificate verified) and streams a success
// answer's body into `part`, created afresh. Reports done_base plus the bytes
// received (never more than the file's size) after every read, and polls
// `should_cancel` before every read. Throws DownloadCancelled, or
// DownloadError with the message for an HTTP status, an unreachable server, a
// time-out, a write or transfer failure, or a body of the wrong length. The
// temporary may exist after a failure; the caller removes it.
void fetch(const std::string& url, const std::filesystem::path& part, const ModelFile& file,
           std::int64_t done_base, std::int64_t total, const ProgressFn& progress,
           const CancelFn& should_cancel, const DownloadOptions& options);

}  // namespace models::detail
