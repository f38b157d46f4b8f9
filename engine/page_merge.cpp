/*
 * Joins the recognised output of several pages into one, in the order given. Size and pack_id come
 * from the first page, and the elapse entries are summed. A page whose lines lack a layout is
 * analysed and sorted first; then the indices of each page are raised past those of the pages
 * before it.
 */
#include "engine/page_merge.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

OcrOutput merge_pages(const std::vector<OcrOutput>& pages) {
    if (pages.empty()) throw std::invalid_argument("merge_pages needs at least one page");
    OcrOutput merged;
    merged.width = pages.front().width;
    merged.height = pages.front().height;
    merged.pack_id = pages.front().pack_id;
    // Layout indices run on from page to page, so that no block, paragraph
    // or line of one page continues on the next.
    glyphrun::LineLayout base{0, 0, 0, 0, 0, 0, -1, -1, false};
    for (const OcrOutput& page : pages) {
        std::vector<TextLine> lines = page.lines;
        // An order below zero marks a line without layout; one such line has the whole page laid
        // out anew.
        const bool laid = std::all_of(lines.begin(), lines.end(), [](const TextLine& l) { return l.layout.order >= 0; });
        if (!laid) {
            const std::vector<glyphrun::OcrLine> own = page.laid_lines();
            std::vector<glyphrun::Quad> boxes;
            std::vector<std::string> texts;
            for (const auto& l : own) {
                boxes.push_back(l.box);
                texts.push_back(l.text);
            }
            const std::vector<glyphrun::LineLayout> layout = glyphrun::analyse_layout(boxes, texts);
            std::vector<TextLine> ordered(lines.size());
            // The order serves as the line's new place, so the orders must be distinct and run
            // from 0 to lines.size() - 1.
            for (std::size_t i = 0; i < lines.size(); ++i) {
                ordered[static_cast<std::size_t>(layout[i].order)] = lines[i];
                ordered[static_cast<std::size_t>(layout[i].order)].layout = layout[i];
            }
            lines = std::move(ordered);
        }
        // The highest index plus one becomes the next page's base: after a page ending at order 4,
        // order 0 becomes 5. Starting from `base` lets a page without lines shift nothing.
        glyphrun::LineLayout next = base;
        for (TextLine& l : lines) {
            glyphrun::LineLayout& at = l.layout;
            at.order += base.order;
            at.simple += base.simple;
            at.block += base.block;
            at.paragraph += base.paragraph;
            at.line += base.line;
            next.order = std::max(next.order, at.order + 1);
            next.simple = std::max(next.simple, at.simple + 1);
            next.block = std::max(next.block, at.block + 1);
            next.paragraph = std::max(next.paragraph, at.paragraph + 1);
            next.line = std::max(next.line, at.line + 1);
        }
        base = next;
        merged.lines.insert(merged.lines.end(), lines.begin(), lines.end());
        for (std::size_t i = 0; i < merged.elapse.size(); ++i) merged.elapse[i] += page.elapse[i];
    }
    return merged;
}

}  // namespace engine
