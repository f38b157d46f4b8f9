/*
 * Tells what sort of text a PDF page holds, and takes an invisible text layer out of it.
 * survey_page runs the page through a MuPDF device that counts hidden characters, collects the
 * boxes of the shown ones and notes a large picture, then picks a kind from these.
 * strip_text_layer sends the page's operators through a LayerStrip into a buffer, without the
 * invisible text, does the same for the forms drawn on the way, and points the page to the
 * results. note_text and LayerStrip::invisible each decide what is invisible, so a change to one
 * needs the same change in the other.
 */
#include "pdf_page_text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

namespace engine {

namespace {

constexpr const char* GLYPHLESS_NAME = "GlyphLessFont";
// Forms drawn within forms are stripped this deep; deeper ones stay.
constexpr int MAX_FORM_DEPTH = 12;

// Characters that leave no mark: controls and the space, the no-break space, the ideographic space
// and the byte order mark. They count neither as hidden nor as shown text.
bool blank(int c) { return c <= 0x20 || c == 0xA0 || c == 0x3000 || c == 0xFEFF; }

// The name is searched, not compared, so that a subset font with its tag in front, such as
// ABCDEF+GlyphLessFont, is found too.
bool glyphless(fz_context* ctx, fz_font* font) {
    return font != nullptr && std::strstr(fz_font_name(ctx, font), GLYPHLESS_NAME) != nullptr;
}

// The test for empty matters after an intersection: rectangles apart in both directions leave a
// negative width and a negative height, and -10 times -20 would pass for an area of 200.
float area(fz_rect r) { return fz_is_empty_rect(r) ? 0.0f : (r.x1 - r.x0) * (r.y1 - r.y0); }

// ---- survey ----

struct SurveyDevice {
    // Must stay the first member: MuPDF hands its callbacks a fz_device pointer, and survey_of
    // casts that same address to a SurveyDevice.
    fz_device super;
    PageSurvey* survey;
    fz_rect page;
    // Drawing the annotations and form fields: their text is never taken
    // away, so even invisible text there counts as the page's own.
    bool annotations;
};

SurveyDevice& survey_of(fz_device* dev) { return *reinterpret_cast<SurveyDevice*>(dev); }

// `layer`: drawn invisibly (render mode 3); text in a glyph-less font is an
// invisible layer however it is filled or stroked.
void note_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, bool drawn, bool ignored) {
    PageSurvey& survey = *survey_of(dev).survey;
    for (const fz_text_span* span = text->head; span != nullptr; span = span->next) {
        const bool layer = !survey_of(dev).annotations && (ignored || (drawn && glyphless(ctx, span->font)));
        const float ascent = fz_font_ascender(ctx, span->font);
        const float descent = fz_font_descender(ctx, span->font);
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            // MuPDF gives a negative ucs to the further glyphs of a character already seen, so
            // these are not counted again.
            if (item.ucs < 0 || blank(item.ucs)) continue;
            if (layer) {
                ++survey.hidden;
                continue;
            }
            // The span's matrix carries size and slant, while each item brings its own position,
            // put in here as the translation. The cell below is in ems: at size 12 an advance of
            // 0.5 makes a box 6 wide, before ctm.
            fz_matrix trm = span->trm;
            trm.e = item.x;
            trm.f = item.y;
            // A negative gid marks a further character of a glyph already placed, as in a
            // ligature; it has no advance to look up, so half an em is taken. The floor of 0.1
            // keeps a zero-width glyph from getting an empty box.
            const float advance =
                std::max(0.1f, item.gid >= 0 ? fz_advance_glyph(ctx, span->font, item.gid, span->wmode) : 0.5f);
            // In vertical writing the box hangs down from the item's position and is centred on
            // it; in horizontal writing it starts there and spans descender to ascender.
            const fz_rect cell = span->wmode ? fz_make_rect(-0.5f, -advance, 0.5f, 0.0f)
                                             : fz_make_rect(0.0f, descent, advance, ascent);
            survey.shown.push_back(fz_transform_rect(cell, fz_concat(trm, ctm)));
        }
    }
}

