// The formats' signatures in the first bytes of a stream, for judging
// standard input before the rest of it is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Bytes needed to tell the formats apart by their signatures.
inline constexpr std::size_t SIGNATURE_BYTES = 12;

// Whether the first bytes are the signature of one of the six image formats
// the program reads (PNG, JPEG, BMP, GIF, TIFF, WebP).
bool has_image_signature(const std::uint8_t* data, std::size_t size);

// Whether the first bytes are a PDF header ("%PDF-").
bool has_pdf_signature(const std::uint8_t* data, std::size_t size);

}  // namespace engine
