// kov-ocr under the C library's own heap checks: each block carries a guard
// that is checked as it is freed, and free blocks are checked as they merge,
// so a block written after its free or past its end ends the process at the
// latest as it exits. Runs that all end cleanly show that no thread of the
// program (the first image decoded and detected while the pack loads, the
// runtime's, the recognition's) writes where it must not.
#include <gtest/gtest.h>

#if defined(__linux__) && defined(__GLIBC__)
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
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

// The checks live in a library beside the C library's own.
fs::path heap_check_library() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&std::free), &info) == 0 || info.dli_fname == nullptr) return {};
    const fs::path library = fs::path(info.dli_fname).parent_path() / "libc_malloc_debug.so.0";
    std::error_code ec;
    return fs::exists(library, ec) ? library : fs::path();
}

// Several at once, as a loaded machine runs them: the faults these checks
// found depended on how the threads of one process met.
constexpr int AT_ONCE = 8;
constexpr int ROUNDS = 3;

TEST(HeapChecks, ImageRunsEndCleanlyUnderTheCLibrarysChecks) {
    const fs::path checks = heap_check_library();
    if (checks.empty()) GTEST_SKIP() << "the C library has no heap check library here";
    TempHome home("v4-ch");
    TempDir files;
    const fs::path image = files.path() / "line.png";
    console_support::write_text_png(image, {"床前明月光 31", "Moonlight 42"});

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(kov::path_to_utf8(home.root())));
    env.insert("LD_PRELOAD", QString::fromStdString(checks.string()));
    env.insert("GLIBC_TUNABLES", "glibc.malloc.check=3");
    const QStringList arguments{"--format", "text", QString::fromStdString(kov::path_to_utf8(image))};
    const QString program = QString::fromStdString(kov::path_to_utf8(fs::path(KOV_BIN_DIR) / "kov-ocr"));
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < AT_ONCE; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->start(program, arguments);
            runs.push_back(std::move(process));
        }
        for (int i = 0; i < AT_ONCE; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", process " + std::to_string(i));
            QProcess& process = *runs[static_cast<std::size_t>(i)];
            ASSERT_TRUE(process.waitForFinished(300000));
            const std::string err = process.readAllStandardError().toStdString();
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err;
            EXPECT_EQ(process.exitCode(), 0) << err;
            EXPECT_NE(console_support::without_spaces(process.readAllStandardOutput().toStdString()).find("床前明月光31"),
                      std::string::npos);
        }
    }
}

}  // namespace
#endif
