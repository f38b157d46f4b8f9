// Window tests of damaged and locked inputs: the warning about an image read
// only in part, and the password a locked PDF asks for.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "engine/engine_texts.h"
#include "hostile_files_support.h"
#include "io_image_support.h"
#include "main_support.h"
#include "platform/platform.h"
#include "ui/desktop_application.h"
#include "ui/main_window.h"
#include "ui/pdf_navigator.h"
#include "ui/preview_view.h"
#include "ui/result_panel.h"

namespace fs = std::filesystem;

using main_support::path_of;
using main_support::wait_state;
using ui::MainWindow;
using ui::WindowState;

namespace {

// Decodes a narrow string as UTF-8 at run time, so it also takes constants such as
// engine::IMAGE_INCOMPLETE, which QStringLiteral cannot wrap.
QString u8(const char* text) { return QString::fromUtf8(text); }

// One password dialog as the user saw it.
struct Prompt {
    QString title;
    QString label;
    // The default differs from the expected Password mode, so the echo check passes only on a
    // value read from a real dialog.
    QLineEdit::EchoMode echo = QLineEdit::Normal;
};

// Answers the password dialogs that show up, in order: a text is typed and
// accepted, nullopt cancels. A dialog beyond the answers is cancelled too,
// and a message box is noted and closed, so a test that asks too often or
// fails on the way ends instead of hanging.
class PasswordAnswers : public QObject {
public:
    // Create this before the call that opens the dialog: that call returns only after the dialogs
    // are closed, and the timer keeps firing in their event loops in the meantime.
    explicit PasswordAnswers(std::vector<std::optional<QString>> answers) : _answers(std::move(answers)) {
        _timer.setInterval(20);
        connect(&_timer, &QTimer::timeout, this, &PasswordAnswers::_poll);
        _timer.start();
    }
    const std::vector<Prompt>& prompts() const { return _prompts; }
    const QStringList& boxes() const { return _boxes; }

private:
    // Handles at most one modal widget per tick. A message box is looked for first, so one that
    // interrupts the password sequence is recorded in _boxes and uses up no answer.
    void _poll() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            _boxes.push_back(box->text());
            box->done(QMessageBox::Ok);
            return;
        }
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        // A dialog can still be the active modal widget on the tick after it was answered; without
        // the comparison with _answered it would be counted twice and take the next answer.
        if (!dialog || !dialog->isVisible() || dialog == _answered) return;
        _answered = dialog;
        _prompts.push_back({dialog->windowTitle(), dialog->labelText(), dialog->textEchoMode()});
        // The prompt just stored picks its answer: with two answers, prompts 0 and 1 use them, and
        // a third has index 2, which is out of range and leads to reject().
        const std::size_t index = _prompts.size() - 1;
        if (index < _answers.size() && _answers[index]) {
            dialog->setTextValue(*_answers[index]);
            dialog->accept();
        } else {
            dialog->reject();
        }
    }

    std::vector<std::optional<QString>> _answers;
    std::vector<Prompt> _prompts;
    QStringList _boxes;
    QTimer _timer;
    // A QPointer becomes null when its dialog is destroyed, so a later dialog allocated at the
    // same address is not mistaken for the answered one.
    QPointer<QInputDialog> _answered;
};

}  // namespace

// Qt Test runs initTestCase first, then the other slots in order of declaration, with
// image_warning_in_hint once per row of its _data slot. The pack and the input files are shared by
// the tests, while each test builds its own window and so inherits no state from the one before.
class MainInputTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _ready_root;
    QTemporaryDir _files;
    QTemporaryDir _home;
    fs::path _ready;
    QString _locked;  // two pages, user password "s3cret"
    QString _scan_png;

private slots:
    void initTestCase();
    void image_warning_in_hint_data();
    void image_warning_in_hint();
    void locked_pdf_asks_for_password();
    void cancelled_password_keeps_source();
};

