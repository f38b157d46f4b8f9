// Searchable PDF: pages that show exactly what the source showed, with the
// recognised lines on top as invisible text (render mode 3), so that viewers
// can search, select and copy them.
//
// From a PDF the original pages stay as they are; each page that gets a layer
// gains one content stream after its own ones (its own wrapped in q ... Q, so
// nothing of their graphics state leaks into the layer), and the file is saved
// incrementally where MuPDF allows, so the original bytes come first and
// unchanged. From images, each image becomes one page sized by its stored
// resolution (150 dpi when it declares none): JPEG data is embedded as it is,
// everything else losslessly.
//
// The text uses one embedded glyph-less TrueType font (engine/glyphless_font)
// as a CID font with two-byte codes and a ToUnicode map, shared by all pages:
// any character, CJK or not and also outside the Basic Multilingual Plane,
// maps back to itself. Each word is placed where the recogniser saw it (from
// its characters' time steps) and stretched to its extent; a line without
// those places is stretched over its whole box, a column of vertical text is
// set down its box. The lines follow the reading order of the chosen layout
// mode, so a viewer's selection and copy run as the text is read.
//
// Uses a MuPDF context of its own; one thread at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/image_input.h"
#include "engine/ocr_output.h"

namespace engine {

inline constexpr double DEFAULT_IMAGE_DPI = 150.0;  // for images that declare no resolution

// The text a PDF page carries before recognition, as the searchable export
// decides by it.
enum class PageText {
    none,       // nothing a reader can extract (spaces at most)
    ocr_layer,  // only invisible text (render mode 3 or a glyph-less font): an earlier text layer
    stamped,    // at most STAMPED_LINES lines of visible text over a picture the size of the page
                // (a scan with a stamped header, a page number), invisible text or not besides
    typed,      // any other visible text: a typed or born-digital page
};

// "A few lines" of a stamped scan. Text hidden by other means than the two
// above (a clip, full transparency) counts as visible: it can be neither
// taken away nor told from the page's own.
inline constexpr int STAMPED_LINES = 4;
// A picture covering at least this share of the page's area is the page's scan.
inline constexpr double PAGE_PICTURE_SHARE = 0.8;

struct PageSurvey;

class SearchablePdf {
public:
    // A new, empty document for image pages.
    SearchablePdf();
    // The PDF at path, to add text layers to; `password` unlocks a locked
    // one, and the file written keeps its lock (the same passwords and
    // permissions). Throws PdfPasswordError (pdf_render.h) "打不开 PDF：
    // {PDF_NEEDS_PASSWORD or PDF_WRONG_PASSWORD}" for a locked document
    // without its password, OcrError "打不开 PDF：{reason}" otherwise.
    explicit SearchablePdf(const std::filesystem::path& source_pdf, const std::string& password = {});
    ~SearchablePdf();
    SearchablePdf(const SearchablePdf&) = delete;
    SearchablePdf& operator=(const SearchablePdf&) = delete;

    int page_count() const;

    // What text page (0-based) already carries, by how it is drawn: the
    // page as it was before this object changed it (found once a page).
    // Throws OcrError with PDF_PAGE_TIMEOUT when reading the page's content
    // takes longer than the page time limit.
    PageText page_text(int page) const;

    // Whether page (0-based) already carries text that a reader can extract
    // (anything but white space), such as a born-digital page or an earlier
    // text layer: page_text(page) != PageText::none.
    bool page_has_text(int page) const;

    // The layout mode whose order the text layers added from now on give
    // their lines in (DEFAULT_LAYOUT until set): the reading order of the
    // page's layout, or in the single-column and indenting modes lines top to
    // bottom across the page. Lines without a layout keep their order.
    void set_layout(glyphrun::LayoutMode mode);

    // Adds the lines of `output` to the page as invisible text. The output's
    // boxes are in pixels of an image of output.width x output.height that
    // covers the whole page as rendered (any zoom and rotation); the mapping
    // back to page space is taken from that size, not from a fixed zoom.
    // An output without lines adds nothing. Words of the output that lie
    // over text the page shows already (a character's centre within the
    // word's box) are left out, so that no word reads twice.
    void add_text_layer(int page, const OcrOutput& output);

    // The same after taking away the page's earlier text layer: every text
    // drawn in render mode 3 or in a glyph-less font, from the page's content
    // and from the forms it draws (those get a copy of their own). The page's
    // visible text and everything else it draws stay as they were.
    void replace_text_layer(int page, const OcrOutput& output);

    // Keeps only these pages (0-based, in document order), for a file of a
    // few pages of a document. The file is then written out whole without
    // the objects that only the dropped pages used, so nothing of them stays
    // in it. Call after the text layers are added.
    void keep_pages(const std::vector<int>& pages);

    // Appends one page showing the image file or bytes, with the lines of
    // `output` (recognised on the image, possibly scaled down) on top.
    // Throws OcrError when the image cannot be read or embedded.
    void add_image_page(const ImageSource& source, const OcrOutput& output);
    // The same in two steps: the page with the picture (its index returned),
    // its text layer later through add_text_layer. The picture is compressed
    // into the document at once, so embedding before the recognition keeps
    // only its compressed bytes beside the recognition's memory.
    int add_image(const ImageSource& source);

    // The whole file, made in memory.
    std::string to_bytes();

    // Asked before every piece of the file is written and once more before
    // the target is replaced: when it answers true, to_bytes() and save()
    // stop with JobCancelled (ocr_error.h) and save() leaves the target and
    // its folder as they were. For a window that writes on a worker and
    // offers a cancel.
    void set_stop(std::function<bool()> stop);

    // Writes the file through kov::AtomicFile (a fresh temporary beside the
    // target, then one replace; a device or pipe is written directly), so an
    // existing file is replaced only by a complete one. Throws OcrError
    // "无法写入 {path}：{reason}" with the system's reason.
    void save(const std::filesystem::path& target);

    struct Impl;

private:
    // What the page draws as text: its content run once more. Throws
    // OcrError with PDF_PAGE_TIMEOUT past the page time limit.
    PageSurvey survey(int page) const;

    using OutputSinkRef = void*;
    // Writes the file into the sink. Throws OcrError "无法写入 {shown}：{reason}".
    void write_out(OutputSinkRef sink, const std::string& shown);

    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
