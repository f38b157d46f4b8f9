// The three front ends make the same searchable PDF of one document: kov-ocr
// (--format pdf), the workbench (the range's pages) and the batch page. Its
// scanned pages get the recognised text; its typed page keeps its own text,
// gets no second copy of it, and each front end names that page to the user.
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "ui/batch_runner.h"
#include "main_support.h"
#include "platform/platform.h"
#include "ui/batch_page.h"
#include "ui/elided_label.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;

namespace {

// Makes one three-page PDF, with scans on pages 1 and 3 and typed text on page 2, and sends it
// through the command line tool, the main window and the batch page. Each by_ function drives one
// of them to a finished file and returns its path with the message shown to the user. One
// table-driven test then applies the same checks to each of them, reading the pages back with
// pdftotext. The model pack and the source document are built once in initTestCase, and all rows
// depend on them.
QString u8(const char* text) { return QString::fromUtf8(text); }
// Goes through UTF-8, so the path does not depend on the system's narrow encoding.
QString text_of(const fs::path& path) { return QString::fromStdString(kov::path_to_utf8(path)); }

// The words of one page as poppler reads them, white space removed.
QString page_text(const fs::path& pdf, int page) {
    // The same number for -f and -l limits the output to one page, and the final "-" sends it to
    // standard output.
    const auto text = main_support::poppler(
        QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-f"),
                                      QString::number(page), QStringLiteral("-l"), QString::number(page),
                                      text_of(pdf), QStringLiteral("-")});
    // The fallback text is not empty, so a tool that failed to run cannot pass for a page without
    // text. Dropping white space turns "TYPED 27182" into "TYPED27182" and makes the checks
    // independent of how the tool spaces words.
    return QString::fromUtf8(text.value_or("(pdftotext did not run)")).remove(QRegularExpression(QStringLiteral("\\s")));
}

}  // namespace

class SearchableRuleTest : public QObject {
    Q_OBJECT

private:
    // Both directories live as long as the test object, because every row reads the model pack and
    // the document from them.
    QTemporaryDir _ready_root;
    QTemporaryDir _files_root;
    fs::path _ready;
    fs::path _doc;

    // What one front end wrote and told.
    struct Made {
        // Left empty when the front end failed at any step; the test checks this before it looks
        // at the pages.
        fs::path pdf;
        QString told;
    };

    // Runs the real program as a child process and takes what it prints on standard error as its
    // message.
    Made by_kov_ocr(const fs::path& out) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the child at the prepared model pack; the rest of the environment is passed on
        // unchanged.
        env.insert(QStringLiteral("LOCALAPPDATA"), text_of(_ready));
        process.setProcessEnvironment(env);
#ifdef _WIN32
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/kov-ocr.exe");
#else
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/kov-ocr");
#endif
        const fs::path target = out / "kov-ocr.pdf";
        process.start(program, {QStringLiteral("--format"), QStringLiteral("pdf"), text_of(_doc), QStringLiteral("-o"),
                                text_of(target)});
        // A timeout and a non-zero exit code both count as failure and give an empty result.
        if (!process.waitForFinished(main_support::RUN_TIMEOUT_MS) || process.exitCode() != 0) return {};
        return {target, QString::fromUtf8(process.readAllStandardError())};
    }

    // Opens the document, recognises its page range and exports it, waiting for each stage before
    // starting the next.
    Made by_workbench(const fs::path& out) {
        auto window = main_support::ready_window(_ready);
        if (!window || !main_support::open_pdf(*window, text_of(_doc))) return {};
        // Pages 1 to 3 are the whole document, so the workbench covers the same pages as the other
        // two.
        window->range_from->setValue(1);
        window->range_to->setValue(3);
        QTest::mouseClick(window->btn_all, Qt::LeftButton);
        // The export needs the finished results, so it must not start before the window reports
        // that it is done.
        if (!main_support::wait_state(*window, ui::WindowState::done)) return {};
        const fs::path written = main_support::export_and_wait(*window, out / "workbench.pdf", u8("可搜索 PDF (*.pdf)"));
        // Read after the export, since the note about page 2 is about the file just written.
        return {written, window->hint->text()};
    }

    // Recognition and export are two separate stages here: the runner must be idle before
    // export_into is called.
    Made by_batch_page(const fs::path& out) {
        auto window = main_support::ready_window(_ready);
        if (!window) return {};
        QTest::mouseClick(window->btn_batch, Qt::LeftButton);
        ui::BatchPage& page = *window->batch;
        if (!page.add_paths({_doc})) return {};
        page.on_start();
        if (!QTest::qWaitFor([&] { return !page.runner().active(); }, main_support::RUN_TIMEOUT_MS * 4)) return {};
        // The spy has to exist before the export starts, or an early signal would be missed.
        QSignalSpy ended(&page, &ui::BatchPage::exportEnded);
        if (!page.export_into(out, QStringLiteral("pdf"))) return {};
        // Either no signal in time or a first argument other than 1 is treated as a failed export.
        if (!ended.wait(main_support::RUN_TIMEOUT_MS * 2) || ended.front().at(0).toInt() != 1) return {};
        return {out / "doc.pdf", page.hint->text()};
    }

