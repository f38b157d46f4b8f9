// PreviewView and RunBadge driven as the main window drives them: images,
// outlines, wheel zoom and refit, the scanning line, and the status card.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "ui/preview_view.h"
#include "ui/run_badge.h"
#include "ui/style.h"
#include "view_support.h"

using view_support::color_text;
using view_support::near_color;
using view_support::text_line;
using ui::PreviewView;
using ui::RunBadge;

namespace {

// Red and blue are equal here, so blue minus red is 0 on the bare picture and any accent tint
// shows up as a positive difference.
const QColor GREY(0x80, 0x80, 0x80);

QPixmap grey_pixmap(int w, int h)
{
    QPixmap pixmap(w, h);
    pixmap.fill(GREY);
    return pixmap;
}

// Stripes make a zoomed or scrolled picture easy to tell apart in a shot.
QPixmap striped_pixmap(int w, int h)
{
    QPixmap pixmap(w, h);
    pixmap.fill(QColor(0xF0, 0xF0, 0xF0));
    QPainter p(&pixmap);
    // Stripes start 40 px apart and are 14 px high: a 300 px high picture gets seven, at 20, 60
    // and so on up to 260.
    for (int y = 20; y < h; y += 40) {
        p.fillRect(QRect(16, y, w - 32, 14), QColor(0x40, 0x40, 0x40));
    }
    return pixmap;
}

std::vector<engine::TextLine> lines_of(int count)
{
    std::vector<engine::TextLine> lines;
    for (int i = 0; i < count; ++i) {
        // Boxes are 20 high with gaps of 10: three lines cover 10 to 30, 40 to 60 and 70 to 90,
        // which fits the 120 px high picture used with them.
        const float top = 10.0f + 30.0f * static_cast<float>(i);
        lines.push_back(text_line("行", 0.9, 10.0f, top, 150.0f, top + 20.0f));
    }
    return lines;
}

void wheel(PreviewView* view, QPoint pos, QPoint angle_delta)
{
    // The pixel delta is left null, so only the angle delta can drive the view. The event goes to
    // the viewport, where a scroll area receives its wheel input, and sendEvent returns after it
    // was handled.
    QWheelEvent event(QPointF(pos), QPointF(view->viewport()->mapToGlobal(pos)), QPoint(), angle_delta,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &event);
}

// The horizontal factor of the transform stands for the zoom, which holds as long as the view is
// neither rotated nor stretched unevenly.
double view_scale(const PreviewView& view) { return view.transform().m11(); }

// Whether the whole scene rectangle is visible and fills the viewport in one direction.
bool fitted(const PreviewView& view)
{
    const QRect shown = view.mapFromScene(view.sceneRect()).boundingRect();
    const QRect port = view.viewport()->rect();
    // One pixel of slack on each side absorbs the rounding of mapFromScene to whole pixels.
    const bool inside = port.adjusted(-1, -1, 1, 1).contains(shown);
    // A 418 px wide viewport accepts a picture 412 px wide but not 411. One direction is enough,
    // since the other one has bars when the proportions differ.
    const bool fills = std::abs(shown.width() - port.width()) <= 6 || std::abs(shown.height() - port.height()) <= 6;
    return inside && fills;
}

int path_items(const QGraphicsScene* scene)
{
    const QList<QGraphicsItem*> items = scene->items();
    // The cast compares the item type, so the picture and its page edge are not counted and only
    // outlines remain.
    return static_cast<int>(std::count_if(items.begin(), items.end(), [](QGraphicsItem* item) {
        return qgraphicsitem_cast<QGraphicsPathItem*>(item) != nullptr;
    }));
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // Returning false passes the event on, so the viewport still paints while it is being
        // counted.
        return false;
    }
};

}  // namespace

// Qt Test calls init() before and cleanup() after each test function and each data row, so no
// zoom, scan or badge state leaks from one case into the next.
class PreviewViewTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests; the card's fill and border checked at the end come from this
    // style.
    void initTestCase() { view_support::apply_app_style(); }
    void init();
    void cleanup() { view.reset(); }

    void outlines_follow_the_calls_data();
    void outlines_follow_the_calls();
    void outline_is_a_cosmetic_path_over_the_box();
    void wheel_zoom_data();
    void wheel_zoom();
    void wheel_zoom_keeps_point_under_pointer();
    void zoom_survives_resize_until_next_image();
    void scan_state_and_animation();
    void repaints_for_the_line_only_while_scanning();
    void scan_line_and_glow_band_data();
    void scan_line_and_glow_band();
    void badge_step_after_busy();
    void badge_step_without_busy();
    void badge_position_data();
    void badge_position();
    void badge_paints_its_card();

