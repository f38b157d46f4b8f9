#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace glyphrun::detail {

// The whole file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace glyphrun::detail
