// The application's one look: the palette, the style sheet laid over Fusion,
// the object names widgets use to pick their look, and the small image helpers
// shared by the desktop interface. GUI thread only.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <opencv2/core/mat.hpp>

class QImage;
class QPushButton;

namespace ui {

// Palette.
inline constexpr char ACCENT[] = "#29ABE2";
inline constexpr char ACCENT_DARK[] = "#1B8FBE";
inline constexpr char INK[] = "#1F2329";
inline constexpr char INK_SOFT[] = "#5F6673";
inline constexpr char LINE[] = "#E4E7EC";

// Object names the style sheet selects on.
inline constexpr char OBJ_HEADER[] = "Header";
inline constexpr char OBJ_CARD[] = "Card";
inline constexpr char OBJ_PANEL_TITLE[] = "PanelTitle";
inline constexpr char OBJ_MUTED[] = "Muted";
inline constexpr char OBJ_HINT[] = "Hint";
inline constexpr char OBJ_TITLE[] = "Title";
inline constexpr char OBJ_PACK_TITLE[] = "PackTitle";
inline constexpr char OBJ_DROP_OVERLAY[] = "DropOverlay";
inline constexpr char OBJ_RUN_BADGE[] = "RunBadge";

// Font families of the interface, in order of preference. Windows has the
// YaHei faces; elsewhere an installed CJK sans-serif takes over so that no
// Chinese text falls back to a face without the glyphs.
QStringList ui_font_families();

// The application font at the sheet's base size (13 px) with the families
// above; start-up sets it so text painted outside the sheet matches.
QFont ui_font();

// The looks of the interface: the program's light and dark colours, or the
// system's own colours for high contrast.
enum class Look { light, dark, high_contrast };

// The colours of a coloured look ("#RRGGBB"); high contrast has none of its
// own (it gives the light ones).
struct LookColors {
    const char* accent;
    const char* accent_dark;  // hover and checked text, the drop overlay's text
    const char* ink;          // text
    const char* ink_soft;     // titles, hints
    const char* line;         // frames
    const char* window;       // the window's ground
    const char* surface;      // header, cards, editor, preview, status bar
    const char* pressed;      // a pressed button
    const char* checked;      // a checked button
    const char* off_ink;      // disabled text
    const char* off_surface;  // disabled button
    const char* off_line;     // disabled button's frame
    const char* primary_off;  // disabled primary button
    const char* primary_off_ink;
    const char* track;        // progress bar ground
    const char* page_edge;    // the frame around a previewed page
};
const LookColors& look_colors(Look look);

// The application-wide style sheet of a look (39 rules; their order matters).
QString style_sheet(Look look);

// The light look's sheet.
extern const QString QSS;

// Path of a resource file shipped with the program, e.g. "img/1.png".
// Whether the file exists is not checked.
QString resource_path(const QString& rel);

// A pixmap owning a copy of the pixels of a BGR image (CV_8UC3). An empty
// image gives a null pixmap; any other pixel type throws std::invalid_argument.
QPixmap bgr_to_qpixmap(const cv::Mat& bgr);

// PNG encoding of an image; empty bytes for a null image.
QByteArray qimage_to_bytes(const QImage& image);

// Gives a push button the primary (accent) look or the normal one, at once.
void set_primary(QPushButton* button, bool primary);

}  // namespace ui
