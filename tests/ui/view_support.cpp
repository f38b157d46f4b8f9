/*
 * Gives the tests the application's look and the small tools they share for building recognised
 * lines, comparing colours and saving screenshots. apply_app_style works on the running
 * QApplication, so one has to exist before the call.
 */
#include "view_support.h"

#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QStyleFactory>

#include "ui/style.h"

namespace view_support {

void apply_app_style()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(ui::ui_font());
    qApp->setStyleSheet(ui::QSS);
}

bool near_color(const QColor& a, const QColor& b, int tolerance)
{
    // Alpha counts as a channel too, so a transparent colour never matches an opaque one at a
    // small tolerance.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString color_text(const QColor& c)
{
    return c.alpha() == 255 ? c.name(QColor::HexRgb).toUpper() : c.name(QColor::HexArgb).toUpper();
}

engine::TextLine text_line(const std::string& text, double score, float left, float top, float right,
                           float bottom)
{
    engine::TextLine line;
    // The corners run clockwise on screen from the top left.
    line.box = {cv::Point2f(left, top), cv::Point2f(right, top), cv::Point2f(right, bottom),
                cv::Point2f(left, bottom)};
    line.text = text;
    line.score = score;
    return line;
}

void save_shot(const QImage& image, const QString& name)
{
    const QByteArray dir = qgetenv("KOV_VIEW_SHOT_DIR");
    // An unset variable and an empty one both turn saving off.
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace view_support
