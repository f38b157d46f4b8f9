// The text a PDF page already carries, as the searchable PDF writer needs to
// know it: whether it is shown or only an invisible layer, where the shown
// characters lie, and whether the page is a scan; and taking an earlier
// invisible layer away again.
//
// An earlier layer is text drawn in render mode 3 (invisible) or in a
// glyph-less font (GlyphLessFont, the name this program's layer font and
// other OCR tools' share): exactly what strip_text_layer takes away, so a
// page classed as carrying only a layer has no text left after it.
#pragma once

#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "engine/searchable_pdf.h"

namespace engine {

struct PageSurvey {
    PageText kind = PageText::none;
    // The boxes of the visible characters (spaces left out) in the page's
    // displayed space: points, origin top left, rotation applied, as
    // fz_bound_page gives the page.
    std::vector<fz_rect> shown;
    int hidden = 0;             // characters of an invisible layer, spaces left out
    bool page_picture = false;  // a picture covers PAGE_PICTURE_SHARE of the page or more
};

// Runs the page's content, its annotations and form fields under the
// cookie; text of the annotations and fields counts as shown however it is
// drawn (it is never taken away). Inside a MuPDF error frame; throws through it.
PageSurvey survey_page(fz_context* ctx, fz_page* page, fz_cookie* cookie);

// Takes the invisible text away from the page's content, and from the forms
// it draws, which then get a copy of their own under the page's resources
// (shared forms stay as they were for other pages). Only the text-showing
// operators go; text state, positions and every other operator stay.
// Returns whether anything was taken away. Inside a MuPDF error frame.
bool strip_text_layer(fz_context* ctx, pdf_document* doc, pdf_page* page, fz_cookie* cookie);

}  // namespace engine
