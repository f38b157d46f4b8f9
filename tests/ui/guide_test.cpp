// The user guide (docs/guide.md) against the program: the flows it shows work
// as it tells them — a recognised page whose box selects its text, a PDF page
// range, a batch run, the model dialog, the dark look — and every control it
// names in 「」 is on screen. The flows leave the guide's pictures as guide_*.png
// in KOV_VIEW_SHOT_DIR (scripts/screenshots --guide puts them into docs/images).
#include <filesystem>
#include <memory>
#include <set>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "main_support.h"
#include "platform/platform.h"
#include "ui/batch_page.h"
#include "ui/batch_model.h"
#include "ui/batch_runner.h"
#include "ui/desktop_application.h"
#include "ui/model_dialog.h"
#include "ui/preview_view.h"
#include "ui/result_panel.h"
#include "ui/theme.h"
#include "view_support.h"

namespace fs = std::filesystem;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

fs::path path_of_text(const QString& file) { return kov::path_from_utf8(file.toStdString()); }

// Every text a user can read on `root` and the widgets shown in it:
// captions, labels, list entries, placeholders and tooltips.
void collect_texts(QWidget* root, QStringList& out)
{
    // findChildren searches the whole tree below `root` but leaves out `root` itself, hence the
    // prepend: a dialog's or window's own tooltip counts too.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        // isVisible is also false when a parent is hidden, so the texts of a page that is not open
        // are left out. A flow must therefore collect while its screen is showing.
        if (!w->isVisible()) continue;
        out << w->toolTip();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) out << e->placeholderText();
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        }
    }
}

// Centre of a box in viewport coordinates, so the click has to go to preview.viewport(). Corners 0
// and 2 are taken as the ends of a diagonal: (100, 40) and (300, 80) give (200, 60) in the scene,
// which the view then maps by its current zoom and scroll. `index` is not checked and must lie
// within box_lines().
QPoint box_centre(const ui::PreviewView& preview, int index)
{
    const glyphrun::Quad& q = preview.box_lines()[static_cast<std::size_t>(index)].box;
    return preview.mapFromScene(QPointF((q[0].x + q[2].x) / 2, (q[0].y + q[2].y) / 2));
}

}  // namespace

// Qt Test runs the slots in the order of their declaration, and the last one depends on that: it
// reads what the flows before it put into _seen. Each flow makes its own window, while the pack
// and the input files are built once and shared.
class GuideTest : public QObject {
    Q_OBJECT

    QTemporaryDir _ready_root;
    QTemporaryDir _files;
    fs::path _ready;
    QString _page_png;
    QString _pdf;
    // Filled by the workbench, PDF, batch and model flows; dark_look adds nothing. Duplicates and
    // empty texts are kept.
    QStringList _seen;  // texts of every screen the flows visited

    // May return null, so each flow checks the pointer before using it. The fixed size gives the
    // window pictures the same requested dimensions.
    std::unique_ptr<ui::MainWindow> window()
    {
        auto w = main_support::ready_window(_ready);
        if (w) w->resize(1280, 800);
        return w;
    }

private slots:
    void initTestCase();
    void workbench_box_selects_text();
    void dark_look();
    void pdf_page_range();
    void batch_run();
    void model_dialog();
    void names_in_the_guide_are_on_screen();
};

// When a check fails here, Qt Test runs none of the flows, so they can rely on the pack and both
// files being there.
void GuideTest::initTestCase()
{
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files.isValid());
    _ready = main_support::path_of(_ready_root);
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QDir files(_files.path());
    _page_png = files.filePath(QStringLiteral("说明.png"));
    // Three lines of text: the workbench flow expects exactly three recognised lines, and the
    // flows click boxes 1 and 2.
    QVERIFY(main_support::text_image({u8("桌面识别 OCR 2026"), u8("点击预览图上的框"), u8("对应的文字就会选中")}, 1000, 420, 44)
                .save(_page_png, "PNG"));
    _pdf = files.filePath(QStringLiteral("report.pdf"));
    QVERIFY(main_support::write_pdf(_pdf, {u8("第一页 PAGE 1"), u8("第二页 PAGE 2"), u8("第三页 PAGE 3")}));
}

void GuideTest::workbench_box_selects_text()
{
    auto w = window();
    QVERIFY(w);
    main_support::load(*w, _page_png);
    QVERIFY(main_support::wait_state(*w, ui::WindowState::loaded));
    w->start_recognition();
    QVERIFY(main_support::wait_state(*w, ui::WindowState::done));
    const engine::OcrOutput output = *w->current_output();
    QCOMPARE(output.lines.size(), std::size_t{3});

    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::mouseClick(w->preview->viewport(), Qt::LeftButton, {}, box_centre(*w->preview, 1));
    // The expected text is what the run recognised, not what was drawn into the image, so this
    // checks the link from box to line and not the accuracy of the recognition.
    QCOMPARE(w->result->edit->textCursor().selectedText(), QString::fromStdString(output.lines[1].text));
    QCOMPARE(w->preview->highlighted_box(), 1);
    collect_texts(w.get(), _seen);
    main_support::shoot(*w, QStringLiteral("guide_workbench"));
}

