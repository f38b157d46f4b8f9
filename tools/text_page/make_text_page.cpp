// Writes a page of printed text as a PNG, for checks that need an image to
// recognise without a test fixture: the Windows installer's test and the A4
// timing of the console tool.
//   make_text_page --out FILE.png [--a4]
// Default: a 1200 x 400 strip of four lines; --a4: a full page at 300 dpi
// (2480 x 3508) with 40 lines of the benchmark text.
#include <cstdio>

#include <QGuiApplication>
#include <QStringList>

#include "../../bench/support/text_page.h"

int main(int argc, char** argv) {
    // Fonts need a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Qt's arguments: Unicode on every system, unlike argv on Windows.
    const QStringList args = QCoreApplication::arguments();
    QString out;
    bool a4 = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size()) {
            out = args[++i];
        } else if (args[i] == QLatin1String("--a4")) {
            a4 = true;
        } else {
            out.clear();
            break;
        }
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: make_text_page --out FILE.png [--a4]\n");
        return 2;
    }
    const QImage page = a4 ? bench_support::document(2480, 3508, 44, 40) : bench_support::document(1200, 400, 36, 4);
    if (!page.save(out, "PNG")) {
        std::fprintf(stderr, "make_text_page: cannot write %s\n", out.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