private:
    // Owned here and replaced for each case; empty between cleanup() and the next init().
    std::unique_ptr<PreviewView> view;
};

void PreviewViewTest::init()
{
    view = std::make_unique<PreviewView>();
    view->resize(420, 320);
    view->show();
    // The tests read geometry and grab pixels, so the window must be on screen before they begin.
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void PreviewViewTest::outlines_follow_the_calls_data()
{
    // Steps, in order: I = show an image, N = show no image, B2 / B3 = outline
    // two / three lines, E = outline an empty list.
    // An image is two scene items: the picture and its thin page edge.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("scene_items");
    QTest::addColumn<int>("outlines");

    // Lines given without an image must leave the scene empty, not wait for a later picture.
    QTest::newRow("before any image") << "B2" << 0 << 0;
    QTest::newRow("after the image was removed") << "I N B2" << 0 << 0;
    QTest::newRow("removing the image drops outlines") << "I B2 N" << 0 << 0;
    QTest::newRow("two lines") << "I B2" << 4 << 2;
    QTest::newRow("empty list keeps the image") << "I B2 E" << 2 << 0;
    // Two base items plus three outlines make 5; outlines that piled up would give 7.
    QTest::newRow("second set replaces the first") << "I B2 B3" << 5 << 3;
    QTest::newRow("new image drops outlines") << "I B3 I" << 2 << 0;
}

void PreviewViewTest::outlines_follow_the_calls()
{
    QFETCH(QString, steps);
    QFETCH(int, scene_items);
    QFETCH(int, outlines);

    // Steps are split at single spaces, and a word that matches no branch is passed over without a
    // failure.
    for (const QString& step : steps.split(QLatin1Char(' '))) {
        if (step == QLatin1String("I")) {
            view->show_image(grey_pixmap(200, 120));
        } else if (step == QLatin1String("N")) {
            view->show_image(std::nullopt);
        } else if (step == QLatin1String("B2")) {
            view->show_boxes(lines_of(2));
        } else if (step == QLatin1String("B3")) {
            view->show_boxes(lines_of(3));
        } else if (step == QLatin1String("E")) {
            view->show_boxes({});
        }
    }
    QCOMPARE(view->scene()->items().size(), scene_items);
    QCOMPARE(path_items(view->scene()), outlines);
    // Compared with the scene count as well, so that an outline left in the scene but dropped from
    // the list, or the reverse, is caught.
    QCOMPARE(view->box_items().size(), outlines);
    for (QGraphicsItem* item : view->box_items()) {
        QCOMPARE(item->scene(), view->scene());
    }
}

void PreviewViewTest::outline_is_a_cosmetic_path_over_the_box()
{
    view->show_image(grey_pixmap(200, 100));
    engine::TextLine tilted;
    // No edge is parallel to an axis and some corners are fractional, so an outline drawn as a
    // bounding rectangle or from rounded corners fails below.
    tilted.box = {cv::Point2f(20.5f, 30.0f), cv::Point2f(180.0f, 20.0f), cv::Point2f(182.0f, 60.25f),
                  cv::Point2f(22.0f, 70.0f)};
    tilted.text = "斜";
    view->show_boxes({tilted, text_line("平", 0.9, 30, 80, 170, 95)});
    QCOMPARE(view->box_items().size(), 2);

    auto* item = qgraphicsitem_cast<QGraphicsPathItem*>(view->box_items().first());
    QVERIFY(item != nullptr);
    QCOMPARE(item->zValue(), 10.0);
    QCOMPARE(item->brush().style(), Qt::NoBrush);
    QCOMPARE(item->pen().color(), QColor(ui::ACCENT));
    QCOMPARE(item->pen().widthF(), 1.6);
    // A cosmetic pen keeps its width in screen pixels whatever the zoom.
    QVERIFY(item->pen().isCosmetic());

    // Closed path through the four corners in box order.
    const QPainterPath path = item->path();
    // One move to the first corner, three lines to the others and a closing line back make five
    // elements.
    QCOMPARE(path.elementCount(), 5);
    for (int i = 0; i < 4; ++i) {
        const QPointF corner(tilted.box[static_cast<std::size_t>(i)].x, tilted.box[static_cast<std::size_t>(i)].y);
        QCOMPARE(QPointF(path.elementAt(i)), corner);
    }
    QCOMPARE(QPointF(path.elementAt(4)), QPointF(path.elementAt(0)));

    // Drawn where the box is: the middle of the bottom edge of the flat box.
    QCoreApplication::processEvents();
    const QImage shot = view->viewport()->grab().toImage();
    view_support::save_shot(shot, QStringLiteral("preview_outlines"));
    // The flat box spans x 30 to 170 with its bottom at y 95, so (100, 95) is the middle of that
    // edge, well away from the tilted outline.
    const QPoint on_edge = view->mapFromScene(QPointF(100, 95));
    bool accent_seen = false;
    for (int dy = -1; dy <= 1 && !accent_seen; ++dy) {
        // Grey gives 0 here, so a difference above 60 can only come from the outline; the rows
        // above and below allow for rounding.
        const QColor c = shot.pixelColor(on_edge + QPoint(0, dy));
        accent_seen = c.blue() - c.red() > 60;
    }
    QVERIFY2(accent_seen, "no outline colour at the box edge");
    // y 87 lies inside the flat box, between 80 and 95: plain grey there shows that the outline is
    // not filled.
    QVERIFY(near_color(shot.pixelColor(view->mapFromScene(QPointF(100, 87))), GREY, 2));
}

void PreviewViewTest::wheel_zoom_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<QPoint>("angle_delta");
    QTest::addColumn<double>("factor");

    QTest::newRow("no image") << false << QPoint(0, 120) << 1.0;
    // The two factors are inverses, 1.25 * 0.8 = 1, so one step up and one step down cancel out.
    QTest::newRow("wheel up zooms in") << true << QPoint(0, 120) << 1.25;
    QTest::newRow("wheel down zooms out") << true << QPoint(0, -120) << 0.8;
    // The vertical delta is 0 in this row, and it is expected to zoom out just like a negative
    // one.
    QTest::newRow("horizontal wheel zooms out") << true << QPoint(120, 0) << 0.8;
}

