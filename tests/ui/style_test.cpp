// The style sheet as the widgets see it, the font fallback, the resource
// images, and the image helpers.
#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <opencv2/core.hpp>

#include "ui/style.h"
#include "view_support.h"

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

using view_support::color_text;
using view_support::near_color;

// Checks the style sheet by what widgets end up with: fonts and colours after polishing, and
// button fills read from grabbed pixels. The other tests cover the bundled images and the helpers
// that turn OpenCV images into pixmaps and Qt images into PNG bytes. The application style is
// applied once in initTestCase, and the label, font and button tests rely on it. Functions ending
// in _data supply the rows for the test of the same name.
class StyleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { view_support::apply_app_style(); }

    void sheet_selects_only_known_object_names();
    void labels_take_their_look_from_object_name_data();
    void labels_take_their_look_from_object_name();
    void interface_font_has_chinese_glyphs();
    void button_looks_data();
    void button_looks();
    void resource_images_data();
    void resource_images();
    void bgr_to_qpixmap_pads_rows_data();
    void bgr_to_qpixmap_pads_rows();
    void bgr_to_qpixmap_owns_its_pixels();
    void bgr_to_qpixmap_rejects_other_pixel_types();
    void qimage_to_bytes_is_png();
};

// Collects the object names the sheet selects and compares them with the list of known ones as
// sets.
void StyleTest::sheet_selects_only_known_object_names()
{
    // A name in the sheet that no widget carries is a look that never shows.
    const QSet<QString> known{ui::OBJ_HEADER,     ui::OBJ_CARD,         ui::OBJ_PANEL_TITLE,
                              ui::OBJ_MUTED,      ui::OBJ_HINT,         ui::OBJ_TITLE,
                              ui::OBJ_PACK_TITLE, ui::OBJ_DROP_OVERLAY, ui::OBJ_RUN_BADGE};
    // A set, because a name may appear in several rules of the sheet.
    QSet<QString> used;
    // Matches "#" followed by letters up to a word boundary. "#E7F5FC" does not match, as a digit
    // follows the first letter, but "#FFFFFF" does and has to be sorted out below.
    const QRegularExpression id(QStringLiteral("#([A-Za-z]+)\\b"));
    for (auto it = id.globalMatch(ui::QSS); it.hasNext();) {
        const QString name = it.next().captured(1);
        // Colour values are "#" and hex digits, not selectors.
        if (name.size() == 6 && QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{6}$")).match(name).hasMatch()) {
            // This also passes over an object name made of exactly six letters from A to F, so
            // such a name would go unnoticed.
            continue;
        }
        used.insert(name);
    }
    // Equality works in both directions: a selector for an unknown name fails, and so does a known
    // name the sheet no longer styles.
    QCOMPARE(used, known);
}

// The label's look may come from its own object name or from that of its parent, so each row sets
// one of them or neither.
void StyleTest::labels_take_their_look_from_object_name_data()
{
    QTest::addColumn<QString>("container");  // object name of the label's parent, or ""
    QTest::addColumn<QString>("name");       // the label's own object name
    QTest::addColumn<int>("pixel_size");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("color");

    QTest::newRow("plain label") << "" << "" << 13 << false << ui::INK;
    QTest::newRow("PanelTitle") << "" << ui::OBJ_PANEL_TITLE << 12 << true << ui::INK_SOFT;
    QTest::newRow("Muted") << "" << ui::OBJ_MUTED << 13 << false << ui::INK_SOFT;
    QTest::newRow("Hint") << "" << ui::OBJ_HINT << 12 << false << ui::INK_SOFT;
    QTest::newRow("Title") << "" << ui::OBJ_TITLE << 22 << true << ui::INK;
    QTest::newRow("PackTitle") << "" << ui::OBJ_PACK_TITLE << 14 << true << ui::INK;
    // The label itself has no name here; its weight comes from a rule for labels inside the
    // container.
    QTest::newRow("label in RunBadge") << ui::OBJ_RUN_BADGE << "" << 13 << true << ui::INK;
    QTest::newRow("label in DropOverlay") << ui::OBJ_DROP_OVERLAY << "" << 17 << true << ui::ACCENT_DARK;
}

