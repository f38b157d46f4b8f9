/*
 * Draws known text into images, PNG files and PDFs, and strips spacing from text so that it can be
 * compared. Both drawing routes call ensure_gui_app first and take their font from text_font, so
 * callers need no Qt setup of their own.
 */
#include "core_text_support.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <QFont>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include "platform/platform.h"
#include "platform/process_env.h"

namespace core_support {

void ensure_gui_app() {
    // Qt allows one application object per process, so an existing one is kept.
    if (QCoreApplication::instance()) return;
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does,
    // hence static.
    static int argc = 1;
    static char name[] = "kov-tests";
    static char* argv[] = {name, nullptr};
    // Drawing needs no display; a run outside ctest may have none.
    kov::set_env_var("QT_QPA_PLATFORM", std::string("offscreen"), false);
    // The platform is chosen in this constructor, so the variable has to be set before it. The
    // object is never deleted and lasts until the process ends.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

namespace {

QFont text_font(int pixel_size) {
    QFont font(TEXT_FONT);
    font.setPixelSize(pixel_size);
    return font;
}

}  // namespace

QImage text_image(const std::vector<std::string>& lines, int pixel_size, int width) {
    ensure_gui_app();
    const int line_height = pixel_size * 2;
    // Two lines at 40 pixels give 2 * 80 + 2 * 40 = 240 rows.
    const int height = static_cast<int>(lines.size()) * line_height + 2 * pixel_size;
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(text_font(pixel_size));
    painter.setPen(Qt::black);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // drawText takes the baseline, not the top of the line: at 40 pixels the first baseline is
        // 40 + 60 = 100 and the second is 180.
        const int y = pixel_size + static_cast<int>(i) * line_height + pixel_size * 3 / 2;
        painter.drawText(pixel_size, y, QString::fromStdString(lines[i]));
    }
    painter.end();
    return image;
}

std::pair<int, int> write_text_png(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    const QImage image = text_image(lines);
    if (!image.save(QString::fromStdString(kov::path_to_utf8(path)), "PNG"))
        throw std::runtime_error("cannot write " + path.string());
    return {image.width(), image.height()};
}

void write_text_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages) {
    ensure_gui_app();
    QPdfWriter writer(QString::fromStdString(kov::path_to_utf8(path)));
    writer.setPageSize(QPageSize(QSizeF(400, 300), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 dots per inch one unit is one point, so the coordinates and the font size below are in
    // points.
    writer.setResolution(72);
    QPainter painter(&writer);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // The painter already starts on the first page; a new one is needed only from the second
        // entry on.
        if (p) writer.newPage();
        painter.setFont(text_font(24));
        painter.setPen(Qt::black);
        // Baselines fall at 60, 108, 156, 204 and 252, so five lines fit; a sixth would sit on the
        // page's lower edge at 300.
        for (std::size_t i = 0; i < pages[p].size(); ++i)
            painter.drawText(30, 60 + static_cast<int>(i) * 48, QString::fromStdString(pages[p][i]));
    }
    if (!painter.end()) throw std::runtime_error("cannot write " + path.string());
}

std::string without_spaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Works on single bytes: UTF-8 bytes of Chinese characters are 0x80 or above and never
        // match. A full-width space therefore stays in the text.
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out.push_back(c);
    }
    return out;
}

}  // namespace core_support
