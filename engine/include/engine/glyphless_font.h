// The font of the invisible text layer: a TrueType program with an empty
// .notdef and one empty glyph, every glyph 1000 units wide in a 1000-unit em
// (ascent 800, descent -200). It draws nothing; the text it carries is known
// to readers through the layer's ToUnicode map alone, so one font of a few
// hundred bytes serves every script.
#pragma once

#include <string>

namespace engine {

inline constexpr int GLYPHLESS_ADVANCE = 1000;  // of every glyph, in 1/1000 em
inline constexpr int GLYPHLESS_ASCENT = 800;
inline constexpr int GLYPHLESS_DESCENT = -200;
inline constexpr int GLYPHLESS_BLANK_GLYPH = 1;  // the glyph every character is drawn with

// The bytes of the TrueType font file.
std::string glyphless_font_program();

}  // namespace engine