void StyleTest::labels_take_their_look_from_object_name()
{
    QFETCH(QString, container);
    QFETCH(QString, name);
    QFETCH(int, pixel_size);
    QFETCH(bool, bold);
    QFETCH(QString, color);

    QWidget holder;
    // An empty name matches no selector, which leaves the label with the general look.
    holder.setObjectName(container);
    auto* label = new QLabel(QStringLiteral("识别结果"), &holder);
    label->setObjectName(name);
    // Style sheet rules reach a widget when it is polished, normally on first show. Forcing it
    // here lets the test read the font and palette without opening a window.
    holder.ensurePolished();
    label->ensurePolished();

    QCOMPARE(label->font().pixelSize(), pixel_size);
    QCOMPARE(label->font().bold(), bold);
    // The text colour of the sheet arrives in the label's palette, so it can be read exactly and
    // compared with no tolerance.
    const QColor text = label->palette().color(QPalette::WindowText);
    QVERIFY2(near_color(text, QColor(color), 0), qPrintable(color_text(text)));
}

void StyleTest::interface_font_has_chinese_glyphs()
{
    // The sheet's family list must land on a face that has the glyphs; a
    // Latin-only face would draw boxes for every Chinese text.
#ifdef Q_OS_WIN
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        QSKIP("Wine has none of Windows' Chinese interface faces (Microsoft YaHei): judged on Windows itself");
#endif
    QLabel label(QStringLiteral("打开图片"));
    label.ensurePolished();
    // QFont holds what was asked for, while QFontInfo tells which face the system really chose.
    const QFontInfo info(label.font());
    const QStringList families = ui::ui_font_families();
    // Any family of the list will do, as the installed fonts differ between systems.
    QVERIFY2(families.contains(info.family()), qPrintable(info.family()));
    const QFontMetrics metrics(label.font());
    // Every character of the sample fits in one QChar, so testing them one by one is enough.
    for (const QChar c : QStringLiteral("打开图片识别结果模型就绪")) {
        QVERIFY2(metrics.inFont(c), qPrintable(QString(c) + QStringLiteral(" in ") + info.family()));
    }
}

// Each row combines states of a button with the fill expected for it. "primary switched off" must
// come back to the plain white.
void StyleTest::button_looks_data()
{
    QTest::addColumn<bool>("primary");
    QTest::addColumn<bool>("primary_then_off");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("fill");

    QTest::newRow("normal") << false << false << false << false << false << "#FFFFFF";
    QTest::newRow("normal disabled") << false << false << false << true << false << "#F2F3F5";
    QTest::newRow("primary") << true << false << false << false << false << ui::ACCENT;
    QTest::newRow("primary hovered") << true << false << true << false << false << ui::ACCENT_DARK;
    QTest::newRow("primary disabled") << true << false << false << true << false << "#CFD6DC";
    // Turned on and then off again: the accent fill must not linger after set_primary(false).
    QTest::newRow("primary switched off") << true << true << false << false << false << "#FFFFFF";
    QTest::newRow("checked") << false << false << false << false << true << "#E7F5FC";
}

