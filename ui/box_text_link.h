// Ties the preview's outlines to the result's text, so that the picture and
// the text are one thing: a click on a box selects that line's text in the
// editor, and the editor's cursor highlights the box of the line it stands
// in (once it was moved in the text on display). Where each line's text stands comes from the layout renderer in the
// mode on display, so the tie follows the reading order of every mode. The
// spans ride along with the user's edits; a line whose text was deleted has
// none any more.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QTextCursor>

namespace ui {

class PreviewView;
class ResultPanel;

class BoxTextLink : public QObject {
    Q_OBJECT

public:
    BoxTextLink(PreviewView* preview, ResultPanel* result, QObject* parent = nullptr);

    // The line of the result's output whose text holds editor position
    // `position` (the one starting there when one ends there too); -1 for none.
    int line_at(int position) const;
    // Editor positions [begin, end) of a line's text; nothing when it has none.
    std::optional<std::pair<int, int>> span_of(int line) const;
    // The output line drawn as box `box`, or the box of output line `line`; -1 for none.
    int line_of_box(int box) const;
    int box_of_line(int line) const;

private:
    void _on_text_shown();
    void _map_boxes();
    void _on_box_clicked(int box);
    void _on_cursor_moved();

    PreviewView* _preview;
    ResultPanel* _result;
    std::vector<QTextCursor> _spans;  // per output line; no selection: no text
    std::vector<int> _line_of_box;
    std::vector<int> _box_of_line;
    // Whether the highlight follows the cursor: from the first move after a
    // text was shown on.
    bool _follow = false;
};

}  // namespace ui
