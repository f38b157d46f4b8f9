// Test pictures and PDFs with real printed text, drawn by Qt in Noto Sans CJK
// SC, for the recognition tests of the engine, the worker, the self-check and
// the console tool.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

namespace core_support {

inline constexpr const char* TEXT_FONT = "Noto Sans CJK SC";

// Creates the process's GUI application (offscreen unless QT_QPA_PLATFORM
// says otherwise) once; text drawing needs its font database.
void ensure_gui_app();

// Black text on white, one line per entry, `pixel_size` high, with a margin.
QImage text_image(const std::vector<std::string>& lines, int pixel_size = 40, int width = 900);

// A PNG file of text_image(lines); returns the picture's width and height.
std::pair<int, int> write_text_png(const std::filesystem::path& path, const std::vector<std::string>& lines);

// A PDF whose page i carries the lines pages[i], 400 x 300 points each.
void write_text_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages);

// The text without any white space, for comparing recognised text.
std::string without_spaces(const std::string& text);

}  // namespace core_support