void StyleTest::button_looks()
{
    QFETCH(bool, primary);
    QFETCH(bool, primary_then_off);
    QFETCH(bool, hovered);
    QFETCH(bool, disabled);
    QFETCH(bool, checked);
    QFETCH(QString, fill);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("开始识别"), &window);
    layout->addWidget(button);
    // Only the checked row makes its button checkable; on the others setChecked(false) changes
    // nothing.
    button->setCheckable(checked);
    button->setChecked(checked);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Called after the window is shown, when the button is already polished, so the new look
    // depends on set_primary refreshing it.
    ui::set_primary(button, primary);
    if (primary_then_off) {
        ui::set_primary(button, false);
    }
    button->setEnabled(!disabled);
    if (hovered) {
        // Moves the pointer onto the button first, because the hover state also needs the widget
        // to be under the mouse.
        QTest::mouseMove(button, button->rect().center());
        QTRY_VERIFY(button->underMouse());
        // A push button takes its hover look from the last mouse move it saw
        // inside itself; a cursor warp need not bring one (under Wine it brings
        // only the enter), so the move is delivered here.
        const QPoint centre = button->rect().center();
        QMouseEvent move(QEvent::MouseMove, QPointF(centre), QPointF(button->mapToGlobal(centre)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &move);
    }

    // set_primary must take effect at once, without another polish or event.
    const QImage shot = button->grab().toImage();
    // A point near the left edge at half height, away from the centred caption, so that the fill
    // is read and not a letter.
    const QColor got = shot.pixelColor(6, shot.height() / 2);
    // Small differences from rendering are tolerated, up to 2.
    QVERIFY2(near_color(got, QColor(fill), 2), qPrintable(color_text(got)));

    // Once the layout has caught up with the new padding and weight the
    // caption must fit the button.
    QCoreApplication::processEvents();
    // Grabbed a second time because the first picture was taken before the layout had reacted to
    // the changed size hint.
    const QImage settled = button->grab().toImage();
    view_support::save_shot(settled, QStringLiteral("button_") + QTest::currentDataTag());
    // If set_primary changed the look without telling the layout, the button would keep its old
    // width and cut the wider caption.
    QVERIFY(button->width() >= button->sizeHint().width());
}

void StyleTest::resource_images_data()
{
    QTest::addColumn<QString>("rel");
    QTest::addColumn<int>("min_frames");
    QTest::newRow("logo") << "img/1.png" << 1;
    QTest::newRow("header mark") << "img/2.png" << 1;
    // An icon file holds one picture per size, hence the higher minimum of frames.
    QTest::newRow("window icon") << "img/KOV.ico" << 7;
}

void StyleTest::resource_images()
{
    QFETCH(QString, rel);
    QFETCH(int, min_frames);
    const QString path = ui::resource_path(rel);
    // Shows that the helper keeps the relative path and only puts a base in front of it.
    QVERIFY2(path.endsWith(rel), qPrintable(path));
    QImageReader reader(path);
    // canRead looks at the content, so a missing file and a damaged one both fail here with the
    // reader's own message.
    QVERIFY2(reader.canRead(), qPrintable(path + QStringLiteral(": ") + reader.errorString()));
    QVERIFY(reader.imageCount() >= min_frames);
    const QImage first = reader.read();
    QVERIFY(!first.isNull());
    // The images are laid over coloured surfaces, so one saved without transparency would show its
    // background.
    QVERIFY(first.hasAlphaChannel());
    if (rel.endsWith(QStringLiteral(".ico"))) {
        // The smallest and the largest usual icon sizes must be present, or the system would have
        // to scale another one.
        const QList<QSize> sizes = QIcon(path).availableSizes();
        QVERIFY2(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(256, 256)),
                 qPrintable(QStringLiteral("%1 sizes").arg(sizes.size())));
    }
}

// QImage aligns its rows to 4 bytes. With 3 bytes a pixel, width 9 gives 27 bytes and 1 of
// padding, 10 gives 30 and 2, 11 gives 33 and 3, and 12 gives 36 and none.
void StyleTest::bgr_to_qpixmap_pads_rows_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("roi");  // a sub-image of a wider one: rows not contiguous
    QTest::newRow("width 9, one pad byte") << 9 << 5 << false;
    QTest::newRow("width 10, two pad bytes") << 10 << 4 << false;
    QTest::newRow("width 11, three pad bytes") << 11 << 3 << false;
    QTest::newRow("width 12, no padding") << 12 << 3 << false;
    QTest::newRow("one pixel") << 1 << 1 << false;
    QTest::newRow("region of a wider image") << 7 << 4 << true;
}

