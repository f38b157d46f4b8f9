/*
 * Builds the application's style sheets and fonts and converts images between OpenCV, Qt and PNG
 * bytes. build_qss takes one of two templates, fills its @NAME@ marks with the colours of
 * look_colors, the font list and the path of the check mark, and returns the finished text;
 * style_sheet builds it anew on each call, while QSS keeps the light result. The sheet's font list
 * and ui_font both start from ui_font_families, so styled and self-painted text agree. The image
 * helpers keep no state, and their results own their data.
 */
#include "style.h"

#include <cstring>
#include <utility>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QVariant>

#include <opencv2/imgproc.hpp>

#include "platform/platform.h"

namespace ui {

// Qt tries the families from the front. ui_font and font_family_declaration each append the
// generic sans-serif themselves; added here it would appear twice, and in the sheet once in quotes
// like an ordinary font name.
QStringList ui_font_families()
{
    QStringList families{QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei")};
#ifndef Q_OS_WIN
    // Without the YaHei faces the generic sans-serif may be a Latin-only face;
    // name the CJK sans-serifs a Linux desktop usually has before it.
    families << QStringLiteral("Noto Sans CJK SC") << QStringLiteral("Source Han Sans SC")
             << QStringLiteral("WenQuanYi Micro Hei");
#endif
    return families;
}

QFont ui_font()
{
    QFont font;
    QStringList families = ui_font_families();
    families << QStringLiteral("sans-serif");
    font.setFamilies(families);
    // The hint steers Qt's font matching when none of the named families is installed.
    font.setStyleHint(QFont::SansSerif);
    // The same 13 px stands in the first rule of both sheets. Change them together, or text
    // painted without the sheet gets another size than the widgets around it.
    font.setPixelSize(13);
    return font;
}

namespace {

// Gives the value of the font-family property in the first rule. On Windows this is "Microsoft
// YaHei UI", "Microsoft YaHei", sans-serif.
QString font_family_declaration()
{
    QStringList quoted;
    for (const QString& family : ui_font_families()) {
        quoted << QLatin1Char('"') + family + QLatin1Char('"');
    }
    // Stays without quotes: in CSS a generic family is a bare keyword, and quotes would turn it
    // into the name of a font.
    quoted << QStringLiteral("sans-serif");
    return quoted.join(QStringLiteral(", "));
}

// The rules of the coloured looks; palette names stand for their values and
// the rule order is part of the sheet. The last rule keeps labels on the
// surfaces (header, cards, status bar) from being painted with the window
// colour of the QWidget rule.
const char SHEET[] = R"(* { font-family: @FONTS@; font-size: 13px; }
QWidget { background: @WINDOW@; color: @INK@; }
#Header { background: @SURFACE@; border-bottom: 1px solid @LINE@; }
#Card { background: @SURFACE@; border: 1px solid @LINE@; border-radius: 10px; }
#PanelTitle { font-size: 12px; font-weight: 700; color: @INK_SOFT@; }
#Muted { color: @INK_SOFT@; }
#Hint { color: @INK_SOFT@; font-size: 12px; }
#Title { font-size: 22px; font-weight: 700; }
#PackTitle { font-size: 14px; font-weight: 700; }
QPushButton { background: @SURFACE@; color: @INK@; border: 1px solid @LINE@; border-radius: 7px; padding: 6px 13px; }
QPushButton:hover { border-color: @ACCENT@; color: @ACCENT_DARK@; }
QPushButton:pressed { background: @PRESSED@; }
QPushButton:disabled { color: @OFF_INK@; background: @OFF_SURFACE@; border-color: @OFF_LINE@; }
QPushButton[role="primary"] { background: @ACCENT@; color: #FFFFFF; border: 1px solid @ACCENT@; font-weight: 700; padding: 7px 18px; }
QPushButton[role="primary"]:hover { background: @ACCENT_DARK@; border-color: @ACCENT_DARK@; color: #FFFFFF; }
QPushButton[role="primary"]:disabled { background: @PRIMARY_OFF@; border-color: @PRIMARY_OFF@; color: @PRIMARY_OFF_INK@; }
QPushButton:checked { background: @CHECKED@; border-color: @ACCENT@; color: @ACCENT_DARK@; }
QToolButton { background: transparent; color: @INK_SOFT@; border: none; padding: 4px 6px; }
QToolButton:hover { color: @ACCENT_DARK@; }
QTextEdit { background: @SURFACE@; border: 1px solid @LINE@; border-radius: 10px; padding: 10px; font-size: 14px; color: @INK@; }
QGraphicsView { background: @SURFACE@; border: 1px solid @LINE@; border-radius: 10px; }
QProgressBar { background: @TRACK@; border: none; border-radius: 6px; max-height: 12px; }
QProgressBar::chunk { background: @ACCENT@; border-radius: 6px; }
QSpinBox { background: @SURFACE@; border: 1px solid @LINE@; border-radius: 7px; padding: 5px 8px; min-width: 62px; }
QSpinBox:disabled { color: @OFF_INK@; background: @OFF_SURFACE@; }
QSpinBox:focus { border-color: @ACCENT@; }
QStatusBar { background: @SURFACE@; border-top: 1px solid @LINE@; }
QStatusBar::item { border: none; }
QSplitter::handle { background: transparent; width: 10px; }
#DropOverlay { background: rgba(41, 171, 226, 0.10); border: 2px dashed @ACCENT@; border-radius: 12px; }
#DropOverlay QLabel { background: transparent; border: none; font-size: 17px; font-weight: 700; color: @ACCENT_DARK@; }
#RunBadge { background: @SURFACE@; border: 1px solid @ACCENT@; border-radius: 10px; }
#RunBadge QLabel { background: transparent; border: none; font-weight: 700; color: @INK@; }
#RunBadge QProgressBar { background: @TRACK@; border: none; border-radius: 4px; max-height: 8px; min-width: 150px; }
#RunBadge QProgressBar::chunk { background: @ACCENT@; border-radius: 4px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid @INK_SOFT@; border-radius: 3px; background: @SURFACE@; }
QCheckBox::indicator:hover { border-color: @ACCENT@; }
QCheckBox::indicator:checked { background: @ACCENT@; border-color: @ACCENT@; image: url(@CHECK@); }
QCheckBox::indicator:disabled { background: @OFF_SURFACE@; border-color: @OFF_LINE@; }
#Header QLabel, #Card QLabel, QStatusBar QLabel, QStatusBar QCheckBox { background: transparent; }
)";

// High contrast: the same rules with the system's own colours (palette roles)
// instead of the program's, frames and focus drawn thicker, no soft grey text.
// Text colours come from the palette, which also holds the disabled ones.
const char CONTRAST_SHEET[] = R"(* { font-family: @FONTS@; font-size: 13px; }
QWidget { background: palette(window); color: palette(window-text); }
#Header { background: palette(window); border-bottom: 2px solid palette(window-text); }
#Card { background: palette(window); border: 2px solid palette(window-text); border-radius: 10px; }
#PanelTitle { font-size: 12px; font-weight: 700; }
#Muted { }
#Hint { font-size: 12px; }
#Title { font-size: 22px; font-weight: 700; }
#PackTitle { font-size: 14px; font-weight: 700; }
QPushButton { background: palette(button); border: 2px solid palette(button-text); border-radius: 7px; padding: 5px 12px; }
QPushButton:hover { border-color: palette(highlight); }
QPushButton:pressed { background: palette(highlight); color: palette(highlighted-text); }
QPushButton:focus { border-color: palette(highlight); }
QPushButton[role="primary"] { font-weight: 700; padding: 6px 17px; border-width: 3px; }
QPushButton[role="primary"]:hover { border-color: palette(highlight); }
QPushButton:disabled { border-style: dashed; }
QPushButton[role="primary"]:disabled { border-width: 2px; }
QPushButton:checked { background: palette(highlight); border-color: palette(highlight); color: palette(highlighted-text); }
QToolButton { background: transparent; border: none; padding: 4px 6px; }
QToolButton:hover { border: 1px solid palette(highlight); }
QTextEdit { background: palette(base); border: 2px solid palette(window-text); border-radius: 10px; padding: 10px; font-size: 14px; color: palette(text); }
QGraphicsView { background: palette(base); border: 2px solid palette(window-text); border-radius: 10px; }
QProgressBar { background: palette(base); border: 1px solid palette(window-text); border-radius: 6px; max-height: 12px; }
QProgressBar::chunk { background: palette(highlight); border-radius: 5px; }
QSpinBox { background: palette(base); border: 2px solid palette(window-text); border-radius: 7px; padding: 4px 7px; min-width: 62px; }
QSpinBox:disabled { }
QSpinBox:focus { border-color: palette(highlight); }
QStatusBar { background: palette(window); border-top: 2px solid palette(window-text); }
QStatusBar::item { border: none; }
QSplitter::handle { background: transparent; width: 10px; }
#DropOverlay { background: palette(window); border: 3px dashed palette(highlight); border-radius: 12px; }
#DropOverlay QLabel { background: transparent; border: none; font-size: 17px; font-weight: 700; }
#RunBadge { background: palette(window); border: 2px solid palette(window-text); border-radius: 10px; }
#RunBadge QLabel { background: transparent; border: none; font-weight: 700; }
#RunBadge QProgressBar { background: palette(base); border: 1px solid palette(window-text); border-radius: 4px; max-height: 8px; min-width: 150px; }
#RunBadge QProgressBar::chunk { background: palette(highlight); border-radius: 3px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 2px solid palette(window-text); border-radius: 3px; background: palette(base); }
QCheckBox::indicator:hover { border-color: palette(highlight); }
QCheckBox::indicator:checked { background: palette(highlight); border-color: palette(highlight); image: url(@CHECK@); }
QCheckBox::indicator:disabled { border-style: dashed; }
#Header QLabel, #Card QLabel, QStatusBar QLabel, QStatusBar QCheckBox { background: transparent; }
)";

// Works by plain text replacement, so a mark without an entry in the list below would stay in the
// sheet as it is. A new colour needs a LookColors field, a value in both tables of look_colors and
// an entry here. page_edge has no entry because no rule uses it.
QString build_qss(Look look)
{
    QString sheet = QString::fromUtf8(look == Look::high_contrast ? CONTRAST_SHEET : SHEET);
    // High contrast gets the light colours here without effect: its template has no marks but
    // @FONTS@ and @CHECK@ and takes its colours from palette roles.
    const LookColors& c = look_colors(look == Look::dark ? Look::dark : Look::light);
    // Longer names first, so "@ACCENT@" never eats part of "@ACCENT_DARK@".
    const std::pair<const char*, const char*> names[] = {
        {"@ACCENT_DARK@", c.accent_dark}, {"@ACCENT@", c.accent},       {"@INK_SOFT@", c.ink_soft},
        {"@INK@", c.ink},                 {"@LINE@", c.line},           {"@WINDOW@", c.window},
        {"@SURFACE@", c.surface},         {"@PRESSED@", c.pressed},     {"@CHECKED@", c.checked},
        {"@OFF_INK@", c.off_ink},         {"@OFF_SURFACE@", c.off_surface}, {"@OFF_LINE@", c.off_line},
        {"@PRIMARY_OFF_INK@", c.primary_off_ink}, {"@PRIMARY_OFF@", c.primary_off}, {"@TRACK@", c.track},
    };
    // One replace call covers every occurrence of a mark; in the light look "color: @INK@;"
    // becomes "color: #1F2329;".
    for (const auto& [name, value] : names) sheet.replace(QLatin1String(name), QLatin1String(value));
    // The two remaining marks are worked out at run time and occur in both templates. The path of
    // the check mark needs forward slashes, because a backslash starts an escape in a style sheet.
    sheet.replace(QStringLiteral("@FONTS@"), font_family_declaration());
    // The check mark of a ticked box (white, drawn on the accent).
    sheet.replace(QStringLiteral("@CHECK@"), QDir::fromNativeSeparators(resource_path(QStringLiteral("img/check.png"))));
    return sheet;
}

}  // namespace

// The tables are filled by position in the order of the LookColors fields, so a new field needs
// its value at the same place in both. The tenth value, for instance, is off_ink: #B4B9C0 in light
// and #5E6570 in dark. A value left out at the end still compiles and leaves a null pointer. Both
// tables are static, so the returned reference stays valid while the program runs.
const LookColors& look_colors(Look look)
{
    static const LookColors LIGHT{ACCENT,    ACCENT_DARK, INK,       INK_SOFT,  LINE,      "#F4F6F8",
                                  "#FFFFFF", "#EEF6FB",   "#E7F5FC", "#B4B9C0", "#F2F3F5", "#E8EBEF",
                                  "#CFD6DC", "#FFFFFF",   "#E8EBEF", "#C9CED6"};
    // Dark greys with a blue cast; text and accents lightened so that every
    // text keeps a contrast of at least 4.5 to its ground.
    static const LookColors DARK{ACCENT,    "#6CCBF2", "#E6E9ED", "#A3ACB8", "#3A404A", "#16191D",
                                 "#1F2328", "#18303D", "#163848", "#5E6570", "#22262B", "#2C3138",
                                 "#2F4A58", "#8C99A6", "#2C3138", "#4A515C"};
    // A caller that must not colour high contrast has to test for that look itself, as
    // look_palette does.
    return look == Look::dark ? DARK : LIGHT;
}

QString style_sheet(Look look) { return build_qss(look); }

// Filled during static initialisation, before main and before an application object exists, so
// build_qss and the functions it calls must not need one. The order relative to globals of other
// source files is not fixed; none of them may read QSS while being initialised.
const QString QSS = build_qss(Look::light);

// Starts from the executable's folder, so the working directory does not matter. Both parts are
// joined as paths and pass through UTF-8, which keeps non-ASCII folder names intact. rel must be
// relative: joining an absolute path would discard the folder.
QString resource_path(const QString& rel)
{
    const std::filesystem::path dir = kov::executable_dir();
    return QString::fromStdString(kov::path_to_utf8(dir / kov::path_from_utf8(rel.toStdString())));
}

// Swaps the channels to RGB, pads the rows where needed, wraps the bytes in a QImage and copies
// them into a pixmap. The input is left unchanged. Like any QPixmap work it needs a running GUI
// application.
QPixmap bgr_to_qpixmap(const cv::Mat& bgr)
{
    // Tested before the type: a default-constructed Mat reports a single-channel type and would
    // otherwise throw instead of giving a null pixmap.
    if (bgr.empty()) {
        return QPixmap();
    }
    if (bgr.type() != CV_8UC3) {
        throw std::invalid_argument("bgr_to_qpixmap expects an 8-bit three-channel image");
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);  // always a new, contiguous array

    const int w = rgb.cols;
    const int h = rgb.rows;
    // Widened before multiplying, so the product is not computed in int. A width of 5 gives 15
    // bytes and a stride of 16, one zero byte of padding per row; a width of 4 gives 12, already a
    // multiple of 4, and the padded copy is skipped.
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 3;
    // RGB888 rows must start on 4-byte boundaries.
    const std::size_t stride = (row_bytes + 3) / 4 * 4;

    // Declared outside the branch because data may point into it until the owning copy is made.
    std::vector<uchar> padded;
    // Without padding the converted pixels are used in place. That relies on the array being
    // contiguous, with its rows exactly row_bytes apart.
    const uchar* data = rgb.data;
    if (stride > row_bytes) {
        padded.assign(stride * static_cast<std::size_t>(h), 0);
        for (int y = 0; y < h; ++y) {
            // Only row_bytes are copied, the rest of the row keeping its zeros. Source and target
            // rows are addressed separately because their spacing differs: at width 5, row 2
            // starts at byte 32 in padded but at byte 30 in rgb.
            std::memcpy(padded.data() + stride * static_cast<std::size_t>(y), rgb.ptr<uchar>(y), row_bytes);
        }
        data = padded.data();
    }
    // The wrapper borrows `data`; copy() makes an image that owns its pixels
    // before the buffer goes away.
    const QImage wrapped(data, w, h, static_cast<qsizetype>(stride), QImage::Format_RGB888);
    const QImage owned = wrapped.copy();
    return QPixmap::fromImage(owned);
}

// Encodes in memory. PNG is lossless, so the pixels survive for whatever reads the bytes later.
QByteArray qimage_to_bytes(const QImage& image)
{
    QByteArray bytes;
    // The buffer writes straight into bytes and does not own it, so bytes must be declared first
    // and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    // The format is named because a buffer has no file extension to derive it from. For a null
    // image nothing is written, which leaves bytes empty.
    image.save(&buffer, "PNG");
    buffer.close();
    return bytes;
}

// Works through the dynamic property "role", which both sheets select on with [role="primary"].
// The property stays on the button, so the choice also holds after another look's sheet is set.
void set_primary(QPushButton* button, bool primary)
{
    // The word must match the selectors exactly. An empty string matches none of them, and the
    // plain QPushButton rules apply.
    button->setProperty("role", primary ? QStringLiteral("primary") : QString());
    // Attribute selectors are only evaluated on polish.
    QStyle* style = button->style();
    // unpolish drops what was worked out for the old role, then polish evaluates the rules with
    // the new one. Without the pair the button could keep its former look.
    style->unpolish(button);
    style->polish(button);
}

}  // namespace ui