// Text both filled and stroked (render mode 2) comes through this call and the next, so its
// characters are noted twice. The kind of the page does not change: equal boxes fall on one line,
// and `hidden` is only compared with zero.
void survey_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*,
                      const float*, float, fz_color_params) {
    note_text(ctx, dev, text, ctm, true, false);
}
void survey_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                        fz_colorspace*, const float*, float, fz_color_params) {
    note_text(ctx, dev, text, ctm, true, false);
}
// Text that only clips (render mode 7, or 4 to 6 with their fill or stroke)
// cannot be taken away without changing what the page draws: it counts as
// the page's own.
void survey_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    note_text(ctx, dev, text, ctm, false, false);
}
void survey_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                             fz_matrix ctm, fz_rect) {
    note_text(ctx, dev, text, ctm, false, false);
}
// Text that MuPDF reports as ignored is a layer whatever its font, unless an annotation or form
// field draws it.
void survey_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    note_text(ctx, dev, text, ctm, false, true);
}

// An image fills the unit square, so that square under ctm is its place on the page; what hangs
// over the edge is cut off. Each picture is measured alone: the parts of a scan cut into strips
// are not added up.
void note_picture(fz_device* dev, fz_matrix ctm) {
    SurveyDevice& d = survey_of(dev);
    const fz_rect shown = fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), d.page);
    if (area(shown) >= PAGE_PICTURE_SHARE * area(d.page)) d.survey->page_picture = true;
}
void survey_fill_image(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params) {
    note_picture(dev, ctm);
}
void survey_fill_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*, const float*,
                            float, fz_color_params) {
    note_picture(dev, ctm);
}

// Lines of characters: boxes that share at least half the height of a line's
// first box. Counted up to `cap` + 1.
int line_count(std::vector<fz_rect> boxes, int cap) {
    // Going from top to bottom makes the highest box of a line the one that stands for it,
    // whatever order the page drew its text in.
    std::sort(boxes.begin(), boxes.end(), [](const fz_rect& a, const fz_rect& b) { return a.y0 < b.y0; });
    std::vector<fz_rect> lines;
    for (const fz_rect& box : boxes) {
        const auto same_line = [&](const fz_rect& line) {
            // Measured against the lower of the two boxes, so that small raised characters join
            // their line: for a line from 100 to 112, a box from 104 to 110 overlaps by 6 and
            // needs 3. One from 110 to 122 overlaps by 2, needs 6 and opens a new line.
            const float overlap = std::min(line.y1, box.y1) - std::max(line.y0, box.y0);
            return overlap >= 0.5f * std::min(line.y1 - line.y0, box.y1 - box.y0);
        };
        if (std::none_of(lines.begin(), lines.end(), same_line)) {
            lines.push_back(box);
            // One line over the cap already answers the caller's question, so a full page of text
            // is not compared to its end.
            if (static_cast<int>(lines.size()) > cap) break;
        }
    }
    return static_cast<int>(lines.size());
}

// ---- taking a layer away ----

// A processor between MuPDF's content interpreter and its buffer processor
// (which writes the operators out again): it passes every operator on but
// the text-showing ones of an invisible layer, whose advance it keeps as an
// empty TJ so that any text after them in the same text object stays where
// it was.
struct TextState {
    int render = 0;
    pdf_font_desc* font = nullptr;  // kept
    float size = 0.0f;
    float char_space = 0.0f;
    float word_space = 0.0f;
};

// What a form's copy looks like depends on the state it is drawn in, as it starts with the render
// mode and font of its caller. Form 12 drawn in mode 3 and again in mode 0 makes two entries: in
// the first, its text may all go, in the second stay.
struct FormKey {
    int num;
    int render;
    pdf_font_desc* font;
    bool operator<(const FormKey& o) const { return std::tie(num, render, font) < std::tie(o.num, o.render, o.font); }
};

