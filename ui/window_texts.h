// The main window's texts and sizes, shared by the window and its parts (the
// PDF row, source intake, result export). All user-facing texts are UTF-8.
#pragma once

#include <cstddef>

#include <QString>

namespace ui {

// Only decodes UTF-8; despite the name no translation is looked up. Texts with %1 or %2 are
// templates: decode them first, then fill them with arg(), as drop_note() does.
inline QString tr8(const char* text) { return QString::fromUtf8(text); }

// Window.
inline constexpr char WINDOW_TITLE[] = "KOV 桌面 OCR";
inline constexpr char WINDOW_ICON[] = "img/KOV.ico";
inline constexpr char HEADER_MARK[] = "img/2.png";
// Keep the START_ sizes at or above these minimums: 1120 x 700 leaves 260 px of width and 140 px
// of height to shrink.
inline constexpr int MIN_WIDTH = 860;
inline constexpr int MIN_HEIGHT = 560;
inline constexpr int START_WIDTH = 1120;
inline constexpr int START_HEIGHT = 700;
inline constexpr int HEADER_HEIGHT = 56;
// Has to stay below HEADER_HEIGHT: 56 - 22 leaves 34 px, or 17 px on either side when centred.
inline constexpr int MARK_HEIGHT = 22;

// Header.
inline constexpr char OPEN_CAPTION[] = "打开图片";
inline constexpr char PDF_CAPTION[] = "打开 PDF";
inline constexpr char PASTE_CAPTION[] = "粘贴";
inline constexpr char RUN_CAPTION[] = "开始识别";
inline constexpr char CANCEL_CAPTION[] = "取消识别";
inline constexpr char RUN_TIP[] = "识别当前图片或页面，识别中再按一次取消";
inline constexpr char BATCH_CAPTION[] = "批量";
inline constexpr char BATCH_TIP[] = "一次识别多张图片、多个 PDF 或整个文件夹";
inline constexpr char OVERLAY_CAPTION[] = "识别框";
inline constexpr char OVERLAY_TIP[] = "在预览图上叠加文字位置框";
inline constexpr char MODEL_CAPTION[] = "模型";

// Workbench.
inline constexpr char NO_FILE[] = "未打开文件";
inline constexpr char PREV_CAPTION[] = "上一页";
inline constexpr char NEXT_CAPTION[] = "下一页";
inline constexpr char PAGE_PREFIX[] = "第 ";
inline constexpr char PAGE_SUFFIX[] = " 页";
inline constexpr char RANGE_CAPTION[] = "识别范围";
inline constexpr char RANGE_TO[] = "到";
inline constexpr char ALL_CAPTION[] = "识别所选页";
inline constexpr char ALL_TIP[] = "识别下面范围内的所有页；默认第 1 页到最后一页";
inline constexpr char PAGE_TIP[] = "翻页：PgUp / PgDn，第一页 / 最后一页：Ctrl+Home / Ctrl+End";

// Status bar and hints.
inline constexpr char CHIP_NOT_READY[] = "模型：未就绪";
inline constexpr char CHIP_PACK[] = "模型：%1";
inline constexpr char HINT_START[] = "把图片拖进来，或按 Ctrl+V 粘贴";
inline constexpr char HINT_WELCOME[] = "先下载或本地导入一个模型包，就能识别图片和 PDF";
inline constexpr char HINT_WELCOME_IMPORT[] = "先本地导入一个模型包，就能识别图片和 PDF";
inline constexpr char HINT_LOADING_MODEL[] = "正在加载模型…";
inline constexpr char HINT_SWITCHING[] = "正在切换模型…";
inline constexpr char HINT_MODEL_READY[] = "模型就绪，请载入图片或 PDF";
inline constexpr char HINT_LOADING_SOURCE[] = "载入中…";
inline constexpr char HINT_LOADED[] = "已载入，点「开始识别」";
// The last percent sign has no digit after it, so arg() leaves it alone: "识别中" and 40 give "识别中 ·
// 40%". With chained arg() calls, a label that itself contains %1 would catch the next value.
inline constexpr char HINT_PROGRESS[] = "%1 · %2%";
inline constexpr char HINT_NO_TARGET[] = "先打开、粘贴或拖入一张图片。";
inline constexpr char HINT_RUNNING[] = "识别中…";
inline constexpr char SCAN_RUNNING[] = "识别中";
inline constexpr char HINT_CANCELLED[] = "已取消识别。";
inline constexpr char HINT_DONE[] = "完成 · %1 ms";
inline constexpr char HINT_NO_TEXT[] = "没识别到文字，可换 PP-OCRv5 模型或提高图片清晰度";
// Brings its own separator so that it can be appended to a finished hint, as in "完成 · 120 ms · 第 3
// 页".
inline constexpr char HINT_PAGE_SUFFIX[] = " · 第 %1 页";
// A warning about the input (a truncated image read only in part).
inline constexpr char HINT_WARNING_SUFFIX[] = " · %1";
inline constexpr char FAILURE_TITLE[] = "识别失败";

// PDF.
inline constexpr char PDF_FILE_LABEL[] = "%1 · 共 %2 页";
inline constexpr char PDF_PAGES_LABEL[] = "/ %1 页";
inline constexpr char HINT_OPENING_PDF[] = "正在打开 %1…";
inline constexpr char HINT_LOADING_PAGE[] = "载入第 %1 页…";
inline constexpr char HINT_NO_PAGES[] = "%1 里没有页面，没有可识别的内容。";
inline constexpr char HINT_RANGE_INVALID[] = "识别范围无效：起始页不能大于结束页。";
// arg() fills the lowest marker first, so the start page goes in before the end page: 2 and 5 give
// "正在识别第 2~5 页…".
inline constexpr char HINT_RANGE_RUNNING[] = "正在识别第 %1~%2 页…";
inline constexpr char SCAN_RANGE[] = "逐页识别";
inline constexpr char HINT_RANGE_DONE[] = "已完成 %1/%2 页";
inline constexpr char PDF_FAILURE_TITLE[] = "打不开 PDF";
inline constexpr char PDF_FAILURE_TEXT[] = "%1：%2";
inline constexpr char PASSWORD_TITLE[] = "PDF 需要密码";
inline constexpr char PASSWORD_LABEL[] = "「%1」受密码保护，请输入密码：";
// Takes the same single marker as PASSWORD_LABEL, so either text can be filled by the same arg()
// call.
inline constexpr char PASSWORD_AGAIN_LABEL[] = "密码不对，请重新输入「%1」的密码：";
inline constexpr char HINT_NO_PASSWORD[] = "未输入密码，没有打开 %1。";
// A page job that met the lock of a document opened before (the file changed).
inline constexpr char PAGE_LOCKED_TEXT[] = "打不开 PDF：%1";

// Paste.
inline constexpr char CLIPBOARD_IMAGE_TITLE[] = "剪贴板图片";
inline constexpr char CLIPBOARD_TEXT_STAT[] = "来自剪贴板的文本";
inline constexpr char HINT_CLIPBOARD_TEXT[] = "剪贴板里没有图片，已把文本放进结果区。";
inline constexpr char HINT_CLIPBOARD_EMPTY[] = "剪贴板里没有图片。";

// Drag and drop.
inline constexpr char DROP_PROMPT[] = "松开鼠标载入，点「开始识别」";
inline constexpr char DROP_PROMPT_AUTO[] = "松开鼠标即开始识别";
inline constexpr char AUTO_RUN_CAPTION[] = "载入后自动识别";
inline constexpr char AUTO_RUN_TIP[] = "打开、粘贴或拖入图片或 PDF 后马上识别；「开始识别」用于重新识别";
inline constexpr char HINT_SETTING_NOT_SAVED[] = "设置没有保存：%1";
// The suffixes are spelled out by hand here and in OPEN_FILTERS, while drop_targets() asks
// engine::is_image_name(). When the supported suffixes change, both texts have to follow.
inline constexpr char HINT_DROP_REFUSED[] = "只能拖图片（png / jpg / bmp / webp / tif / gif）或 PDF";
inline constexpr char DROPPED_IMAGE_TITLE[] = "拖入的图片";
// drop_note() puts a count here but a joined list of names into NOTE_IGNORED.
inline constexpr char NOTE_MORE_FILES[] = "（一次识别一个文件，还有 %1 个没处理）";
inline constexpr char NOTE_IGNORED[] = "（已忽略不支持的项目：%1）";
inline constexpr char NOTE_SEPARATOR[] = "、";
// With five ignored items drop_note() names the first three and says nothing of the other two.
// Must be at least 1, or the note would show an empty list.
inline constexpr std::size_t NOTE_IGNORED_MAX = 3;

// Copy and export.
inline constexpr char HINT_NOTHING_TO_COPY[] = "没有可复制的内容。";
inline constexpr char HINT_COPIED[] = "已复制 %1 个字符。";
inline constexpr char HINT_NOTHING_TO_EXPORT[] = "没有可导出的内容。";
inline constexpr char HINT_EXPORTED[] = "已导出 %1";
inline constexpr char EXPORT_FAILURE_TITLE[] = "导出失败";
// %2: the output library's note on the pages a searchable PDF left as they were.
inline constexpr char HINT_EXPORTED_WITH_NOTE[] = "已导出 %1（%2）";
inline constexpr char HINT_NO_RESULT_FOR_PDF[] = "先识别，再导出可搜索 PDF。";
// The export's progress dialog, shown when an export takes a moment.
inline constexpr int EXPORT_DIALOG_DELAY_MS = 400;
inline constexpr char EXPORT_RUNNING[] = "正在导出 %1…";
inline constexpr char EXPORT_RUNNING_STEP[] = "正在导出 %1：%2";
inline constexpr char EXPORT_CANCEL[] = "取消";
// Steps of a searchable PDF's export (%1: the 1-based page number).
inline constexpr char EXPORT_STEP_PICTURE[] = "嵌入图片";
inline constexpr char EXPORT_STEP_PAGE[] = "第 %1 页";
inline constexpr char EXPORT_STEP_WRITING[] = "写入文件";
inline constexpr char HINT_EXPORT_CANCELLING[] = "正在取消导出…";
inline constexpr char HINT_EXPORT_CANCELLED[] = "已取消导出，没有写入文件。";
inline constexpr char EXPORT_DIALOG_TITLE[] = "导出识别结果";
// The save dialog's searchable PDF of every page (the other filters are the
// output library's format table).
inline constexpr char WHOLE_DOCUMENT_FILTER[] = "可搜索 PDF，整个文档 (*.pdf)";
inline constexpr char EXPORT_FILTERS[] = "纯文本 (*.txt);;Markdown (*.md);;JSON (*.json)";
inline constexpr char EXPORT_DEFAULT_STEM[] = "ocr结果";

// Dialogs.
inline constexpr char OPEN_DIALOG_TITLE[] = "打开图片或 PDF";
// The image or PDF is told apart by its suffix once chosen.
inline constexpr char OPEN_FILTERS[] =
    "图片和 PDF (*.png *.jpg *.jpeg *.bmp *.webp *.tif *.tiff *.gif *.pdf);;"
    "图片 (*.png *.jpg *.jpeg *.bmp *.webp *.tif *.tiff *.gif);;PDF 文档 (*.pdf);;所有文件 (*)";
inline constexpr char PDF_DIALOG_TITLE[] = "打开 PDF";
// The (*) entry shows every file, so a path chosen with it can have any suffix; code that receives
// it cannot assume a PDF.
inline constexpr char PDF_FILTERS[] = "PDF 文档 (*.pdf);;所有文件 (*)";

}  // namespace ui
