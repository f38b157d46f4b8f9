// kov-ocr run as a real process: every output format on an image and a
// two-page PDF of known text, page lists, usage errors, failing inputs among
// good ones, output folders, missing packs, the pack list and the progress
// line on a terminal and off it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include <QImage>
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "console_support.h"
#include "io_image_support.h"
#include "models/catalogue.h"
#include "platform/platform.h"
#include "platform/process_env.h"

namespace {

namespace fs = std::filesystem;
using console_support::run_tool;
using console_support::split;
using console_support::TempDir;
using console_support::TempHome;
using console_support::ToolRun;
using console_support::without_spaces;
using json = nlohmann::ordered_json;

// Each entry is one line of the sample image. Tests that compare plain and merged output depend on
// there being exactly two, and the packs test looks for the front one alone.
const std::vector<std::string> IMAGE_LINES{"春眠不觉晓 101", "Hello World 505"};
// The outer index is the 0-based page, the same number the tool writes as "page" in JSON Lines, so
// a row's page can be used directly to look up its expected text. The inner vector holds that
// page's lines.
const std::vector<std::vector<std::string>> PDF_PAGES{{"第一页 Alpha 111"}, {"第二页 Beta 222"}};
// A rendered PDF page: 400 x 300 points at 2 pixels per point.
constexpr int PAGE_WIDTH = 800;
constexpr int PAGE_HEIGHT = 600;

// Puts nothing between the lines: {"ab", "cd"} gives "abcd". Callers pass both sides of a
// comparison through without_spaces, so the missing separator does not matter.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l;
    return all;
}

// The JSON counterpart of joined, for the "lines" array of a result. A line without a "text"
// string makes at() or get() throw, which GoogleTest reports as a failure of the running test.
std::string lines_text(const json& lines) {
    std::string all;
    for (const json& line : lines) all += line.at("text").get<std::string>();
    return all;
}

// One ready pack and the sample files, shared by every test: building a pack
// copies tens of megabytes.
class ConsoleTest : public ::testing::Test {
protected:
    // files_ has to be created before image() and pdf() are called, since both dereference it.
    // GoogleTest runs this once for each suite, and every fixture derived from ConsoleTest counts
    // as its own suite, so the pack and samples are built anew for each of them in the same static
    // members.
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempHome>("v4-ch");
        files_ = std::make_unique<TempDir>();
        image_size_ = console_support::write_text_png(image(), IMAGE_LINES);
        console_support::write_text_pdf(pdf(), PDF_PAGES);
    }
    // Leaves both pointers null, so the next suite starts from nothing and image(), pdf() and
    // run() must not be called between suites.
    static void TearDownTestSuite() {
        files_.reset();
        home_.reset();
    }

    // The stem matters as well as the path: tests that write to a folder expect this input's
    // result under "poem" plus the format's suffix.
    static fs::path image() { return files_->path() / "poem.png"; }
    // The stem names the result files "two.txt" and "two.jsonl", and the progress test expects
    // "two.pdf" at the start of the drawn line.
    static fs::path pdf() { return files_->path() / "two.pdf"; }
    // The tool repeats an input in its messages, headings and "file" members just as it was given,
    // so tests compare its output with this same string.
    static std::string image_arg() { return kov::path_to_utf8(image()); }
    static std::string pdf_arg() { return kov::path_to_utf8(pdf()); }

    // Runs with the home that holds the ready v4-ch pack. Tests that need no pack, or a damaged
    // one, call run_tool with a home of their own instead.
    static ToolRun run(const std::vector<std::string>& args) { return run_tool(home_->root(), args); }

    static std::unique_ptr<TempHome> home_;
    static std::unique_ptr<TempDir> files_;
    // Width, then height, as returned when the image was written. The size depends on the rendered
    // text, so the expected value is kept here while the PDF's is a constant.
    static std::pair<int, int> image_size_;
};

std::unique_ptr<TempHome> ConsoleTest::home_;
std::unique_ptr<TempDir> ConsoleTest::files_;
std::pair<int, int> ConsoleTest::image_size_;

// ---- every format, on an image and on a two-page PDF ----

struct FormatCase {
    const char* name;
    const char* format;
    // Selects the input file and with it the expected text, size and number of pages.
    bool pdf;
};

// Failure output names the case instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes from WithParamInterface because ConsoleTest already derives from
// ::testing::Test; deriving from TestWithParam as well would bring in that base a second time.
class FormatTest : public ConsoleTest, public ::testing::WithParamInterface<FormatCase> {};

