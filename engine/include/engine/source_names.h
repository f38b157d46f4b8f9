// Which files the programs take as images and which as PDF documents, by the
// suffix of their names. The desktop takes dropped and pasted files by these
// rules; kov-ocr reads a file as PDF by the same ".pdf" rule (images it takes
// by content).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace engine {

// The image suffixes, in lower case.
inline constexpr std::array<std::string_view, 8> IMAGE_SUFFIXES{".bmp", ".gif", ".jpg", ".jpeg",
                                                                ".png", ".tif", ".tiff", ".webp"};
inline constexpr std::string_view PDF_SUFFIX = ".pdf";

// The file name's suffix: from its last dot on, when that dot is neither the
// first nor the last character of the name; empty otherwise. Case kept.
std::string_view name_suffix(std::string_view file_name);

// The suffix in ASCII lower case.
std::string lower_suffix(std::string_view file_name);

// Whether the name's suffix, in any case, is ".pdf" / one of IMAGE_SUFFIXES.
bool is_pdf_name(std::string_view file_name);
bool is_image_name(std::string_view file_name);

}  // namespace engine
