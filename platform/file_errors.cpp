/*
 * Turns a std::error_code into a Chinese sentence for the user. The code is first reduced to a
 * portable errno condition, and a switch picks the sentence; file_error_message then appends a
 * detail in full-width brackets.
 */
#include "platform/file_errors.h"

#include <cerrno>

#include "platform/system_text.h"

namespace kov {

const char* file_error_sentence(const std::error_code& code) {
    // Windows codes come through std::system_category, whose
    // default_error_condition maps them to errno values.
    const std::error_condition condition = code.default_error_condition();
    // A code with no errno equivalent keeps its own category here, so its number must not be
    // compared with the errno constants below.
    if (condition.category() != std::generic_category()) return "文件操作失败。";
    switch (condition.value()) {
    case ENOENT:
        return "找不到文件或文件夹。";
    case EACCES:
    case EPERM:
        return "没有访问权限。";
    case EEXIST:
        return "同名的文件或文件夹已经存在。";
    case ENOSPC:
#ifdef EDQUOT
    // Not every platform defines EDQUOT. Where it exists, a used-up quota reads the same as a full
    // disk.
    case EDQUOT:
#endif
        return "磁盘空间不足。";
    case EROFS:
        return "磁盘是只读的，不能写入。";
    case EISDIR:
        return "这是一个文件夹，不是文件。";
    case ENOTDIR:
        return "路径中有一项不是文件夹。";
    case ENAMETOOLONG:
        return "路径太长。";
    case ENOTEMPTY:
        return "文件夹不是空的。";
    case EBUSY:
    case ETXTBSY:
        return "文件正被其他程序占用。";
    case EXDEV:
        return "不能在两个磁盘之间直接移动文件。";
    case EMFILE:
    case ENFILE:
        return "同时打开的文件太多。";
    case EIO:
        return "读写磁盘时出错。";
    default:
        return "文件操作失败。";
    }
}

std::string file_error_message(const std::error_code& code, const std::string& detail) {
    // When both the caller's detail and the system text are empty, the brackets are left out.
    const std::string shown = detail.empty() ? error_text(code) : detail;
    std::string message = file_error_sentence(code);
    if (!shown.empty()) message += "（" + shown + "）";
    return message;
}

}  // namespace kov
