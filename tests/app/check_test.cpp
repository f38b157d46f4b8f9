// `KOV-OCR --check` run as a real process against a private application data
// folder: the log's lines in order, the exit code and the log file's form.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves the declaration to the program. The test that starts the process with posix_spawn
// copies the environment from here.
extern char** environ;
#endif

#include "app/component_probe.h"
#include "app/self_check.h"
#include "core_pack_support.h"
#include "core_text_support.h"
#include "platform/platform.h"

namespace {

// KOV_BIN_DIR has to be defined as a string when this test is compiled.
const std::filesystem::path KOV_OCR = std::filesystem::path(KOV_BIN_DIR) / "KOV-OCR";

// Drawn into photo.png and expected back from recognition. photo_lines reads the first five
// entries by index, so the list must not get shorter than that.
const std::vector<std::string> PHOTO_LINES{"春眠不觉晓 101", "处处闻啼鸟 202", "夜来风雨声 303",
                                           "花落知多少 404", "Hello World 505", "KOV OCR 606"};

// What one run left behind. An exit_code of -1 means the program did not finish in time and -2
// that it crashed; neither equals a code the cases expect.
struct CheckRun {
    int exit_code = -1;
    std::string out;                 // the standard output
    std::vector<std::string> lines;  // selftest.log split at line breaks
    std::string log;                 // selftest.log as bytes
};

// Binary mode keeps "\r\n" as it is on Windows, which the checks of line breaks depend on. A file
// that cannot be opened reads as empty.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Empty text gives no parts, and a separator at the end gives an empty last part: "a\nb\n" splits
// into "a", "b" and "". A log that ended with a line break would therefore show up as one line too
// many in expect_lines.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        // On the last part `at` is npos; the huge count that results is cut by substr to the rest
        // of the text.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos) break;
        from = at + separator.size();
    }
    return parts;
}

// Call it after the process has ended, when the log is complete. It leaves exit_code and out
// alone, so the test that starts the process by itself can use it too.
void read_log(const core_support::PackHome& home, CheckRun& run) {
    run.log = read_bytes(home.app_dir() / "selftest.log");
    run.lines = split(run.log, std::string(kov::line_break()));
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the program to its end and gathers exit code, output and log. LOCALAPPDATA points at the
// test's own root, which keeps the run away from the user's real data.
CheckRun run_check(const core_support::PackHome& home, const std::vector<std::string>& args,
                   const std::string& platform = "offscreen", const Environment& extra = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(kov::path_to_utf8(home.root())));
    env.insert("QT_QPA_PLATFORM", QString::fromStdString(platform));
    // Inserted last, so a case can override the inherited variables as well as the two set above.
    for (const auto& [name, value] : extra) env.insert(QString::fromStdString(name), QString::fromStdString(value));
    process.setProcessEnvironment(env);
    QStringList arguments;
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    process.start(QString::fromStdString(KOV_OCR.string()), arguments);
    CheckRun run;
    // Three minutes. On a timeout the returned run keeps exit_code -1 and has no lines, so the
    // caller's comparisons fail as well.
    if (!process.waitForFinished(180000)) {
        process.kill();
        ADD_FAILURE() << "KOV-OCR did not finish";
        return run;
    }
    // exitCode() is meaningful only after a normal exit.
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput().toStdString();
    read_log(home, run);
    return run;
}

// ---- line checks ----

struct LineCheck {
    // Has no part in the comparison; `matches` alone decides.
    std::string shown;  // what the line should look like, for the failure text
    std::function<bool(const std::string&)> matches;
};

LineCheck exact(const std::string& line) {
    // The lambda holds its own copy of the line, because checks are stored in constants and test
    // parameters that outlive the argument.
    return {line, [line](const std::string& s) { return s == line; }};
}

// At least one character has to follow the prefix: "[check] FAIL " alone does not pass, so an
// error without a text is noticed.
LineCheck starts(const std::string& prefix) {
    return {prefix + "…", [prefix](const std::string& s) { return s.rfind(prefix, 0) == 0 && s.size() > prefix.size(); }};
}

