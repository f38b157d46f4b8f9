// System texts into the program's UTF-8. Windows hands out its messages as
// UTF-16 (the wide API) or in the ANSI code page (GBK on a Chinese system);
// the program asks for the wide form and converts it here, so a message such
// as "写入文件失败：拒绝访问。" never shows mojibake.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace kov {

// UTF-16 to UTF-8. A surrogate that is not part of a pair becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// A system message as it is pasted after "：" in a message: UTF-8, without
// the line break and spaces the system appends.
std::string tidy_system_message(std::u16string_view text);

// The system's text for an error code of the operating system (GetLastError
// on Windows, errno elsewhere), in the user's language, as UTF-8.
std::string system_error_text(unsigned long code);

// The text of an error code: system_error_text for the system's own codes
// (the file-system functions report those), the category's message otherwise.
std::string error_text(const std::error_code& ec);

}  // namespace kov
