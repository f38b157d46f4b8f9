#include "glyphrun/layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "glyphrun/layout_text.h"
#include "regions.h"

namespace glyphrun {

namespace {

// Cuts and groups work in units of the page's line height H:
// a column gutter is at least this wide (word gaps of justified text stay
// well under one H, and a gutter must also hold over every row of its group);
constexpr float GUTTER = 1.2f;
// a gutter may narrow to this share of GUTTER as the rows of a group go on
// (ragged line ends reach into it);
constexpr float GUTTER_KEPT = 0.6f;
// a row joins the column group above it across at most this gap;
constexpr float GROUP_GAP = 2.5f;
// lines of one block are apart by at most this gap (paragraph spacing is
// about one H, a gap between blocks two and more).
constexpr float BLOCK_GAP = 2.0f;
// Boxes of neighbouring rows overlap by less than this share of their height.
constexpr float ROW_OVERLAP = 0.2f;
// A column of running text: at least this many H wide, and at least half of
// its rows fill this share of its width; a table's cells do not.
constexpr float COLUMN_WIDTH = 6.0f;
constexpr float FULL_ROW = 0.7f;
// Page furniture: a line of at most this many characters alone at the top or
// bottom of the page, at least FURNITURE_GAP H away from the rest.
constexpr int FURNITURE_CHARS = 8;
constexpr float FURNITURE_GAP = 2.0f;

struct Box {
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    float h = 0;  // from the box's side edges, so a sloped line is not counted high
    int chars = 0;
    int first_word = 0;  // characters up to the first space; 1 for CJK text
    float cy() const { return (y0 + y1) / 2; }
    float cx() const { return (x0 + x1) / 2; }
    // Width of one character of this box's text.
    float char_width() const { return chars > 0 ? (x1 - x0) / static_cast<float>(chars) : h * 0.5f; }
};

struct Interval {
    float a = 0, b = 0;
    float width() const { return b - a; }
};

float median(std::vector<float> v) {
    if (v.empty()) return 0.0f;
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    float m = v[mid];
    if (v.size() % 2 == 0) {
        m = (m + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
    }
    return m;
}

Box box_of(const Quad& q, const std::string& text) {
    Box b;
    b.x0 = std::min({q[0].x, q[1].x, q[2].x, q[3].x});
    b.x1 = std::max({q[0].x, q[1].x, q[2].x, q[3].x});
    b.y0 = std::min({q[0].y, q[1].y, q[2].y, q[3].y});
    b.y1 = std::max({q[0].y, q[1].y, q[2].y, q[3].y});
    const auto dist = [](cv::Point2f p, cv::Point2f r) { return std::hypot(p.x - r.x, p.y - r.y); };
    b.h = (dist(q[0], q[3]) + dist(q[1], q[2])) / 2;
    if (b.h <= 0) b.h = b.y1 - b.y0;
    const std::u32string s = utf8_to_u32(text);
    b.chars = static_cast<int>(s.size());
    for (const char32_t c : s) {
        if (c == ' ') break;
        ++b.first_word;
        if (is_cjk(c)) break;
    }
    return b;
}

// The x-intervals covered by ink of the boxes, merged, left to right.
std::vector<Interval> ink_of(const std::vector<Box>& all, const std::vector<std::size_t>& idx) {
    std::vector<Interval> spans;
    spans.reserve(idx.size());
    for (const std::size_t i : idx) spans.push_back({all[i].x0, all[i].x1});
    std::sort(spans.begin(), spans.end(), [](const Interval& l, const Interval& r) { return l.a < r.a; });
    std::vector<Interval> merged;
    for (const Interval& s : spans) {
        if (!merged.empty() && s.a <= merged.back().b) {
            merged.back().b = std::max(merged.back().b, s.b);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

// The gaps between the ink of a row at least `least` wide.
std::vector<Interval> gaps_of(const std::vector<Interval>& ink, float least) {
    std::vector<Interval> gaps;
    for (std::size_t k = 1; k < ink.size(); ++k) {
        if (ink[k].a - ink[k - 1].b >= least) gaps.push_back({ink[k - 1].b, ink[k].a});
    }
    return gaps;
}

// The parts of `gutters` that no ink covers, at least `least` wide.
std::vector<Interval> free_of(const std::vector<Interval>& gutters, const std::vector<Interval>& ink, float least) {
    std::vector<Interval> out;
    for (const Interval& g : gutters) {
        std::vector<Interval> parts{g};
        for (const Interval& s : ink) {
            std::vector<Interval> next;
            for (const Interval& p : parts) {
                if (s.b <= p.a || s.a >= p.b) {
                    next.push_back(p);
                    continue;
                }
                if (s.a > p.a) next.push_back({p.a, s.a});
                if (s.b < p.b) next.push_back({s.b, p.b});
            }
            parts = std::move(next);
        }
        for (const Interval& p : parts) {
            if (p.width() >= least) out.push_back(p);
        }
    }
    return out;
}

// A run of boxes whose vertical extents overlap: no horizontal white line
// crosses it.
struct Strip {
    std::vector<std::size_t> idx;
    float y0 = 0, y1 = 0;
    float h = 0;  // median box height
    std::vector<Interval> ink;
};

class Analyser {
public:
    Analyser(const std::vector<Quad>& boxes, const std::vector<std::string>& texts) : out_(boxes.size()) {
        b_.reserve(boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            b_.push_back(box_of(boxes[i], i < texts.size() ? texts[i] : std::string()));
        }
        std::vector<float> heights, line_like;
        for (const Box& b : b_) {
            heights.push_back(b.h);
            if (b.x1 - b.x0 >= 2 * b.h) line_like.push_back(b.h);
        }
        H_ = line_like.empty() ? median(heights) : median(line_like);
        if (H_ <= 0) H_ = 1;
        const std::vector<std::size_t> simple = reading_order(boxes);
        for (std::size_t k = 0; k < simple.size(); ++k) out_[simple[k]].simple = static_cast<int>(k);
    }

    std::vector<LineLayout> run() {
        std::vector<std::size_t> all(b_.size());
        std::iota(all.begin(), all.end(), 0);
        region(all, 0, 0);
        mark_furniture();
        return std::move(out_);
    }

private:
    std::vector<Strip> strips_of(std::vector<std::size_t> idx) const {
        std::sort(idx.begin(), idx.end(), [&](std::size_t l, std::size_t r) {
            return b_[l].y0 != b_[r].y0 ? b_[l].y0 < b_[r].y0 : l < r;
        });
        std::vector<Strip> strips;
        for (const std::size_t i : idx) {
            const Box& b = b_[i];
            const float tolerance = ROW_OVERLAP * std::min(b.h, H_);
            if (!strips.empty() && b.y0 < strips.back().y1 - tolerance) {
                strips.back().idx.push_back(i);
                strips.back().y1 = std::max(strips.back().y1, b.y1);
            } else {
                strips.push_back(Strip{{i}, b.y0, b.y1, 0, {}});
            }
        }
        for (Strip& s : strips) {
            std::vector<float> hs;
            for (const std::size_t i : s.idx) hs.push_back(b_[i].h);
            s.h = median(hs);
            s.ink = ink_of(b_, s.idx);
        }
        return strips;
    }

    struct Group {
        std::vector<std::size_t> strips;  // positions into the region's strips
        std::vector<Interval> gutters;    // empty: text across the region
        float y1 = 0;
    };

    // Rows (strips) in groups: a run of rows sharing one or more gutters is a
    // column group or a table; rows without a gutter run across the region.
    std::vector<Group> groups_of(const std::vector<Strip>& strips) const {
        std::vector<Group> groups;
        for (std::size_t s = 0; s < strips.size(); ++s) {
            const Strip& st = strips[s];
            const std::vector<Interval> own = gaps_of(st.ink, GUTTER * H_);
            if (!groups.empty() && !groups.back().gutters.empty()) {
                Group& g = groups.back();
                const bool near = st.y0 - g.y1 <= GROUP_GAP * H_;
                const Strip& first = strips[g.strips.front()];
                const bool alike = st.h <= 1.4f * first.h && first.h <= 1.4f * st.h;
                // A row may narrow the gutters (or cover some of them) but
                // must leave one open.
                std::vector<Interval> kept = free_of(g.gutters, st.ink, GUTTER_KEPT * GUTTER * H_);
                if (near && alike && !kept.empty()) {
                    g.gutters = std::move(kept);
                    g.strips.push_back(s);
                    g.y1 = std::max(g.y1, st.y1);
                    continue;
                }
            }
            if (!own.empty()) {
                groups.push_back(Group{{s}, own, st.y1});
            } else if (!groups.empty() && groups.back().gutters.empty()) {
                groups.back().strips.push_back(s);
                groups.back().y1 = std::max(groups.back().y1, st.y1);
            } else {
                groups.push_back(Group{{s}, {}, st.y1});
            }
        }
        return groups;
    }

    std::size_t part_of(const Box& b, const std::vector<Interval>& gutters) const {
        std::size_t p = 0;
        for (const Interval& g : gutters) {
            if (b.cx() > (g.a + g.b) / 2) ++p;
        }
        return p;
    }

    // Whether each part between the gutters holds running text: at least two
    // lines, wide enough, and most of its lines fill it. Parts of only two
    // lines must be twice as wide: two rows of a table whose cells happen to
    // be about as wide as each other are no columns.
    bool columns_of_text(const std::vector<std::size_t>& members, const std::vector<Interval>& gutters) const {
        std::vector<std::vector<std::size_t>> parts(gutters.size() + 1);
        for (const std::size_t i : members) parts[part_of(b_[i], gutters)].push_back(i);
        std::size_t longest = 0;
        for (const std::vector<std::size_t>& part : parts) longest = std::max(longest, lines_of(part).size());
        const float least_width = (longest < 3 ? 2 : 1) * COLUMN_WIDTH * H_;
        for (const std::vector<std::size_t>& part : parts) {
            float left = 1e30f, right = -1e30f;
            std::vector<float> widths;
            for (const std::vector<std::size_t>& line : lines_of(part)) {
                float l = 1e30f, r = -1e30f;
                for (const std::size_t i : line) {
                    l = std::min(l, b_[i].x0);
                    r = std::max(r, b_[i].x1);
                }
                widths.push_back(r - l);
                left = std::min(left, l);
                right = std::max(right, r);
            }
            if (widths.size() < 2 || right - left < least_width) return false;
            const auto full = std::count_if(widths.begin(), widths.end(),
                                            [&](float w) { return w >= FULL_ROW * (right - left); });
            if (2 * static_cast<std::size_t>(full) < widths.size()) return false;
        }
        return true;
    }

    void region(const std::vector<std::size_t>& idx, int depth, int column) {
        if (idx.empty()) return;
        const std::vector<Strip> strips = strips_of(idx);
        for (const Group& g : groups_of(strips)) {
            std::vector<std::size_t> members;
            for (const std::size_t s : g.strips) members.insert(members.end(), strips[s].idx.begin(), strips[s].idx.end());
            if (g.gutters.empty() || lines_of(members).size() == 1) {
                leaf(members, column);
            } else if (depth < 4 && columns_of_text(members, g.gutters)) {
                std::vector<std::vector<std::size_t>> parts(g.gutters.size() + 1);
                for (const std::size_t i : members) parts[part_of(b_[i], g.gutters)].push_back(i);
                for (std::size_t p = 0; p < parts.size(); ++p) {
                    region(parts[p], depth + 1, depth == 0 ? static_cast<int>(p) : column);
                }
            } else {
                table(strips, g, column);
            }
        }
    }

    void place(std::size_t i, int column, int row, int cell) {
        LineLayout& l = out_[i];
        l.order = order_++;
        l.block = block_;
        l.column = column;
        l.paragraph = paragraph_;
        l.line = line_;
        l.row = row;
        l.cell = cell;
    }

    // A table: each row one line and one paragraph, cells left to right.
    // The rows are the visual lines across the cells: rows set close enough
    // for their boxes to touch form one strip, yet are read one by one.
    void table(const std::vector<Strip>& strips, const Group& g, int column) {
        int row = 0;
        for (const std::size_t s : g.strips) {
            for (const std::vector<std::size_t>& across : lines_of(strips[s].idx)) {
                std::vector<std::vector<std::size_t>> cells(g.gutters.size() + 1);
                for (const std::size_t i : across) cells[part_of(b_[i], g.gutters)].push_back(i);
                for (std::size_t c = 0; c < cells.size(); ++c) {
                    for (const std::size_t i : cells[c]) place(i, column, row, static_cast<int>(c));
                }
                ++row;
                ++line_;
                ++paragraph_;
            }
        }
        ++block_;
    }

    // Visual lines of a region without gutters: boxes whose vertical extents
    // overlap by half the lower height, measured against the line's
    // horizontally nearest box, and that do not lie over each other; lines
    // top to bottom, boxes left to right.
    std::vector<std::vector<std::size_t>> lines_of(std::vector<std::size_t> idx) const {
        std::sort(idx.begin(), idx.end(), [&](std::size_t l, std::size_t r) {
            return b_[l].cy() != b_[r].cy() ? b_[l].cy() < b_[r].cy() : l < r;
        });
        std::vector<std::vector<std::size_t>> lines;
        for (const std::size_t i : idx) {
            const Box& b = b_[i];
            std::vector<std::size_t>* home = nullptr;
            const std::size_t look = std::min<std::size_t>(lines.size(), 3);
            for (std::size_t k = lines.size() - look; k < lines.size() && !home; ++k) {
                const Box* nearest = nullptr;
                float best = 1e30f;
                bool over = false;
                for (const std::size_t j : lines[k]) {
                    const Box& o = b_[j];
                    const float x_overlap = std::min(b.x1, o.x1) - std::max(b.x0, o.x0);
                    if (x_overlap > 0.3f * std::min(b.x1 - b.x0, o.x1 - o.x0)) over = true;
                    const float d = std::max({0.0f, o.x0 - b.x1, b.x0 - o.x1});
                    if (d < best) {
                        best = d;
                        nearest = &o;
                    }
                }
                if (over || !nearest) continue;
                const float y_overlap = std::min(b.y1, nearest->y1) - std::max(b.y0, nearest->y0);
                if (y_overlap >= 0.5f * std::min(b.y1 - b.y0, nearest->y1 - nearest->y0)) home = &lines[k];
            }
            if (home) home->push_back(i);
            else lines.push_back({i});
        }
        const auto mean_cy = [&](const std::vector<std::size_t>& line) {
            float sum = 0;
            for (const std::size_t i : line) sum += b_[i].cy();
            return sum / static_cast<float>(line.size());
        };
        std::stable_sort(lines.begin(), lines.end(), [&](const auto& l, const auto& r) { return mean_cy(l) < mean_cy(r); });
        for (auto& line : lines) {
            std::sort(line.begin(), line.end(), [&](std::size_t l, std::size_t r) {
                return b_[l].x0 != b_[r].x0 ? b_[l].x0 < b_[r].x0 : l < r;
            });
        }
        return lines;
    }

    struct Line {
        std::vector<std::size_t> idx;
        float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f, h = 0;
    };

    // Running text: lines in blocks apart by wide gaps, blocks in paragraphs.
    void leaf(const std::vector<std::size_t>& idx, int column) {
        std::vector<Line> lines;
        for (auto& members : lines_of(idx)) {
            Line l;
            std::vector<float> hs;
            for (const std::size_t i : members) {
                const Box& b = b_[i];
                l.x0 = std::min(l.x0, b.x0);
                l.x1 = std::max(l.x1, b.x1);
                l.y0 = std::min(l.y0, b.y0);
                l.y1 = std::max(l.y1, b.y1);
                hs.push_back(b.h);
            }
            l.h = median(hs);
            l.idx = std::move(members);
            lines.push_back(std::move(l));
        }
        std::size_t start = 0;
        for (std::size_t k = 1; k <= lines.size(); ++k) {
            if (k < lines.size()) {
                const float gap = lines[k].y0 - lines[k - 1].y1;
                if (gap <= BLOCK_GAP * std::max({lines[k].h, lines[k - 1].h, 0.5f * H_})) continue;
            }
            block(lines, start, k, column);
            start = k;
        }
    }

    // Whether line k of a block starts a paragraph.
    bool breaks_before(const std::vector<Line>& lines, std::size_t k, float left, float right, float usual_gap) const {
        const Line& prev = lines[k - 1];
        const Line& cur = lines[k];
        const float h = std::max(prev.h, cur.h);
        // A change of type size: a heading and its text.
        if (std::max(prev.h, cur.h) > 1.3f * std::min(prev.h, cur.h)) return true;
        // More space than between the other lines.
        const float gap = cur.y0 - prev.y1;
        if (gap > std::max(1.5f * usual_gap, usual_gap + 0.4f * h)) return true;
        // A first-line indent under a line that starts at the block's edge.
        if (cur.x0 - left > 0.8f * h && prev.x0 - left < 0.4f * h) return true;
        // The previous line stops short although the next line's first word
        // would have fitted after it.
        const Box& head = b_[cur.idx.front()];
        const float word = static_cast<float>(std::max(head.first_word, 1)) * head.char_width();
        if (right - prev.x1 > word + 0.8f * h) return true;
        return false;
    }

    void block(const std::vector<Line>& lines, std::size_t first, std::size_t end, int column) {
        if (first >= end) return;
        float left = 1e30f, right = -1e30f;
        std::vector<float> gaps;
        for (std::size_t k = first; k < end; ++k) {
            left = std::min(left, lines[k].x0);
            right = std::max(right, lines[k].x1);
            if (k > first) gaps.push_back(std::max(0.0f, lines[k].y0 - lines[k - 1].y1));
        }
        const float usual_gap = median(gaps);
        for (std::size_t k = first; k < end; ++k) {
            if (k > first && breaks_before(lines, k, left, right, usual_gap)) ++paragraph_;
            for (const std::size_t i : lines[k].idx) place(i, column, -1, -1);
            ++line_;
        }
        ++paragraph_;
        ++block_;
    }

    // A short line alone at the top or bottom of the page, apart from the
    // rest: a page number or a running head.
    void mark_furniture() {
        if (b_.size() < 2) return;
        const auto try_block = [&](int blk, bool top) {
            float y0 = 1e30f, y1 = -1e30f;
            int chars = 0;
            int line = -1;
            for (std::size_t i = 0; i < b_.size(); ++i) {
                if (out_[i].block != blk) continue;
                if (line >= 0 && out_[i].line != line) return;
                line = out_[i].line;
                y0 = std::min(y0, b_[i].y0);
                y1 = std::max(y1, b_[i].y1);
                chars += b_[i].chars;
            }
            if (line < 0 || chars > FURNITURE_CHARS) return;
            for (std::size_t i = 0; i < b_.size(); ++i) {
                if (out_[i].block == blk) continue;
                const bool apart = top ? b_[i].y0 - y1 >= FURNITURE_GAP * H_ : y0 - b_[i].y1 >= FURNITURE_GAP * H_;
                if (!apart) return;
            }
            for (std::size_t i = 0; i < b_.size(); ++i) {
                if (out_[i].block == blk) out_[i].furniture = true;
            }
        };
        int top = 0, bottom = 0;
        float best_top = 1e30f, best_bottom = -1e30f;
        for (std::size_t i = 0; i < b_.size(); ++i) {
            if (b_[i].y0 < best_top) {
                best_top = b_[i].y0;
                top = out_[i].block;
            }
            if (b_[i].y1 > best_bottom) {
                best_bottom = b_[i].y1;
                bottom = out_[i].block;
            }
        }
        try_block(top, true);
        if (bottom != top) try_block(bottom, false);
    }

    std::vector<Box> b_;
    std::vector<LineLayout> out_;
    float H_ = 1;
    int order_ = 0, block_ = 0, paragraph_ = 0, line_ = 0;
};

}  // namespace

bool set_vertically(const std::vector<Quad>& boxes, const std::vector<std::string>& texts) {
    std::size_t tall = 0, wide = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const std::size_t chars = i < texts.size() ? utf8_to_u32(texts[i]).size() : 0;
        if (chars < 2) continue;
        const Box b = box_of(boxes[i], std::string());
        const float w = b.x1 - b.x0, h = b.y1 - b.y0;
        if (h >= 1.5f * w) tall += chars;
        if (w >= 1.5f * h) wide += chars;
    }
    return tall > wide;
}

std::vector<LineLayout> analyse_layout(const std::vector<Quad>& boxes, const std::vector<std::string>& texts) {
    if (boxes.empty()) return {};
    if (!set_vertically(boxes, texts)) return Analyser(boxes, texts).run();
    // Vertical text is laid out as the page turned a quarter clockwise
    // reads: its columns become lines (right to left becomes top to bottom,
    // top to bottom becomes left to right), and a first-line indent, a
    // short column and the gaps between blocks keep their meaning.
    std::vector<Quad> turned;
    turned.reserve(boxes.size());
    const auto t = [](cv::Point2f p) { return cv::Point2f(p.y, -p.x); };
    for (const Quad& q : boxes) turned.push_back(Quad{t(q[1]), t(q[2]), t(q[3]), t(q[0])});
    std::vector<LineLayout> out = Analyser(turned, texts).run();
    const std::vector<std::size_t> simple = reading_order(boxes);
    for (std::size_t k = 0; k < simple.size(); ++k) out[simple[k]].simple = static_cast<int>(k);
    return out;
}

}  // namespace glyphrun