void PreviewViewTest::wheel_zoom()
{
    QFETCH(bool, image);
    QFETCH(QPoint, angle_delta);
    QFETCH(double, factor);

    // A zoomed-in image leaves scroll bars behind, so a wheel that scrolled
    // instead of zooming would show.
    view->show_image(striped_pixmap(400, 300));
    const QPoint centre = view->viewport()->rect().center();
    wheel(view.get(), centre, QPoint(0, 120));
    wheel(view.get(), centre, QPoint(0, 120));
    if (!image) {
        // Removing the picture only now keeps the two zoom steps in the transform, so the wheel
        // has a non-trivial scale to leave alone.
        view->show_image(std::nullopt);
    }
    const double before = view_scale(*view);
    const int h_before = view->horizontalScrollBar()->value();
    const int v_before = view->verticalScrollBar()->value();

    wheel(view.get(), centre, angle_delta);

    QVERIFY(std::abs(view_scale(*view) - before * factor) < 1e-9);
    // Holds for the row without an image too: taking the picture away does not mark the view as
    // fitted again.
    QVERIFY(!view->is_fitted());
    // Zooming a picture moves the scroll bars by itself to hold the point under the pointer, so
    // they are compared only when there is no picture.
    if (!image) {
        QCOMPARE(view->horizontalScrollBar()->value(), h_before);
        QCOMPARE(view->verticalScrollBar()->value(), v_before);
    }
}

void PreviewViewTest::wheel_zoom_keeps_point_under_pointer()
{
    view->show_image(striped_pixmap(400, 300));
    // Far from the centre of the 420 by 320 view on purpose: a zoom anchored at the centre would
    // push this point well away.
    const QPoint pointer(60, 70);
    const QPointF under = view->mapToScene(pointer);
    for (int i = 0; i < 3; ++i) {
        wheel(view.get(), pointer, QPoint(0, 120));
    }
    // Three steps multiply the scale by 1.25^3, about 1.95, so 1.9 is passed when the fitted scale
    // was at least about 0.97.
    QVERIFY(view_scale(*view) > 1.9);
    const QPoint now = view->mapFromScene(under);
    // Scroll bars move in whole pixels and mapFromScene rounds, so a drift of up to two pixels in
    // total is accepted.
    QVERIFY2((now - pointer).manhattanLength() <= 2,
             qPrintable(QStringLiteral("scene point moved to (%1, %2)").arg(now.x()).arg(now.y())));
    view_support::save_shot(view->grab().toImage(), QStringLiteral("preview_zoomed"));
}

