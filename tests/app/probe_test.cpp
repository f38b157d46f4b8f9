// The table of required components, their probes, and the component line of
// the check log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "app/component_probe.h"
#include "app/missing_hint.h"
#include "app/self_check.h"

namespace {

// The probes run for real here, not against stubs. The names are gathered in table order and
// compared as one list at the end, so a missing, extra or swapped entry shows up in a single
// message.
TEST(RequiredComponents, SevenInTableOrderEachReportingAVersion) {
    std::vector<std::string> names;
    for (const kov_app::Component& c : kov_app::REQUIRED()) {
        names.push_back(c.display_name);
        EXPECT_FALSE(c.loading_name.empty()) << c.display_name;
        std::string version;
        // The assignment sits inside the macro so that a throwing probe is recorded under its
        // display name and the loop goes on to the next component. In that case `version` stays
        // empty and the expectation after it fails as well.
        EXPECT_NO_THROW(version = c.load()) << c.display_name;
        EXPECT_FALSE(version.empty()) << c.display_name;
    }
    // The order is part of the contract: the death test below picks the image-format entry by its
    // index, 2.
    EXPECT_EQ(names, (std::vector<std::string>{"Qt 6 Widgets", "OpenCV core", "Qt Image Formats", "OpenCV imgproc",
                                               "ONNX Runtime", "Clipper", "GEOS"}));
    EXPECT_TRUE(kov_app::find_missing().empty());
}

// Without Qt's image-format plug-ins only PNG and BMP (built into Qt Gui) are
// left; the probe names the rest. Run in a fresh process, since plug-ins
// once loaded stay loaded.
TEST(RequiredComponentsDeathTest, ImageDecoderWithoutFormatPluginsIsMissing) {
    // The "threadsafe" style starts the test binary again for the child instead of just forking,
    // so the child does not inherit plug-ins that earlier tests loaded into this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child. The parent wants exit code 0 and the message on standard error.
    // Code 2 means that the folder could not be made, code 1 that the list of missing components
    // was not exactly the image decoder.
    EXPECT_EXIT(
        {
            // An empty plug-in folder of this child's own.
            const std::filesystem::path empty = std::filesystem::temp_directory_path() /
                                                ("kov-no-plugins-" + std::to_string(std::random_device{}()));
            if (!std::filesystem::create_directory(empty)) std::exit(2);
            QCoreApplication::setLibraryPaths({QString::fromStdString(empty.string())});
            const auto missing = kov_app::find_missing();
            std::string reason;
            try {
                // find_missing() above gives the display name, while the list of lost formats is
                // taken from the exception's text. If load() does not throw, `reason` stays empty
                // and the match on standard error fails.
                kov_app::REQUIRED()[2].load();
            } catch (const std::exception& e) {
                reason = e.what();
            }
            const bool only_decoder = missing.size() == 1 && missing[0].first == "Qt Image Formats";
            std::fprintf(stderr, "%s\n", reason.c_str());
            std::filesystem::remove_all(empty);
            std::exit(only_decoder ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "缺少图片格式插件：JPEG、GIF、TIFF、WebP");
}

struct LineCase {
    const char* name;
    std::string display_name;
    std::string version;
    std::string line;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ComponentLineTest : public ::testing::TestWithParam<LineCase> {};

// The line is "  ok  ", the name filled to 24 characters, one space and the version. "GEOS" has 4
// characters, so 20 fill spaces and the separator put 21 spaces before "3.11.1". A name of 26
// characters is neither cut nor filled.
TEST_P(ComponentLineTest, FillsTheNameTo24Characters) {
    EXPECT_EQ(kov_app::_component_line(GetParam().display_name, GetParam().version), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ComponentLineTest,
    ::testing::Values(
        LineCase{"ShortName", "GEOS", "3.11.1", "  ok  GEOS                     3.11.1"},
        LineCase{"NameOf24", "ABCDEFGHIJKLMNOPQRSTUVWX", "1.0", "  ok  ABCDEFGHIJKLMNOPQRSTUVWX 1.0"},
        LineCase{"LongerNameWhole", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "1.0", "  ok  ABCDEFGHIJKLMNOPQRSTUVWXYZ 1.0"},
        LineCase{"NoVersionEndsWithTheSpace", "Clipper", "", "  ok  Clipper                  "},
        LineCase{"CharactersNotBytes", "图像解码", "6.4", "  ok  图像解码                     6.4"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct DecimalsCase {
    const char* name;
    double value;
    std::string text;
};

void PrintTo(const DecimalsCase& c, std::ostream* os) { *os << c.name; }

class TwoDecimalsTest : public ::testing::TestWithParam<DecimalsCase> {};

TEST_P(TwoDecimalsTest, RoundsTheExactValueTiesToEven) {
    EXPECT_EQ(kov_app::_two_decimals(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, TwoDecimalsTest,
    ::testing::Values(DecimalsCase{"TieDown", 0.125, "0.12"}, DecimalsCase{"TieUp", 0.375, "0.38"},
                      // 0.135 is stored a little above the tie, 2.675 a little below.
                      DecimalsCase{"AboveTie", 0.135, "0.14"}, DecimalsCase{"BelowTie", 2.675, "2.67"},
                      DecimalsCase{"Whole", 3.0, "3.00"}, DecimalsCase{"Large", 1234.5678, "1234.57"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

// The "缺少依赖" text names the runtime each platform needs: the Visual C++
// runtime only on Windows, Debian packages elsewhere.
struct HintCase {
    const char* name;
    kov_app::HintPlatform platform;
    // The start of the install command, which must follow the "命令行安装：" label directly.
    const char* present;
    // Text from the other platform's remedy, which must not occur anywhere in the message.
    const char* absent;
};

class MissingHint : public testing::TestWithParam<HintCase> {};

// The platform is passed in as a parameter, so both texts are checked whatever system the test
// runs on.
TEST_P(MissingHint, NamesTheComponentsAndThePlatformsRemedy) {
    const HintCase& c = GetParam();
    const std::string text = kov_app::missing_text({"Qt Image Formats", "ONNX Runtime"}, c.platform);
    // rfind with position 0 can match at the very start alone, which makes it a prefix test. The
    // prefix also fixes the "、" between names and the blank line after the last one.
    EXPECT_EQ(text.rfind("以下运行库没有安装：\nQt Image Formats、ONNX Runtime\n\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("\n\n命令行安装：") + c.present), std::string::npos) << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Platforms, MissingHint,
                         testing::Values(HintCase{"Windows", kov_app::HintPlatform::windows, "winget install",
                                                  "apt-get"},
                                         HintCase{"Linux", kov_app::HintPlatform::linux, "sudo apt-get install",
                                                  "Visual C++"}),
                         [](const testing::TestParamInfo<HintCase>& row) { return std::string(row.param.name); });

}  // namespace
