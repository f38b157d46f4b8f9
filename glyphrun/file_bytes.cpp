/*
 * Reads a file in one pass into a string sized from the end position.
 */
#include "file_bytes.h"

#include <fstream>

namespace glyphrun::detail {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Opening with ate left the position at the end; reading needs the start.
    in.seekg(0);
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

}  // namespace glyphrun::detail
