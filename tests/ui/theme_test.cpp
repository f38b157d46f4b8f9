// The look follows the system: light, dark or high contrast, chosen from what
// the system says and its palette, and the window as the user then sees it —
// dark grounds with readable text, or light ones.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "main_support.h"
#include "ui/main_window.h"
#include "ui/result_panel.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "view_support.h"

using ui::Look;
using ui::SystemLook;
// Compares the look functions with tables of expected answers, then drives a ThemeFollower by
// changing the application palette, and at the end grabs a real main window and measures its
// pixels. The follower gets its system answer from a lambda, so the settings of the machine
// running the test do not decide the look. Palette and style sheet belong to the whole
// application: cleanup resets them after a test row, and a test sets its palette before it builds
// the follower, and the follower before the window. The pack that the window tests load is built
// once, in initTestCase.
Q_DECLARE_METATYPE(ui::Look)
Q_DECLARE_METATYPE(ui::SystemLook)

namespace {

// A palette of a window colour and a text colour, as a system would give it.
QPalette system_palette(const char* window, const char* text)
{
    // The one-colour constructor works out the remaining roles from the window colour, so the text
    // roles are set afterwards to the exact colour given. Setting a role without a group covers
    // active, inactive and disabled alike.
    QPalette p{QColor(QLatin1String(window))};
    p.setColor(QPalette::WindowText, QColor(QLatin1String(text)));
    p.setColor(QPalette::Text, QColor(QLatin1String(text)));
    p.setColor(QPalette::ButtonText, QColor(QLatin1String(text)));
    return p;
}

// A high-contrast scheme of the kind Windows has: black, white, yellow, cyan.
QPalette contrast_palette()
{
    // Has to come first: system_palette writes the three text roles for the disabled group too,
    // and would overwrite the disabled colour set further down with white.
    QPalette p = system_palette("#000000", "#FFFFFF");
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::Button, Qt::black);
    p.setColor(QPalette::Highlight, QColor(QStringLiteral("#1AEBFF")));
    p.setColor(QPalette::HighlightedText, Qt::black);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(QStringLiteral("#3FF23F")));
    return p;
}

// Relative luminance as web accessibility rules define it, from 0 for black to 1 for white: with
// each channel at 1 the weights add up to 0.2126 + 0.7152 + 0.0722 = 1.
double luminance(const QColor& c)
{
    // Takes an 8-bit channel to linear light. Near black the curve is a straight line: 10 / 255 =
    // 0.0392 is still divided by 12.92, while 11 / 255 = 0.0431 goes through the power.
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
// give 1, black and white give 1.05 / 0.05 = 21; the added 0.05 also keeps black from dividing by
// zero.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Seen {
    QColor ground;
    double text_contrast = 0;  // of the strongest pixel against the ground
};

// What a widget shows: its ground (the colour at `ground_at`) and how far its
// text stands out from it.
Seen seen(QWidget* widget, QPoint ground_at = {4, 4})
{
    // From the window, so that a label without a ground of its own shows what lies under it.
    QWidget* window = widget->window();
    // The rectangle is in the window's coordinates, hence mapTo; the image starts at the widget's
    // own corner, so ground_at counts from there. That point must be bare ground, since the other
    // pixels are measured against it.
    const QImage shot = window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
    Seen s;
    s.ground = shot.pixelColor(ground_at);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // The maximum stands for the text colour: the smoothed edges of letters are blends
            // with the ground and would pull an average down. A widget without text on an even
            // ground ends at 1.
            s.text_contrast = std::max(s.text_contrast, contrast(shot.pixelColor(x, y), s.ground));
        }
    }
    return s;
}

QString describe(const Seen& s)
{
    return QStringLiteral("ground %1, text contrast %2").arg(view_support::color_text(s.ground)).arg(s.text_contrast);
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT

    QTemporaryDir _ready_root;
    std::filesystem::path _ready;

private slots:
    void initTestCase();
    void cleanup();
    void look_for_data();
    void look_for();
    void gtk_theme_data();
    void gtk_theme();
    void linux_system_look_reads_gtk_theme();
    void follows_palette_changes();
    void window_as_seen_data();
    void window_as_seen();
    void high_contrast_takes_the_system_colours();
};

// A fixed style keeps the grabbed pixels from depending on the platform's own. build_fixture_pack
// answers with an error text, empty on success.
void ThemeTest::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(ui::ui_font());
    QVERIFY(_ready_root.isValid());
    _ready = main_support::path_of(_ready_root);
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void ThemeTest::cleanup()
{
    // An empty palette and sheet take back what the last test and its follower set, so a dark row
    // does not colour the next.
    QApplication::setPalette(QPalette());
    qApp->setStyleSheet(QString());
}

