/*
 * Shows one image in a graphics scene, lays clickable outlines over it and paints a moving scan
 * line on top. show_image empties the scene and resets the outline state, so show_boxes has to
 * follow it. _boxes and _lines run in parallel, and their shared index is what box_at returns,
 * highlight_box takes and boxClicked carries. The scan line is no scene item: the animation writes
 * scanPos, which asks for a repaint, and drawForeground places the line from it. _fit decides
 * whether a resize fits the image again; zooming clears it until the next image.
 */
#include "preview_view.h"

#include <algorithm>

#include <QBrush>
#include <QColor>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "run_badge.h"
#include "style.h"
#include "theme.h"

namespace ui {

namespace {

constexpr int SCAN_PERIOD_MS = 1700;
constexpr double BOX_PEN_WIDTH = 1.6;
constexpr double SCAN_PEN_WIDTH = 2.6;
// Out of 255, so the glow is about 29 percent opaque at its centre.
constexpr int GLOW_ALPHA = 74;
// The two factors are reciprocal (1.25 * 0.8 = 1), so one step in and one step out restore the
// scale.
constexpr double ZOOM_IN = 1.25;
constexpr double ZOOM_OUT = 0.8;
constexpr double HIGHLIGHT_PEN_WIDTH = 3.0;
constexpr int HIGHLIGHT_ALPHA = 70;

// The outlines' colour: the accent, or the system's selection colour in high contrast.
QColor outline_color(const QWidget* widget)
{
    if (current_look() == Look::high_contrast) return widget->palette().color(QPalette::Highlight);
    return QColor(QLatin1String(look_colors(current_look()).accent));
}

}  // namespace

PreviewView::PreviewView(QWidget* parent) : QGraphicsView(parent)
{
    _scene = new QGraphicsScene(this);
    setScene(_scene);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setDragMode(QGraphicsView::ScrollHandDrag);
    // Drags over the preview are the main window's business.
    setAcceptDrops(false);
    setAlignment(Qt::AlignCenter);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    // No background of its own: the style sheet's rounded white frame shows
    // through the viewport, whose square fill would hide its corners.
    setBackgroundBrush(Qt::NoBrush);
    viewport()->setAutoFillBackground(false);

    // A child of the viewport and not of the scene, so zooming does not scale it; resizeEvent has
    // to place it again.
    badge = new RunBadge(viewport());

    // The name must match the Q_PROPERTY in the header, as the animation reaches setScanPos
    // through it.
    _scan_anim = new QPropertyAnimation(this, "scanPos", this);
    _scan_anim->setDuration(SCAN_PERIOD_MS);
    _scan_anim->setStartValue(0.0);
    _scan_anim->setEndValue(1.0);
    // Repeats until stop_scan ends it.
    _scan_anim->setLoopCount(-1);
}

void PreviewView::setScanPos(double pos)
{
    _scan_pos = pos;
    // Only a visible line is worth a repaint.
    if (_scanning) {
        viewport()->update();
    }
}

void PreviewView::show_image(const std::optional<QPixmap>& pixmap)
{
    _scene->clear();  // destroys the image and every outline
    // The pointers in the list died with the scene's items, so it must be emptied before
    // boxesChanged lets a listener read it.
    _boxes.clear();
    _lines.clear();
    _highlighted = -1;
    _edge = nullptr;
    _has_image = pixmap.has_value() && !pixmap->isNull();
    // Sent before the new image is in the scene, but has_image() already gives the new answer and
    // the box lists are empty.
    emit boxesChanged();
    if (!_has_image) {
        return;
    }
    QGraphicsPixmapItem* item = _scene->addPixmap(*pixmap);
    item->setPos(0, 0);
    item->setTransformationMode(Qt::SmoothTransformation);
    // A thin edge on the page's outermost pixels, so a white page stands out
    // on the white preview at every zoom.
    QPen edge{QColor(QLatin1String(look_colors(current_look()).page_edge))};
    edge.setCosmetic(true);
    edge.setWidthF(1.0);
    // Half a pixel inwards centres the line on the border pixels: a 100 by 50 image gets a frame
    // from (0.5, 0.5) to (99.5, 49.5).
    const QRectF page = QRectF(pixmap->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    _edge = _scene->addRect(page, edge, Qt::NoBrush);
    // Above the image at 0 and below the outlines at 10.
    _edge->setZValue(0.5);
    // Fixed to the image, so an outline reaching past the page cannot enlarge the area that _refit
    // and the scan line work with.
    _scene->setSceneRect(QRectF(pixmap->rect()));
    _fit = true;
    _refit();
}

void PreviewView::show_boxes(const std::vector<engine::TextLine>& lines)
{
    for (QGraphicsItem* item : std::as_const(_boxes)) {
        // removeItem hands ownership back to the caller, hence the delete. The image and its edge
        // stay in the scene.
        _scene->removeItem(item);
        delete item;
    }
    _boxes.clear();
    _lines.clear();
    // Must be reset before _recolor, or the old index would light up an unrelated new box.
    _highlighted = -1;
    if (_has_image) {
        // Lines passed while no image is shown are not kept, so a later show_image does not bring
        // them up.
        _lines = lines;
        for (const engine::TextLine& line : lines) {
            QPainterPath path;
            // Box coordinates serve directly as scene coordinates, which equal image pixels
            // because the image sits unscaled at the origin.
            path.moveTo(line.box[0].x, line.box[0].y);
            for (std::size_t i = 1; i < line.box.size(); ++i) {
                path.lineTo(line.box[i].x, line.box[i].y);
            }
            path.closeSubpath();
            QGraphicsPathItem* item = _scene->addPath(path);
            item->setZValue(10);
            // A box can be clicked: say so under the pointer.
            item->setCursor(Qt::PointingHandCursor);
            _boxes.append(item);
        }
        _recolor();
    }
    emit boxesChanged();
}

void PreviewView::highlight_box(int index)
{
    // Normalised before the comparison, so index 7 with three boxes counts as -1 and returns early
    // when nothing is lit.
    if (index < 0 || index >= _boxes.size()) index = -1;
    if (index == _highlighted) return;
    _highlighted = index;
    _recolor();
    // A fitted view already shows the whole page, so only a zoomed one needs to scroll.
    if (index >= 0 && !_fit) {
        ensureVisible(_boxes[index], 24, 24);
    }
}

void PreviewView::_recolor()
{
    if (_edge) {
        // Changes the colour on a copy of the present pen, which keeps its cosmetic one-pixel
        // width.
        QPen edge = _edge->pen();
        edge.setColor(QColor(QLatin1String(look_colors(current_look()).page_edge)));
        _edge->setPen(edge);
    }
    const QColor accent = outline_color(this);
    QPen pen{accent};
    pen.setWidthF(BOX_PEN_WIDTH);
    pen.setCosmetic(true);  // stays 1.6 screen pixels at every zoom
    QPen strong = pen;
    strong.setWidthF(HIGHLIGHT_PEN_WIDTH);
    QColor fill = accent;
    fill.setAlpha(HIGHLIGHT_ALPHA);
    for (qsizetype i = 0; i < _boxes.size(); ++i) {
        // The cast holds because show_boxes fills the list only with items from addPath.
        auto* item = static_cast<QGraphicsPathItem*>(_boxes[i]);
        const bool lit = i == _highlighted;
        item->setPen(lit ? strong : pen);
        item->setBrush(lit ? QBrush(fill) : QBrush(Qt::NoBrush));
        // Lifted above its neighbours so that their outlines do not cross the highlighted one.
        item->setZValue(lit ? 11 : 10);
    }
}

int PreviewView::box_at(const QPoint& viewport_pos) const
{
    const QPointF at = mapToScene(viewport_pos);
    int best = -1;
    double best_area = 0;
    for (qsizetype i = 0; i < _boxes.size(); ++i) {
        const QPainterPath path = static_cast<QGraphicsPathItem*>(_boxes[i])->path();
        // Tests the outline itself, so a point in the empty corner of a tilted box's bounding
        // rectangle is no hit.
        if (!path.contains(at)) continue;
        const QRectF r = path.boundingRect();
        const double area = r.width() * r.height();
        // Size is measured on the bounding rectangle: where a 200 by 100 box (20000) holds a 50 by
        // 20 one (1000), the inner box wins. On equal areas the earlier line stays.
        if (best < 0 || area < best_area) {
            best = static_cast<int>(i);
            best_area = area;
        }
    }
    return best;
}

void PreviewView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) _press = event->position().toPoint();
    QGraphicsView::mousePressEvent(event);
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first so that its hand drag has ended before a boxClicked listener runs.
    QGraphicsView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !_press) return;
    const QPoint start = *_press;
    _press.reset();
    // A drag pans the view; only a click names a box.
    if ((event->position().toPoint() - start).manhattanLength() >= QApplication::startDragDistance()) return;
    const int index = box_at(start);
    if (index >= 0) emit boxClicked(index);
}

