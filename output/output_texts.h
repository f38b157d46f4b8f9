// The output library's own texts; the front ends complete the notes with
// their own hints.
#pragma once

namespace kov_output {

inline constexpr const char* NOTE_PAGES_WITH_TEXT = "第 {pages} 页已有文字，未加文字层";
inline constexpr const char* NOTE_TYPED_PAGES = "第 {pages} 页有排版的文字，未加文字层";
inline constexpr const char* PAGE_SEPARATOR = "、";

}  // namespace kov_output
