// File-system failures in the user's words: a Chinese sentence for each kind
// (missing, no permission, already there, disk full, read-only, ...) with the
// system's own text kept after it as the detail. The engine, the packs and
// the console tool all tell these the same way.
#pragma once

#include <string>
#include <system_error>

namespace kov {

// The sentence for the kind of a file-system failure: "磁盘空间不足。".
// Codes that are no operating-system error give "文件操作失败。".
const char* file_error_sentence(const std::error_code& code);

// "{sentence}（{detail}）", the detail being `detail` or, when that is empty,
// the system's text for the code (error_text).
std::string file_error_message(const std::error_code& code, const std::string& detail = {});

}  // namespace kov