void GuideTest::dark_look()
{
    // The system turns dark: the program's own follower takes it up.
    QApplication::setPalette(QPalette(QColor(QStringLiteral("#202124"))));
    // Polls while events are handled, because the look may follow the palette with a delay. The
    // window is made only after the change has arrived.
    QTRY_COMPARE(ui::current_look(), ui::Look::dark);
    auto w = window();
    QVERIFY(w);
    main_support::load(*w, _page_png);
    QVERIFY(main_support::wait_state(*w, ui::WindowState::loaded));
    w->start_recognition();
    QVERIFY(main_support::wait_state(*w, ui::WindowState::done));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::mouseClick(w->preview->viewport(), Qt::LeftButton, {}, box_centre(*w->preview, 2));
    QCOMPARE(w->preview->highlighted_box(), 2);
    main_support::shoot(*w, QStringLiteral("guide_dark"));
    // A point near the top left corner stands for the window background. Lightness runs from 0 to
    // 255; #202124 itself has (32 + 36) / 2 = 34, well below the limit.
    QVERIFY(w->grab().toImage().pixelColor(3, 3).lightness() < 70);

    // The palette belongs to the whole application, so it is put back, and the light look awaited,
    // before the next flow makes its window.
    QApplication::setPalette(QPalette());
    QTRY_COMPARE(ui::current_look(), ui::Look::light);
}

void GuideTest::pdf_page_range()
{
    auto w = window();
    QVERIFY(w);
    QVERIFY(main_support::open_pdf(*w, _pdf));
    QVERIFY(main_support::wait_state(*w, ui::WindowState::loaded));
    w->range_from->setValue(1);
    w->range_to->setValue(3);
    QTest::mouseClick(w->btn_all, Qt::LeftButton);
    QVERIFY(main_support::wait_state(*w, ui::WindowState::done));
    // After a range run the page box stands on the last page of the range, and the text holds the
    // results of all three pages, not just of that one.
    QCOMPARE(w->page_spin->value(), 3);
    const QString text = w->result->edit->toPlainText();
    for (const char* page : {"第一页", "第二页", "第三页"}) QVERIFY2(text.contains(u8(page)), qPrintable(text));
    collect_texts(w.get(), _seen);
    main_support::shoot(*w, QStringLiteral("guide_pdf"));
}

void GuideTest::batch_run()
{
    auto w = window();
    QVERIFY(w);
    const QDir files(_files.path());
    const QString second = files.filePath(QStringLiteral("收据.png"));
    QVERIFY(main_support::text_image({u8("收据 No. 1024"), u8("合计 88.50 元")}, 700, 260, 40).save(second, "PNG"));
    w->show_batch(true);
    QVERIFY(w->batch->add_paths({path_of_text(_page_png), path_of_text(second), path_of_text(_pdf)}));
    w->batch->on_start();
    // The runner going idle only says that the run is over, not that it succeeded; the state of
    // each row is checked below. The wait is four times that of a single run.
    QVERIFY(QTest::qWaitFor([&] { return !w->batch->runner().active(); }, main_support::RUN_TIMEOUT_MS * 4));
    // One row per file: the three-page PDF counts once beside the two images.
    QCOMPARE(w->batch->model().rowCount(), 3);
    for (int row = 0; row < 3; ++row) QCOMPARE(w->batch->model().item(row).state, ui::BatchState::done);
    w->batch->table->selectRow(1);
    // Table cells are painted and are not widgets, so their contents do not get into _seen.
    collect_texts(w.get(), _seen);
    main_support::shoot(*w, QStringLiteral("guide_batch"));
}

void GuideTest::model_dialog()
{
    auto w = window();
    QVERIFY(w);
    // Declared after its parent window and so destroyed first; the window never tries to delete
    // this stack object as its child. show() rather than exec() lets the test go on.
    ui::ModelDialog dialog(w.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(100);
    collect_texts(&dialog, _seen);
    view_support::save_shot(dialog.grab().toImage(), QStringLiteral("guide_models"));
    dialog.close();
}

void GuideTest::names_in_the_guide_are_on_screen()
{
    // _seen is empty when this slot is run alone by name. A full answer needs the four collecting
    // flows to have run, as names from a screen not visited would be reported missing.
    if (_seen.isEmpty()) QSKIP("run with the flows above, which collect the screens' texts");
    QFile guide(QStringLiteral(KOV_UI_TEST_SOURCE_DIR "/../../docs/guide.md"));
    QVERIFY2(guide.open(QIODevice::ReadOnly), qPrintable(guide.fileName()));
    const QString text = QString::fromUtf8(guide.readAll());
    const QRegularExpression quoted(u8("「([^」]+)」"));
    std::set<QString> missing;
    int names = 0;
    for (auto it = quoted.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        ++names;
        // A caption or label as it reads, with "…" where it opens a dialog, or
        // the name quoted the same way in one of the program's own hints.
        const bool shown = std::any_of(_seen.begin(), _seen.end(), [&](const QString& s) {
            // For the name 导出, the texts "导出", "导出…" and a hint containing 「导出」 match, but "导出全部"
            // does not.
            const QString t = s.trimmed();
            return t == name || t == name + u8("…") || t.contains(u8("「") + name + u8("」"));
        });
        if (!shown) missing.insert(name);
    }
    // Counts every quoted occurrence, repeats included. Without it, a guide with no quoted names
    // would leave `missing` empty and pass.
    QVERIFY(names > 10);
    QStringList list(missing.begin(), missing.end());
    QVERIFY2(missing.empty(), qPrintable(u8("指南里的这些名称不在界面上：") + list.join(u8("、"))));
}

int main(int argc, char** argv)
{
    // The program's own application object: style, look, translation.
    int result = 0;
    {
        // The inner block destroys the test and then the application before end_process is called;
        // `result` lives outside it to carry the exit code over.
        ui::DesktopApplication app(argc, argv);
        GuideTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    return main_support::end_process(result);
}

#include "guide_test.moc"