void PreviewViewTest::zoom_survives_resize_until_next_image()
{
    view->show_image(striped_pixmap(400, 300));
    QVERIFY(view->is_fitted());
    QVERIFY(fitted(*view));

    // While fitted, a resize fits again.
    view->resize(600, 500);
    QCoreApplication::processEvents();
    QVERIFY(fitted(*view));

    // A single wheel step ends the fitted state; from here on a resize must leave the scale alone.
    wheel(view.get(), view->viewport()->rect().center(), QPoint(0, 120));
    const double zoomed = view_scale(*view);
    view->resize(500, 360);
    QCoreApplication::processEvents();
    QCOMPARE(view_scale(*view), zoomed);
    QVERIFY(!view->is_fitted());

    // The new picture is upright while the old one was wide, so the fit has to be computed afresh:
    // the kept zoom would not pass fitted().
    view->show_image(striped_pixmap(300, 500));
    QVERIFY(view->is_fitted());
    QCoreApplication::processEvents();  // the scroll bars of the zoom go away
    QVERIFY(fitted(*view));
}

void PreviewViewTest::scan_state_and_animation()
{
    // No picture is set yet: the badge appears with its caption, but no line runs because there is
    // nothing to scan.
    view->start_scan(QStringLiteral("载入中…"));
    QVERIFY(view->badge->isVisible());
    // With minimum and maximum both 0 a QProgressBar shows its busy animation instead of a
    // percentage.
    QCOMPARE(view->badge->bar->maximum(), 0);
    QCOMPARE(view->badge->text->text(), QStringLiteral("载入中…"));
    QVERIFY(!view->is_scanning());
    QCOMPARE(view->scan_animation()->state(), QAbstractAnimation::Stopped);

    view->show_image(grey_pixmap(200, 100));
    view->start_scan();
    QVERIFY(view->is_scanning());
    QPropertyAnimation* anim = view->scan_animation();
    QCOMPARE(anim->state(), QAbstractAnimation::Running);
    QCOMPARE(anim->propertyName(), QByteArray("scanPos"));
    QCOMPARE(anim->duration(), 1700);
    // A loop count of -1 repeats until the animation is stopped.
    QCOMPARE(anim->loopCount(), -1);
    QCOMPARE(anim->startValue().toDouble(), 0.0);
    QCOMPARE(anim->endValue().toDouble(), 1.0);
    QCOMPARE(view->badge->text->text(), QStringLiteral("识别中"));

    // A second start goes on where the line is instead of restarting it.
    anim->setCurrentTime(900);
    view->start_scan(QStringLiteral("识别中"));
    // 900 ms is a little over half of the 1700 ms sweep; a restart would set the time back to 0.
    QVERIFY(anim->currentTime() >= 900);
    QCOMPARE(anim->state(), QAbstractAnimation::Running);

    // Showing a new image while scanning keeps the line going.
    view->show_image(grey_pixmap(300, 200));
    QVERIFY(view->is_scanning());

    view->stop_scan();
    QVERIFY(!view->is_scanning());
    QCOMPARE(anim->state(), QAbstractAnimation::Stopped);
    QVERIFY(!view->badge->isVisible());
    // Stopping also takes the bar out of busy mode by restoring its normal range.
    QCOMPARE(view->badge->bar->maximum(), 100);
}

void PreviewViewTest::repaints_for_the_line_only_while_scanning()
{
    view->show_image(grey_pixmap(200, 100));
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    QCoreApplication::processEvents();

    // The events handled just before used up the paints caused by showing the picture, so the
    // count starts clean.
    counter.paints = 0;
    view->setScanPos(0.3);
    QCoreApplication::processEvents();
    // Outside a scan the position is stored, as the next check shows, but no repaint is requested.
    QCOMPARE(counter.paints, 0);
    QCOMPARE(view->getScanPos(), 0.3);

    view->start_scan();
    view->scan_animation()->pause();  // so only our own write asks for paints
    QCoreApplication::processEvents();
    counter.paints = 0;
    view->setScanPos(0.6);
    QCoreApplication::processEvents();
    // At least one, not exactly one: Qt may merge updates or split them, so the exact number is
    // not fixed.
    QVERIFY(counter.paints >= 1);
    view->viewport()->removeEventFilter(&counter);
}

