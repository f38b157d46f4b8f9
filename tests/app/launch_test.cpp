// What a start of KOV-OCR asks for (--capture, --paste, a file), the line it
// travels as, and on Linux the single instance itself: real KOV-OCR
// processes on a private X server, a later start handing its request to the
// running one, and a start that finds none becoming the instance.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "app/launch_request.h"

#ifndef _WIN32
#include "../platform/xvfb_server.h"
#endif

namespace {

using kov_app::LaunchRequest;
using Kind = LaunchRequest::Kind;

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    LaunchRequest expected;
};

// The working folder and absolute paths in the system's own spelling.
#ifdef _WIN32
const std::string HOME = "C:\\Users\\user";
const std::string DATA = "D:\\data\\";
const std::string SEP = "\\";
#else
const std::string HOME = "/home/user";
const std::string DATA = "/data/";
const std::string SEP = "/";
#endif

class ParseLaunchTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLaunchTest, ReadsTheRequest) {
    EXPECT_EQ(kov_app::parse_launch(GetParam().args, HOME), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLaunchTest,
    ::testing::Values(ParseCase{"NothingShowsTheWindow", {}, {Kind::show, ""}},
                      ParseCase{"Capture", {"--capture"}, {Kind::capture, ""}},
                      ParseCase{"Paste", {"--paste"}, {Kind::paste, ""}},
                      ParseCase{"CaptureWinsOverAFile", {"a.png", "--capture"}, {Kind::capture, ""}},
                      ParseCase{"RelativeFileMadeAbsolute", {"scans/../a.png"}, {Kind::open, HOME + SEP + "a.png"}},
                      ParseCase{"FirstFileCounts", {DATA + "一.png", DATA + "二.png"}, {Kind::open, DATA + "一.png"}},
                      ParseCase{"QtOptionValueIsNoFile", {"-platform", "offscreen"}, {Kind::show, ""}},
                      ParseCase{"QtOptionThenFile", {"-style", "Fusion", "b.pdf"}, {Kind::open, HOME + SEP + "b.pdf"}}),
    [](const auto& row) { return std::string(row.param.name); });

struct LineCase {
    const char* name;
    std::string line;
    bool valid;
};

class RequestLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RequestLineTest, DecodesOnlyRequests) {
    const auto request = kov_app::decode_request(GetParam().line);
    ASSERT_EQ(request.has_value(), GetParam().valid);
    if (request) {
        EXPECT_EQ(kov_app::encode_request(*request), GetParam().line);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestLineTest,
                         ::testing::Values(LineCase{"Show", "show", true}, LineCase{"Capture", "capture", true},
                                           LineCase{"Paste", "paste", true},
                                           LineCase{"OpenKeepsSpacesInThePath", "open /tmp/a b .png", true},
                                           LineCase{"OpenWithoutPath", "open ", false},
                                           LineCase{"Unknown", "format c:", false}, LineCase{"Empty", "", false}),
                         [](const auto& row) { return std::string(row.param.name); });

#ifndef _WIN32

const QString KOV_OCR = QString::fromStdString((std::filesystem::path(KOV_BIN_DIR) / "KOV-OCR").string());

// Real KOV-OCR processes on their own X server and data folder.
class SingleInstanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new test_x::XvfbServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->running()) GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(data.isValid());
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(server->display()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("LOCALAPPDATA", data.path());
        env.remove("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        for (QProcess* process : started) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
    }

    // Starts KOV-OCR and leaves it running.
    QProcess* start(const QStringList& args) {
        auto* process = new QProcess;
        process->setProcessEnvironment(env);
        process->start(KOV_OCR, args);
        started.push_back(process);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
    // Runs a later start to its end; its exit code, or -1 when it did not
    // end within `ms` (it became an instance itself).
    int run(const QStringList& args, int ms = 15000) {
        QProcess* process = start(args);
        if (!process->waitForFinished(ms)) return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    }
    bool socket_ready() const {
        return std::filesystem::exists(std::filesystem::path(data.path().toStdString()) / "KOV-OCR" / "instance.sock");
    }
    // Waits until the running instance answers a request.
    bool wait_answering() {
        for (int i = 0; i < 100; ++i) {
            if (socket_ready() && run({}, 8000) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The top-level windows of the whole screen's size (the overlays).
    static int full_screen_windows() {
        QProcess tree;
        tree.start("xwininfo", {"-display", QString::fromStdString(server->display()), "-root", "-tree"});
        if (!tree.waitForFinished(5000)) return -1;
        return QString::fromUtf8(tree.readAllStandardOutput()).count(QStringLiteral("1280x800+0+0"));
    }
    static bool wait_overlay() {
        for (int i = 0; i < 100; ++i) {
            if (full_screen_windows() > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    QTemporaryDir data;
    QProcessEnvironment env;
    std::vector<QProcess*> started;
    static test_x::XvfbServer* server;
};

test_x::XvfbServer* SingleInstanceTest::server = nullptr;

TEST_F(SingleInstanceTest, RequestsReachTheRunningInstance) {
    QProcess* first = start({});
    ASSERT_TRUE(wait_answering());
    EXPECT_EQ(full_screen_windows(), 0);
    // Each later start hands its request over and ends at once.
    EXPECT_EQ(run({"--paste"}), 0);
    EXPECT_EQ(run({"/no/such/picture.png"}), 0);
    EXPECT_EQ(run({"--capture"}), 0);
    // The running instance carries the capture out: its overlay is up.
    EXPECT_TRUE(wait_overlay());
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, CaptureStartsAnInstanceWhenNoneRuns) {
    QProcess* first = start({"--capture"});
    EXPECT_TRUE(wait_overlay());
    EXPECT_EQ(first->state(), QProcess::Running);
    // It is the instance now: a second capture reaches it.
    ASSERT_TRUE(wait_answering());
    EXPECT_EQ(run({"--capture"}), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, InstanceThatDiedLeavesNoObstacle) {
    QProcess* first = start({});
    ASSERT_TRUE(wait_answering());
    // Killed: its socket file stays behind, with nobody answering on it.
    first->kill();
    first->waitForFinished(5000);
    ASSERT_TRUE(socket_ready());
    QProcess* second = start({"--paste"});
    ASSERT_TRUE(wait_answering());
    EXPECT_EQ(second->state(), QProcess::Running);
}

#endif

}  // namespace
