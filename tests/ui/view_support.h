// Shared helpers of the style, preview and result panel tests.
#pragma once

#include <string>

#include <QColor>
#include <QImage>
#include <QString>

#include "engine/ocr_output.h"

namespace view_support {

// Fusion, the application's style sheet and font, as the desktop start-up sets them.
void apply_app_style();

// Whether two colours differ by at most `tolerance` in each channel.
bool near_color(const QColor& a, const QColor& b, int tolerance = 8);

// "#RRGGBB" (with alpha when not opaque), for failure messages.
QString color_text(const QColor& c);

// A text line with an axis-aligned box.
engine::TextLine text_line(const std::string& text, double score, float left, float top, float right,
                           float bottom);

// Saves `image` as NAME.png into the folder named by KOV_VIEW_SHOT_DIR, if set,
// so the rendered widgets can be looked at.
void save_shot(const QImage& image, const QString& name);

}  // namespace view_support
