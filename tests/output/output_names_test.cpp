// The format table every front end lists, and the names of the outputs in a
// folder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ocr_error.h"
#include "io_image_support.h"
#include "output/output_files.h"
#include "output/output_format.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using kov_output::OutputFormat;

// One row of the format table: the name a user types, the enum value, and the suffix including its
// dot.
struct FormatCase {
    const char* name;
    OutputFormat format;
    const char* suffix;
    bool on_desktop;  // offered by the batch page and the save dialog
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the struct's raw bytes, so it must stay in the same namespace as its type.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTableTest : public testing::TestWithParam<FormatCase> {};

// Looks the format up in both directions, from name to value and from value to its table entry, so
// the two lookups cannot drift apart.
TEST_P(FormatTableTest, NamesSuffixAndDesktopCaptions) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(kov_output::format_named(c.name), c.format);
    EXPECT_STREQ(kov_output::format_suffix(c.format), c.suffix);
    const kov_output::FormatInfo& info = kov_output::format_info(c.format);
    EXPECT_STREQ(info.name, c.name);
    // The caption and the filter are present or null together; a format that is not on the
    // desktop, here jsonl, has neither.
    EXPECT_EQ(info.caption != nullptr, c.on_desktop);
    EXPECT_EQ(info.filter != nullptr, c.on_desktop);
    // The save dialog's filter names the suffix its files get.
    if (info.filter) {
        // The closing bracket is part of the search, so "(*.json)" would not be satisfied by a
        // filter for ".jsonl".
        EXPECT_NE(std::string(info.filter).find(std::string("(*") + c.suffix + ")"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTableTest,
                         testing::Values(FormatCase{"text", OutputFormat::text, ".txt", true},
                                         FormatCase{"markdown", OutputFormat::markdown, ".md", true},
                                         FormatCase{"json", OutputFormat::json, ".json", true},
                                         FormatCase{"jsonl", OutputFormat::jsonl, ".jsonl", false},
                                         FormatCase{"pdf", OutputFormat::pdf, ".pdf", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A set drops duplicates, so a format or suffix listed twice would make it smaller than the table.
TEST(FormatTable, ListsEachFormatOnceAndKnowsNoOtherName) {
    std::set<OutputFormat> formats;
    std::set<std::string> suffixes;
    for (const kov_output::FormatInfo& info : kov_output::output_formats()) {
        formats.insert(info.format);
        suffixes.insert(info.suffix);
    }
    EXPECT_EQ(formats.size(), kov_output::output_formats().size());
    EXPECT_EQ(suffixes.size(), kov_output::output_formats().size());
    // Names match exactly: another case, a suffix, a trailing space or a trailing line break is
    // refused, as is the empty name.
    for (const char* other : {"", "TEXT", "txt", "md", "pdf ", "jsonl\n"})
        EXPECT_FALSE(kov_output::format_named(other)) << other;
}

// Inputs are UTF-8 strings as the user gave them; names holds the expected file name for the input
// at the same position.
struct NamesCase {
    const char* name;
    std::vector<std::string> inputs;
    OutputFormat format;
    std::vector<std::string> names;  // in the output folder, in input order
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class FolderOutputsTest : public testing::TestWithParam<NamesCase> {};

// Compares whole vectors, so the count and the order matter as well as the names: callers can pair
// output i with input i.
TEST_P(FolderOutputsTest, OneNamePerInputAndNoneTwice) {
    const NamesCase& c = GetParam();
    const fs::path folder = kov::path_from_utf8("out");
    std::vector<fs::path> expected;
    for (const std::string& name : c.names) expected.push_back(folder / kov::path_from_utf8(name));
    EXPECT_EQ(kov_output::folder_outputs(c.inputs, folder, c.format), expected);
}

// Numbering starts at 2 and skips names already taken in the same call. In
// TakenNumberedNameSkipped, a.png takes a.txt and a-2.png takes a-2.txt, so a.jpg finds both gone
// and gets a-3.txt. Standard input, written "-", uses the stem "stdin" and competes for it like an
// ordinary file name.
INSTANTIATE_TEST_SUITE_P(
    Names, FolderOutputsTest,
    testing::Values(
        NamesCase{"StemAndSuffix", {"scans/page.png"}, OutputFormat::markdown, {"page.md"}},
        NamesCase{"LastSuffixOnly", {"x.tar.gz"}, OutputFormat::pdf, {"x.tar.pdf"}},
        NamesCase{"SameStemInTwoFolders", {"a/scan.png", "b/scan.jpg", "c/scan.pdf"}, OutputFormat::text,
                  {"scan.txt", "scan-2.txt", "scan-3.txt"}},
        // Windows tells no case apart: the second must not replace the first.
        NamesCase{"StemsApartOnlyByCase", {"A.png", "a.jpg"}, OutputFormat::json, {"A.json", "a-2.json"}},
        NamesCase{"TakenNumberedNameSkipped", {"a.png", "a-2.png", "a.jpg"}, OutputFormat::text,
                  {"a.txt", "a-2.txt", "a-3.txt"}},
        NamesCase{"StandardInput", {"-", "stdin.png"}, OutputFormat::jsonl, {"stdin.jsonl", "stdin-2.jsonl"}},
        NamesCase{"DotFileKeepsItsName", {".png"}, OutputFormat::text, {".png.txt"}},
        NamesCase{"ChineseName", {"扫描/第一页.PNG"}, OutputFormat::text, {"第一页.txt"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A path ending in a slash has an empty file name, so there is no stem to build on; without the
// default the output would be called just ".txt".
TEST(FolderOutputs, AnInputWithoutANameGetsTheDefaultStem) {
    const auto paths = kov_output::folder_outputs({"folder/"}, "out", OutputFormat::text);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(kov::path_to_utf8(paths[0].filename()), std::string(kov_output::UNNAMED_STEM) + ".txt");
}

// Opened in binary so that Windows does not turn CR LF back into LF, which would hide the line
// breaks really written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(WriteOutputFile, WritesThePlatformsLineBreaksAndReplaces) {
    io_support::ScratchDir dir("output-write");
    const fs::path target = dir / "out.txt";
    // The temporary stream closes at the end of this statement, before the file is written again.
    // The old text is longer than the new one, so a write that failed to truncate would leave a
    // visible tail.
    std::ofstream(target) << "old contents";
    kov_output::write_output_file(target, "a\nb\n");
    EXPECT_EQ(read_file(target), kov::with_line_breaks("a\nb\n"));
}

// The missing parent makes the write fail; the error must be an OcrError that opens with the fixed
// phrase and names the full target path.
TEST(WriteOutputFile, AFolderThatIsMissingIsTheUsersMessage) {
    io_support::ScratchDir dir("output-write");
    const fs::path target = dir / "missing" / "out.txt";
    try {
        kov_output::write_output_file(target, "text");
        // FAIL returns from the test, so a write that wrongly succeeds is reported here and not by
        // the checks below.
        FAIL() << "written into a missing folder";
    } catch (const engine::OcrError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("无法写入 ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(kov::native_path_text(target)), std::string::npos) << e.what();
    }
    // The failed write must not have created the folder on the way.
    EXPECT_FALSE(fs::exists(target.parent_path()));
}

}  // namespace
