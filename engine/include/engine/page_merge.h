// Several recognised PDF pages as one result: what the desktop shows after a
// page range and what kov-ocr's Markdown and JSON bodies describe for a PDF.
#pragma once

#include <vector>

#include "engine/ocr_output.h"

namespace engine {

// The lines page after page in the given order, the first page's size and
// pack, the three stage times added up, no page. Throws std::invalid_argument
// without pages.
OcrOutput merge_pages(const std::vector<OcrOutput>& pages);

}  // namespace engine