private slots:
    void initTestCase() {
        QVERIFY(_ready_root.isValid());
        QVERIFY(_files_root.isValid());
        _ready = main_support::path_of(_ready_root);
        // Returns an empty string on success; otherwise the text becomes the failure message.
        const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Pages 1 and 3 are scans (a picture of their text), page 2 is typed.
        _doc = main_support::path_of(_files_root) / "doc.pdf";
        QPdfWriter writer(text_of(_doc));
        // 320 by 80 points at 144 dots per inch is 640 by 160 units, which is the size used for
        // the pictures and the drawing below. Size, margins and resolution are set before the
        // painter starts on page 1.
        writer.setPageSize(QPageSize(QSizeF(320, 80), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(144);
        QPainter painter(&writer);
        // Drawn as a picture, the words leave no text in the PDF, just like a scan.
        painter.drawImage(QRectF(0, 0, 640, 160), main_support::text_image({QStringLiteral("KOV 31415")}, 640, 160));
        writer.newPage();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(40);
        painter.setFont(font);
        // Drawn as real text, which pdftotext can read without any recognition.
        painter.drawText(24, 90, QStringLiteral("TYPED 27182"));
        writer.newPage();
        painter.drawImage(QRectF(0, 0, 640, 160), main_support::text_image({QStringLiteral("KOV 16180")}, 640, 160));
        // Finishes the PDF; the two checks below read it from disk and need it complete.
        painter.end();
        // Proves the premise of the test, that page 2 has text and page 1 has none, before any
        // front end runs.
        QVERIFY(page_text(_doc, 2).contains(QStringLiteral("TYPED27182")));
        QVERIFY2(page_text(_doc, 1).isEmpty(), "the scanned page carries text of its own");
    }

    // The wording is the same, but each front end frames it in its own way: a file name with an
    // ASCII colon, round brackets, or a file name with a full-width colon and a closing full stop.
    void same_pages_and_the_same_note_data() {
        QTest::addColumn<QString>("front_end");
        QTest::addColumn<QString>("note");  // what it tells the user about page 2
        QTest::newRow("kov-ocr") << "kov-ocr" << u8("doc.pdf: 第 2 页已有文字，未加文字层");
        QTest::newRow("workbench") << "workbench" << u8("（第 2 页已有文字，未加文字层）");
        QTest::newRow("batch page") << "batch" << u8("doc.pdf：第 2 页已有文字，未加文字层。");
    }

    void same_pages_and_the_same_note() {
        QFETCH(QString, front_end);
        QFETCH(QString, note);
        // A fresh directory for each row, so no front end can pass on a file left by another.
        QTemporaryDir out_root;
        const fs::path out = main_support::path_of(out_root);
        const Made made = front_end == QLatin1String("kov-ocr")     ? by_kov_ocr(out)
                          : front_end == QLatin1String("workbench") ? by_workbench(out)
                                                                    : by_batch_page(out);
        QVERIFY2(!made.pdf.empty() && fs::exists(made.pdf), qPrintable(made.told));
        QVERIFY2(made.told.contains(note), qPrintable(made.told));
        // Page 2 is the only one to be named; a note that also mentioned page 1 or page 3 would
        // mean that a scan was skipped.
        QVERIFY2(!made.told.contains(u8("第 1")) && !made.told.contains(u8("3 页")), qPrintable(made.told));
        // The scans carry the recognised text; the typed page reads as before.
        QVERIFY2(page_text(made.pdf, 1).contains(QStringLiteral("31415")), qPrintable(page_text(made.pdf, 1)));
        // Compares the full text of the page, so a recognised copy added on top of the typed words
        // would show as a difference.
        QCOMPARE(page_text(made.pdf, 2), page_text(_doc, 2));
        QVERIFY2(page_text(made.pdf, 3).contains(QStringLiteral("16180")), qPrintable(page_text(made.pdf, 3)));
    }
};

KOV_WINDOW_TEST_MAIN(SearchableRuleTest)
#include "searchable_rule_test.moc"
