// What `kov-ocr --version` prints: the program's own version and those of
// the libraries it runs on, as the running process finds them.
#pragma once

#include <string>

namespace kov_console {

// Five lines, each ending in "\n": "kov-ocr {version}", then "ONNX Runtime",
// "OpenCV", "Qt" and "MuPDF", each followed by one space and its version.
// ONNX Runtime is loaded here; when it cannot be, its line carries
// "不可用（{reason}）" instead of a version.
std::string version_text();

}  // namespace kov_console