// Checks what the json and jsonl formats have in common. The values of the outer "page" and "size"
// differ between them and are left to the caller. A failed ASSERT here returns from this function
// only, so the calling test goes on.
void check_json_form(const json& result, const std::string& pack) {
    ASSERT_TRUE(result.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    // The comparison covers order as well as names. It works because json is ordered_json here,
    // which keeps members as parsed; plain nlohmann::json would sort them and put "elapsed_ms"
    // first.
    EXPECT_EQ(keys, (std::vector<std::string>{"pack", "page", "size", "elapsed_ms", "lines"}));
    EXPECT_EQ(result.at("pack"), pack);
    EXPECT_TRUE(result.at("elapsed_ms").is_number_integer());
    for (const json& line : result.at("lines")) {
        EXPECT_GE(line.at("score").get<double>(), 0.0);
        EXPECT_LE(line.at("score").get<double>(), 1.0);
        // This is the page of a single line, which stays null even in a PDF's JSON Lines rows,
        // where the row itself carries the page number.
        EXPECT_TRUE(line.at("page").is_null());
        ASSERT_EQ(line.at("box").size(), 4u);
    }
}

// One body serves all eight cases: it runs the tool, removes the final line break, then branches
// on the format. The last branch is jsonl, so a new format needs a branch of its own before it.
TEST_P(FormatTest, WritesTheResultToStandardOutput) {
    const FormatCase& c = GetParam();
    const std::string input = c.pdf ? pdf_arg() : image_arg();
    const ToolRun r = run({"--format", c.format, input});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Standard error is a pipe here: no progress line, nothing at all.
    EXPECT_EQ(r.err, "");
    // back() and the size() - 1 below are defined only for a non-empty string, so this has to stop
    // the test rather than just record a failure.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // Removes exactly one line break. A second one at the end would stay in body and add an empty
    // item to the splits below.
    const std::string body = r.out.substr(0, r.out.size() - 1);
    const std::string all_text = c.pdf ? joined(PDF_PAGES[0]) + joined(PDF_PAGES[1]) : joined(IMAGE_LINES);
    const int width = c.pdf ? PAGE_WIDTH : image_size_.first;
    const int height = c.pdf ? PAGE_HEIGHT : image_size_.second;
    const std::string format = c.format;

    if (format == "text") {
        if (c.pdf) {
            // A page's text ends with a line break and the next page begins with a form feed, so
            // splitting on the pair gives one item per page.
            const auto pages = split(body, "\n\f");
            ASSERT_EQ(pages.size(), 2u) << body;
            EXPECT_EQ(without_spaces(pages[0]), without_spaces(joined(PDF_PAGES[0])));
            EXPECT_EQ(without_spaces(pages[1]), without_spaces(joined(PDF_PAGES[1])));
        } else {
            EXPECT_EQ(without_spaces(body), without_spaces(all_text));
            EXPECT_EQ(body.find('\f'), std::string::npos);
        }
    } else if (format == "markdown") {
        const auto items = split(body, "\n");
        // Seven items come before the text: title, empty line, four list entries and another empty
        // line. At least one line of text has to follow, which also keeps the fixed indexes and
        // begin() + 7 in range.
        ASSERT_GE(items.size(), 8u) << body;
        EXPECT_EQ(items[0], "# 识别结果");
        EXPECT_EQ(items[1], "");
        EXPECT_EQ(items[2], "- 模型包：v4-ch");
        EXPECT_EQ(items[3], "- 图幅：" + std::to_string(width) + " x " + std::to_string(height));
        // Several pages each come under their own heading, apart by empty lines.
        std::vector<std::string> text_lines, headings;
        // Empty lines are skipped only for a PDF, where they set pages and headings apart. For an
        // image they are kept as text, so a stray one would raise the count compared with the line
        // total below.
        for (auto it = items.begin() + 7; it != items.end(); ++it) {
            // rfind with position 0 can match only at the very start, so comparing it with 0 means
            // "starts with". The same form is used throughout the tests.
            if (it->rfind("## ", 0) == 0) headings.push_back(*it);
            else if (!it->empty() || !c.pdf) text_lines.push_back(*it);
        }
        const std::vector<std::string> want_headings =
            c.pdf ? std::vector<std::string>{"## 第 1 页", "## 第 2 页"} : std::vector<std::string>{};
        EXPECT_EQ(headings, want_headings);
        // The stated total counts recognised lines only. For the PDF that leaves out the "## "
        // headings, which the loop above collected separately.
        EXPECT_EQ(items[4], "- 行数：" + std::to_string(text_lines.size()));
        // The time differs from run to run, so only its label and its unit are checked.
        EXPECT_EQ(items[5].rfind("- 耗时：", 0), 0u) << items[5];
        EXPECT_EQ(items[5].substr(items[5].size() - 3), " ms");
        EXPECT_EQ(items[6], "");
        EXPECT_EQ(without_spaces(joined(text_lines)), without_spaces(all_text));
    } else if (format == "json") {
        // The export's layout: two-space indent, the members in form order.
        EXPECT_EQ(body.rfind("{\n  \"pack\": \"v4-ch\",\n  \"page\": null,\n  \"size\": {\n    \"width\": ", 0), 0u)
            << body;
        const json result = json::parse(body);
        check_json_form(result, "v4-ch");
        EXPECT_TRUE(result.at("page").is_null());  // an image, or the pages merged
        // For the merged PDF this is the size of one page, 800 x 600, and not the sum of both.
        EXPECT_EQ(result.at("size").at("width"), width);
        EXPECT_EQ(result.at("size").at("height"), height);
        EXPECT_EQ(without_spaces(lines_text(result.at("lines"))), without_spaces(all_text));
    } else {
        const auto rows = split(body, "\n");
        // JSON Lines keeps pages apart where json merges them: the two-page PDF gives two rows,
        // the image one.
        ASSERT_EQ(rows.size(), c.pdf ? 2u : 1u) << body;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const json row = json::parse(rows[i]);
            ASSERT_TRUE(row.is_object());
            EXPECT_EQ(row.begin().key(), "file");
            EXPECT_EQ(row.at("file"), input);
            // A row is the json form with "file" put in front. Taking that member out of a copy
            // lets check_json_form compare the remaining keys exactly.
            json form = row;
            form.erase("file");
            check_json_form(form, "v4-ch");
            EXPECT_EQ(row.at("size").at("width"), width);
            if (c.pdf) {
                // Pages are counted from 0 here, while --pages and the Markdown headings count
                // from 1: the PDF's first row has page 0 and stands for page 1.
                EXPECT_EQ(row.at("page"), static_cast<int>(i));
                EXPECT_EQ(without_spaces(lines_text(row.at("lines"))), without_spaces(joined(PDF_PAGES[i])));
            } else {
                EXPECT_TRUE(row.at("page").is_null());
                EXPECT_EQ(without_spaces(lines_text(row.at("lines"))), without_spaces(all_text));
            }
        }
    }
}

