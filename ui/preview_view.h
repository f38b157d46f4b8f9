// The workbench's image preview: fitted image, wheel zoom about the pointer,
// drag to pan, text-box outlines as scene items, and an animated scanning line
// with the run badge while a job runs.
#pragma once

#include <optional>
#include <vector>

#include <QGraphicsView>
#include <QList>
#include <QPixmap>
#include <QString>

#include "engine/ocr_output.h"

class QGraphicsItem;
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
    // Replaces the outlines with those of `lines`; nothing is drawn without an image.
    void show_boxes(const std::vector<engine::TextLine>& lines);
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

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refit();

    QGraphicsScene* _scene;
    bool _has_image = false;
    bool _fit = true;
    QList<QGraphicsItem*> _boxes;
    double _scan_pos = 0.0;
    bool _scanning = false;
    QPropertyAnimation* _scan_anim;
};

}  // namespace ui