void PreviewViewTest::scan_line_and_glow_band_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("pos");
    QTest::addColumn<double>("band");

    // The expected band is a tenth of the height but never under 26: height 100 would give 10 and
    // is raised to 26, while height 1000 gives 100.
    QTest::newRow("100 px high, middle: band at its minimum") << 100 << 0.5 << 26.0;
    QTest::newRow("100 px high, quarter way") << 100 << 0.25 << 26.0;
    QTest::newRow("1000 px high, middle: band a tenth of the height") << 1000 << 0.5 << 100.0;
    QTest::newRow("1000 px high, three quarters") << 1000 << 0.75 << 100.0;
}

void PreviewViewTest::scan_line_and_glow_band()
{
    QFETCH(int, height);
    QFETCH(double, pos);
    QFETCH(double, band);

    const int width = height * 3 / 2;
    view->show_image(grey_pixmap(width, height));
    view->start_scan();
    // A running animation would overwrite the position set on the next line before the grab.
    view->scan_animation()->pause();
    view->setScanPos(pos);
    view->badge->hide();  // keep the card out of the measured pixels
    QCoreApplication::processEvents();
    const QImage shot = view->viewport()->grab().toImage();
    view_support::save_shot(shot, QStringLiteral("scan_%1_%2").arg(height).arg(pos));

    // The sweep begins and ends half a band outside the picture. For height 100 and band 26,
    // position 0.5 gives 0.5 * 126 - 13 = 50, position 0 would give -13 and position 1 gives 113.
    const double y = pos * (height + band) - band / 2;
    const double x = width / 2.0;
    auto at = [&](double scene_y) { return shot.pixelColor(view->mapFromScene(QPointF(x, scene_y))); };
    // Samples outside the picture, or within one unit of its edge, are skipped because they would
    // not show the picture's own grey.
    auto in_image = [&](double scene_y) { return scene_y >= 1 && scene_y <= height - 1; };

    // The line itself: accent colour within a pixel of its row.
    bool line_seen = false;
    const QPoint line_at = view->mapFromScene(QPointF(x, y));
    // mapFromScene rounds to whole pixels, so the line may land one row off.
    for (int dy = -1; dy <= 1 && !line_seen; ++dy) {
        line_seen = near_color(shot.pixelColor(line_at + QPoint(0, dy)), QColor(ui::ACCENT), 24);
    }
    QVERIFY2(line_seen, qPrintable(color_text(shot.pixelColor(line_at))));

    // Half a band away the glow tints the image; beyond one band it is gone.
    for (const double side : {-1.0, 1.0}) {
        // For height 100 at position 0.5 this samples 50 - 11.7 = 38.3 and 50 + 11.7 = 61.7, where
        // the glow has faded but is still measurable.
        const double glow_y = y + side * band * 0.45;
        if (in_image(glow_y)) {
            const QColor c = at(glow_y);
            QVERIFY2(c.blue() - c.red() >= 12, qPrintable(QStringLiteral("glow at %1: %2").arg(glow_y).arg(color_text(c))));
        }
        // For height 100 at position 0.25 the line is at 18.5 and the offset 29.9: the upper
        // sample, -11.4, is skipped and the lower one, 48.4, must be plain grey.
        const double clear_y = y + side * band * 1.15;
        if (in_image(clear_y)) {
            const QColor c = at(clear_y);
            QVERIFY2(near_color(c, GREY, 2), qPrintable(QStringLiteral("beyond the band at %1: %2").arg(clear_y).arg(color_text(c))));
        }
    }
}

void PreviewViewTest::badge_step_after_busy()
{
    RunBadge* badge = view->badge;
    view->start_scan();
    view->progress_step(45, QStringLiteral("识别文字"));
    QCOMPARE(badge->text->text(), QStringLiteral("识别文字 · 45%"));
    QCOMPARE(badge->bar->minimum(), 0);
    // start_scan left the bar busy with a maximum of 0; the first step has to bring the range
    // back, or the value could not be shown.
    QCOMPARE(badge->bar->maximum(), 100);
    QCOMPARE(badge->bar->value(), 45);
    QVERIFY(badge->isVisible());
    badge->stop();
    QVERIFY(badge->isHidden());
    // stop() hides the card but does not reset the value.
    QCOMPARE(badge->bar->value(), 45);
}

