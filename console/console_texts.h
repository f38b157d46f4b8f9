// Every text kov-ocr shows of its own; the engine's and the pack catalogue's
// messages come through unchanged from where they are made.
#pragma once

#include <cstddef>

#include "output/output_files.h"

namespace kov_console {

inline constexpr const char* PROGRAM_NAME = "kov-ocr";

inline constexpr const char* USAGE_LINE = "用法：kov-ocr [选项] 文件...";
inline constexpr const char* USAGE_HINT = "运行 kov-ocr --help 查看全部选项。";

inline constexpr const char* HELP_TEXT =
    "用法：kov-ocr [选项] 文件...\n"
    "识别图片和 PDF 页面中的文字，结果写到标准输出或文件。\n"
    "图片按内容识别格式（PNG、JPEG、BMP、GIF、TIFF、WebP），后缀为 .pdf 的文件按 PDF 处理；\n"
    "文件写成 - 时从标准输入读一张图片。\n"
    "\n"
    "选项：\n"
    "  --pages 列表      PDF 要识别的页，从 1 数起，如 1-3,7；默认全部页（只对 PDF 有效）；\n"
    "                    pdf 格式保留全部页，只给所列的页加文字层\n"
    "  --format 格式     text（默认，纯文本）、markdown、json、jsonl（每张图片或每页一行 JSON）\n"
    "                    或 pdf（可搜索 PDF：原样的页面加上不可见的文字层，每个输入一个 PDF；\n"
    "                    图片成为一页；写到标准输出时标准输出不能是终端）\n"
    "  --force-ocr       pdf 格式：每页都识别并加文字层（默认跳过已有文字的页）；以前的不可见\n"
    "                    文字层换成新的，页面显示的文字不变，识别到的同一处的词不再加入\n"
    "  --redo-ocr        pdf 格式：重做以前的 OCR：只有不可见文字层的页和扫描页上只盖有几行\n"
    "                    文字的页也识别，旧的文字层换成新的，已显示的文字不重复；\n"
    "                    排版的文字页仍跳过\n"
    "  --layout 方式     版面：lines（默认，自动分栏（保留换行）：按栏和区块的阅读顺序，保留页面的换行）、\n"
    "                    paragraphs（自动分栏（按段落）：每段一行）、single（单栏：每个文字框一行，\n"
    "                    从上到下横跨整页）或 indent（保留缩进：按位置加前导空格，适合代码截图）；\n"
    "                    表格每行一行，单元格之间用制表符分隔，markdown 格式写成表格\n"
    "  --merge           同 --layout paragraphs，即桌面版的“合并段落”\n"
    "  --pack ID         使用指定的模型包，不用当前使用中的模型包\n"
    "  --list-packs      列出各模型包的 ID、状态和大小，然后退出\n"
    "  -o, --output 路径 一个输入时写到这个文件；多个输入时写到这个文件夹，\n"
    "                    每个输入一个文件，以输入的文件名加格式后缀命名\n"
    "                    （.txt、.md、.json、.jsonl、.pdf），重名的依次加 -2、-3；\n"
    "                    一个输入而路径是已有文件夹或以 / 结尾时，也写到其中；\n"
    "                    默认写到标准输出\n"
    "  --threads N       模型计算最多用 N 个线程（1 到 256）；默认用进程可用的处理器核心数，\n"
    "                    环境变量 KOV_THREADS 也可指定\n"
    "  --precision P     识别模型的精度：float（32 位浮点）或 int8（8 位整数，更快；\n"
    "                    第一次使用时先由模型包转换，保存在数据文件夹中）；默认用设置中的值，\n"
    "                    未设置时为 float\n"
    "  -q, --quiet       不显示进度\n"
    "  -h, --help        显示本帮助，然后退出\n"
    "  --version         显示程序及 ONNX Runtime、OpenCV、Qt、MuPDF 的版本，然后退出\n"
    "\n"
    "进度只在标准错误是终端时显示。\n"
    "多页 PDF：text 格式各页之间用换页符（\\f）分隔；markdown 每页一个小标题“## 第 N 页”；\n"
    "json 与桌面版导出所选页的结果相同，每行带有版面信息（阅读顺序、区块、栏、段落、行、表格的行和列）。\n"
    "多个输入写到标准输出时：text 和 markdown 每个输入前有一行“==> 文件 <==”；json 一个接一个。\n"
    "\n"
    "退出码：0 全部识别成功；1 有输入识别失败（其余照常处理）；2 用法错误；\n"
    "        3 什么都无法识别（没有可用的模型包，或模型包、ONNX Runtime 无法加载）。\n";

// Usage errors.
inline constexpr const char* ERR_NO_INPUT = "没有指定要识别的文件。";
inline constexpr const char* ERR_FORCE_AND_REDO = "--force-ocr 和 --redo-ocr 不能同时使用。";
inline constexpr const char* ERR_UNKNOWN_OPTION = "未知选项：";          // + option
inline constexpr const char* ERR_MISSING_VALUE = "选项缺少取值：";       // + option
inline constexpr const char* ERR_NO_VALUE_TAKEN = "选项不接受取值：";    // + option
inline constexpr const char* ERR_BAD_FORMAT = "不支持的格式：";          // + value, + FORMAT_CHOICES
inline constexpr const char* FORMAT_CHOICES = "（可选 text、markdown、json、jsonl、pdf）";
inline constexpr const char* ERR_BAD_LAYOUT = "不支持的版面方式：";    // + value, + LAYOUT_CHOICES
inline constexpr const char* LAYOUT_CHOICES = "（可选 lines、paragraphs、single、indent）";
inline constexpr const char* ERR_BAD_PAGES = "页码列表无效：";           // + value, + PAGES_EXAMPLE
inline constexpr const char* PAGES_EXAMPLE = "（应为从 1 起的页码和范围，如 1-3,7）";
inline constexpr const char* ERR_BAD_PRECISION = "--precision 只能是 float 或 int8：";  // + value
inline constexpr const char* NOTE_PRECISION_FLOAT = "注意：识别改用 32 位浮点模型：";  // + reason
inline constexpr const char* ERR_UNKNOWN_PACK = "没有这个模型包：";      // + id, + "（可用：" ids "）"
inline constexpr const char* PACKS_AVAILABLE_OPEN = "（可用：";
inline constexpr const char* PACKS_AVAILABLE_CLOSE = "）";
inline constexpr const char* ERR_PDF_TO_TERMINAL = "PDF 不能写到终端，请用 -o 指定输出文件，或把标准输出重定向到文件。";
inline constexpr const char* ERR_PDFS_TO_STDOUT = "有多个输入时，pdf 格式需要用 -o 指定输出文件夹。";
inline constexpr const char* ERR_OUTPUT_NOT_FOLDER = "有多个输入时，-o 必须是文件夹：";  // + path

// --version, for a library that cannot be loaded: "不可用（" reason "）".
inline constexpr const char* VERSION_UNAVAILABLE_OPEN = "不可用（";
inline constexpr const char* VERSION_UNAVAILABLE_CLOSE = "）";

// Failures of a run.
inline constexpr const char* ERR_PDF_OPEN = "打不开 PDF：";              // + MuPDF's reason
inline constexpr const char* ERR_PDF_EMPTY = "PDF 没有任何页面。";
inline constexpr const char* ERR_PAGE_OUT_OF_RANGE = "没有第 {page} 页（共 {count} 页）。";
inline constexpr const char* ERR_OUTPUT_FOLDER = "无法创建输出文件夹 {path}：{reason}";
inline constexpr const char* ERR_OUTPUT_IS_INPUT = "输出文件与输入文件相同：";  // + path
inline constexpr const char* ERR_STDOUT = "写入标准输出失败。";
inline constexpr const char* ERR_STDIN = "读取标准输入失败。";
inline constexpr const char* ERR_STDIN_EMPTY = "标准输入没有数据。";
inline constexpr const char* ERR_STDIN_PDF = "标准输入上是 PDF：PDF 只能按文件路径读取，请给出它的路径。";
inline constexpr const char* ERR_STDIN_NOT_IMAGE =
    "标准输入的数据不是支持的图片格式（PNG、JPEG、BMP、GIF、TIFF 或 WebP）。";
inline constexpr const char* ERR_STDIN_TOO_LARGE = "标准输入的数据超过 {max} MB，请把图片存成文件，按路径给出。";
// The most standard input may carry: an image larger than this is read by path.
inline constexpr std::size_t MAX_STDIN_BYTES = std::size_t{512} << 20;
// After the output library's note on the pages left without a layer: by
// default, and with --redo-ocr (typed pages).
inline constexpr const char* NOTE_REDO_OR_FORCE = "（用 --redo-ocr 重做以前的 OCR 文字层，用 --force-ocr 识别每一页）。";
inline constexpr const char* NOTE_FORCE_OCR = "（用 --force-ocr 也识别这些页）。";

// The input that stands for standard input, and how it is named.
using kov_output::STDIN_INPUT;
inline constexpr const char* STDIN_LABEL = "标准输入";

// Before a warning about an input that was still recognised: "{file}: 警告：{text}".
inline constexpr const char* WARNING_PREFIX = "警告：";

// Progress line.
inline constexpr const char* PROGRESS_PAGE = "第 {page} 页（{index}/{count}）";

}  // namespace kov_console
