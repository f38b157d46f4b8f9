// The Qt Widgets probe opens the library by absolute path when a copy lies
// beside the executable (the Windows layout, where the deployment tool puts
// it there), and by the linked soname otherwise. A broken copy planted
// beside a copy of KOV-OCR must therefore be the one the probe reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() : path_(fs::temp_directory_path() / ("kov-qt-probe-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// KOV-OCR --check from `program`, without any pack; returns standard output.
std::string check_output(const fs::path& program, const fs::path& home, int& exit_code) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(kov::path_to_utf8(home)));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("KOV_ONNXRUNTIME");
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(kov::path_to_utf8(program)), QStringList{"--check"});
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        exit_code = -2;
        return {};
    }
    exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return process.readAllStandardOutput().toStdString();
}

TEST(QtWidgetsProbe, ACopyBesideTheProgramIsTheOneProbed) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the copy beside the program is the only one, and the loader needs it to start";
#else
    TempDir dir;
    TempDir home;
    const fs::path program = dir.path() / "KOV-OCR";
    fs::copy_file(fs::path(KOV_BIN_DIR) / "KOV-OCR", program);
    for (const auto& entry : fs::directory_iterator(KOV_BIN_DIR))
        if (entry.path().filename().string().find("onnxruntime") != std::string::npos)
            fs::copy_file(entry.path(), dir.path() / entry.path().filename());

    // Nothing beside the program: the soname the build linked is found.
    int exit_code = -1;
    std::string out = check_output(program, home.path(), exit_code);
    EXPECT_NE(out.find("\n  ok  Qt 6 Widgets "), std::string::npos) << out;

    // A file of that name beside the program is opened by its absolute path.
    const fs::path planted = dir.path() / "libQt6Widgets.so.6";
    std::ofstream(planted) << "not a shared library";
    out = check_output(program, home.path(), exit_code);
    EXPECT_EQ(exit_code, 1) << out;
    EXPECT_NE(out.find("\n  MISSING Qt 6 Widgets: " + planted.string()), std::string::npos) << out;
    EXPECT_NE(out.find("\n  ok  GEOS "), std::string::npos) << out;
#endif
}

}  // namespace