// The generator turns each case name into the last part of the test's name, so names must be
// unique within the list and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(FormatCase{"ImageText", "text", false},
                                           FormatCase{"ImageMarkdown", "markdown", false},
                                           FormatCase{"ImageJson", "json", false},
                                           FormatCase{"ImageJsonl", "jsonl", false},
                                           FormatCase{"PdfText", "text", true},
                                           FormatCase{"PdfMarkdown", "markdown", true},
                                           FormatCase{"PdfJson", "json", true},
                                           FormatCase{"PdfJsonl", "jsonl", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConsoleTest, MergeJoinsTheLinesOfAParagraph) {
    const ToolRun plain = run({image_arg()});
    const ToolRun merged = run({"--merge", image_arg()});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    ASSERT_EQ(merged.exit_code, 0) << merged.err;
    // Two lines one line height apart form one paragraph; the join puts a
    // space between a CJK and a Latin character.
    EXPECT_GE(split(plain.out, "\n").size(), 3u) << plain.out;
    // The final line break leaves an empty last item, so 2 means one line of text. The plain run
    // has at least 3: two lines and that empty item.
    EXPECT_EQ(split(merged.out, "\n").size(), 2u) << merged.out;
    // Merging may change only white space. Both sides lose theirs here, so a lost or reordered
    // character still shows.
    EXPECT_EQ(without_spaces(merged.out), without_spaces(plain.out));
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> args;      // before the image
    std::vector<std::string> same_as;   // a run whose output this one equals; empty: none
    std::string starts;                 // the output's beginning after the Markdown list, or ""
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutOptionTest : public ConsoleTest, public ::testing::WithParamInterface<LayoutCase> {};

// Each case is checked up to three ways: the text must be there in reading order, the output may
// have to equal another run's, and a given line may have to follow the Markdown list.
TEST_P(LayoutOptionTest, ChoosesTheTextsLayout) {
    const LayoutCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back(image_arg());
    const ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(without_spaces(r.out).find(without_spaces(joined(IMAGE_LINES))), std::string::npos) << r.out;
    if (!c.same_as.empty()) {
        std::vector<std::string> other = c.same_as;
        other.push_back(image_arg());
        // The outputs are compared byte for byte, which works for the text format. A Markdown or
        // JSON case cannot use same_as, since the elapsed time in its output changes between runs.
        EXPECT_EQ(r.out, run(other).out);
    }
    if (!c.starts.empty()) {
        const auto items = split(r.out, "\n");
        ASSERT_GE(items.size(), 8u) << r.out;
        // Items 0 to 6 are the title, the list and the empty lines around it, so item 7 is the
        // first line of the recognised text.
        EXPECT_EQ(items[7], c.starts) << r.out;
    }
}

// An empty same_as means no comparison, so the default layout cannot be named by an empty list.
// That case uses "-q" instead, which leaves the text on standard output as it is.
INSTANTIATE_TEST_SUITE_P(
    Modes, LayoutOptionTest,
    ::testing::Values(LayoutCase{"ParagraphsIsMerge", {"--layout", "paragraphs"}, {"--merge"}, ""},
                      LayoutCase{"LinesIsTheDefault", {"--layout=lines"}, {"-q"}, ""},
                      LayoutCase{"ChineseNameOfAMode", {"--layout", "单栏"}, {"--layout", "single"}, ""},
                      LayoutCase{"IndentInMarkdownIsAFencedBlock", {"--layout", "indent", "--format", "markdown"}, {},
                                 "```"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- page lists ----

struct PagesCase {
    const char* name;
    std::vector<std::string> args;  // placed before the PDF
    std::vector<int> pages;         // 0-based pages written, in order
};

// Failure output names the case instead of dumping its bytes.
void PrintTo(const PagesCase& c, std::ostream* os) { *os << c.name; }

class PagesTest : public ConsoleTest, public ::testing::WithParamInterface<PagesCase> {};

// Runs the PDF as JSON Lines and collects the "page" of each row, so the test sees which pages
// were written, how often and in what order.
TEST_P(PagesTest, RecognisesTheListedPagesInDocumentOrder) {
    std::vector<std::string> args{"--format", "jsonl"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.push_back(pdf_arg());
    const ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<int> pages;
    for (const std::string& row : split(r.out, "\n")) {
        // The line break after the last row leaves an empty item, which is not valid JSON and
        // would make parse throw.
        if (row.empty()) continue;
        const json page = json::parse(row);
        pages.push_back(page.at("page").get<int>());
        // The expected text is looked up by the page number the row itself gives, so a row with
        // the right text under the wrong number fails.
        EXPECT_EQ(without_spaces(lines_text(page.at("lines"))),
                  without_spaces(joined(PDF_PAGES[static_cast<std::size_t>(pages.back())])));
    }
    // Comparing whole vectors also catches a page written twice or out of order: "2,1" must give
    // {0, 1}, and "1,1-1" just {0}.
    EXPECT_EQ(pages, GetParam().pages);
}

// Lists count from 1 and the expected pages from 0, so "2-2" gives {1}. Spaces are accepted around
// numbers, commas and the hyphen, as in " 2 , 1 - 1 ".
INSTANTIATE_TEST_SUITE_P(
    Lists, PagesTest,
    ::testing::Values(PagesCase{"AllByDefault", {}, {0, 1}}, PagesCase{"Second", {"--pages", "2"}, {1}},
                      PagesCase{"Range", {"--pages", "1-2"}, {0, 1}},
                      PagesCase{"ReversedListInDocumentOrder", {"--pages", "2,1"}, {0, 1}},
                      PagesCase{"RepeatOnce", {"--pages", "1,1-1"}, {0}},
                      PagesCase{"SpacesAndEquals", {"--pages= 2 , 1 - 1 "}, {0, 1}},
                      PagesCase{"SingleRange", {"--pages", "2-2"}, {1}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConsoleTest, APageBeyondTheDocumentFailsThatFile) {
    // Page 1 exists and page 3 does not. The whole PDF fails, so the text of page 1 must be
    // missing from the output too, as the last check makes sure.
    const ToolRun r = run({"--pages", "1,3", pdf_arg(), image_arg()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, pdf_arg() + ": 没有第 3 页（共 2 页）。\n");
    // The image after it is still recognised.
    EXPECT_EQ(without_spaces(r.out).find(without_spaces(joined(IMAGE_LINES))) != std::string::npos, true) << r.out;
    EXPECT_EQ(without_spaces(r.out).find(without_spaces(joined(PDF_PAGES[0]))), std::string::npos) << r.out;
}

// ---- usage errors ----

struct UsageCase {
    const char* name;
    // The item "{image}" stands for the path of the sample image and is replaced when the test
    // runs.
    std::vector<std::string> args;
    const char* message;  // the first line of standard error after "kov-ocr: "
};

// Failure output names the case instead of dumping its bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public ConsoleTest, public ::testing::WithParamInterface<UsageCase> {};

// Both streams are compared in full: nothing on standard output, and on standard error the message
// followed by the same two usage lines for every case.
TEST_P(UsageTest, ExitsWithTwoAndAShortUsage) {
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        // The case list is built before SetUpTestSuite has created the sample files, so a case
        // cannot call image_arg() itself. The path is filled in here, in a copy of the arguments.
        if (a == "{image}") a = image_arg();
    }
    const ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("kov-ocr: ") + GetParam().message +
                         "\n用法：kov-ocr [选项] 文件...\n运行 kov-ocr --help 查看全部选项。\n");
}

// Joins adjacent string literals at compile time, so the argument must be a literal. The result is
// one literal that the const char* message can point to for the whole run.
#define BAD_PAGES(list) "页码列表无效：" list "（应为从 1 起的页码和范围，如 1-3,7）"
#define BAD_THREADS(value) "--threads 的值“" value "”无效：线程数应为 1 到 256 之间的整数。"

// Apart from the two cases without input, each case also names the good image, so the option alone
// is at fault. Options tested without a value come last, where no argument follows that could be
// taken as the value. The thread counts 0 and 257 lie just outside the accepted range of 1 to 256.
INSTANTIATE_TEST_SUITE_P(
    Errors, UsageTest,
    ::testing::Values(
        UsageCase{"NoInput", {}, "没有指定要识别的文件。"},
        UsageCase{"OnlyOptions", {"--merge", "-q"}, "没有指定要识别的文件。"},
        UsageCase{"UnknownOption", {"--fast", "{image}"}, "未知选项：--fast"},
        UsageCase{"UnknownShortOption", {"-x", "{image}"}, "未知选项：-x"},
        UsageCase{"FormatWithoutValue", {"{image}", "--format"}, "选项缺少取值：--format"},
        UsageCase{"UnknownFormat", {"--format", "xml", "{image}"},
                  "不支持的格式：xml（可选 text、markdown、json、jsonl、pdf）"},
        UsageCase{"UnknownLayout", {"--layout", "columns", "{image}"},
                  "不支持的版面方式：columns（可选 lines、paragraphs、single、indent）"},
        UsageCase{"LayoutWithoutValue", {"{image}", "--layout"}, "选项缺少取值：--layout"},
        UsageCase{"FlagWithValue", {"--merge=yes", "{image}"}, "选项不接受取值：--merge"},
        UsageCase{"ForceAndRedo", {"--format", "pdf", "--redo-ocr", "--force-ocr", "{image}"},
                  "--force-ocr 和 --redo-ocr 不能同时使用。"},
        UsageCase{"UnknownPack", {"--pack", "v9", "{image}"}, "没有这个模型包：v9（可用：v4-ch、v5-multi）"},
        UsageCase{"OutputWithoutValue", {"{image}", "-o"}, "选项缺少取值：-o"},
        UsageCase{"PagesEmpty", {"--pages", "", "{image}"}, BAD_PAGES("")},
        UsageCase{"PagesZero", {"--pages", "0", "{image}"}, BAD_PAGES("0")},
        UsageCase{"PagesNegative", {"--pages=-1", "{image}"}, BAD_PAGES("-1")},
        UsageCase{"PagesOpenRange", {"--pages", "2-", "{image}"}, BAD_PAGES("2-")},
        UsageCase{"PagesDescending", {"--pages", "3-1", "{image}"}, BAD_PAGES("3-1")},
        UsageCase{"PagesEmptyItem", {"--pages", "1,,2", "{image}"}, BAD_PAGES("1,,2")},
        UsageCase{"PagesTrailingComma", {"--pages", "1,", "{image}"}, BAD_PAGES("1,")},
        UsageCase{"PagesWord", {"--pages", "all", "{image}"}, BAD_PAGES("all")},
        UsageCase{"PagesFraction", {"--pages", "1.5", "{image}"}, BAD_PAGES("1.5")},
        UsageCase{"PagesDoubleRange", {"--pages", "1-2-3", "{image}"}, BAD_PAGES("1-2-3")},
        UsageCase{"PagesHuge", {"--pages", "99999999999", "{image}"}, BAD_PAGES("99999999999")},
        UsageCase{"PagesSign", {"--pages", "+2", "{image}"}, BAD_PAGES("+2")},
        UsageCase{"ThreadsWithoutValue", {"{image}", "--threads"}, "选项缺少取值：--threads"},
        UsageCase{"ThreadsZero", {"--threads", "0", "{image}"}, BAD_THREADS("0")},
        UsageCase{"ThreadsTooMany", {"--threads=257", "{image}"}, BAD_THREADS("257")},
        UsageCase{"ThreadsWord", {"--threads", "all", "{image}"}, BAD_THREADS("all")},
        UsageCase{"ThreadsFraction", {"--threads", "2.5", "{image}"}, BAD_THREADS("2.5")},
        UsageCase{"PrecisionUnknown", {"--precision", "int4", "{image}"}, "--precision 只能是 float 或 int8：int4"},
        UsageCase{"PrecisionWithoutValue", {"{image}", "--precision"}, "选项缺少取值：--precision"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConsoleTest, SeveralInputsNeedAFolderAsOutput) {
    TempDir out;
    const fs::path file = out.path() / "taken.txt";
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // its content is on disk before the tool starts.
    std::ofstream(file) << "keep";
    const ToolRun r = run({"-o", kov::path_to_utf8(file), image_arg(), pdf_arg()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("kov-ocr: 有多个输入时，-o 必须是文件夹：" + kov::path_to_utf8(file) + "\n", 0), 0u) << r.err;
    // The refusal has to come before anything is opened for writing, or the existing file would
    // already be emptied.
    EXPECT_EQ(console_support::read_file(file), "keep");
}

// KOV_THREADS holds nonsense: refused like a bad option, unless --threads
// names the count, which wins.
TEST_F(ConsoleTest, ThreadCountFromTheEnvironmentIsCheckedAndTheOptionWins) {
    // An empty optional means the variable was not set. Passing the same optional back after both
    // runs restores either state, so later tests do not run with a nonsense value.
    const std::optional<std::string> old = kov::env_var("KOV_THREADS");
    // Set in the test's own process, so both runs see it through the environment they inherit.
    kov::set_env_var("KOV_THREADS", std::string("lots"));
    const ToolRun refused = run({image_arg()});
    const ToolRun overridden = run({"--threads", "1", image_arg()});
    kov::set_env_var("KOV_THREADS", old);

    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("kov-ocr: 环境变量 KOV_THREADS 的值“lots”无效：线程数应为 1 到 256 之间的整数。\n", 0),
              0u)
        << refused.err;
    EXPECT_EQ(overridden.exit_code, 0) << overridden.err;
    EXPECT_NE(without_spaces(overridden.out).find(without_spaces(joined(IMAGE_LINES))), std::string::npos)
        << overridden.out;
}

// The 8-bit recogniser is made from the pack on first use and reads the
// image's lines as the float one does.
TEST_F(ConsoleTest, Int8PrecisionReadsTheImage) {
    const ToolRun r = run({"--precision", "int8", image_arg()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no note of a fall back to float
    EXPECT_NE(without_spaces(r.out).find(without_spaces(joined(IMAGE_LINES))), std::string::npos) << r.out;
}

TEST_F(ConsoleTest, HelpListsEveryOption) {
    const ToolRun r = run({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // Looks for each word anywhere in the help text, in no particular order. The word is added to
    // the failure message because the loop would not show which one was missing.
    for (const char* option : {"--pages", "--format", "--merge", "--pack", "--list-packs", "--threads", "KOV_THREADS", "--precision",
                               "-o", "--output", "-q", "--quiet", "-h", "--help", "text", "markdown", "json", "jsonl",
                               "pdf", "--force-ocr", "--redo-ocr", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// ---- several inputs on standard output ----

TEST_F(ConsoleTest, SeveralInputsOnStandardOutputAreHeadedByTheirNames) {
    const ToolRun r = run({image_arg(), pdf_arg()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string image_head = "==> " + image_arg() + " <==\n";
    // The leading line break ties the match to the start of a line and belongs to the gap between
    // two results. The first heading has none, since it opens the output.
    const std::string pdf_head = "\n==> " + pdf_arg() + " <==\n";
    ASSERT_EQ(r.out.rfind(image_head, 0), 0u) << r.out;
    const auto pdf_at = r.out.find(pdf_head);
    ASSERT_NE(pdf_at, std::string::npos) << r.out;
    // The part between the two headings must be the image's text and nothing else.
    EXPECT_EQ(without_spaces(r.out.substr(image_head.size(), pdf_at - image_head.size())),
              without_spaces(joined(IMAGE_LINES)));
    EXPECT_EQ(split(r.out.substr(pdf_at + pdf_head.size()), "\n\f").size(), 2u) << r.out;
}

TEST_F(ConsoleTest, SeveralJsonDocumentsFollowEachOther) {
    const ToolRun r = run({"--format", "json", pdf_arg(), image_arg()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream stream(r.out);
    json first;
    json second;
    // Extraction reads one complete JSON value and leaves the stream just behind it, so two
    // documents in a row can be read without a separator of their own.
    stream >> first >> second;
    check_json_form(first, "v4-ch");
    check_json_form(second, "v4-ch");
    EXPECT_EQ(first.at("size").at("width"), PAGE_WIDTH);
    // The two inputs differ in width, which shows that the documents come in the order of the
    // arguments, the PDF first.
    EXPECT_EQ(second.at("size").at("width"), image_size_.first);
    // Skips the final line break so that reaching the end of the stream proves nothing follows the
    // second document.
    stream >> std::ws;
    EXPECT_TRUE(stream.eof()) << r.out;
}

// The next page or image file is detected while the current one is read:
// each input still comes out as it does alone, and in the order given.
TEST_F(ConsoleTest, ReadingAheadKeepsEachInputsResultAndTheOrder) {
    TempDir in;
    const std::vector<std::vector<std::string>> images{{"第一张 Alpha 11"}, {"Second image 22"}, {"第三张 Gamma 33"}};
    const std::vector<std::vector<std::string>> pages{{"页一 One 41"}, {"页二 Two 42"}, {"页三 Three 43"}};
    std::vector<std::string> image_args;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const fs::path file = in.path() / ("image" + std::to_string(i) + ".png");
        console_support::write_text_png(file, images[i]);
        image_args.push_back(kov::path_to_utf8(file));
    }
    // This string is also compared with each input further down, to tell the PDF, which needs
    // --pages, from the images.
    const std::string three = kov::path_to_utf8(in.path() / "three.pdf");
    console_support::write_text_pdf(in.path() / "three.pdf", pages);
    // Images after images, a PDF between them, one file twice; each with
    // the text of its pages.
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> inputs{
        {image_args[0], {images[0]}}, {image_args[1], {images[1]}}, {three, pages},
        {image_args[2], {images[2]}}, {image_args[0], {images[0]}}};

    // Every page of every input alone, in input order.
    std::vector<json> alone;
    std::vector<std::string> expected_text;
    for (const auto& [input, texts] : inputs) {
        for (std::size_t p = 0; p < texts.size(); ++p) {
            std::vector<std::string> args{"--format", "jsonl"};
            // p counts from 0 and --pages from 1, so p = 0 asks for "1".
            if (input == three) args.insert(args.end(), {"--pages", std::to_string(p + 1)});
            args.push_back(input);
            const ToolRun r = run(args);
            ASSERT_EQ(r.exit_code, 0) << input << ": " << r.err;
            // Parsing the whole output also checks that there is just one row, since anything but
            // white space after the first value makes parse throw.
            alone.push_back(json::parse(r.out));
            expected_text.push_back(joined(texts[p]));
        }
    }

    for (json& row : alone) row.erase("elapsed_ms");  // differs from run to run

    // Ahead on a thread of its own, and on one thread (each page made when
    // its turn comes).
    for (const std::vector<std::string>& threads : {std::vector<std::string>{}, std::vector<std::string>{"--threads", "1"}}) {
        std::vector<std::string> args{"--format", "jsonl"};
        args.insert(args.end(), threads.begin(), threads.end());
        for (const auto& input : inputs) args.push_back(input.first);
        const ToolRun r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<json> together;
        for (const std::string& row : split(r.out, "\n"))
            if (!row.empty()) together.push_back(json::parse(row));
        // The loop below indexes both vectors with the same i, so a missing or extra row has to
        // end the test here.
        ASSERT_EQ(together.size(), alone.size()) << r.out;
        for (std::size_t i = 0; i < together.size(); ++i) {
            // The text shows the order; the rest (boxes, scores, sizes) that
            // nothing else changed.
            EXPECT_EQ(without_spaces(lines_text(together[i].at("lines"))), without_spaces(expected_text[i]))
                << "row " << i << " " << threads.size();
            // Already removed from the rows in alone, so it has to go here too before the whole
            // rows are compared.
            together[i].erase("elapsed_ms");
            EXPECT_EQ(together[i], alone[i]) << "row " << i << " " << threads.size();
        }
    }
}

// The first image is detected while the pack loads, unless there is one
// thread only: either way the same results, warnings, failures and exit code.
TEST_F(ConsoleTest, TheFirstImageReadsTheSameWhetherDetectedWhileThePackLoadsOrAfter) {
    TempDir in;
    const std::string not_image = kov::path_to_utf8(in.path() / "notes.png");
    // The name ends in .png but the content is not an image, so the file can be opened and fails
    // only when it is decoded. The missing file covers the earlier failure.
    std::ofstream(kov::path_from_utf8(not_image), std::ios::binary) << "no picture in here";
    const std::string missing = kov::path_to_utf8(in.path() / "missing.png");
    // A home of its own, because the shared one must keep a working pack for the other rows and
    // the rest of the suite.
    TempHome damaged("v4-ch");
    const fs::path det = damaged.pack_dir("v4-ch") / "ch_PP-OCRv4_det_mobile.onnx";
    std::ofstream(det, std::ios::binary | std::ios::trunc) << std::string(static_cast<std::size_t>(fs::file_size(det)), 'x');
    struct Row {
        const char* name;
        // Not owned. It points to the shared home or to the local damaged one, and both outlive
        // the loop.
        const TempHome* home;
        std::vector<std::string> args;
        int exit_code;
    };
    const std::vector<Row> rows{
        {"an image", home_.get(), {image_arg()}, 0},
        {"an image as JSON", home_.get(), {"--format", "json", image_arg()}, 0},
        {"a missing file first", home_.get(), {missing, image_arg()}, 1},
        {"no picture first", home_.get(), {not_image, image_arg()}, 1},
        {"a pack that does not load", &damaged, {image_arg()}, 3},
    };
    for (const Row& row : rows) {
        // The option goes in front of a copy. row.args stays as it is, so the check for "--format"
        // as its first item still works below.
        std::vector<std::string> one_thread{"--threads", "1"};
        one_thread.insert(one_thread.end(), row.args.begin(), row.args.end());
        ToolRun during = run_tool(row.home->root(), row.args);
        ToolRun after = run_tool(row.home->root(), one_thread);
        EXPECT_EQ(during.exit_code, row.exit_code) << row.name << ": " << during.err;
        EXPECT_EQ(during.exit_code, after.exit_code) << row.name;
        EXPECT_EQ(during.err, after.err) << row.name;
        // Exit code 3 means the pack did not load, so there is no recognised text to look for. The
        // rows with exit code 1 still have the good image after the failing input.
        if (row.exit_code != 3) {
            EXPECT_NE(without_spaces(during.out).find(without_spaces(IMAGE_LINES.front())), std::string::npos)
                << row.name << ": " << during.out;
        }
        // Only the JSON row carries an elapsed time and has to be parsed to remove it. The other
        // rows are plain text and can be compared byte for byte.
        if (row.args.front() == "--format") {
            json a = json::parse(during.out), b = json::parse(after.out);
            a.erase("elapsed_ms");
            b.erase("elapsed_ms");
            EXPECT_EQ(a, b) << row.name;
        } else {
            EXPECT_EQ(during.out, after.out) << row.name;
        }
    }
}

// ---- failures among good inputs, output files and folders ----

TEST_F(ConsoleTest, AMissingFileFailsAloneAndTheOthersAreWritten) {
    TempDir out;
    const std::string missing = kov::path_to_utf8(files_->path() / "missing.png");
    const fs::path folder = out.path() / "new" / "results";  // made with its parents
    const ToolRun r = run({"-o", kov::path_to_utf8(folder), image_arg(), missing, pdf_arg()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const auto err_lines = split(r.err, "\n");
    ASSERT_EQ(err_lines.size(), 2u) << r.err;  // one line and the final line break
    EXPECT_EQ(err_lines[0].rfind(missing + ": ", 0), 0u) << r.err;
    // The added 2 is the length of ": ", so some reason must follow the path. Its wording is not
    // checked.
    EXPECT_GT(err_lines[0].size(), missing.size() + 2);
    EXPECT_EQ(err_lines[1], "");

    EXPECT_EQ(without_spaces(console_support::read_file(folder / "poem.txt")), without_spaces(joined(IMAGE_LINES)));
    const std::string pdf_text = console_support::read_file(folder / "two.txt");
    // Result files use the platform's line break, so the page separator is built from it; on
    // standard output it is a plain "\n\f".
    EXPECT_EQ(split(pdf_text, kov::line_break().data() + std::string("\f")).size(), 2u) << pdf_text;
    EXPECT_FALSE(fs::exists(folder / "missing.txt"));
    // Exactly the two good results, so neither the failed input nor the writing itself leaves
    // another file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(ConsoleTest, AFolderGetsOneFilePerInputAndSameStemsStayApart) {
    TempDir in;
    TempDir out;
    fs::create_directories(in.path() / "a");
    fs::create_directories(in.path() / "b");
    // Only the last suffix is replaced, so the part ".page1" has to survive in the result's name.
    // The three inputs come from different folders or differ in suffix, yet all want
    // "scan.page1.json".
    fs::copy_file(image(), in.path() / "a" / "scan.page1.png");
    fs::copy_file(image(), in.path() / "b" / "scan.page1.png");
    fs::copy_file(pdf(), in.path() / "scan.page1.PDF");
    const ToolRun r = run({"--format", "json", "-o", kov::path_to_utf8(out.path()),
                           kov::path_to_utf8(in.path() / "a" / "scan.page1.png"),
                           kov::path_to_utf8(in.path() / "b" / "scan.page1.png"),
                           kov::path_to_utf8(in.path() / "scan.page1.PDF")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Names are given out in the order of the inputs: the first keeps the plain stem, the second
    // gets "-2" and the third "-3". The PDF is therefore the third file, which the check on merged
    // pages relies on.
    for (const char* name : {"scan.page1.json", "scan.page1-2.json", "scan.page1-3.json"}) {
        SCOPED_TRACE(name);
        const std::string body = console_support::read_file(out.path() / name);
        // The desktop export's body: platform line breaks, none at the end.
        EXPECT_NE(body.back(), '\n');
        const json result = json::parse(body);
        check_json_form(result, "v4-ch");
    }
    // The upper-case suffix still makes it a PDF: both pages, merged.
    const json merged = json::parse(console_support::read_file(out.path() / "scan.page1-3.json"));
    EXPECT_EQ(without_spaces(lines_text(merged.at("lines"))),
              without_spaces(joined(PDF_PAGES[0]) + joined(PDF_PAGES[1])));
}

TEST_F(ConsoleTest, ASingleInputIsWrittenToTheNamedFile) {
    TempDir out;
    const fs::path file = out.path() / "result.md";
    const ToolRun shown = run({"--format", "markdown", image_arg()});
    const ToolRun written = run({"--format", "markdown", "-o", kov::path_to_utf8(file), image_arg()});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    EXPECT_EQ(written.out, "");
    const std::string body = console_support::read_file(file);
    EXPECT_EQ(body.rfind(kov::with_line_breaks("# 识别结果\n\n- 模型包：v4-ch\n"), 0), 0u) << body;
    // The same body as on standard output, apart from the time and the final line break.
    const auto file_items = split(body, std::string(kov::line_break()));
    const auto shown_items = split(shown.out, "\n");
    // Standard output ends with a line break and the file does not, so the split of the former has
    // one more, empty item. Stopping on a mismatch keeps the indexes in the loop valid.
    ASSERT_EQ(file_items.size() + 1, shown_items.size());
    for (std::size_t i = 0; i < file_items.size(); ++i) {
        // Item 5 is the elapsed time, which differs between the two runs.
        if (i != 5) {
            EXPECT_EQ(file_items[i], shown_items[i]) << i;
        }
    }
}

TEST_F(ConsoleTest, AnExistingFolderTakesASingleInputsFile) {
    TempDir out;
    const ToolRun r = run({"--format", "jsonl", "-o", kov::path_to_utf8(out.path()), pdf_arg()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Unlike the json body, a JSON Lines file ends each row with a line break, the last included,
    // so two pages split into three items.
    const auto rows = split(console_support::read_file(out.path() / "two.jsonl"), std::string(kov::line_break()));
    ASSERT_EQ(rows.size(), 3u);  // two pages, each line ended
    EXPECT_EQ(json::parse(rows[1]).at("page"), 1);
    EXPECT_EQ(rows[2], "");
}

TEST_F(ConsoleTest, AFileThatCannotBeWrittenFailsThatInput) {
    TempDir out;
    // A folder cannot be opened as a file, so writing the image's result fails on every platform
    // without changing any permissions.
    fs::create_directories(out.path() / "poem.txt");  // where the image's result would go
    const ToolRun r = run({"-o", kov::path_to_utf8(out.path()), image_arg(), pdf_arg()});
    EXPECT_EQ(r.exit_code, 1);
    // Only the part up to the colon is compared; the reason after it is not fixed by the test.
    EXPECT_EQ(r.err.rfind(image_arg() + ": 无法写入 " + kov::native_path_text(out.path() / "poem.txt") + "：", 0), 0u)
        << r.err;
    EXPECT_EQ(split(r.err, "\n").size(), 2u) << r.err;
    EXPECT_TRUE(fs::is_regular_file(out.path() / "two.txt"));
}

TEST_F(ConsoleTest, AnOutputThatIsAnInputIsRefused) {
    TempDir in;
    const fs::path copy = in.path() / "copy.png";
    // Works on a copy, so that a tool which did overwrite its input would not spoil the image
    // shared by the other tests.
    fs::copy_file(image(), copy);
    const std::string before = console_support::read_file(copy);
    const ToolRun r = run({"-o", kov::path_to_utf8(copy), kov::path_to_utf8(copy)});
    // This counts as a failure of that one input and not as a usage error, hence 1 where a bad
    // option gives 2.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kov::path_to_utf8(copy) + ": 输出文件与输入文件相同：" + kov::native_path_text(copy) + "\n");
    EXPECT_EQ(console_support::read_file(copy), before);
}

// ---- packs ----

struct PackFailureCase {
    const char* name;
    std::vector<std::string> args;  // before the image
    // The whole text of standard error without its line break. Unlike a usage error it has no
    // "kov-ocr: " in front and no usage lines after it.
    const char* message;
};

// A large plain PNG: a small file that takes a good part of a second to
// decode.
fs::path write_large_png(const fs::path& folder) {
    // Decoded, this takes 7000 x 7000 x 3 = 147,000,000 bytes, while a single colour compresses to
    // a small PNG. That makes it slow to decode and quick to copy.
    QImage plain(7000, 7000, QImage::Format_RGB888);
    plain.fill(QColor(240, 240, 240));
    const fs::path path = folder / "large.png";
    io_support::write_file(path, io_support::encode(plain, "png"));
    return path;
}

// Failure output names the case instead of dumping its bytes.
void PrintTo(const PackFailureCase& c, std::ostream* os) { *os << c.name; }

class PackFailureTest : public ConsoleTest, public ::testing::WithParamInterface<PackFailureCase> {};

TEST_P(PackFailureTest, ExitsWithThreeAndTheEngineMessage) {
    // The program pack folder beside the executable would count as well.
    const models::PackFolders beside_program{fs::path("/nonexistent"), fs::path(KOV_BIN_DIR) / "models"};
    // A ready pack in that folder would let the tool recognise the image after all, so the test
    // stops here and names the pack instead of failing later on the exit code.
    for (const models::ModelPack& pack : models::PACKS)
        ASSERT_FALSE(models::inspect_pack(pack, beside_program).ready) << pack.id;
    // Used in place of the shared home, which has v4-ch ready and would satisfy the case that
    // names no pack.
    TempHome empty;
    std::vector<std::string> args = GetParam().args;
    args.push_back(image_arg());
    const ToolRun r = run_tool(empty.root(), args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(GetParam().message) + "\n");
}

// Without --pack the message is a general one. With a known pack that has no files, it lists each
// missing file. An id that is not in the catalogue is a usage error with exit code 2 and is tested
// there.
INSTANTIATE_TEST_SUITE_P(
    Packs, PackFailureTest,
    ::testing::Values(PackFailureCase{"NoReadyPack", {}, "还没有下载任何模型包。"},
                      PackFailureCase{"ChosenPackMissing",
                                      {"--pack", "v5-multi"},
                                      "PP-OCRv5 多语种 模型不完整，缺少：ch_PP-OCRv5_det_mobile.onnx、"
                                      "ch_PP-OCRv5_rec_mobile.onnx、ch_ppocr_mobile_v2.0_cls_mobile.onnx"}),
    [](const auto& row) { return std::string(row.param.name); });

// The first image is decoded while the pack loads, and the decoder takes
// over the standard error stream meanwhile: a model that fails to load
// (found while the large image is still being decoded) must still be told.
TEST_F(ConsoleTest, AModelThatFailsToLoadIsToldWhileTheImageDecodes) {
    TempHome home("v4-ch");
    const fs::path det = home.pack_dir("v4-ch") / "ch_PP-OCRv4_det_mobile.onnx";
    // The size has to be taken before the next statement opens the file, because trunc empties it.
    // Keeping the length means that only the content of the model is wrong.
    const std::string junk(static_cast<std::size_t>(fs::file_size(det)), 'x');
    std::ofstream(det, std::ios::binary | std::ios::trunc) << junk;
    TempDir slow;
    const ToolRun r = run_tool(home.root(), {kov::path_to_utf8(write_large_png(slow.path()))});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    // The message is compared up to its opening bracket, so a detail must follow, but its wording
    // is left free.
    EXPECT_EQ(r.err.rfind("PP-OCRv4 中英 的模型文件已损坏，无法加载；请重新下载或导入这个模型包。（", 0), 0u) << r.err;
}

TEST_F(ConsoleTest, ListPacksPrintsThePanelTexts) {
    TempHome home("v4-ch");
    // One file of the other pack at its catalogue size makes it incomplete.
    const models::ModelFile& det = *models::PACKS.at("v5-multi").file("det");
    fs::create_directories(home.pack_dir("v5-multi"));
    std::ofstream(home.pack_dir("v5-multi") / det.name, std::ios::binary).close();
    // Extends the empty file to the catalogue size without writing a model. The list below counts
    // it as one of three files present, so the content plays no part there.
    fs::resize_file(home.pack_dir("v5-multi") / det.name, static_cast<std::uintmax_t>(det.size));

    const ToolRun r = run_tool(home.root(), {"--list-packs"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Fields are separated by tabs, and the fourth is present only for the pack in use. The size
    // shown is the pack's full size whatever is on disk: v5-multi has 21.0 MB both here and in the
    // empty home below.
    EXPECT_EQ(r.out,
              "v4-ch\t已下载 · 15.4 MB\tPP-OCRv4 中英\t使用中\n"
              "v5-multi\t不完整（1/3）· 21.0 MB\tPP-OCRv5 多语种\n");

    TempHome empty;
    EXPECT_EQ(run_tool(empty.root(), {"--list-packs"}).out,
              "v4-ch\t未下载 · 15.4 MB\tPP-OCRv4 中英\n"
              "v5-multi\t未下载 · 21.0 MB\tPP-OCRv5 多语种\n");
}

// ---- versions ----

// "{name} {version}" with a dotted version number.
void expect_version_line(const std::string& line, const std::string& name) {
    // regex_match has to cover the whole line, and at least one dot is required: "OpenCV 1.2" and
    // "OpenCV 1.2.3" match, "OpenCV 1" does not. The name goes into the pattern unescaped, so it
    // must not contain characters special to regular expressions.
    EXPECT_TRUE(std::regex_match(line, std::regex(name + " [0-9]+\\.[0-9]+(\\.[0-9]+)*"))) << line;
}

TEST_F(ConsoleTest, VersionNamesTheProgramAndItsLibrariesWithoutAPack) {
    TempHome empty;
    const ToolRun r = run_tool(empty.root(), {"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = split(r.out, "\n");
    // Five lines and the empty item after the last line break. The checks below index up to 5, so
    // a shorter output has to stop the test here.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], std::string("kov-ocr ") + KOV_VERSION);
    expect_version_line(lines[1], "ONNX Runtime");
    expect_version_line(lines[2], "OpenCV");
    // The same Qt library serves this test and the tool.
    EXPECT_EQ(lines[3], std::string("Qt ") + qVersion());
    expect_version_line(lines[4], "MuPDF");
    EXPECT_EQ(lines[5], "");
}

TEST_F(ConsoleTest, VersionStillAnswersWhenTheRuntimeCannotBeLoaded) {
    TempHome empty;
    // The third argument sets a variable for this run only, pointing the tool at a library that
    // does not exist.
    const ToolRun r = run_tool(empty.root(), {"--version"}, {{"KOV_ONNXRUNTIME", "/nonexistent/libonnxruntime.so"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = split(r.out, "\n");
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // The failure takes the place of the version on its own line. The number of lines, the order
    // and the exit code stay the same, so the other libraries can still be read off.
    EXPECT_EQ(lines[1], "ONNX Runtime 不可用（无法加载 ONNX Runtime 库 " +
                            kov::native_path_text("/nonexistent/libonnxruntime.so") + "：文件不存在）");
    expect_version_line(lines[2], "OpenCV");
}

// ---- progress ----

#ifndef _WIN32
TEST_F(ConsoleTest, AProgressLineIsDrawnOnlyOnATerminal) {
    // Runs on a terminal 100 columns wide, enough for the file name, page and bar to be drawn
    // uncut. The carriage return looked for below is what lets each drawing replace the one
    // before.
    const ToolRun shown = console_support::run_tool_on_terminal(home_->root(), {pdf_arg()}, 100);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.err.find("\rtwo.pdf · 第 2 页（2/2）"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("] 100%"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("[----------"), std::string::npos) << shown.err;
    // The line is blanked at the end; the results went to standard output.
    EXPECT_EQ(shown.err.back(), '\r');
    EXPECT_EQ(shown.out.find('\r'), std::string::npos);

    // The same terminal with -q shows that the option alone silences the line, while the piped run
    // after it shows the same without the option. All three must give the same text on standard
    // output.
    const ToolRun quiet = console_support::run_tool_on_terminal(home_->root(), {"-q", pdf_arg()}, 100);
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, shown.out);

    const ToolRun piped = run({pdf_arg()});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, shown.out);
}

TEST_F(ConsoleTest, TheProgressLineFitsANarrowTerminal) {
    TempDir in;
    // The name takes 29 x 2 + 31 = 89 columns, more than the 60 of the terminal even without the
    // bar.
    const std::string long_name = "一个非常非常长的文件名字用来测试进度条是否会被截断而不换行_abcdefghijklmnopqrstuvwxyz.png";
    fs::copy_file(image(), in.path() / kov::path_from_utf8(long_name));
    const ToolRun r = console_support::run_tool_on_terminal(
        home_->root(), {kov::path_to_utf8(in.path() / kov::path_from_utf8(long_name))}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The shortened name ends in three dots directly before the bar, so the name is what gives way
    // and the bar is still drawn.
    EXPECT_NE(r.err.find("... [----"), std::string::npos) << r.err;
    // No drawn line reaches the last column, so the terminal never wraps it.
    for (const std::string& drawn : split(r.err, "\r")) {
        // Each piece between carriage returns is one drawing of the line. Its width is counted in
        // terminal columns, since the number of bytes says little about it for Chinese text.
        int columns = 0;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const auto b = static_cast<unsigned char>(drawn[i]);
            // Bytes of the form 10xxxxxx continue a character whose first byte has already been
            // counted.
            if ((b & 0xC0) == 0x80) continue;
            // Three examples: "A" is one byte and counts 1, "·" starts with 0xC2 and counts 1, "第"
            // starts with 0xE7 and counts 2.
            columns += b >= 0xE0 ? 2 : 1;  // the CJK here are three-byte UTF-8
        }
        EXPECT_LT(columns, 60) << drawn;
    }
}
#endif

}  // namespace
