// Every user-facing text of the recognition engine that is about what went
// wrong with an input, a model file or the disk. A library's or the system's
// own text is kept after the Chinese sentence as its detail, in full-width
// brackets, so a report still carries what the library said.
#pragma once

#include <string>
#include <system_error>

namespace engine {

// ---- inputs on disk (checked before any decoder opens them) ----
inline constexpr const char* FILE_NOT_FOUND = "找不到文件。";
inline constexpr const char* FILE_IS_FOLDER = "这是一个文件夹，不是文件。";
inline constexpr const char* FILE_NOT_REGULAR = "这不是普通文件（可能是管道、套接字或设备），不能读取。";
inline constexpr const char* FILE_EMPTY = "文件是空的。";
inline constexpr const char* FILE_NO_READ_PERMISSION = "没有读取这个文件的权限。";

// ---- images ----
inline constexpr const char* IMAGE_UNREADABLE = "无法读取图片：文件不是支持的图片格式，或已损坏。";
inline constexpr const char* IMAGE_TOO_SMALL = "图片太小（{w}x{h}），至少需要 {min}x{min} 像素。";
inline constexpr const char* IMAGE_TOO_LARGE = "图片太大（{w}x{h}），最多只能处理 {max}像素。";
inline constexpr const char* IMAGE_TOO_LARGE_UNKNOWN = "图片太大，解码需要的内存超出了上限。";
inline constexpr const char* IMAGE_BAD_SHAPE = "图片的长宽比例过于悬殊（{w}x{h}），无法识别。";
inline constexpr const char* IMAGE_TOO_MANY_SCANS =
    "这张 JPEG 图片分成了过多的扫描段（超过 {max} 段），解码会耗时过久，已拒绝读取。";
inline constexpr const char* IMAGE_INCOMPLETE = "图片数据不完整或已损坏，只读出了一部分，识别结果可能缺少内容。";

// ---- PDF documents ----
inline constexpr const char* PDF_DAMAGED = "文件不是 PDF，或已损坏。";
inline constexpr const char* PDF_NEEDS_PASSWORD = "这个 PDF 有密码保护，需要密码才能打开。";
inline constexpr const char* PDF_WRONG_PASSWORD = "PDF 密码不正确。";
inline constexpr const char* PDF_PAGE_BAD_SIZE = "第 {page} 页的页面尺寸异常（{w} x {h} 点），无法渲染。";
inline constexpr const char* PDF_PAGE_TIMEOUT =
    "第 {page} 页的内容过于复杂，{seconds} 秒内没有画完，已停止（文件可能是有意构造的）。";
inline constexpr const char* PDF_PAGE_FAILED = "第 {page} 页无法渲染（页面不存在或内容已损坏）。";

// ---- model files ----
// The progress label of a pack load while a model's 8-bit form is made (the
// first time only); {model} is one of the three names below.
inline constexpr const char* INT8_MAKING = "首次使用 8 位{model}模型，正在生成";
inline constexpr const char* INT8_MODEL_REC = "识别";
inline constexpr const char* INT8_MODEL_DET = "检测";
inline constexpr const char* INT8_MODEL_CLS = "方向分类";
inline constexpr const char* MODEL_DAMAGED = "{title} 的模型文件已损坏，无法加载；请重新下载或导入这个模型包。";

// The sentence for a file-system failure by its kind (missing, no permission,
// already there, disk full, read-only, ...), followed by `detail`, or by the
// system's own text when no detail is given: "磁盘空间不足。（No space left on
// device）" (kov::file_error_message).
std::string file_system_message(const std::error_code& code, const std::string& detail = {});

// Whether the code is an operating-system error (errno or a Windows code),
// whose kind file_system_message can name.
bool is_system_error_code(const std::error_code& code);

// "{sentence}（{detail}）", or the sentence alone when the detail is empty.
std::string with_detail(const std::string& sentence, const std::string& detail);

// `text` with every "{key}" replaced by `value`.
std::string filled(std::string text, const std::string& key, const std::string& value);

}  // namespace engine
