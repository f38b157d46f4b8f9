// The .deb and the .tgz unpacked into fresh folders outside the build folder:
// the programs run from there with nothing of the build (no RPATH into it, no
// runtime library taken from it), the console tool recognises a generated
// image with a fixture pack, the self-check passes offscreen, and the .deb
// declares the distribution's libraries and passes lintian without errors.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "core_text_support.h"
#include "platform/platform.h"
#include "tools/fixture_pack/fixture_pack.h"

namespace {

namespace fs = std::filesystem;

// Three minutes, applied to each child process separately, not to a whole test.
constexpr int RUN_TIMEOUT_MS = 180000;
// Drawn into poem.png by write_image. The console test looks for each entry, and the self-check
// test expects the literal "2 行", so adding or removing a line means changing that text too.
const std::vector<std::string> IMAGE_LINES{"春眠不觉晓 101", "Hello World 505"};

// Builds a name without creating anything. The random number is drawn once per process and the
// counter rises with each call, whatever the prefix: if the number is 123, the first two calls end
// in "123-0" and "123-1".
fs::path fresh_temp_path(const char* prefix) {
    static std::atomic<int> counter{0};
    static const unsigned long long run = std::random_device{}();
    return fs::temp_directory_path() / (std::string(prefix) + std::to_string(run) + "-" + std::to_string(counter++));
}

class TempDir {
public:
    explicit TempDir(const char* prefix) : path_(fresh_temp_path(prefix)) { fs::create_directories(path_); }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other owner still uses
    // it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct ProgramRun {
    int exit_code = -1;  // -2: crashed or timed out
    std::string out;
    std::string err;
};

// Runs `program` in `cwd` with the caller's environment minus everything that
// could point the program at the build's files.
ProgramRun run(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
        const std::vector<std::pair<std::string, std::string>>& env_add = {}) {
    core_support::ensure_gui_app();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removal comes before env_add is applied, so a test can still pass its own value for one of
    // these names. The rest of the environment, PATH included, is inherited.
    for (const char* name : {"LD_LIBRARY_PATH", "KOV_ONNXRUNTIME", "QT_PLUGIN_PATH", "LD_PRELOAD"}) env.remove(name);
    for (const auto& [name, value] : env_add) env.insert(QString::fromStdString(name), QString::fromStdString(value));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(kov::path_to_utf8(cwd)));
    QStringList arguments;
    // Arguments go to the program as a list with no shell between, so paths with spaces need no
    // quoting.
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    process.start(QString::fromStdString(kov::path_to_utf8(program)), arguments);
    ProgramRun r;
    // waitForFinished also returns false when the program could not be started, so -2 covers that
    // case as well. After a timeout, the second wait lets the killed child end before its output
    // is read and the QProcess goes.
    if (!process.waitForFinished(RUN_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        r.exit_code = -2;
    } else {
        // exitCode() means something only after a normal exit.
        r.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    r.out = process.readAllStandardOutput().toStdString();
    r.err = process.readAllStandardError().toStdString();
    return r;
}

// The pattern must match the whole file name. An unreadable or absent output folder yields no
// entries and so ends in the same exception as no match; two matches throw as well, so that a
// package left from another build is not tested by chance.
fs::path only_file(const char* pattern) {
    std::vector<fs::path> found;
    const std::regex re(pattern);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(KOV_PACKAGE_OUT, ec))
        if (std::regex_match(entry.path().filename().string(), re)) found.push_back(entry.path());
    if (found.size() != 1) throw std::runtime_error(std::string("expected one package matching ") + pattern);
    return found.front();
}

fs::path deb_file() { return only_file(R"(kov-ocr_.*_amd64\.deb)"); }
fs::path tgz_file() { return only_file(R"(kov-ocr-.*\.tar\.gz)"); }

// A file that cannot be opened gives an empty string, which then fails the caller's searches.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string without_spaces(const std::string& text) { return core_support::without_spaces(text); }

// ---- the unpacked trees ----

enum class Kind { deb, tgz };

struct TreeCase {
    const char* name;
    Kind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TreeCase.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

// SetUp runs before each test, so every test gets its own unpacked tree and its own empty home.
// Both package kinds are reduced to prefix_, the folder that holds bin/, lib/ and share/, and the
// tests need not know which kind they look at.
class PackageTreeTest : public ::testing::TestWithParam<TreeCase> {
protected:
    void SetUp() override {
        unpacked_ = std::make_unique<TempDir>("kov-package-tree-");
        if (GetParam().kind == Kind::deb) {
            // With -x the files are only extracted: nothing is installed and no maintainer script
            // runs.
            const ProgramRun r = run(KOV_DPKG_DEB, {"-x", deb_file().string(), unpacked_->path().string()}, unpacked_->path());
            // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with
            // prefix_ unset.
            ASSERT_EQ(r.exit_code, 0) << r.err;
            prefix_ = unpacked_->path() / "usr";
        } else {
            const ProgramRun r = run(KOV_TAR, {"-xzf", tgz_file().string(), "-C", unpacked_->path().string()},
                              unpacked_->path());
            ASSERT_EQ(r.exit_code, 0) << r.err;
            // The archive holds one top folder.
            std::vector<fs::path> top;
            for (const auto& entry : fs::directory_iterator(unpacked_->path())) top.push_back(entry.path());
            ASSERT_EQ(top.size(), 1u);
            prefix_ = top.front();
        }
        home_ = std::make_unique<TempDir>("kov-package-home-");
    }

