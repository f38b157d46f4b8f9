/*
 * Draws text with Qt into OpenCV BGR images, so that a test knows the exact pixels its text
 * occupies. Items are painted on an RGB888 QImage, which is then copied row by row into a Mat and
 * converted to BGR. A page is painted once with all its items and once more per item to measure
 * that item's ink. The entry points that use Qt first make sure a QGuiApplication exists, because
 * fonts need one.
 */
#include "render_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <opencv2/imgproc.hpp>

#include "platform/process_env.h"

namespace testsupport {

namespace {

// The static initialiser runs once per process. The platform variable is set before the
// application is constructed, since Qt reads it there. If an application already exists, the
// pointer stays null and that one is used.
void ensure_gui() {
    static std::unique_ptr<QGuiApplication> app = [] {
        kov::set_env_var("QT_QPA_PLATFORM", std::string("offscreen"), false);
        // QGuiApplication keeps a reference to argc and to the argv array, so both must outlive
        // this lambda.
        static int argc = 1;
        static char name[] = "glyphrun_tests";
        static char* argv[] = {name, nullptr};
        return QGuiApplication::instance() ? nullptr : std::make_unique<QGuiApplication>(argc, argv);
    }();
}

QFont font(int pixel_size, const std::string& family = "Noto Sans CJK SC") {
    QFont f(QString::fromStdString(family));
    f.setPixelSize(pixel_size);
    // Light (vertical-only) hinting everywhere, as fontconfig sets it on Debian:
    // a platform without fontconfig (Windows) would hint fully and draw other shapes.
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

QColor to_qcolor(cv::Scalar bgr) {
    return QColor(static_cast<int>(bgr[2]), static_cast<int>(bgr[1]), static_cast<int>(bgr[0]));
}

QImage paint(int width, int height, const std::vector<TextItem>& items, cv::Scalar ground, cv::Scalar ink) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(to_qcolor(ground));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(to_qcolor(ink));
    for (const TextItem& item : items) {
        painter.setFont(font(item.pixel_size, item.family));
        painter.drawText(item.x, item.baseline, QString::fromStdString(item.text));
    }
    painter.end();
    return image;
}

cv::Mat to_bgr(const QImage& image) {
    cv::Mat rgb(image.height(), image.width(), CV_8UC3);
    for (int y = 0; y < image.height(); ++y) {
        // QImage pads each row to a multiple of 4 bytes while the Mat's rows are packed: 5 pixels
        // take 16 bytes there and 15 here. One copy of the whole buffer would skew the picture.
        std::memcpy(rgb.ptr(y), image.constScanLine(y), static_cast<std::size_t>(image.width()) * 3);
    }
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

}  // namespace

RenderedPage render_page(int width, int height, const std::vector<TextItem>& items, cv::Scalar ground_bgr,
                         cv::Scalar ink_bgr) {
    ensure_gui();
    RenderedPage page;
    page.bgr = to_bgr(paint(width, height, items, ground_bgr, ink_bgr));
    cv::Mat ground(height, width, CV_8UC3, ground_bgr);
    for (const TextItem& item : items) {
        // Each item alone, to find exactly the pixels it paints.
        const cv::Mat alone = to_bgr(paint(width, height, {item}, ground_bgr, ink_bgr));
        cv::Mat diff;
        cv::absdiff(alone, ground, diff);
        cv::Mat gray;
        cv::cvtColor(diff, gray, cv::COLOR_BGR2GRAY);
        // An item that leaves no mark, such as a blank, still adds an empty rectangle, so ink[i]
        // belongs to items[i].
        page.ink.push_back(cv::boundingRect(gray > 0));
    }
    return page;
}

RenderedPage render_line(const std::string& text, int pixel_size, int margin, cv::Scalar ground_bgr,
                         cv::Scalar ink_bgr) {
    ensure_gui();
    const QFontMetrics metrics(font(pixel_size));
    const QRect tight = metrics.tightBoundingRect(QString::fromStdString(text));
    // Place the ink `margin` pixels from every side (tight is relative to the
    // baseline origin).
    TextItem item{text, margin - tight.left(), margin - tight.top(), pixel_size};
    // With margin 10 and a tight box at left 2, top -15, the text is drawn at x 8, baseline 25,
    // and its ink starts at (10, 10).
    RenderedPage page = render_page(tight.width() + 2 * margin, tight.height() + 2 * margin, {item}, ground_bgr,
                                    ink_bgr);
    return page;
}

int text_width(const std::string& text, int pixel_size, const std::string& family) {
    ensure_gui();
    return QFontMetrics(font(pixel_size, family)).horizontalAdvance(QString::fromStdString(text));
}

cv::Mat jpeg_copy(const cv::Mat& bgr, int quality) {
    ensure_gui();
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // The QImage borrows rgb's pixels, so rgb must live until the save is done.
    const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", quality)) return {};
    QImage decoded;
    if (!decoded.loadFromData(bytes, "JPG")) return {};
    return to_bgr(decoded.convertToFormat(QImage::Format_RGB888));
}

// Relative to inner only: a 10 x 10 inner half inside outer gives 0.5, however large outer is.
double covered_fraction(const cv::Rect& inner, const cv::Rect& outer) {
    if (inner.area() == 0) return 0.0;
    return static_cast<double>((inner & outer).area()) / static_cast<double>(inner.area());
}

}  // namespace testsupport
