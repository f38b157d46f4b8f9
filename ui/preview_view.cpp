#include "ui/preview_view.h"

#include <algorithm>

#include <QBrush>
#include <QColor>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "ui/run_badge.h"
#include "ui/style.h"

namespace ui {

namespace {

constexpr int SCAN_PERIOD_MS = 1700;
constexpr double BOX_PEN_WIDTH = 1.6;
constexpr double SCAN_PEN_WIDTH = 2.6;
constexpr int GLOW_ALPHA = 74;
constexpr double ZOOM_IN = 1.25;
constexpr double ZOOM_OUT = 0.8;
constexpr char PAGE_EDGE[] = "#C9CED6";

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

    badge = new RunBadge(viewport());

    _scan_anim = new QPropertyAnimation(this, "scanPos", this);
    _scan_anim->setDuration(SCAN_PERIOD_MS);
    _scan_anim->setStartValue(0.0);
    _scan_anim->setEndValue(1.0);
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
    _boxes.clear();
    _has_image = pixmap.has_value() && !pixmap->isNull();
    if (!_has_image) {
        return;
    }
    QGraphicsPixmapItem* item = _scene->addPixmap(*pixmap);
    item->setPos(0, 0);
    item->setTransformationMode(Qt::SmoothTransformation);
    // A thin edge on the page's outermost pixels, so a white page stands out
    // on the white preview at every zoom.
    QPen edge{QColor(QLatin1String(PAGE_EDGE))};
    edge.setCosmetic(true);
    edge.setWidthF(1.0);
    const QRectF page = QRectF(pixmap->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    _scene->addRect(page, edge, Qt::NoBrush)->setZValue(0.5);
    _scene->setSceneRect(QRectF(pixmap->rect()));
    _fit = true;
    _refit();
}

void PreviewView::show_boxes(const std::vector<engine::TextLine>& lines)
{
    for (QGraphicsItem* item : std::as_const(_boxes)) {
        _scene->removeItem(item);
        delete item;
    }
    _boxes.clear();
    if (!_has_image) {
        return;
    }
    QPen pen{QColor(QLatin1String(ACCENT))};
    pen.setWidthF(BOX_PEN_WIDTH);
    pen.setCosmetic(true);  // stays 1.6 screen pixels at every zoom
    for (const engine::TextLine& line : lines) {
        QPainterPath path;
        path.moveTo(line.box[0].x, line.box[0].y);
        for (std::size_t i = 1; i < line.box.size(); ++i) {
            path.lineTo(line.box[i].x, line.box[i].y);
        }
        path.closeSubpath();
        QGraphicsPathItem* item = _scene->addPath(path, pen, Qt::NoBrush);
        item->setZValue(10);
        _boxes.append(item);
    }
}

void PreviewView::start_scan(const QString& label)
{
    if (!_has_image) {
        badge->busy(label);
        return;
    }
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
    viewport()->update();
}

void PreviewView::drawForeground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawForeground(painter, rect);
    const QRectF s = sceneRect();
    if (!_scanning || s.isEmpty()) {
        return;
    }
    const double band = std::max(0.1 * s.height(), 26.0);
    // From half a band above the image to half a band below it.
    const double y = s.top() + _scan_pos * (s.height() + band) - band / 2.0;

    const QColor base{QLatin1String(ACCENT)};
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
    _fit = false;
    const QPointF pointer = event->position();
    const QPointF scene_point = mapToScene(pointer.toPoint());
    scale(factor, factor);
    // The anchor follows the cursor only while the view is under the mouse;
    // pin the scene point under the event's own position in every case.
    const QPoint drift = mapFromScene(scene_point) - pointer.toPoint();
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
    fitInView(sceneRect(), Qt::KeepAspectRatio);
}

}  // namespace ui
