/*
 * Draws a one-line progress display that is rewritten in place with a carriage return. show() has
 * progress_line() compose the text for the width measured at construction, pads it over what was
 * drawn before and writes it; clear() blanks the line again. Widths are counted in terminal
 * columns, not bytes, through decode_at() and is_wide(), because names may hold characters two
 * columns wide. last_ and drawn_ carry what is on screen from one call to the next.
 */
#include "progress_bar.h"

#include <algorithm>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kov_console {

namespace {

constexpr int BAR_CELLS = 20;
constexpr const char* SEPARATOR = " · ";
constexpr const char* ELLIPSIS = "...";  // ASCII: its width is the same on every terminal

// The code point starting at text[i] and its length in bytes; a stray byte
// counts as one character of its own.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length. For E4 B8 AD, E4 >> 4 is 0xE, so n is 3; the low
    // bits 4, 0x38 and 0x2D then join to 0x4E2D, a wide character.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is read as a single byte, which keeps the loop
    // below inside it.
    if (i + n > text.size()) n = 1;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    length = n;
    return cp;
}

bool is_wide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
           (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
           (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// The longest start of `text` that fits into `columns`, whole characters only.
std::string fitted_start(std::string_view text, int columns) {
    std::string out;
    int used = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        const char32_t cp = decode_at(text, i, length);
        const int w = is_wide(cp) ? 2 : 1;
        // A wide character is not halved: with 5 columns, three of them yield two, and one column
        // stays unused.
        if (used + w > columns) break;
        out.append(text.substr(i, length));
        used += w;
        i += length;
    }
    return out;
}

std::string bar_text(int pct) {
    // Needs pct in 0..100, or one of the string lengths would be negative before its cast. 57
    // gives 57 * 20 / 100 = 11 filled cells and 9 empty ones.
    const int filled = pct * BAR_CELLS / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(BAR_CELLS - filled), '-') + "] " + std::to_string(pct) + "%";
}

}  // namespace

bool is_terminal(std::FILE* stream) {
    if (stream == nullptr) return false;
#ifdef _WIN32
    const int fd = _fileno(stream);
    return fd >= 0 && _isatty(fd) != 0;
#else
    const int fd = fileno(stream);
    return fd >= 0 && isatty(fd) != 0;
#endif
}

int terminal_columns(std::FILE* stream) {
#ifdef _WIN32
    (void)stream;
    // The width comes from the standard error console, whichever stream is passed.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
#else
    winsize size{};
    if (stream != nullptr && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

int display_width(std::string_view text) {
    int width = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        width += is_wide(decode_at(text, i, length)) ? 2 : 1;
        i += length;
    }
    return width;
}

std::string progress_line(std::string_view file_name, std::string_view page, int pct, std::string_view stage,
                          int columns) {
    pct = std::clamp(pct, 0, 100);
    std::string tail;
    if (!page.empty()) tail = std::string(SEPARATOR) + std::string(page);
    tail += " " + bar_text(pct);
    const std::string with_stage = stage.empty() ? tail : tail + " " + std::string(stage);

    // One column stays free: a line that fills the last column makes some
    // terminals wrap before the carriage return.
    const int room = std::max(columns - 1, 0);
    const int name_width = display_width(file_name);
    if (name_width + display_width(with_stage) <= room) return std::string(file_name) + with_stage;
    if (name_width + display_width(tail) <= room) return std::string(file_name) + tail;
    // The stage has been dropped by now, and the name is shortened next. With 40 columns, room is
    // 39; a 27-column tail and the 3-column ellipsis leave 9 for the name.
    const int left = room - display_width(tail) - display_width(ELLIPSIS);
    if (left <= 0) return fitted_start(std::string(file_name) + tail, room);
    return fitted_start(file_name, left) + ELLIPSIS + tail;
}

ProgressBar::ProgressBar(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled && stream != nullptr) {
    if (enabled_) columns_ = terminal_columns(stream_);
}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::show(std::string_view file_name, std::string_view page, int pct, std::string_view stage) {
    if (!enabled_) return;
    const std::string line = progress_line(file_name, page, pct, stage, columns_);
    if (line == last_) return;
    const int width = display_width(line);
    std::string out = "\r" + line;
    // Blank what is left of a longer previous line.
    if (drawn_ > width) out += std::string(static_cast<std::size_t>(drawn_ - width), ' ');
    std::fputs(out.c_str(), stream_);
    std::fflush(stream_);
    // Keeps the widest width since the last clear(): after lines of 50 and 30 columns it stays 50,
    // so clear() blanks the whole stretch.
    drawn_ = std::max(drawn_, width);
    last_ = line;
}

void ProgressBar::clear() {
    if (!enabled_ || drawn_ == 0) return;
    const std::string out = "\r" + std::string(static_cast<std::size_t>(drawn_), ' ') + "\r";
    std::fputs(out.c_str(), stream_);
    std::fflush(stream_);
    drawn_ = 0;
    // Forgetting the last line lets show() draw the same text again after a clear.
    last_.clear();
}

}  // namespace kov_console