// prefix, then seconds with two decimals and "s".
LineCheck timed(const std::string& prefix) {
    return {prefix + "{0.00}s", [prefix](const std::string& s) {
                // rfind with position 0 looks at the start of the line only. It has to come before
                // substr, which throws when the line is shorter than the prefix. For the rest
                // "1.25s" passes, "1.2s" and "1.25 s" do not.
                return s.rfind(prefix, 0) == 0 &&
                       std::regex_match(s.substr(prefix.size()), std::regex(R"(\d+\.\d\ds)"));
            }};
}

// "    {score}  {text}", the text compared without spaces.
LineCheck score(const std::string& text) {
    return {"    {0.00}  " + text, [text](const std::string& s) {
                // Static, so the expression is compiled once and not for each line compared.
                static const std::regex form(R"(    [01]\.\d\d  (.+))");
                std::smatch m;
                // The form fixes four spaces, a score from its first digit 0 or 1 with two
                // decimals, and two spaces; group 1 is the text. Spaces are dropped on both sides,
                // so "Hello World 505" and "HelloWorld505" count as equal.
                return std::regex_match(s, m, form) &&
                       core_support::without_spaces(m[1].str()) == core_support::without_spaces(text);
            }};
}

// The first line, the seven component lines (`missing` expected as MISSING)
// and, unless `ready` is empty, the two pack lines.
std::vector<LineCheck> head_lines(const core_support::PackHome& home, const std::string& ready,
                                  const std::string& missing = {}) {
    // The rest of the first line is left open; only its start is compared.
    std::vector<LineCheck> checks{starts("[check] ")};
    // The expected lines follow the order of REQUIRED(), the list that comes from the application
    // itself, so a change there changes the expectation too.
    for (const kov_app::Component& c : kov_app::REQUIRED()) {
        checks.push_back(c.display_name == missing ? starts("  MISSING " + c.display_name + ": ")
                                                   : starts(kov_app::_component_line(c.display_name, "")));
    }
    // For a run that stops before it gets to the packs.
    if (ready.empty()) return checks;
    // Written with the platform's own separators, so the comparison holds on Windows too.
    checks.push_back(exact("[check] 模型目录 " + kov::native_path_text(home.app_dir() / "models")));
    checks.push_back(exact("[check] 已就绪模型包: " + ready));
    return checks;
}

// Checks count and content separately. A wrong count does not end the test: the lines both sides
// have are still compared, which shows where the log first departs from the expectation, and the
// message of the count check prints the whole log.
void expect_lines(const std::vector<std::string>& lines, const std::vector<LineCheck>& checks) {
    EXPECT_EQ(lines.size(), checks.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < std::min(lines.size(), checks.size()); ++i)
        EXPECT_TRUE(checks[i].matches(lines[i])) << "line " << i << ": \"" << lines[i] << "\", expected \""
                                                 << checks[i].shown << "\"";
}

const LineCheck LOADED = timed("[check] 模型加载成功: v4-ch，用时 ");
const LineCheck FLOAT = exact("[check] 识别精度: float");
// Names the offscreen platform, so a case that sets another one needs a line of its own here.
const LineCheck GUI_OK = exact("[check] GUI 栈初始化成功（platform=offscreen）");
const LineCheck PASS = exact("[check] 结论: PASS");
const LineCheck FAIL = exact("[check] 结论: FAIL");
const LineCheck NO_IMAGE = exact("[check] 未提供图片路径，跳过识别（用法：KOV-OCR --check 图片路径）");

// The lines for a run on photo.png, up to the recognised texts. The summary counts six lines but
// only five texts are expected after it; as expect_lines compares the total, a sixth one in the
// log would fail the test.
std::vector<LineCheck> photo_lines() {
    std::vector<LineCheck> checks{LOADED, FLOAT, timed("[check] 识别 photo.png: 6 行，用时 ")};
    for (int i = 0; i < 5; ++i) checks.push_back(score(PHOTO_LINES[static_cast<std::size_t>(i)]));
    return checks;
}

// ---- the cases ----