void ThemeTest::look_for_data()
{
    QTest::addColumn<SystemLook>("system");
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<Look>("look");

    const QPalette light = system_palette("#EFEFEF", "#000000");
    const QPalette dark = system_palette("#2A2A2A", "#F0F0F0");
    // An empty SystemLook leaves the choice to the palette; a definite dark or light answer
    // overrules it, and high contrast overrules both.
    QTest::newRow("says nothing, light palette") << SystemLook{} << light << Look::light;
    QTest::newRow("says nothing, dark palette") << SystemLook{} << dark << Look::dark;
    QTest::newRow("says dark over a light palette") << SystemLook{false, true} << light << Look::dark;
    QTest::newRow("says light over a dark palette") << SystemLook{false, false} << dark << Look::light;
    QTest::newRow("high contrast wins over dark") << SystemLook{true, true} << dark << Look::high_contrast;
    QTest::newRow("high contrast on a light palette") << SystemLook{true, std::nullopt} << light << Look::high_contrast;
}

void ThemeTest::look_for()
{
    QFETCH(SystemLook, system);
    QFETCH(QPalette, palette);
    QFETCH(Look, look);
    QCOMPARE(ui::look_for(system, palette), look);
}

void ThemeTest::gtk_theme_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<SystemLook>("look");

    // An unset theme is no answer at all, which differs from {false, false}, a plain statement of
    // light.
    QTest::newRow("unset") << "" << SystemLook{};
    QTest::newRow("Adwaita") << "Adwaita" << SystemLook{false, false};
    QTest::newRow("Adwaita:dark") << "Adwaita:dark" << SystemLook{false, true};
    QTest::newRow("Arc-Dark") << "Arc-Dark" << SystemLook{false, true};
    QTest::newRow("Yaru-dark:light variant") << "Yaru-dark:light" << SystemLook{false, true};
    QTest::newRow("Darkly named, not dark") << "DarkRoom" << SystemLook{false, false};
    QTest::newRow("HighContrast") << "HighContrast" << SystemLook{true, false};
    QTest::newRow("HighContrastInverse") << "HighContrastInverse" << SystemLook{true, true};
}

void ThemeTest::gtk_theme()
{
    QFETCH(QString, value);
    QFETCH(SystemLook, look);
    QCOMPARE(ui::look_of_gtk_theme(value), look);
}

void ThemeTest::linux_system_look_reads_gtk_theme()
{
#ifdef _WIN32
    QSKIP("Windows asks its high-contrast switch and the registry, not GTK_THEME");
#else
    const QByteArray before = qgetenv("GTK_THEME");
    qputenv("GTK_THEME", "HighContrast");
    const SystemLook contrast = ui::system_look();
    qputenv("GTK_THEME", "Adwaita:dark");
    const SystemLook dark = ui::system_look();
    // Restored before the checks, because a failing QVERIFY leaves the function at once and would
    // leak the changed variable into later tests. qgetenv gives an empty array for an unset
    // variable, so that case is unset again.
    qputenv("GTK_THEME", before);
    if (before.isEmpty()) qunsetenv("GTK_THEME");
    QVERIFY(contrast.high_contrast);
    QVERIFY(!dark.high_contrast);
    QCOMPARE(dark.dark, std::optional<bool>(true));
#endif
}

void ThemeTest::follows_palette_changes()
{
    QApplication::setPalette(system_palette("#EFEFEF", "#000000"));
    ui::ThemeFollower follower([] { return SystemLook{}; });
    QCOMPARE(follower.look(), Look::light);
    QCOMPARE(ui::current_look(), Look::light);

    // The system turns dark while the program runs.
    QApplication::setPalette(system_palette("#202124", "#E8EAED"));
    // Retries while events are processed, so the follower may react to the palette change after
    // setPalette has returned.
    QTRY_COMPARE(follower.look(), Look::dark);
    QCOMPARE(ui::current_look(), Look::dark);
    QCOMPARE(qApp->styleSheet(), ui::style_sheet(Look::dark));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(QLatin1String(ui::look_colors(Look::dark).window)));

    QApplication::setPalette(system_palette("#FAFAFA", "#101010"));
    QTRY_COMPARE(follower.look(), Look::light);
    QCOMPARE(qApp->styleSheet(), ui::QSS);
}

void ThemeTest::window_as_seen_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dark");

    QTest::newRow("light") << "#EFEFEF" << "#000000" << false;
    QTest::newRow("dark") << "#202124" << "#E8EAED" << true;
}

