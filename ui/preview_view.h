// The workbench's image preview: fitted image, wheel zoom about the pointer,
// drag to pan, text-box outlines as scene items (a click on one names it, one
// of them can be highlighted), and an animated scanning line with the run
// badge while a job runs. Its colours follow the look on display.
#pragma once

#include <optional>
#include <vector>

#include <QGraphicsView>
#include <QList>
#include <QPixmap>
#include <QString>

#include "engine/ocr_output.h"

class QGraphicsItem;
class QGraphicsRectItem;
class QGraphicsScene;
class QPropertyAnimation;

namespace ui {

class RunBadge;

class PreviewView : public QGraphicsView {
    Q_OBJECT
    Q_PROPERTY(double scanPos READ getScanPos WRITE setScanPos)

public:
    explicit PreviewView(QWidget* parent = nullptr);

    // Replaces the scene with `pixmap` (fitted to the viewport), or empties it
    // when absent or null. Outlines are removed either way.
    void show_image(const std::optional<QPixmap>& pixmap);
    // Replaces the outlines with those of `lines`; nothing is drawn without an
    // image. The highlight goes.
    void show_boxes(const std::vector<engine::TextLine>& lines);
    // The lines whose outlines are drawn (box i is line i).
    const std::vector<engine::TextLine>& box_lines() const { return _lines; }
    // Fills box `index` with the accent and draws its outline thicker; -1 (or
    // any index without a box) highlights none. The view scrolls the box into
    // sight when it is zoomed in.
    void highlight_box(int index);
    int highlighted_box() const { return _highlighted; }
    // The box under a point of the viewport (the smallest when several hold
    // it), -1 for none.
    int box_at(const QPoint& viewport_pos) const;
    void start_scan(const QString& label = QStringLiteral("识别中"));
    void progress_step(int pct, const QString& label);
    void stop_scan();

    double getScanPos() const { return _scan_pos; }
    void setScanPos(double pos);

    bool has_image() const { return _has_image; }
    bool is_fitted() const { return _fit; }
    bool is_scanning() const { return _scanning; }
    const QList<QGraphicsItem*>& box_items() const { return _boxes; }
    QPropertyAnimation* scan_animation() const { return _scan_anim; }

    RunBadge* badge;

signals:
    // A box was clicked (pressed and released without dragging the view).
    void boxClicked(int index);
    // The outlines were replaced (show_boxes, show_image).
    void boxesChanged();

protected:
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refit();
    // Pens and fills of the outlines in the look on display.
    void _recolor();

    QGraphicsScene* _scene;
    bool _has_image = false;
    bool _fit = true;
    QList<QGraphicsItem*> _boxes;
    std::vector<engine::TextLine> _lines;
    QGraphicsRectItem* _edge = nullptr;  // the page's frame
    int _highlighted = -1;
    std::optional<QPoint> _press;  // where a left press began, while it lasts
    double _scan_pos = 0.0;
    bool _scanning = false;
    QPropertyAnimation* _scan_anim;
};

}  // namespace ui
