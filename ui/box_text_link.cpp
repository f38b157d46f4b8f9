#include "box_text_link.h"

#include <string>

#include <QTextDocument>
#include <QTextEdit>

#include "engine/ocr_output.h"
#include "glyphrun/layout_text.h"
#include "preview_view.h"
#include "result_panel.h"

namespace ui {

namespace {

// Per byte offset of UTF-8 text (and its end) the offset in UTF-16 units,
// which is what editor positions count.
std::vector<int> utf16_offsets(const std::string& utf8)
{
    std::vector<int> at(utf8.size() + 1, 0);
    int units = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        at[i] = units;
        const auto b = static_cast<unsigned char>(utf8[i]);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    at[utf8.size()] = units;
    return at;
}

bool same_line(const engine::TextLine& a, const engine::TextLine& b)
{
    return a.text == b.text && a.box == b.box;
}

}  // namespace

BoxTextLink::BoxTextLink(PreviewView* preview, ResultPanel* result, QObject* parent)
    : QObject(parent), _preview(preview), _result(result)
{
    connect(_result, &ResultPanel::textShown, this, &BoxTextLink::_on_text_shown);
    connect(_preview, &PreviewView::boxesChanged, this, &BoxTextLink::_map_boxes);
    connect(_preview, &PreviewView::boxClicked, this, &BoxTextLink::_on_box_clicked);
    connect(_result->edit, &QTextEdit::cursorPositionChanged, this, [this] {
        _follow = true;
        _on_cursor_moved();
    });
    _on_text_shown();
}

void BoxTextLink::_on_text_shown()
{
    // A new text starts without a chosen line, though its cursor stands at the start.
    _follow = false;
    _spans.clear();
    const std::optional<engine::OcrOutput>& output = _result->output();
    if (output) {
        std::vector<glyphrun::TextSpan> spans;
        const std::string text = glyphrun::layout_text(output->laid_lines(), _result->layout_mode(), &spans);
        // Only a text the renderer made is mapped.
        if (QString::fromStdString(text) == _result->edit->toPlainText()) {
            const std::vector<int> units = utf16_offsets(text);
            QTextDocument* doc = _result->edit->document();
            for (const glyphrun::TextSpan& span : spans) {
                QTextCursor cursor(doc);
                if (span.end > span.begin && span.end <= text.size()) {
                    cursor.setPosition(units[span.begin]);
                    cursor.setPosition(units[span.end], QTextCursor::KeepAnchor);
                }
                _spans.push_back(cursor);
            }
        }
    }
    _map_boxes();
}

void BoxTextLink::_map_boxes()
{
    _line_of_box.assign(_preview->box_lines().size(), -1);
    const std::optional<engine::OcrOutput>& output = _result->output();
    _box_of_line.assign(output ? output->lines.size() : 0, -1);
    if (!output) {
        _on_cursor_moved();
        return;
    }
    const std::vector<engine::TextLine>& boxes = _preview->box_lines();
    const std::vector<engine::TextLine>& lines = output->lines;
    // The boxes of one picture are the output's lines, or those of its last
    // page after a page range: the tail of the lines, in their order.
    bool tail = lines.size() >= boxes.size();
    const std::size_t offset = tail ? lines.size() - boxes.size() : 0;
    for (std::size_t k = 0; tail && k < boxes.size(); ++k) tail = same_line(boxes[k], lines[offset + k]);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        int line = -1;
        if (tail) {
            line = static_cast<int>(offset + k);
        } else {
            // Any other order: the last line of the same box and text.
            for (std::size_t j = lines.size(); j-- > 0;) {
                if (_box_of_line[j] < 0 && same_line(boxes[k], lines[j])) {
                    line = static_cast<int>(j);
                    break;
                }
            }
        }
        _line_of_box[k] = line;
        if (line >= 0) _box_of_line[static_cast<std::size_t>(line)] = static_cast<int>(k);
    }
    _on_cursor_moved();
}

int BoxTextLink::line_at(int position) const
{
    int ending_here = -1;
    for (std::size_t i = 0; i < _spans.size(); ++i) {
        const QTextCursor& span = _spans[i];
        if (!span.hasSelection()) continue;
        if (span.selectionStart() <= position && position < span.selectionEnd()) return static_cast<int>(i);
        if (position == span.selectionEnd() && ending_here < 0) ending_here = static_cast<int>(i);
    }
    return ending_here;
}

std::optional<std::pair<int, int>> BoxTextLink::span_of(int line) const
{
    if (line < 0 || static_cast<std::size_t>(line) >= _spans.size()) return std::nullopt;
    const QTextCursor& span = _spans[static_cast<std::size_t>(line)];
    if (!span.hasSelection()) return std::nullopt;
    return std::make_pair(span.selectionStart(), span.selectionEnd());
}

int BoxTextLink::line_of_box(int box) const
{
    return box >= 0 && static_cast<std::size_t>(box) < _line_of_box.size() ? _line_of_box[static_cast<std::size_t>(box)]
                                                                             : -1;
}

int BoxTextLink::box_of_line(int line) const
{
    return line >= 0 && static_cast<std::size_t>(line) < _box_of_line.size()
               ? _box_of_line[static_cast<std::size_t>(line)]
               : -1;
}

void BoxTextLink::_on_box_clicked(int box)
{
    const std::optional<std::pair<int, int>> span = span_of(line_of_box(box));
    if (!span) {
        // Its text is gone from the editor: the box alone shows the choice.
        _preview->highlight_box(box);
        return;
    }
    QTextCursor cursor(_result->edit->document());
    cursor.setPosition(span->first);
    cursor.setPosition(span->second, QTextCursor::KeepAnchor);
    _result->edit->setTextCursor(cursor);  // follows from here on
    _result->edit->ensureCursorVisible();
    // The selection shows in the active colour and Ctrl+C copies it.
    _result->edit->setFocus(Qt::OtherFocusReason);
    _preview->highlight_box(box);
}

void BoxTextLink::_on_cursor_moved()
{
    if (!_follow) {
        _preview->highlight_box(-1);
        return;
    }
    const QTextCursor cursor = _result->edit->textCursor();
    // A selection stands for the line it begins in.
    const int position = cursor.hasSelection() ? cursor.selectionStart() : cursor.position();
    _preview->highlight_box(box_of_line(line_at(position)));
}

}  // namespace ui