void MainInputTest::initTestCase() {
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files.isValid());
    QVERIFY(_home.isValid());
    // Set before the first window exists, so that code reading HOME finds the temporary folder and
    // not the home of whoever runs the tests.
    qputenv("HOME", _home.path().toUtf8());
    _ready = path_of(_ready_root);
    // An empty string means success; otherwise the text becomes the failure message.
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QString plain = QDir(_files.path()).filePath(QStringLiteral("plain.pdf"));
    QVERIFY(main_support::write_pdf(plain, {"LOCKED 1", "LOCKED 2"}));
    // The locked document is made from the bytes of the plain one, so both hold the same two
    // pages.
    QFile file(plain);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    _locked = QDir(_files.path()).filePath(QStringLiteral("locked.pdf"));
    io_support::write_locked_pdf(bytes.toStdString(), kov::path_from_utf8(_locked.toStdString()), "s3cret");
    _scan_png = QDir(_files.path()).filePath(QStringLiteral("scan.png"));
    QVERIFY(main_support::text_image({QStringLiteral("KOV 12345")}, 640, 160).save(_scan_png, "PNG"));
}

void MainInputTest::image_warning_in_hint_data() {
    QTest::addColumn<int>("per_mille");  // of the JPEG's bytes kept
    QTest::addColumn<bool>("warned");
    QTest::newRow("whole") << 1000 << false;
    // 600 per mille keeps 60% of the bytes, so 50000 bytes would become 30000. The whole file is
    // the control row: it must not bring up the warning.
    QTest::newRow("truncated") << 600 << true;
}

void MainInputTest::image_warning_in_hint() {
    QFETCH(int, per_mille);
    QFETCH(bool, warned);
    // Text stands at the top and at the bottom because a sequential JPEG stores its rows from the
    // top down: a cut costs the lower part first and leaves the upper line to recognise.
    const QImage page = main_support::text_image({QStringLiteral("TOP 123"), QStringLiteral("BOTTOM 456")}, 640, 240);
    const engine::ImageBytes jpeg = io_support::truncated_to(io_support::encode(page, "jpeg", 95), per_mille);
    // The share is part of the name, giving scan_1000.jpg and scan_600.jpg, so the rows do not
    // overwrite each other's file.
    const QString file = QDir(_files.path()).filePath(QStringLiteral("scan_%1.jpg").arg(per_mille));
    io_support::write_file(kov::path_from_utf8(file.toStdString()), jpeg);

    auto window = main_support::ready_window(_ready);
    QVERIFY(window);
    main_support::load(*window, file);
    QVERIFY(wait_state(*window, WindowState::loaded));
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));

    // The hint carries the run's time and, for the damaged file, the
    // program's own warning after it.
    const QString hint = window->hint->text();
    QVERIFY2(hint.startsWith(u8("完成 · ")), qPrintable(hint));
    const QString warning = u8(" · ") + u8(engine::IMAGE_INCOMPLETE);
    QCOMPARE(hint.contains(warning), warned);
    // Even the damaged image must yield lines: the warning accompanies a result and does not
    // replace it.
    QVERIFY(!window->current_output()->lines.empty());
}