// The state of one content stream while it is rewritten: one strip for the page and an inner one
// for each form. `drawing` and `done` belong to strip_text_layer and are shared by all of them,
// while `states` and `replaced` are the strip's own and hold references that the destructor gives
// back. `states` must hold one entry before the content runs, since top() does not check.
struct LayerStrip {
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    pdf_processor* next = nullptr;
    pdf_obj* resources = nullptr;  // where the names of this content's resources are
    fz_cookie* cookie = nullptr;
    int depth = 0;
    std::vector<int>* drawing = nullptr;  // numbers of the forms being stripped, outermost first
    std::map<FormKey, pdf_obj*>* done = nullptr;  // a form's copy (kept) or null, once per state
    std::vector<TextState> states;
    std::vector<std::pair<std::string, pdf_obj*>> replaced;  // form name -> its copy (kept)
    // Text-showing operators left out of this content itself; those left out of a form count in
    // the form's own strip.
    int dropped = 0;

    ~LayerStrip() {
        for (TextState& s : states) pdf_drop_font(ctx, s.font);
        for (auto& r : replaced) pdf_drop_obj(ctx, r.second);
    }
    TextState& top() { return states.back(); }
    // The glyph-less font counts only in modes 0 to 2. From mode 4 on the text also clips, and
    // dropping it would change what is drawn after it.
    bool invisible() {
        const TextState& s = top();
        return s.render == 3 || (s.render <= 2 && s.font != nullptr && glyphless(ctx, s.font->font));
    }

    // The advance of a string in thousandths of text space, as TJ counts it
    // (the same sign as a glyph's width).
    float advance_of(const unsigned char* text, std::size_t len) {
        const TextState& s = top();
        // Without a font there are no widths, and a size of zero would be divided by below.
        if (s.font == nullptr || s.size == 0.0f) return 0.0f;
        float total = 0.0f;
        const unsigned char* end = text + len;
        for (const unsigned char* at = text; at < end;) {
            unsigned int code = 0;
            // A code may take several bytes, depending on the font's encoding; `n` is how many
            // this one took.
            const int n = pdf_decode_cmap(s.font->encoding, const_cast<unsigned char*>(at),
                                          const_cast<unsigned char*>(end), &code);
            const int cid = pdf_lookup_cmap(s.font->encoding, code);
            const float width = s.font->wmode ? -static_cast<float>(pdf_lookup_vmtx(ctx, s.font, cid).w)
                                              : static_cast<float>(pdf_lookup_hmtx(ctx, s.font, cid).w);
            float spacing = s.char_space;
            // PDF applies word spacing to the single-byte code 32 only, not to a longer code of
            // the same value.
            if (n == 1 && code == 32) spacing += s.word_space;
            // Spacing is in text units, so it is divided by the size to match the widths: width
            // 600, spacing 0.5 and size 10 give 600 + 50 = 650. Horizontal scaling (Tz) is left
            // out because it stretches the TJ number in the same way.
            total += width + 1000.0f * spacing / s.size;
            // Moves on by at least one byte, so that a code that cannot be decoded does not hold
            // the loop for ever.
            at += std::max(n, 1);
        }
        return total;
    }

    // Writes the advance as a TJ holding one number and no string. TJ subtracts its numbers, hence
    // the minus: an advance of 650 is written as -650 and moves the text position forward by 6.5
    // at size 10.
    void skip_ahead(float advance) {
        if (advance == 0.0f || next->op_TJ == nullptr) return;
        pdf_obj* array = pdf_new_array(ctx, doc, 1);
        fz_try(ctx) {
            pdf_array_push_real(ctx, array, -advance);
            next->op_TJ(ctx, next, array);
        }
        fz_always(ctx) pdf_drop_obj(ctx, array);
        fz_catch(ctx) fz_rethrow(ctx);
    }

    // A copy of the form without its invisible text, or null when it has none.
    pdf_obj* stripped_form(pdf_obj* form);
};

// As with SurveyDevice, `super` comes first so that strip_of can cast the pdf_processor pointer it
// is given.
struct StripProcessor {
    pdf_processor super;
    LayerStrip* strip;
};

LayerStrip& strip_of(pdf_processor* proc) { return *reinterpret_cast<StripProcessor*>(proc)->strip; }