// Compares every pixel, since a wrong row length shifts each row a little more than the one
// before.
void StyleTest::bgr_to_qpixmap_pads_rows()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, roi);

    // For the region the image is 5 columns wider: 12 columns of 3 bytes make a row step of 36,
    // while the 7 columns used hold 21.
    cv::Mat full(height, width + (roi ? 5 : 0), CV_8UC3);
    for (int y = 0; y < full.rows; ++y) {
        for (int x = 0; x < full.cols; ++x) {
            // Blue starts at 10, green at 100 and red at 200, so swapped channels cannot match.
            // The highest value in any row is 214, so nothing wraps around.
            full.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(10 + x), static_cast<uchar>(100 + y),
                                                 static_cast<uchar>(200 + x + y));
        }
    }
    const int x0 = roi ? 3 : 0;
    // The region shares the pixels of `full` and keeps its row step; columns 3 to 9 are used, so
    // both sides have foreign pixels that must not leak in.
    const cv::Mat bgr = full(cv::Rect(x0, 0, width, height));

    const QImage got = ui::bgr_to_qpixmap(bgr).toImage();
    QCOMPARE(got.size(), QSize(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const cv::Vec3b px = bgr.at<cv::Vec3b>(y, x);
            const QColor c = got.pixelColor(x, y);
            // OpenCV stores blue, green, red, which is why red is compared with index 2.
            QVERIFY2(c.red() == px[2] && c.green() == px[1] && c.blue() == px[0],
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3").arg(x).arg(y).arg(color_text(c))));
        }
    }
}

// The pixmap must stay valid and unchanged after the source image is overwritten and freed.
void StyleTest::bgr_to_qpixmap_owns_its_pixels()
{
    QPixmap pixmap;
    {
        // The inner block ends the life of the source image before the pixmap is read.
        cv::Mat bgr(9, 9, CV_8UC3, cv::Scalar(1, 2, 3));
        pixmap = ui::bgr_to_qpixmap(bgr);
        bgr.setTo(cv::Scalar(250, 250, 250));  // changed, then released
    }
    // Churn the heap so a dangling buffer would show garbage.
    std::vector<cv::Mat> noise;
    // Blocks of the same size are likely to be placed where the freed image was, with a value that
    // differs from the expected one.
    for (int i = 0; i < 16; ++i) {
        noise.emplace_back(9, 9, CV_8UC3, cv::Scalar(77, 77, 77));
    }
    const QImage image = pixmap.toImage();
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            // The source was filled with blue 1, green 2, red 3, which reads as (3, 2, 1) in red,
            // green, blue order.
            QCOMPARE(image.pixelColor(x, y), QColor(3, 2, 1));
        }
    }
    // An empty image is a valid input and gives a null pixmap, not an exception.
    QVERIFY(ui::bgr_to_qpixmap(cv::Mat()).isNull());
}

// Only 8-bit images with three channels are converted. A default cv::Mat also reports the
// one-channel type, so the check for an empty image has to come before the check of the type.
void StyleTest::bgr_to_qpixmap_rejects_other_pixel_types()
{
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ui::bgr_to_qpixmap(cv::Mat(4, 4, CV_8UC1)));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ui::bgr_to_qpixmap(cv::Mat(4, 4, CV_8UC4)));
}

void StyleTest::qimage_to_bytes_is_png()
{
    QImage image(13, 7, QImage::Format_RGB32);
    image.fill(QColor(12, 34, 56));
    // One pixel of another colour at x = 5 of 13 reveals a mirrored row, which would put it at x =
    // 7.
    image.setPixelColor(5, 3, QColor(200, 100, 0));
    const QByteArray bytes = ui::qimage_to_bytes(image);
    // These 8 bytes are the signature that opens every PNG file.
    QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
    QImage back;
    QVERIFY(back.loadFromData(bytes, "PNG"));
    // The decoder may choose another pixel format, so the image is converted back before the
    // comparison. PNG is lossless, hence exact equality.
    QCOMPARE(back.convertToFormat(QImage::Format_RGB32), image);

    // A null image has nothing to encode and gives empty bytes.
    QVERIFY(ui::qimage_to_bytes(QImage()).isEmpty());
}

QTEST_MAIN(StyleTest)
#include "style_test.moc"