    // The links in bin/, as a user starts the programs.
    fs::path program(const char* name) const { return prefix_ / "bin" / name; }
    fs::path program_dir() const { return prefix_ / "lib" / "kov-ocr"; }
    // LOCALAPPDATA must name the same folder under which build_pack puts its pack. The offscreen
    // platform lets Qt start without a display.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"LOCALAPPDATA", home_->path().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
    }
    void build_pack() const {
        fixture_pack::build_fixture_pack(KOV_TEST_MODELS_DIR, home_->path() / "KOV-OCR" / "models" / "v4-ch", "v4-ch");
    }
    fs::path write_image() const {
        const fs::path image = home_->path() / "poem.png";
        core_support::write_text_png(image, IMAGE_LINES);
        return image;
    }

    std::unique_ptr<TempDir> unpacked_;
    std::unique_ptr<TempDir> home_;
    fs::path prefix_;
};

TEST_P(PackageTreeTest, HoldsTheProgramsWithTheRuntimeAndTheArtwork) {
    for (const char* name : {"KOV-OCR", "kov-ocr"}) {
        // is_symlink looks at the link itself, while is_regular_file follows links; the pair tells
        // the entry in bin/ from the program in lib/.
        EXPECT_TRUE(fs::is_symlink(program(name))) << name;
        EXPECT_TRUE(fs::is_regular_file(program_dir() / name)) << name;
    }
    for (const char* file : {"libonnxruntime.so", "img/1.png", "img/2.png", "img/KOV.ico"})
        EXPECT_TRUE(fs::is_regular_file(program_dir() / file)) << file;
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/applications/kov-ocr.desktop"));
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor/256x256/apps/kov-ocr.png"));
    for (const char* page : {"share/man/man1/KOV-OCR.1.gz", "share/man/man1/kov-ocr.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ / page)) << page;
}

TEST_P(PackageTreeTest, ProgramsCarryNoLibrarySearchPath) {
    // A search path into the build folder would let the tree work here and
    // nowhere else; the programs need none at all.
    for (const char* name : {"KOV-OCR", "kov-ocr"}) {
        const ProgramRun r = run(KOV_READELF, {"-d", (program_dir() / name).string()}, unpacked_->path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("RPATH"), std::string::npos) << name << "\n" << r.out;
        // Needs its own search, because "RUNPATH" does not contain "RPATH".
        EXPECT_EQ(r.out.find("RUNPATH"), std::string::npos) << name << "\n" << r.out;
        EXPECT_EQ(r.out.find(KOV_BUILD_DIR), std::string::npos) << name;
    }
}

TEST_P(PackageTreeTest, VersionLoadsTheRuntimeBesideTheProgram) {
    const ProgramRun r = run(program("kov-ocr"), {"--version"}, unpacked_->path(), env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // rfind with position 0 can match only at the start, which makes this a prefix test. The line
    // break after the version keeps 1.2 from matching an output of 1.2.3.
    EXPECT_EQ(r.out.rfind(std::string("kov-ocr ") + KOV_VERSION + "\n", 0), 0u) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nONNX Runtime [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
}

TEST_P(PackageTreeTest, ConsoleToolRecognisesAGeneratedImage) {
    build_pack();
    const fs::path image = write_image();
    const ProgramRun r = run(program("kov-ocr"), {"-q", image.string()}, unpacked_->path(), env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Output and expected lines go through the same helper, so spacing that it drops cannot decide
    // the result.
    const std::string text = without_spaces(r.out);
    for (const std::string& line : IMAGE_LINES) EXPECT_NE(text.find(without_spaces(line)), std::string::npos) << r.out;
}

TEST_P(PackageTreeTest, SelfCheckPassesOffscreen) {
    build_pack();
    const fs::path image = write_image();
    const ProgramRun r = run(program("KOV-OCR"), {"--check", image.string()}, unpacked_->path(), env());
    // Not fatal, so the checks below still report which part of the output is wrong.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("MISSING"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[check] 识别 poem.png: 2 行"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[check] GUI 栈初始化成功（platform=offscreen）"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[check] 结论: PASS"), std::string::npos) << r.out;
}

// The row names become the last part of the test names, as in
// Trees/PackageTreeTest.SelfCheckPassesOffscreen/Deb; they must be unique and free of spaces and
// dashes.
INSTANTIATE_TEST_SUITE_P(Trees, PackageTreeTest,
                         ::testing::Values(TreeCase{"Deb", Kind::deb}, TreeCase{"Tgz", Kind::tgz}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- the Debian package itself ----

TEST(DebianPackage, DependsOnTheDistributionsLibraries) {
    // With -f and a field name, dpkg-deb prints that control field without unpacking the files.
    const ProgramRun r = run(KOV_DPKG_DEB, {"-f", deb_file().string(), "Depends"}, fs::temp_directory_path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Linked libraries (found by dpkg-shlibdeps) and the plug-ins Qt loads.
    for (const char* package : {"libqt6widgets6", "libopencv-imgproc406", "libgeos-c1v5", "libpolyclipping22",
                                "libcurl4", "qt6-image-formats-plugins"})
        EXPECT_NE(r.out.find(package), std::string::npos) << package << " not in: " << r.out;
    // ONNX Runtime travels in the package, so no package provides it.
    EXPECT_EQ(r.out.find("onnxruntime"), std::string::npos) << r.out;
}

TEST(DebianPackage, DesktopEntryStartsTheProgramWithItsIcon) {
    TempDir unpacked("kov-package-desktop-");
    ASSERT_EQ(run(KOV_DPKG_DEB, {"-x", deb_file().string(), unpacked.path().string()}, unpacked.path()).exit_code, 0);
    const std::string entry = read_file(unpacked.path() / "usr/share/applications/kov-ocr.desktop");
    // The line breaks on both sides demand the whole line: "TryExec=KOV-OCR" or "Exec=KOV-OCR %f"
    // would not match.
    EXPECT_NE(entry.find("\nExec=KOV-OCR\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=kov-ocr\n"), std::string::npos) << entry;
    // Exec is looked up in PATH: /usr/bin/KOV-OCR must lead to the program.
    EXPECT_EQ(fs::read_symlink(unpacked.path() / "usr/bin/KOV-OCR"), fs::path("../lib/kov-ocr/KOV-OCR"));
}

TEST(DebianPackage, LintianReportsNoErrors) {
    ASSERT_TRUE(fs::exists(KOV_LINTIAN)) << "lintian is not installed (scripts/setup installs it)";
    const ProgramRun r = run(KOV_LINTIAN, {deb_file().string()}, fs::temp_directory_path());
    std::string errors;
    std::size_t from = 0;
    // Collects the lines that start with "E: ". For "W: a\nE: b\n" the first break is at 4, so the
    // next line starts at 5 and is kept; from then becomes 10, the size, and the loop ends.
    while (from < r.out.size()) {
        const std::size_t end = r.out.find('\n', from);
        const std::string line = r.out.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.rfind("E: ", 0) == 0) errors += line + "\n";
        // A last line without a break has been handled by now. Going on would add 1 to npos, which
        // wraps to 0 and starts the scan again.
        if (end == std::string::npos) break;
        from = end + 1;
    }
    // Comparing the text instead of a count puts the offending lines into the failure message.
    EXPECT_EQ(errors, "") << r.out;
    // lintian exits with 0 when no tag reaches its fail level (errors).
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
