// Hostile and unusual inputs made by the tests themselves: forged image
// headers, real but huge 1-bit pictures, hand-made GIFs (Qt writes none),
// CMYK JPEGs, truncated copies, locked PDFs and PDFs of odd page boxes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/image_input.h"

namespace io_support {

// A valid 8 x 8 PNG whose header then claims width x height (checksum fixed,
// so only the missing pixel data gives it away).
engine::ImageBytes png_claiming(std::uint32_t width, std::uint32_t height);

// A real 1-bit grey PNG of width x height, all white: a few hundred KB that
// decode to width * height pixels.
engine::ImageBytes one_bit_png(int width, int height);

// A GIF of width x height with `frames` frames, frame i filled with palette
// colour i (colour 0 black, 1 white, 2 red, ...).
engine::ImageBytes gif_bytes(int width, int height, int frames);

// A CMYK JPEG (Adobe markers, as printers and photo tools write them) of one
// colour: the channels are 0-255 ink amounts. Empty where libjpeg's header
// is not at hand.
engine::ImageBytes cmyk_jpeg(int width, int height, int c, int m, int y, int k);

// A progressive JPEG of width x height (a white picture with a blue block)
// whose last scan is repeated until the file holds `scans` scans, as a scan
// bomb is built: each repeat is a few bytes, and a decoder passes over the
// whole picture for every one.
engine::ImageBytes progressive_jpeg(int width, int height);
engine::ImageBytes jpeg_with_scans(int scans, int width = 8456, int height = 1984);

// The first `per_mille` thousandths of the bytes.
engine::ImageBytes truncated_to(const engine::ImageBytes& bytes, int per_mille);

// Writes `pdf` (the bytes of an unlocked PDF) to `path` locked with AES-256
// and the user password `password`.
void write_locked_pdf(const std::string& pdf, const std::filesystem::path& path, const std::string& password);

}  // namespace io_support