void MainInputTest::locked_pdf_asks_for_password() {
    auto window = main_support::ready_window(_ready);
    QVERIFY(window);
    // A wrong password asks again; the right one opens the document.
    PasswordAnswers answers({QStringLiteral("guess"), QStringLiteral("s3cret")});
    QVERIFY(main_support::open_pdf(*window, _locked));
    QCOMPARE(answers.prompts().size(), std::size_t{2});
    QCOMPARE(answers.prompts()[0].title, u8("PDF 需要密码"));
    QCOMPARE(answers.prompts()[0].label, u8("「locked.pdf」受密码保护，请输入密码："));
    QCOMPARE(answers.prompts()[1].label, u8("密码不对，请重新输入「locked.pdf」的密码："));
    for (const Prompt& prompt : answers.prompts()) QCOMPARE(prompt.echo, QLineEdit::Password);

    QVERIFY(wait_state(*window, WindowState::loaded));
    QCOMPARE(window->lbl_file->text(), u8("locked.pdf · 共 2 页"));
    // Pages are counted from 0 in the target but from 1 in the page box, so the value 2 set below
    // becomes target page 1.
    QCOMPARE(window->target()->page, 0);
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    QVERIFY2(window->result->edit->toPlainText().contains(QStringLiteral("LOCKED")),
             qPrintable(window->result->edit->toPlainText()));

    // The password stays with the document: another page and a range open
    // and recognise without asking.
    window->page_spin->setValue(2);
    QVERIFY(wait_state(*window, WindowState::loaded));
    QCOMPARE(window->target()->page, 1);
    window->range_from->setValue(1);
    window->range_to->setValue(2);
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    // Only the second page reads "LOCKED 2", so this shows that the range got past page 1.
    QVERIFY2(window->result->edit->toPlainText().contains(QStringLiteral("LOCKED 2")),
             qPrintable(window->result->edit->toPlainText()));
    // The count covers the whole test so far: a further dialog would have been cancelled by the
    // helper and would make it 3.
    QCOMPARE(answers.prompts().size(), std::size_t{2});
    QCOMPARE(answers.boxes(), QStringList());

    // Its searchable PDF keeps the lock: poppler refuses it without the
    // password and reads the pages' text with it (their own text, so no
    // layer is added; the streams must still decrypt as before).
    QTemporaryDir out;
    const QString written = QDir(out.path()).filePath(QStringLiteral("locked-searchable.pdf"));
    window->export_to(kov::path_from_utf8(written.toStdString()), u8("可搜索 PDF (*.pdf)"));
    QTRY_COMPARE_WITH_TIMEOUT(window->hint->text(), u8("已导出 locked-searchable.pdf（第 1、2 页已有文字，未加文字层）"),
                              main_support::RUN_TIMEOUT_MS);
    QCOMPARE(answers.boxes(), QStringList());
    const QStringList unlocked{QStringLiteral("-upw"), QStringLiteral("s3cret")};
    QVERIFY2(main_support::poppler(QStringLiteral("pdfinfo"), unlocked + QStringList{written}),
             "pdfinfo (poppler-utils, scripts/setup) did not run or did not open the file with its password");
    // The counterpart of the check above: the same command must fail once the password is left
    // out.
    QVERIFY(!main_support::poppler(QStringLiteral("pdfinfo"), {written}));
    // White space is removed so that line and page breaks do not matter, leaving "LOCKED1LOCKED2".
    // A failed read gives an empty string.
    const auto text_of = [&](const QString& file) {
        const std::optional<QByteArray> read =
            main_support::poppler(QStringLiteral("pdftotext"), unlocked + QStringList{file, QStringLiteral("-")});
        return read ? QString::fromUtf8(*read).remove(QRegularExpression(QStringLiteral("\\s"))) : QString();
    };
    const QString text = text_of(written);
    // Counting comes before the comparison because two failed reads would both be empty and
    // compare equal.
    QVERIFY2(text.count(QStringLiteral("LOCKED")) == 2, qPrintable(text));
    QCOMPARE(text, text_of(_locked));
}

void MainInputTest::cancelled_password_keeps_source() {
    auto window = main_support::ready_window(_ready);
    QVERIFY(window);
    main_support::load(*window, _scan_png);
    QVERIFY(wait_state(*window, WindowState::loaded));

    PasswordAnswers answers({std::nullopt});
    // The call reports true although the user cancelled, so the outcome has to be read from the
    // window itself.
    QVERIFY(main_support::open_pdf(*window, _locked));
    QCOMPARE(answers.prompts().size(), std::size_t{1});
    QCOMPARE(window->hint->text(), u8("未输入密码，没有打开 locked.pdf。"));
    QCOMPARE(window->lbl_file->text(), QStringLiteral("scan.png"));
    QCOMPARE(window->state(), WindowState::loaded);
    QVERIFY(!window->preview->is_scanning());
    // The page box belongs to PDF mode; it stays hidden because the image is still the open
    // source.
    QVERIFY(!window->page_spin->isVisible());
    // Running now proves that the image is still usable and not merely still named in the label:
    // "12345" occurs only in scan.png.
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    QVERIFY2(window->result->edit->toPlainText().contains(QStringLiteral("12345")),
             qPrintable(window->result->edit->toPlainText()));
    QCOMPARE(answers.boxes(), QStringList());
}

int main(int argc, char** argv) {
    int result = 0;
    {
        // The block destroys the test and then the application before end_process receives the
        // result; the test comes second because locals are destroyed in reverse order.
        ui::DesktopApplication app(argc, argv);
        MainInputTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    return main_support::end_process(result);
}

#include "main_input_test.moc"
