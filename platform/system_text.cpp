/*
 * Brings system messages into UTF-8. error_text picks the source by the error's category and sends
 * system codes to system_error_text; on Windows that fetches UTF-16 text, has tidy_system_message
 * trim its end and utf16_to_utf8 convert it.
 */
#include "platform/system_text.h"

#include <cstring>

#include "platform/utf8.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace kov {

namespace {

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // A single unit needs at most three bytes and a pair four, so the string does not grow again.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            const char32_t joined = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                    (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            append_utf8(out, joined);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            // Only this unit is replaced; the one after it is read on its own.
            append_utf8(out, REPLACEMENT_CHARACTER);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

// Trims the end only, so breaks inside a message stay; a text of nothing but blanks becomes empty.
std::string tidy_system_message(std::u16string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == u'\r' || text[end - 1] == u'\n' || text[end - 1] == u' ' ||
                       text[end - 1] == u'\t'))
        --end;
    return utf16_to_utf8(text.substr(0, end));
}

std::string system_error_text(unsigned long code) {
#ifdef _WIN32
    // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the
    // cast; it is released with LocalFree after the copy. IGNORE_INSERTS leaves placeholders such
    // as %1 as they are, since no arguments are passed.
    LPWSTR buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                   nullptr);
    if (n == 0 || !buffer) return "错误代码 " + std::to_string(code);
    // wchar_t is UTF-16 on Windows.
    const std::string text = tidy_system_message(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    LocalFree(buffer);
    return text;
#else
    return std::system_category().message(static_cast<int>(code));
#endif
}

std::string error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return system_error_text(static_cast<unsigned long>(ec.value()));
    return ec.message();
}

}  // namespace kov
