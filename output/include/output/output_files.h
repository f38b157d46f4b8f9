// Where outputs go: file names in an output folder (kov-ocr's -o FOLDER and
// the batch page's export), and writing a body to a file or to a stream with
// the platform's line breaks.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "output/output_format.h"
#include "engine/source_names.h"

namespace kov_output {

// The input that stands for standard input, and the stem of its output file.
inline constexpr const char* STDIN_INPUT = "-";
inline constexpr const char* STDIN_STEM = "stdin";
// The stem of an output whose input name has none (".png").
inline constexpr const char* UNNAMED_STEM = "ocr结果";

// The suffix rules the desktop shares (engine/source_names.h).
using engine::is_pdf_name;
using engine::name_suffix;

// The file name without its suffix.
std::string_view name_stem(std::string_view file_name);

// One output path in `folder` per input, in input order: the input's stem and
// the format's suffix. A name already given to an earlier input (compared
// without regard to ASCII case, as Windows does) gets "-2", "-3", ... after
// the stem, so no two inputs write the same file.
std::vector<std::filesystem::path> folder_outputs(const std::vector<std::string>& inputs,
                                                  const std::filesystem::path& folder, OutputFormat format);

// Writes the body to the file as UTF-8 with the platform's line breaks,
// replacing an existing file. Throws engine::OcrError
// "无法写入 {path}：{reason}".
void write_output_file(const std::filesystem::path& path, const std::string& body);

// Writes the text to a stream with the platform's line breaks; false when
// the stream failed.
bool write_stream(std::FILE* stream, std::string_view text);

// Whether the two paths name the same existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kov_output
