// The progress line kov-ocr draws on standard error while it recognises:
// file name, page, a bar and the percentage, redrawn in place with a carriage
// return. It draws only on a terminal; on a pipe or a file nothing is written.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kov_console {

// Whether the stream is an interactive terminal.
bool is_terminal(std::FILE* stream);

// The terminal's width in columns, 80 when it cannot be told.
int terminal_columns(std::FILE* stream);

// Columns the UTF-8 text takes on a terminal: East Asian wide characters
// count two, everything else one.
int display_width(std::string_view text);

// "{file} · {page} [#####-----] 45% {stage}" fitted into `columns`: the stage
// is left out first, then the file name is shortened with "...". `page` may be
// empty (an image).
std::string progress_line(std::string_view file_name, std::string_view page, int pct, std::string_view stage,
                          int columns);

class ProgressBar {
public:
    // Draws on `stream` only when `enabled`.
    ProgressBar(std::FILE* stream, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void show(std::string_view file_name, std::string_view page, int pct, std::string_view stage);
    // Blanks the line, so that other output starts on a clean line.
    void clear();

private:
    std::FILE* stream_;
    bool enabled_;
    int columns_ = 80;
    int drawn_ = 0;  // columns of the line on screen
    std::string last_;
};

}  // namespace kov_console