// Makes a pass-through callback for a field of pdf_processor. The specialisation reads the
// argument types off the field's function pointer type, so one template fits operators of any
// signature, and `Member` picks the same field in the next processor. If that one is null, the
// operator ends here.
template <typename F>
struct Forward;
template <typename... A>
struct Forward<void (*)(fz_context*, pdf_processor*, A...)> {
    template <auto Member>
    static void call(fz_context* ctx, pdf_processor* proc, A... args) {
        pdf_processor* next = strip_of(proc).next;
        if (next->*Member) (next->*Member)(ctx, next, args...);
    }
};

template <auto Member>
void forward(pdf_processor& p) {
    using F = std::remove_reference_t<decltype(p.*Member)>;
    // Taking the type from the field itself makes a change of signature in MuPDF carry over
    // without an edit here.
    p.*Member = &Forward<F>::template call<Member>;
}

// The text state is part of what q saves, so it is pushed as a copy. The copy needs a font
// reference of its own, as strip_Q or the destructor drops one for each entry.
void strip_q(fz_context* ctx, pdf_processor* proc) {
    LayerStrip& s = strip_of(proc);
    TextState copy = s.top();
    copy.font = pdf_keep_font(ctx, copy.font);
    s.states.push_back(copy);
    if (s.next->op_q) s.next->op_q(ctx, s.next);
}
void strip_Q(fz_context* ctx, pdf_processor* proc) {
    LayerStrip& s = strip_of(proc);
    // The first entry is never popped, so a Q without its q leaves top() valid. The operator is
    // passed on all the same.
    if (s.states.size() > 1) {
        pdf_drop_font(ctx, s.top().font);
        s.states.pop_back();
    }
    if (s.next->op_Q) s.next->op_Q(ctx, s.next);
}
// This and the other state operators are recorded for invisible() and advance_of(), and still
// passed on, because visible text later in the content relies on them.
void strip_Tr(fz_context* ctx, pdf_processor* proc, int render) {
    LayerStrip& s = strip_of(proc);
    s.top().render = render;
    if (s.next->op_Tr) s.next->op_Tr(ctx, s.next, render);
}
void strip_Tf(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
    LayerStrip& s = strip_of(proc);
    pdf_drop_font(ctx, s.top().font);
    s.top().font = pdf_keep_font(ctx, font);
    s.top().size = size;
    if (s.next->op_Tf) s.next->op_Tf(ctx, s.next, name, font, size);
}
void strip_Tc(fz_context* ctx, pdf_processor* proc, float value) {
    LayerStrip& s = strip_of(proc);
    s.top().char_space = value;
    if (s.next->op_Tc) s.next->op_Tc(ctx, s.next, value);
}
void strip_Tw(fz_context* ctx, pdf_processor* proc, float value) {
    LayerStrip& s = strip_of(proc);
    s.top().word_space = value;
    if (s.next->op_Tw) s.next->op_Tw(ctx, s.next, value);
}
// Visible text goes on unchanged. Invisible text is counted, which is what later makes the content
// be written back, and replaced by its advance.
void strip_Tj(fz_context* ctx, pdf_processor* proc, char* text, size_t len) {
    LayerStrip& s = strip_of(proc);
    if (!s.invisible()) {
        if (s.next->op_Tj) s.next->op_Tj(ctx, s.next, text, len);
        return;
    }
    ++s.dropped;
    s.skip_ahead(s.advance_of(reinterpret_cast<const unsigned char*>(text), len));
}
void strip_TJ(fz_context* ctx, pdf_processor* proc, pdf_obj* array) {
    LayerStrip& s = strip_of(proc);
    if (!s.invisible()) {
        if (s.next->op_TJ) s.next->op_TJ(ctx, s.next, array);
        return;
    }
    ++s.dropped;
    // The whole array shrinks to one gap. Numbers subtract as they do in TJ: strings 600 and 700
    // wide with -200 between them give 600 + 200 + 700 = 1500.
    float advance = 0.0f;
    for (int i = 0, n = pdf_array_len(ctx, array); i < n; ++i) {
        pdf_obj* item = pdf_array_get(ctx, array, i);
        if (pdf_is_string(ctx, item))
            advance += s.advance_of(reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx, item)),
                                    pdf_to_str_len(ctx, item));
        else if (pdf_is_number(ctx, item))
            advance -= pdf_to_real(ctx, item);
    }
    s.skip_ahead(advance);
}
void strip_squote(fz_context* ctx, pdf_processor* proc, char* text, size_t len) {
    LayerStrip& s = strip_of(proc);
    if (!s.invisible()) {
        if (s.next->op_squote) s.next->op_squote(ctx, s.next, text, len);
        return;
    }
    // ' is T* and Tj.
    if (s.next->op_Tstar) s.next->op_Tstar(ctx, s.next);
    // The line move above is kept apart from the text, so that the following lines stay in place;
    // strip_Tj then drops the string and counts it.
    strip_Tj(ctx, proc, text, len);
}
void strip_dquote(fz_context* ctx, pdf_processor* proc, float aw, float ac, char* text, size_t len) {
    LayerStrip& s = strip_of(proc);
    if (!s.invisible()) {
        // The operator also sets both spacings for the text after it, so they are recorded here
        // although it is passed on whole.
        s.top().word_space = aw;
        s.top().char_space = ac;
        if (s.next->op_dquote) s.next->op_dquote(ctx, s.next, aw, ac, text, len);
        return;
    }
    // " is Tw, Tc, T* and Tj.
    strip_Tw(ctx, proc, aw);
    // Both spacings are set before strip_Tj measures the string, as its advance includes them, and
    // they reach the output for the text that follows.
    strip_Tc(ctx, proc, ac);
    if (s.next->op_Tstar) s.next->op_Tstar(ctx, s.next);
    strip_Tj(ctx, proc, text, len);
}
// The operator keeps its name in the output; resources_with later makes that name stand for the
// copy. Content that only draws a changed form therefore need not be rewritten itself. The strip
// takes its own reference to the copy, beside the one in `done`.
void strip_Do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* resources) {
    LayerStrip& s = strip_of(proc);
    if (pdf_obj* copy = s.stripped_form(form)) {
        if (std::none_of(s.replaced.begin(), s.replaced.end(), [&](const auto& r) { return r.first == name; }))
            s.replaced.emplace_back(name, pdf_keep_obj(ctx, copy));
    }
    if (s.next->op_Do_form) s.next->op_Do_form(ctx, s.next, name, form, resources);
}