void PreviewView::changeEvent(QEvent* event)
{
    QGraphicsView::changeEvent(event);
    // The items store their pens and brushes, so they need repainting in the new colours; the scan
    // line looks its colour up at each paint.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) _recolor();
}

void PreviewView::start_scan(const QString& label)
{
    // Without an image only the badge runs. _scanning stays false, so an image shown later gets no
    // line until start_scan is called again.
    if (!_has_image) {
        badge->busy(label);
        return;
    }
    // A repeated call during a scan changes the label but lets the line carry on from where it is.
    if (!_scanning) {
        _scanning = true;
        _scan_anim->start();
    }
    badge->busy(label);
    viewport()->update();
}

void PreviewView::progress_step(int pct, const QString& label)
{
    badge->step(pct, label);
}

void PreviewView::stop_scan()
{
    _scanning = false;
    _scan_anim->stop();
    badge->stop();
    // Clears the last painted line, since setScanPos no longer asks for repaints.
    viewport()->update();
}

void PreviewView::drawForeground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawForeground(painter, rect);
    const QRectF s = sceneRect();
    if (!_scanning || s.isEmpty()) {
        return;
    }
    // In scene units, a tenth of the height but at least 26. For a height of 1000 the band is 100
    // and y runs from -50 to 1050; the glow reaches one full band to either side of y.
    const double band = std::max(0.1 * s.height(), 26.0);
    // From half a band above the image to half a band below it.
    const double y = s.top() + _scan_pos * (s.height() + band) - band / 2.0;

    const QColor base = outline_color(this);
    QColor fade = base;
    fade.setAlpha(0);
    QColor glow = base;
    glow.setAlpha(GLOW_ALPHA);

    QLinearGradient gradient(QPointF(0, y - band), QPointF(0, y + band));
    gradient.setColorAt(0.0, fade);
    gradient.setColorAt(0.5, glow);
    gradient.setColorAt(1.0, fade);

    painter->save();
    painter->fillRect(QRectF(s.left(), y - band, s.width(), 2.0 * band), gradient);
    QPen pen(base);
    pen.setWidthF(SCAN_PEN_WIDTH);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->drawLine(QPointF(s.left(), y), QPointF(s.right(), y));
    painter->restore();
}

void PreviewView::wheelEvent(QWheelEvent* event)
{
    // The wheel only zooms; with nothing shown it does nothing at all.
    event->accept();
    if (!_has_image) {
        return;
    }
    const double factor = event->angleDelta().y() > 0 ? ZOOM_IN : ZOOM_OUT;
    // From here on resizes keep the user's zoom, and highlight_box may scroll.
    _fit = false;
    const QPointF pointer = event->position();
    // Taken before scaling, as it records which image point lay under the pointer.
    const QPointF scene_point = mapToScene(pointer.toPoint());
    scale(factor, factor);
    // The anchor follows the cursor only while the view is under the mouse;
    // pin the scene point under the event's own position in every case.
    const QPoint drift = mapFromScene(scene_point) - pointer.toPoint();
    // If the point moved from x 200 to 230, the bar advances by 30 and brings it back. An image
    // smaller than the viewport leaves the bars no range, so it stays centred.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + drift.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + drift.y());
}

void PreviewView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    badge->reposition();
    if (_fit) {
        _refit();
    }
}

void PreviewView::_refit()
{
    // Sets the scale afresh instead of multiplying it, so repeated resizes do not add up.
    fitInView(sceneRect(), Qt::KeepAspectRatio);
}

}  // namespace ui