void ThemeTest::window_as_seen()
{
    QFETCH(QString, window);
    QFETCH(QString, text);
    QFETCH(bool, dark);
    QApplication::setPalette(system_palette(window.toLatin1().constData(), text.toLatin1().constData()));
    ui::ThemeFollower follower([] { return SystemLook{}; });
    QCOMPARE(follower.look(), dark ? Look::dark : Look::light);

    std::unique_ptr<ui::MainWindow> w = main_support::ready_window(_ready);
    QVERIFY(w);
    w->resize(1600, 1000);
    engine::OcrOutput output;
    output.width = 600;
    output.height = 100;
    output.lines.push_back(view_support::text_line("识别结果 Recognised text 12345", 0.97, 10, 10, 500, 40));
    w->result->set_output(output);
    QTest::qWait(50);
    QVERIFY2(w->result->stat->isVisible(), qPrintable(w->result->stat->text()));
    main_support::shoot(*w, QStringLiteral("theme_%1").arg(QLatin1String(QTest::currentDataTag())));

    // The grounds the user sees: header, status bar, editor, preview.
    const auto is_dark = [](const QColor& c) { return c.lightness() < 70; };
    // Lightness runs from 0 to 255, and the gap from 70 to 200 fails both tests, so a middling
    // grey passes for neither. For example #202124 gives (36 + 32) / 2 = 34 and #EFEFEF gives 239.
    const auto is_light = [](const QColor& c) { return c.lightness() > 200; };
    const QImage shot = w->grab().toImage();
    const QColor header = shot.pixelColor(3, 3);
    const QColor status = shot.pixelColor(w->statusBar()->geometry().center().x(), w->statusBar()->geometry().bottom() - 2);
    QVERIFY2(dark ? is_dark(header) : is_light(header), qPrintable(view_support::color_text(header)));
    QVERIFY2(dark ? is_dark(status) : is_light(status), qPrintable(view_support::color_text(status)));

    struct Part {
        const char* name;
        QWidget* widget;
        QPoint ground_at;
    };
    // Built after the resize, as some points depend on the widget's height. The editor is read
    // near its lower left corner, away from the single line at its top, and the button left of its
    // caption.
    const Part parts[] = {
        {"editor", w->result->edit, QPoint(14, w->result->edit->height() - 14)},
        {"hint", w->hint, QPoint(1, 1)},
        {"model chip", w->model_chip, QPoint(1, 1)},
        {"run button", w->btn_open, QPoint(6, w->btn_open->height() / 2)},
        {"statistics", w->result->stat, QPoint(1, 1)},
    };
    for (const Part& part : parts) {
        const Seen s = seen(part.widget, part.ground_at);
        QVERIFY2(dark ? is_dark(s.ground) : is_light(s.ground), qPrintable(part.name + QStringLiteral(": ") + describe(s)));
        // Normal text needs 4.5 to 1 against its ground.
        QVERIFY2(s.text_contrast >= 4.5, qPrintable(part.name + QStringLiteral(": ") + describe(s)));
    }
}

void ThemeTest::high_contrast_takes_the_system_colours()
{
    QApplication::setPalette(contrast_palette());
    ui::ThemeFollower follower([] { return SystemLook{true, std::nullopt}; });
    QCOMPARE(follower.look(), Look::high_contrast);
    // The system's colours stay: the palette is left as the system set it.
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(Qt::black));
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), QColor(QStringLiteral("#1AEBFF")));

    std::unique_ptr<ui::MainWindow> w = main_support::ready_window(_ready);
    QVERIFY(w);
    w->resize(1600, 1000);
    w->result->edit->setPlainText(QStringLiteral("识别结果 12345"));
    QTest::qWait(50);
    main_support::shoot(*w, QStringLiteral("theme_high_contrast"));
    const QImage shot = w->grab().toImage();
    QCOMPARE(shot.pixelColor(3, 3), QColor(Qt::black));
    for (QWidget* part : {static_cast<QWidget*>(w->hint), static_cast<QWidget*>(w->result->edit),
                          static_cast<QWidget*>(w->btn_open)}) {
        const Seen s = seen(part, part == w->result->edit ? QPoint(14, part->height() - 14) : QPoint(1, 1));
        // Exact black is asked for here, not just a low lightness, since the ground has to be the
        // system's own colour. The 15 below leaves room for smoothed letters: white on black gives
        // 21, and a grey of about 218 still reaches 15.
        QVERIFY2(s.ground == QColor(Qt::black), qPrintable(describe(s)));
        // The system's white text on its black: far above the 7 to 1 of high contrast.
        QVERIFY2(s.text_contrast >= 15, qPrintable(describe(s)));
    }
}

KOV_WINDOW_TEST_MAIN(ThemeTest)

#include "theme_test.moc"