// Fills the table of callbacks: `strip_` functions where text or its state is concerned, plain
// forwarding elsewhere. An operator whose field is left null does not reach the output, so each
// one to be kept needs its line here. `strip` is borrowed and must outlive the processor.
pdf_processor* new_strip_processor(fz_context* ctx, LayerStrip* strip) {
    auto* proc = static_cast<StripProcessor*>(pdf_new_processor(ctx, sizeof(StripProcessor)));
    proc->strip = strip;
    pdf_processor& p = proc->super;
    forward<&pdf_processor::op_w>(p);
    forward<&pdf_processor::op_j>(p);
    forward<&pdf_processor::op_J>(p);
    forward<&pdf_processor::op_M>(p);
    forward<&pdf_processor::op_d>(p);
    forward<&pdf_processor::op_ri>(p);
    forward<&pdf_processor::op_i>(p);
    forward<&pdf_processor::op_gs_begin>(p);
    forward<&pdf_processor::op_gs_BM>(p);
    forward<&pdf_processor::op_gs_ca>(p);
    forward<&pdf_processor::op_gs_CA>(p);
    forward<&pdf_processor::op_gs_SMask>(p);
    forward<&pdf_processor::op_gs_end>(p);
    p.op_q = strip_q;
    p.op_Q = strip_Q;
    forward<&pdf_processor::op_cm>(p);
    forward<&pdf_processor::op_m>(p);
    forward<&pdf_processor::op_l>(p);
    forward<&pdf_processor::op_c>(p);
    forward<&pdf_processor::op_v>(p);
    forward<&pdf_processor::op_y>(p);
    forward<&pdf_processor::op_h>(p);
    forward<&pdf_processor::op_re>(p);
    forward<&pdf_processor::op_S>(p);
    forward<&pdf_processor::op_s>(p);
    forward<&pdf_processor::op_F>(p);
    forward<&pdf_processor::op_f>(p);
    forward<&pdf_processor::op_fstar>(p);
    forward<&pdf_processor::op_B>(p);
    forward<&pdf_processor::op_Bstar>(p);
    forward<&pdf_processor::op_b>(p);
    forward<&pdf_processor::op_bstar>(p);
    forward<&pdf_processor::op_n>(p);
    forward<&pdf_processor::op_W>(p);
    forward<&pdf_processor::op_Wstar>(p);
    forward<&pdf_processor::op_BT>(p);
    forward<&pdf_processor::op_ET>(p);
    p.op_Tc = strip_Tc;
    p.op_Tw = strip_Tw;
    forward<&pdf_processor::op_Tz>(p);
    forward<&pdf_processor::op_TL>(p);
    p.op_Tf = strip_Tf;
    p.op_Tr = strip_Tr;
    forward<&pdf_processor::op_Ts>(p);
    forward<&pdf_processor::op_Td>(p);
    forward<&pdf_processor::op_TD>(p);
    forward<&pdf_processor::op_Tm>(p);
    forward<&pdf_processor::op_Tstar>(p);
    p.op_TJ = strip_TJ;
    p.op_Tj = strip_Tj;
    p.op_squote = strip_squote;
    p.op_dquote = strip_dquote;
    forward<&pdf_processor::op_d0>(p);
    forward<&pdf_processor::op_d1>(p);
    forward<&pdf_processor::op_CS>(p);
    forward<&pdf_processor::op_cs>(p);
    forward<&pdf_processor::op_SC_pattern>(p);
    forward<&pdf_processor::op_sc_pattern>(p);
    forward<&pdf_processor::op_SC_shade>(p);
    forward<&pdf_processor::op_sc_shade>(p);
    forward<&pdf_processor::op_SC_color>(p);
    forward<&pdf_processor::op_sc_color>(p);
    forward<&pdf_processor::op_G>(p);
    forward<&pdf_processor::op_g>(p);
    forward<&pdf_processor::op_RG>(p);
    forward<&pdf_processor::op_rg>(p);
    forward<&pdf_processor::op_K>(p);
    forward<&pdf_processor::op_k>(p);
    forward<&pdf_processor::op_BI>(p);
    forward<&pdf_processor::op_sh>(p);
    forward<&pdf_processor::op_Do_image>(p);
    p.op_Do_form = strip_Do_form;
    forward<&pdf_processor::op_MP>(p);
    forward<&pdf_processor::op_DP>(p);
    forward<&pdf_processor::op_BMC>(p);
    forward<&pdf_processor::op_BDC>(p);
    forward<&pdf_processor::op_EMC>(p);
    forward<&pdf_processor::op_BX>(p);
    forward<&pdf_processor::op_EX>(p);
    forward<&pdf_processor::op_gs_OP>(p);
    forward<&pdf_processor::op_gs_op>(p);
    forward<&pdf_processor::op_gs_OPM>(p);
    forward<&pdf_processor::op_gs_UseBlackPtComp>(p);
    forward<&pdf_processor::op_END>(p);
    return &p;
}