struct CheckCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    std::vector<std::string> args;  // "{photo}", "{blank}", "{notes}", "{folder}" stand for files of the test
    // The text expected after the ready-pack label. It also decides which packs the test sets up,
    // and when empty the two pack lines are not expected.
    std::string ready = "['v4-ch']";
    // Changes the home before the program starts, for example its settings or a model file; may be
    // empty.
    std::function<void(const core_support::PackHome&)> prepare;
    std::string platform = "offscreen";
    int exit_code = 0;
    std::vector<LineCheck> tail;  // the lines after the ready-pack line
    Environment env = {};
    std::string missing = {};  // the component expected as MISSING
};

// GoogleTest finds this by its name and prints the case with it; otherwise it would show the bytes
// of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Takes `a` by value and extends the copy, so the shared expectations stay as they are.
std::vector<LineCheck> join(std::vector<LineCheck> a, const std::vector<LineCheck>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CheckProcessTest : public ::testing::TestWithParam<CheckCase> {};

// Builds a home with the case's packs and files, runs the program on it and compares exit code,
// log and standard output.
TEST_P(CheckProcessTest, LogsEachFindingInOrder) {
    const CheckCase& c = GetParam();
    // The prefix without the closing bracket covers both "['v4-ch']" and "['v4-ch', 'v5-multi']";
    // the second pack is added by that case's prepare. Any other text, such as "无" or an empty
    // one, starts without packs.
    core_support::PackHome home(c.ready.rfind("['v4-ch'", 0) == 0 ? std::vector<std::string>{"v4-ch"}
                                                                  : std::vector<std::string>{});
    if (c.prepare) c.prepare(home);
    const std::filesystem::path files = home.root() / "files";
    std::filesystem::create_directories(files);
    core_support::write_text_png(files / "photo.png", PHOTO_LINES);
    core_support::text_image({}, 40).save(QString::fromStdString((files / "blank.png").string()));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program reads it.
    std::ofstream(files / "notes.txt") << "not a picture";

    std::vector<std::string> args;
    // A placeholder counts only as the whole argument; anything else, such as "--check" or a path
    // that does not exist, is passed on unchanged.
    for (const std::string& a : c.args) {
        if (a == "{photo}")
            args.push_back((files / "photo.png").string());
        else if (a == "{blank}")
            args.push_back((files / "blank.png").string());
        else if (a == "{notes}")
            args.push_back((files / "notes.txt").string());
        else if (a == "{folder}")
            args.push_back(files.string());
        else
            args.push_back(a);
    }
    const CheckRun run = run_check(home, args, c.platform, c.env);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    expect_lines(run.lines, join(head_lines(home, c.ready, c.missing), c.tail));
    // Every line went to the standard output too, in the same order, each
    // ended by the platform's line break.
    std::string echoed;
    // The log has no break after its last line but the output does, so the expected output is
    // rebuilt from the lines and not compared with the log's bytes.
    for (const std::string& line : run.lines) echoed += line + std::string(kov::line_break());
    EXPECT_EQ(run.out, echoed);
}

// The cases show where a run ends. A failing image or model is logged and the run goes on to the
// GUI check and the FAIL verdict, with exit code 1. Without a pack or the inference runtime it
// stops at once and no verdict follows. A blank image gives a warning and still passes. The `{}`
// in fourth place is an empty prepare.
INSTANTIATE_TEST_SUITE_P(
    Check, CheckProcessTest,
    ::testing::Values(
        CheckCase{"CheckThenImage", {"--check", "{photo}"}, "['v4-ch']", {}, "offscreen", 0,
                  join(photo_lines(), {GUI_OK, PASS})},
        CheckCase{"ImageThenCheck", {"{photo}", "--check"}, "['v4-ch']", {}, "offscreen", 0,
                  join(photo_lines(), {GUI_OK, PASS})},
        CheckCase{"SecondImageIgnored", {"--check", "{photo}", "{blank}", "--check"}, "['v4-ch']", {}, "offscreen", 0,
                  join(photo_lines(), {GUI_OK, PASS})},
        CheckCase{"NoImage", {"--check"}, "['v4-ch']", {}, "offscreen", 0, {LOADED, FLOAT, NO_IMAGE, GUI_OK, PASS}},
        // A named image that cannot be read fails the check, whatever the cause.
        CheckCase{"FolderIsAFailure", {"--check", "{folder}"}, "['v4-ch']", {}, "offscreen", 1,
                  {LOADED, FLOAT, exact("[check] FAIL OcrError: 这是一个文件夹，不是文件。"), GUI_OK, FAIL}},
        CheckCase{"MissingImageIsAFailure", {"--check", "/nonexistent/photo.png"}, "['v4-ch']", {}, "offscreen", 1,
                  {LOADED, FLOAT, exact("[check] FAIL OcrError: 找不到文件。"), GUI_OK, FAIL}},
        CheckCase{"BlankImageOnlyWarns", {"--check", "{blank}"}, "['v4-ch']", {}, "offscreen", 0,
                  {LOADED, FLOAT, timed("[check] 识别 blank.png: 0 行，用时 "), exact("[check] WARN 没有识别到文字"), GUI_OK,
                   PASS}},
        // Both packs ready: the list names both, the stored choice is loaded.
        CheckCase{"ActivePackOfTwoIsLoaded", {"--check"}, "['v4-ch', 'v5-multi']",
                  [](const core_support::PackHome& home) {
                      // The pack has to be in place before the run; the settings file then makes
                      // it the choice over v4-ch, which is ready as well.
                      home.fill("v5-multi");
                      std::ofstream(home.app_dir() / "settings.json") << R"({"active_pack": "v5-multi"})";
                  },
                  "offscreen", 0, {timed("[check] 模型加载成功: v5-multi，用时 "), FLOAT, NO_IMAGE, GUI_OK, PASS}},
        // The stored precision is the one that runs; the check names it.
        CheckCase{"Int8SettingRunsInt8", {"--check"}, "['v4-ch']",
                  [](const core_support::PackHome& home) {
                      std::ofstream(home.app_dir() / "settings.json") << R"({"precision": "int8"})";
                  },
                  "offscreen", 0, {LOADED, exact("[check] 识别精度: int8"), NO_IMAGE, GUI_OK, PASS}},
        CheckCase{"NoPackStopsWithoutVerdict", {"--check", "{photo}"}, "无", {}, "offscreen", 1,
                  {exact("[check] FAIL 没有可用模型，先启动界面下载。")}},
        CheckCase{"ModelThatFailsToLoad", {"--check", "{photo}"}, "['v4-ch']",
                  [](const core_support::PackHome& home) { home.spoil("v4-ch", "ch_PP-OCRv4_det_mobile.onnx"); },
                  "offscreen", 1, {starts("[check] FAIL "), GUI_OK, FAIL}},
        CheckCase{"FileThatIsNoImage", {"--check", "{notes}"}, "['v4-ch']", {}, "offscreen", 1,
                  {LOADED, FLOAT, starts("[check] FAIL ImageDecodeError: 无法读取图片：文件不是支持的图片格式，或已损坏。（"),
                   GUI_OK, FAIL}},
        CheckCase{"GuiPlatformThatDoesNotStart", {"--check"}, "['v4-ch']", {}, "kov-no-such-platform", 1,
                  {LOADED, FLOAT, NO_IMAGE, exact("[check] FAIL Qt 平台插件加载失败: Could not find the Qt platform plugin "
                                           "\"kov-no-such-platform\" in \"\""),
                   FAIL}},
        // Without its inference runtime the engine cannot be made available:
        // the component is missing and the check stops before the packs.
        CheckCase{"InferenceRuntimeMissing", {"--check", "{photo}"}, "", {}, "offscreen", 1,
                  {starts("  FAIL 导入自身模块: 无法加载 ONNX Runtime 库 ")},
                  {{"KOV_ONNXRUNTIME", "/nonexistent/libonnxruntime.so"}}, "ONNX Runtime"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CheckLogFile, IsUtf8WithoutMarkAndEndsWithoutLineBreak) {
    core_support::PackHome home({"v4-ch"});
    const CheckRun run = run_check(home, {"--check"});
    ASSERT_FALSE(run.log.empty());
    // rfind at position 0 returns 0 only when the text starts with the mark, and npos otherwise.
    EXPECT_NE(run.log.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
    EXPECT_NE(run.log.back(), '\n');
    EXPECT_EQ(split(run.log, std::string(kov::line_break())).size(), run.lines.size());
#ifndef _WIN32
    EXPECT_EQ(run.log.find('\r'), std::string::npos);
#endif
}

// Without a pack the run stops early, which is enough here: the log is written all the same.
TEST(CheckLogFile, EachRunReplacesTheFile) {
    core_support::PackHome home(std::vector<std::string>{});
    std::filesystem::create_directories(home.app_dir());
    // Much longer than the few lines expected from this run, so a log that was appended to, or
    // written over the start without cutting the rest, would still contain '~'.
    std::ofstream(home.app_dir() / "selftest.log") << std::string(10000, '~');
    const CheckRun run = run_check(home, {"--check"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.log.find('~'), std::string::npos);
    EXPECT_EQ(run.lines.back(), "[check] FAIL 没有可用模型，先启动界面下载。");
}

#ifndef _WIN32
// Plants a link to an outside file first under the log's own name, then under a name a temporary
// might have. In both rounds the log has to end up as a regular entry and the outside file has to
// keep its text.
TEST(CheckLogFile, ALinkPlantedUnderItsNameIsReplacedNotWrittenThrough) {
    core_support::PackHome home(std::vector<std::string>{});
    std::filesystem::create_directories(home.app_dir());
    const std::filesystem::path outside = home.root() / "outside.txt";
    std::ofstream(outside) << "keep me";
    for (const char* name : {"selftest.log", "selftest.log.tmp"}) {
        SCOPED_TRACE(name);
        // Clears what the previous round left; create_symlink fails when the name is taken.
        // remove() takes away a link itself, not the file it points to.
        std::filesystem::remove(home.app_dir() / "selftest.log");
        std::filesystem::remove(home.app_dir() / "selftest.log.tmp");
        std::filesystem::create_symlink(outside, home.app_dir() / name);
        const CheckRun run = run_check(home, {"--check"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.lines.back(), "[check] FAIL 没有可用模型，先启动界面下载。");
        // is_symlink looks at the entry itself and does not follow it.
        EXPECT_FALSE(std::filesystem::is_symlink(home.app_dir() / "selftest.log"));
        // The temporary has a name of its own: a link under the old fixed
        // name is neither followed nor needed, and stays as it was.
        EXPECT_EQ(std::filesystem::is_symlink(home.app_dir() / "selftest.log.tmp"),
                  std::string(name) == "selftest.log.tmp");
        std::ifstream in(outside);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "keep me");
    }
}

// Uses posix_spawn because QProcess gives its child a standard output, while this run needs one
// that is closed.
TEST(CheckLogFile, WithoutStandardOutputOnlyTheFileReceivesTheLines) {
    core_support::PackHome home({"v4-ch"});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closes descriptor 1 in the child before the program starts; the test's own output is not
    // affected.
    posix_spawn_file_actions_addclose(&actions, 1);
    std::vector<std::string> env_text{"LOCALAPPDATA=" + home.root().string(), "QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Leaves out the inherited entries of the two names set above, so neither appears twice
        // with different values.
        if (entry.rfind("LOCALAPPDATA=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0) env_text.push_back(entry);
    }
    std::vector<char*> env;
    // Pointers are taken once env_text is complete: a later push_back could move the strings and
    // leave them dangling. env_text must also stay alive until posix_spawn returns.
    for (std::string& e : env_text) env.push_back(e.data());
    // The array carries no count; the null pointer marks its end, as in argv below.
    env.push_back(nullptr);
    std::string program = KOV_OCR.string();
    std::string check = "--check";
    char* argv[] = {program.data(), check.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waits for the exit, so that the log is complete when read_log opens it, and collects the
    // child's status.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only when the process ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CheckRun run;
    read_log(home, run);
    // The same lines as in the NoImage case: a missing standard output changes neither the log nor
    // the result.
    expect_lines(run.lines, join(head_lines(home, "['v4-ch']"), {LOADED, FLOAT, NO_IMAGE, GUI_OK, PASS}));
}
#endif

}  // namespace
