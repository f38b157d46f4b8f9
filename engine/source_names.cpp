/*
 * Sorts file names by their last suffix alone, without opening the file: the suffix is cut out,
 * folded to lower case and compared with lower-case constants.
 */
#include "engine/source_names.h"

#include <algorithm>

namespace engine {

std::string_view name_suffix(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    // "a.b.PDF" gives ".PDF"; a bare ".pdf" has its dot at 0 and gives nothing.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return {};
    return file_name.substr(dot);
}

std::string lower_suffix(std::string_view file_name) {
    std::string suffix(name_suffix(file_name));
    for (char& c : suffix) {
        // Bytes of UTF-8 characters lie outside A to Z and stay unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return suffix;
}

bool is_pdf_name(std::string_view file_name) { return lower_suffix(file_name) == PDF_SUFFIX; }

bool is_image_name(std::string_view file_name) {
    const std::string suffix = lower_suffix(file_name);
    return std::find(IMAGE_SUFFIXES.begin(), IMAGE_SUFFIXES.end(), suffix) != IMAGE_SUFFIXES.end();
}

}  // namespace engine
