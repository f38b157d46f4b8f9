/*
 * Builds the fonts and style sheet of the interface and converts images between OpenCV and Qt. The
 * sheet is a template whose @NAME@ tokens are filled once, during static initialisation, from the
 * palette and from ui_font_families(), which also feeds ui_font(). Widgets pick their rules
 * through object names or, for push buttons, the "role" property that set_primary() changes. The
 * image helpers keep no state: each call returns data independent of its input.
 */
#include "ui/style.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QVariant>

#include <opencv2/imgproc.hpp>

#include "platform/platform.h"

namespace ui {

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
    // The generic family goes last, here and in font_family_declaration(), so it is tried only
    // after the named faces.
    families << QStringLiteral("sans-serif");
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    // Has to change together with the 13px in the sheet's first rule.
    font.setPixelSize(13);
    return font;
}

namespace {

QString font_family_declaration()
{
    QStringList quoted;
    for (const QString& family : ui_font_families()) {
        // The names contain spaces, so they are quoted; sans-serif is a CSS keyword and stays
        // bare. On Windows the result is "Microsoft YaHei UI", "Microsoft YaHei", sans-serif.
        quoted << QLatin1Char('"') + family + QLatin1Char('"');
    }
    quoted << QStringLiteral("sans-serif");
    return quoted.join(QStringLiteral(", "));
}

// A new @NAME@ token needs its own replace() call below, otherwise it stays in the sheet as plain
// text. Not all colours are tokens: the rgba(41, 171, 226, 0.10) of #DropOverlay is ACCENT
// (#29ABE2) written in decimal, so it must be edited by hand when the accent changes. The raw
// string ends at the first closing parenthesis followed by a double quote, so no rule may contain
// that pair.
QString build_qss()
{
    // Palette names stand for their values; the rule order is part of the sheet.
    // The last rule keeps labels on the white surfaces (header, cards, status
    // bar) from being painted with the window grey of the QWidget rule.
    QString sheet = QStringLiteral(R"(* { font-family: @FONTS@; font-size: 13px; }
QWidget { background: #F4F6F8; color: @INK@; }
#Header { background: #FFFFFF; border-bottom: 1px solid @LINE@; }
#Card { background: #FFFFFF; border: 1px solid @LINE@; border-radius: 10px; }
#PanelTitle { font-size: 12px; font-weight: 700; color: @INK_SOFT@; }
#Muted { color: @INK_SOFT@; }
#Hint { color: @INK_SOFT@; font-size: 12px; }
#Title { font-size: 22px; font-weight: 700; }
#PackTitle { font-size: 14px; font-weight: 700; }
QPushButton { background: #FFFFFF; color: @INK@; border: 1px solid @LINE@; border-radius: 7px; padding: 6px 13px; }
QPushButton:hover { border-color: @ACCENT@; color: @ACCENT_DARK@; }
QPushButton:pressed { background: #EEF6FB; }
QPushButton:disabled { color: #B4B9C0; background: #F2F3F5; border-color: #E8EBEF; }
QPushButton[role="primary"] { background: @ACCENT@; color: #FFFFFF; border: 1px solid @ACCENT@; font-weight: 700; padding: 7px 18px; }
QPushButton[role="primary"]:hover { background: @ACCENT_DARK@; border-color: @ACCENT_DARK@; color: #FFFFFF; }
QPushButton[role="primary"]:disabled { background: #CFD6DC; border-color: #CFD6DC; color: #FFFFFF; }
QPushButton:checked { background: #E7F5FC; border-color: @ACCENT@; color: @ACCENT_DARK@; }
QToolButton { background: transparent; color: @INK_SOFT@; border: none; padding: 4px 6px; }
QToolButton:hover { color: @ACCENT_DARK@; }
QTextEdit { background: #FFFFFF; border: 1px solid @LINE@; border-radius: 10px; padding: 10px; font-size: 14px; color: @INK@; }
QGraphicsView { background: #FFFFFF; border: 1px solid @LINE@; border-radius: 10px; }
QProgressBar { background: #E8EBEF; border: none; border-radius: 6px; max-height: 12px; }
QProgressBar::chunk { background: @ACCENT@; border-radius: 6px; }
QSpinBox { background: #FFFFFF; border: 1px solid @LINE@; border-radius: 7px; padding: 5px 8px; min-width: 62px; }
QSpinBox:disabled { color: #B4B9C0; background: #F2F3F5; }
QSpinBox:focus { border-color: @ACCENT@; }
QStatusBar { background: #FFFFFF; border-top: 1px solid @LINE@; }
QStatusBar::item { border: none; }
QSplitter::handle { background: transparent; width: 10px; }
#DropOverlay { background: rgba(41, 171, 226, 0.10); border: 2px dashed @ACCENT@; border-radius: 12px; }
#DropOverlay QLabel { background: transparent; border: none; font-size: 17px; font-weight: 700; color: @ACCENT_DARK@; }
#RunBadge { background: #FFFFFF; border: 1px solid @ACCENT@; border-radius: 10px; }
#RunBadge QLabel { background: transparent; border: none; font-weight: 700; color: @INK@; }
#RunBadge QProgressBar { background: #E8EBEF; border: none; border-radius: 4px; max-height: 8px; min-width: 150px; }
#RunBadge QProgressBar::chunk { background: @ACCENT@; border-radius: 4px; }
#Header QLabel, #Card QLabel, QStatusBar QLabel { background: transparent; }
)");
    // Longer names first, so "@ACCENT@" never eats part of "@ACCENT_DARK@".
    sheet.replace(QStringLiteral("@ACCENT_DARK@"), QLatin1String(ACCENT_DARK));
    sheet.replace(QStringLiteral("@ACCENT@"), QLatin1String(ACCENT));
    sheet.replace(QStringLiteral("@INK_SOFT@"), QLatin1String(INK_SOFT));
    sheet.replace(QStringLiteral("@INK@"), QLatin1String(INK));
    sheet.replace(QStringLiteral("@LINE@"), QLatin1String(LINE));
    sheet.replace(QStringLiteral("@FONTS@"), font_family_declaration());
    return sheet;
}

}  // namespace

// Built before main() starts. Initialisers of globals in other source files must not read it,
// because the order between files is not fixed.
const QString QSS = build_qss();

QString resource_path(const QString& rel)
{
    // Resolved against the program's folder, so the working directory does not matter. `rel` must
    // be relative: operator/ drops `dir` when its right side is an absolute path.
    const std::filesystem::path dir = kov::executable_dir();
    return QString::fromStdString(kov::path_to_utf8(dir / kov::path_from_utf8(rel.toStdString())));
}

QPixmap bgr_to_qpixmap(const cv::Mat& bgr)
{
    // Must come before the type check: a default-constructed Mat reports CV_8UC1 and would throw
    // instead of giving a null pixmap.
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
    // Widened to size_t before multiplying, so the product is not computed in int. For w = 5 a row
    // has 15 bytes and the stride becomes 16; for w = 4 both are 12 and the copy below is skipped.
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 3;
    // RGB888 rows must start on 4-byte boundaries.
    const std::size_t stride = (row_bytes + 3) / 4 * 4;

    // Declared outside the if block because `data` may point into it until copy() has run.
    std::vector<uchar> padded;
    const uchar* data = rgb.data;
    if (stride > row_bytes) {
        padded.assign(stride * static_cast<std::size_t>(h), 0);
        for (int y = 0; y < h; ++y) {
            // Rows are copied one by one, since source and target advance by different amounts:
            // with w = 5, row 1 moves from byte 15 to byte 16. The spare bytes keep the zero from
            // assign().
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

QByteArray qimage_to_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    // The format is named because a buffer has no file suffix to derive it from. A null image
    // writes nothing, so `bytes` stays empty.
    image.save(&buffer, "PNG");
    buffer.close();
    return bytes;
}

void set_primary(QPushButton* button, bool primary)
{
    // Matched by the QPushButton[role="primary"] rules; with any other value only the plain
    // QPushButton rules apply.
    button->setProperty("role", primary ? QStringLiteral("primary") : QString());
    // Attribute selectors are only evaluated on polish.
    QStyle* style = button->style();
    // Unpolishing first drops the look worked out for the old role; polish() then matches the
    // rules again.
    style->unpolish(button);
    style->polish(button);
}

}  // namespace ui