// Runs the content through a strip into `out`. Inside a MuPDF error frame.
void run_strip(LayerStrip& strip, pdf_obj* content, fz_buffer* out) {
    fz_context* ctx = strip.ctx;
    pdf_processor* sink = nullptr;
    pdf_processor* proc = nullptr;
    // Both are set inside fz_try and read after a possible longjmp; without fz_var their values
    // could be lost by then, and the processors would not be dropped.
    fz_var(sink);
    fz_var(proc);
    fz_try(ctx) {
        sink = pdf_new_buffer_processor(ctx, out, 0);
        strip.next = sink;
        proc = new_strip_processor(ctx, &strip);
        pdf_process_contents(ctx, proc, strip.doc, strip.resources, content, strip.cookie);
        // Closing ends the writing to `out`, so it comes before the caller reads the buffer. After
        // an error the sink is only dropped.
        pdf_close_processor(ctx, sink);
    }
    fz_always(ctx) {
        pdf_drop_processor(ctx, proc);
        pdf_drop_processor(ctx, sink);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// A shallow copy of `resources` whose XObject entries name the replaced forms' copies.
pdf_obj* resources_with(fz_context* ctx, pdf_document* doc, pdf_obj* resources,
                        const std::vector<std::pair<std::string, pdf_obj*>>& replaced) {
    // The XObject dictionary is copied as well as the outer one: a shallow copy still shares it,
    // and changing names in it would reach every other page or form using these resources.
    pdf_obj* copy = resources ? pdf_copy_dict(ctx, resources) : pdf_new_dict(ctx, doc, 1);
    fz_try(ctx) {
        pdf_obj* old = pdf_dict_get(ctx, copy, PDF_NAME(XObject));
        pdf_obj* xobjects = pdf_is_dict(ctx, old) ? pdf_copy_dict(ctx, old) : pdf_new_dict(ctx, doc, 1);
        pdf_dict_put_drop(ctx, copy, PDF_NAME(XObject), xobjects);
        for (const auto& [name, form] : replaced) pdf_dict_puts(ctx, xobjects, name.c_str(), form);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, copy);
        fz_rethrow(ctx);
    }
    return copy;
}

// Runs the form through a strip of its own, which may come back here for forms inside it. The
// result belongs to `done`, so a caller that wants it for longer has to keep it. The original form
// is not changed, as it may be drawn elsewhere in another state.
pdf_obj* LayerStrip::stripped_form(pdf_obj* form) {
    const int num = pdf_to_num(ctx, form);
    // A form that draws itself, directly or through others, would recurse without end, so one
    // already in `drawing` is left as it is. The page has depth 0, so forms nested 12 deep are
    // stripped and the 13th is not. Neither refusal is stored in `done`.
    if (depth >= MAX_FORM_DEPTH || std::find(drawing->begin(), drawing->end(), num) != drawing->end()) return nullptr;
    const FormKey key{num, top().render, top().font};
    if (const auto it = done->find(key); it != done->end()) return it->second;

    LayerStrip inner;
    inner.ctx = ctx;
    inner.doc = doc;
    inner.cookie = cookie;
    inner.depth = depth + 1;
    inner.drawing = drawing;
    inner.done = done;
    pdf_obj* own = pdf_xobject_resources(ctx, form);
    inner.resources = own ? own : resources;  // a form without resources uses its page's
    // A form begins with the text state in force where it is drawn, so text in it can be invisible
    // without any Tr of its own.
    TextState start = top();
    start.font = pdf_keep_font(ctx, start.font);
    inner.states.push_back(start);

    pdf_obj* copy = nullptr;
    fz_buffer* out = fz_new_buffer(ctx, 1024);
    drawing->push_back(num);
    fz_try(ctx) {
        run_strip(inner, form, out);
        // A form with no dropped text can still need a copy, when a form inside it was replaced
        // and its name must lead to the new one. Otherwise `copy` stays null, and that is stored
        // too, so the form is not run again for the same key.
        if (inner.dropped > 0 || !inner.replaced.empty()) {
            // The copied dictionary carries over the form's other entries, such as its BBox and
            // Matrix; only the stream and, if needed, the Resources differ.
            pdf_obj* dict = pdf_copy_dict(ctx, form);
            fz_try(ctx) {
                if (!inner.replaced.empty())
                    pdf_dict_put_drop(ctx, dict, PDF_NAME(Resources),
                                      resources_with(ctx, doc, own, inner.replaced));
                copy = pdf_add_stream(ctx, doc, out, dict, 0);
            }
            fz_always(ctx) pdf_drop_obj(ctx, dict);
            fz_catch(ctx) fz_rethrow(ctx);
        }
    }
    fz_always(ctx) {
        drawing->pop_back();
        fz_drop_buffer(ctx, out);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    (*done)[key] = copy;
    return copy;
}

}  // namespace

// Reads the page without changing it. The device lives only for this call, as it points to the
// local `survey`.
PageSurvey survey_page(fz_context* ctx, fz_page* page, fz_cookie* cookie) {
    PageSurvey survey;
    SurveyDevice* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) {
        dev = fz_new_derived_device(ctx, SurveyDevice);
        dev->survey = &survey;
        dev->page = fz_bound_page(ctx, page);
        dev->super.fill_text = survey_fill_text;
        dev->super.stroke_text = survey_stroke_text;
        dev->super.clip_text = survey_clip_text;
        dev->super.clip_stroke_text = survey_clip_stroke_text;
        dev->super.ignore_text = survey_ignore_text;
        dev->super.fill_image = survey_fill_image;
        dev->super.fill_image_mask = survey_fill_image_mask;
        dev->annotations = false;
        fz_run_page_contents(ctx, page, &dev->super, fz_identity, cookie);
        // Set between the runs: from here on invisible text counts as shown, since
        // strip_text_layer rewrites the page's contents and not its annotations or fields.
        dev->annotations = true;
        fz_run_page_annots(ctx, page, &dev->super, fz_identity, cookie);
        fz_run_page_widgets(ctx, page, &dev->super, fz_identity, cookie);
        fz_close_device(ctx, &dev->super);
    }
    fz_always(ctx) fz_drop_device(ctx, reinterpret_cast<fz_device*>(dev));
    fz_catch(ctx) fz_rethrow(ctx);

    // Any shown character outweighs the hidden ones: a scan with an invisible layer and a visible
    // page number is `stamped`, not `ocr_layer`. Without a large picture, even a single shown line
    // makes the page `typed`.
    if (survey.shown.empty())
        survey.kind = survey.hidden > 0 ? PageText::ocr_layer : PageText::none;
    else if (survey.page_picture && line_count(survey.shown, STAMPED_LINES) <= STAMPED_LINES)
        survey.kind = PageText::stamped;
    else
        survey.kind = PageText::typed;
    return survey;
}

