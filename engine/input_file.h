// The checks an input path passes before a decoder or MuPDF opens it: those
// open by path and would block for ever on a pipe without a writer, and they
// report a folder, a missing file and one without read permission alike.
#pragma once

#include <filesystem>

namespace engine {

// Throws OcrError with the sentence of its kind (engine_texts.h) when the
// path is missing, a folder, not a regular file (pipe, socket, device), empty
// or cannot be opened for reading; returns quietly otherwise.
void check_input_file(const std::filesystem::path& path);

}  // namespace engine