void PreviewViewTest::badge_step_without_busy()
{
    RunBadge* badge = view->badge;
    // The badge exists from the start, hidden and with its default caption. isHidden() tests its
    // own flag, whatever the state of its parents.
    QVERIFY(badge->isHidden());
    QCOMPARE(badge->text->text(), QStringLiteral("识别中"));
    // The card lies over the picture, so mouse and wheel input has to pass through it to the
    // viewport.
    QVERIFY(badge->testAttribute(Qt::WA_TransparentForMouseEvents));
    badge->step(10, QStringLiteral("定位文字"));
    // A step shows the card by itself, without a busy phase before it.
    QVERIFY(badge->isVisible());
    QCOMPARE(badge->bar->maximum(), 100);
    QCOMPARE(badge->bar->value(), 10);
    QCOMPARE(badge->text->text(), QStringLiteral("定位文字 · 10%"));
}

void PreviewViewTest::badge_position_data()
{
    QTest::addColumn<int>("view_width");
    QTest::addColumn<int>("wider_width");
    QTest::newRow("wide viewport: centred") << 520 << 760;
    // The card is meant to be wider than both of these viewports, so the centred x would be
    // negative and is held at 0.
    QTest::newRow("narrow viewport: at the left edge") << 120 << 140;
}

void PreviewViewTest::badge_position()
{
    QFETCH(int, view_width);
    QFETCH(int, wider_width);

    view->resize(view_width, 320);
    view->show_image(striped_pixmap(400, 300));
    view->start_scan();
    RunBadge* badge = view->badge;
    // As a child of the viewport the card is placed in viewport coordinates, which the checks
    // below rely on.
    QCOMPARE(badge->parentWidget(), view->viewport());

    auto expect_placed = [&] {
        QCOMPARE(badge->size(), badge->sizeHint());
        QCOMPARE(badge->y(), 10);
        // Whole-number centring: a 200 px card in a 518 px viewport sits at 159, while in a 118 px
        // one -41 becomes 0.
        QCOMPARE(badge->x(), std::max((view->viewport()->width() - badge->width()) / 2, 0));
    };
    expect_placed();

    // A longer caption widens the card; it is centred again.
    const int busy_width = badge->width();
    view->progress_step(45, QStringLiteral("识别文字，方向分类与识别"));
    // Makes sure the caption really changed the width; otherwise the check after it would prove
    // nothing about centring again.
    QVERIFY(badge->width() > busy_width);
    expect_placed();

    // Resizing the view re-centres it.
    view->resize(wider_width, 320);
    QCoreApplication::processEvents();
    expect_placed();

    QCoreApplication::processEvents();
    view_support::save_shot(view->grab().toImage(), QStringLiteral("badge_%1").arg(view_width));
}

void PreviewViewTest::badge_paints_its_card()
{
    view->show_image(grey_pixmap(200, 100));
    view->start_scan();
    view->progress_step(60, QStringLiteral("识别文字"));
    QCoreApplication::processEvents();
    // Grabs the badge alone, so the pixel positions below count from the card's own corner.
    const QImage card = view->badge->grab().toImage();
    view_support::save_shot(card, QStringLiteral("badge_card"));
    // White fill and an accent border from the sheet: only painted with a
    // styled background.
    QVERIFY2(near_color(card.pixelColor(5, card.height() / 2), QColor(QStringLiteral("#FFFFFF")), 2),
             qPrintable(color_text(card.pixelColor(5, card.height() / 2))));
    // The middle of the top row hits the border away from the corners; its tolerance is wider than
    // that of the fill.
    const QColor border = card.pixelColor(card.width() / 2, 0);
    QVERIFY2(near_color(border, QColor(ui::ACCENT), 40), qPrintable(color_text(border)));
    // Nothing clipped: the caption label gets the width it asks for.
    QVERIFY(view->badge->text->width() >= view->badge->text->sizeHint().width());
}

// Creates the QApplication that widgets need and runs the test slots. The moc file is included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(PreviewViewTest)
#include "preview_view_test.moc"
