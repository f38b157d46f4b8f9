// Standard input is judged by its first bytes and read only up to a bound:
// zeros, a PDF or an image followed by endless data end at once with their
// own message instead of being read whole into memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>

#include "console/console_texts.h"
#include "console_support.h"

namespace {

namespace fs = std::filesystem;
using console_support::TempDir;
using console_support::TempHome;

#ifndef _WIN32

struct StdinCase {
    const char* name;
    // The shell command whose output is piped into kov-ocr; {png} is a small text picture.
    std::string producer;
    std::string message;
};

void PrintTo(const StdinCase& c, std::ostream* os) { *os << c.name; }

class StdinBoundTest : public ::testing::TestWithParam<StdinCase> {
protected:
    static void SetUpTestSuite() { home_ = new TempHome("v4-ch"); }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    static TempHome* home_;
};

TempHome* StdinBoundTest::home_ = nullptr;

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    if (const auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    return text;
}

TEST_P(StdinBoundTest, EndsWithItsOwnMessage) {
    const TempDir dir;
    const fs::path png = dir.path() / "page.png";
    console_support::write_text_png(png, {"标准输入 Stdin 42"});
    const std::string command =
        "(" + replaced(GetParam().producer, "{png}", "'" + png.string() + "'") + ") | '" KOV_BIN_DIR "/kov-ocr' -";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(home_->root().string()));
    process.setProcessEnvironment(env);
    process.start("sh", {"-c", QString::fromStdString(command)});
    ASSERT_TRUE(process.waitForFinished(120000));
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 1) << err;
    EXPECT_EQ(err, "-: " + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, StdinBoundTest,
    ::testing::Values(
        StdinCase{"Zeros", "head -c 300000000 /dev/zero", kov_console::ERR_STDIN_NOT_IMAGE},
        StdinCase{"Pdf", "printf '%%PDF-1.7\\n%%\\342\\343\\317\\323\\n1 0 obj\\n'", kov_console::ERR_STDIN_PDF},
        StdinCase{"ImageFollowedByEndlessData", "cat {png}; head -c 600000000 /dev/zero",
                  replaced(kov_console::ERR_STDIN_TOO_LARGE, "{max}",
                           std::to_string(kov_console::MAX_STDIN_BYTES >> 20))}),
    [](const auto& param) { return std::string(param.param.name); });

#endif  // _WIN32

}  // namespace
