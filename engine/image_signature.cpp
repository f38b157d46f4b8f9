/*
 * Tells image and PDF data apart from other input by comparing leading bytes with fixed
 * signatures, through one bounds-checked prefix test.
 */
#include "engine/image_signature.h"

#include <string_view>

namespace engine {

namespace {

using namespace std::string_view_literals;

bool starts_with(const std::uint8_t* data, std::size_t size, std::string_view prefix, std::size_t at = 0) {
    // Checked before any byte is read, so input shorter than the signature is simply no match.
    if (size < at + prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (data[at + i] != static_cast<std::uint8_t>(prefix[i])) return false;
    return true;
}

}  // namespace

bool has_image_signature(const std::uint8_t* data, std::size_t size) {
    // The sv literals keep the zero bytes inside the TIFF signatures. RIFF is a shared container,
    // so WEBP must also stand at offset 8, after the 4-byte size.
    return starts_with(data, size, "\x89PNG\r\n\x1a\n"sv) || starts_with(data, size, "\xff\xd8\xff"sv) ||
           starts_with(data, size, "BM"sv) || starts_with(data, size, "GIF87a"sv) ||
           starts_with(data, size, "GIF89a"sv) || starts_with(data, size, "II*\0"sv) ||
           starts_with(data, size, "MM\0*"sv) ||
           (starts_with(data, size, "RIFF"sv) && starts_with(data, size, "WEBP"sv, 8));
}

bool has_pdf_signature(const std::uint8_t* data, std::size_t size) { return starts_with(data, size, "%PDF-"sv); }

}  // namespace engine