// Returns whether the page was changed. The change is made in the open document; saving is left to
// the caller. Errors, and a stop through the cookie, leave as MuPDF exceptions, so the call needs
// an fz_try around it.
bool strip_text_layer(fz_context* ctx, pdf_document* doc, pdf_page* page, fz_cookie* cookie) {
    std::vector<int> drawing;
    std::map<FormKey, pdf_obj*> done;
    LayerStrip strip;
    strip.ctx = ctx;
    strip.doc = doc;
    strip.cookie = cookie;
    strip.drawing = &drawing;
    strip.done = &done;
    // The page starts from the default text state: mode 0, no font, no spacing.
    strip.states.emplace_back();
    // Carries the result out of the block, as a return inside fz_try would skip the unwinding of
    // MuPDF's error stack.
    bool changed = false;
    fz_buffer* out = nullptr;
    fz_var(out);
    fz_try(ctx) {
        strip.resources = pdf_page_resources(ctx, page);
        out = fz_new_buffer(ctx, 4096);
        run_strip(strip, pdf_page_contents(ctx, page), out);
        // A run stopped by the cookie ends without an error and leaves `out` cut short. Throwing
        // before the page is touched keeps that part from replacing the whole content.
        if (cookie != nullptr && cookie->abort) fz_throw(ctx, FZ_ERROR_ABORT, "stopped");
        // Set on the page object itself: resources can be inherited from a parent node, and the
        // pages that share them keep the old ones.
        if (!strip.replaced.empty())
            pdf_dict_put_drop(ctx, page->obj, PDF_NAME(Resources),
                              resources_with(ctx, doc, strip.resources, strip.replaced));
        // When only forms were replaced, the old content still fits, as it draws them by the same
        // names. Otherwise one new stream takes the place of Contents, even where that was an
        // array of streams.
        if (strip.dropped > 0) {
            pdf_obj* content = pdf_add_stream(ctx, doc, out, nullptr, 0);
            pdf_dict_put_drop(ctx, page->obj, PDF_NAME(Contents), content);
        }
        changed = strip.dropped > 0 || !strip.replaced.empty();
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, out);
        // Gives back the references held by the map, null entries included. Copies in use live on
        // through the resources that name them.
        for (auto& entry : done) pdf_drop_obj(ctx, entry.second);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return changed;
}

}  // namespace engine
