// Eight kov-ocr processes at once, on the same pack and the same inputs,
// write the same results as the runs one after another: nothing they share
// (the pack files, the inputs, the runtime's files) is written by any.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "console_support.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using console_support::TempDir;
using console_support::TempHome;

// One run on its own sets the expected output; then this many processes are started with the same
// arguments, and each must finish normally and print the same text. All are started before the
// first is waited for, because waiting inside the starting loop would run them one by one.
constexpr int PROCESSES = 8;

TEST(ParallelRuns, EightAtOnceWriteWhatOneAfterAnotherWrite) {
    TempHome home("v4-ch");
    TempDir files;
    console_support::write_text_png(files.path() / "poem.png", {"床前明月光 31", "Moonlight 42"});
    console_support::write_text_pdf(files.path() / "two.pdf", {{"第一页 Alpha 1"}, {"第二页 Beta 2"}});
    const std::vector<std::string> args{"--format", "text", kov::path_to_utf8(files.path() / "poem.png"),
                                        kov::path_to_utf8(files.path() / "two.pdf")};

    const console_support::ToolRun alone = console_support::run_tool(home.root(), args);
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    // Without this check, eight runs that all read nothing would match an equally empty reference.
    ASSERT_NE(console_support::without_spaces(alone.out).find("床前明月光31"), std::string::npos) << alone.out;

    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> runs;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These processes bypass run_tool, so the shared home is handed over here.
    env.insert("LOCALAPPDATA", QString::fromStdString(kov::path_to_utf8(home.root())));
    QStringList arguments;
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    for (int i = 0; i < PROCESSES; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QString::fromStdString(kov::path_to_utf8(fs::path(KOV_BIN_DIR) / "kov-ocr")), arguments);
        runs.push_back(std::move(process));
    }
    for (int i = 0; i < PROCESSES; ++i) {
        SCOPED_TRACE("process " + std::to_string(i));
        QProcess& process = *runs[static_cast<std::size_t>(i)];
        // The limit is five minutes for each wait; the later processes keep running meanwhile.
        ASSERT_TRUE(process.waitForFinished(300000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // The raw bytes go through as_test_text before they are compared with the text run_tool
        // returned.
        EXPECT_EQ(console_support::as_test_text(process.readAllStandardOutput().toStdString()), alone.out);
    }
}

}  // namespace
