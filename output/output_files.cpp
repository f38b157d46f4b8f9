/*
 * Chooses the output path for each input of a batch and writes finished bodies to files or open
 * streams. Paths come back in the order of the inputs and are distinct among themselves, but the
 * folder is not checked for files already there. Both writers convert line breaks first.
 */
#include "output/output_files.h"

#include <set>

#include "engine/engine_texts.h"
#include "engine/ocr_error.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace kov_output {

namespace {

// Only A to Z change; the bytes of other UTF-8 characters stay as they are, whatever the locale.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::string_view name_stem(std::string_view file_name) {
    return file_name.substr(0, file_name.size() - name_suffix(file_name).size());
}

std::vector<std::filesystem::path> folder_outputs(const std::vector<std::string>& inputs,
                                                  const std::filesystem::path& folder, OutputFormat format) {
    const std::string suffix = format_suffix(format);
    std::set<std::string> taken;
    std::vector<std::filesystem::path> paths;
    for (const std::string& input : inputs) {
        const std::string file_name =
            input == STDIN_INPUT ? STDIN_STEM : kov::path_to_utf8(kov::path_from_utf8(input).filename());
        std::string stem(name_stem(file_name));
        if (stem.empty()) stem = UNNAMED_STEM;
        std::string name = stem + suffix;
        // Names are compared without ASCII case, as some file systems do. Stems "a", "A" and "a"
        // give "a.txt", "A-2.txt" and "a-3.txt".
        for (int n = 2; taken.count(ascii_lower(name)) != 0; ++n) name = stem + "-" + std::to_string(n) + suffix;
        taken.insert(ascii_lower(name));
        paths.push_back(folder / kov::path_from_utf8(name));
    }
    return paths;
}

void write_output_file(const std::filesystem::path& path, const std::string& body) {
    try {
        kov::write_file_atomically(path, kov::with_line_breaks(body));
    } catch (const kov::FileWriteError& e) {
        // Rethrown as OcrError, with the message kept.
        throw engine::OcrError(e.what());
    }
}

bool write_stream(std::FILE* stream, std::string_view text) {
    if (stream == nullptr) return false;
    const std::string bytes = kov::with_line_breaks(text);
    // True means the stream accepted every byte; nothing is flushed here.
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    // A failed comparison, as when neither path exists, counts as different files.
    return !ec && same;
}

}  // namespace kov_output
