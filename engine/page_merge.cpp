/*
 * Joins recognised pages into one result by copying, leaving the inputs unchanged; line boxes keep
 * the coordinates of their own page, even where its size differs from the first page's.
 */
#include "engine/page_merge.h"

#include <stdexcept>

namespace engine {

OcrOutput merge_pages(const std::vector<OcrOutput>& pages) {
    if (pages.empty()) throw std::invalid_argument("merge_pages needs at least one page");
    OcrOutput merged;
    merged.width = pages.front().width;
    merged.height = pages.front().height;
    merged.pack_id = pages.front().pack_id;
    for (const OcrOutput& page : pages) {
        merged.lines.insert(merged.lines.end(), page.lines.begin(), page.lines.end());
        for (std::size_t i = 0; i < merged.elapse.size(); ++i) merged.elapse[i] += page.elapse[i];
    }
    return merged;
}

}  // namespace engine
