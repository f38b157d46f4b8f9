// How many scans a JPEG stream holds, counted from its markers without
// decoding anything. A progressive JPEG may split its data into any number
// of scans, and the decoder passes over the whole picture for each one: a
// few hundred kilobytes of tiny scans over a large picture would keep it
// busy for minutes. Such files are refused before the decoder sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace engine {

// More scans than any encoder writes (a progressive file has about ten per
// colour component).
inline constexpr int MAX_JPEG_SCANS = 500;

// Whether the bytes start like a JPEG stream (FF D8 FF).
bool starts_like_jpeg(const std::uint8_t* data, std::size_t size);

// The number of start-of-scan markers, counting stops at `limit + 1`. The
// walk follows the segment lengths and skips entropy-coded data; it ends at
// the end-of-image marker or at the end of the data.
int count_jpeg_scans(const std::uint8_t* data, std::size_t size, int limit = MAX_JPEG_SCANS);
int count_jpeg_scans(const std::filesystem::path& file, int limit = MAX_JPEG_SCANS);

}  // namespace engine
