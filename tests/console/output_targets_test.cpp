// kov-ocr writing to targets that an unlucky user or another user of a shared
// folder leaves in its way: a link planted at the name a temporary used to
// get, an input named like that temporary, a device, a link to standard
// output, a private file, a read-only folder, a name of 254 bytes, a full
// disk. Each case names what must survive, what the target becomes and what
// the folder holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <QProcess>

#include "console_support.h"

namespace {

namespace fs = std::filesystem;
using console_support::read_file;
using console_support::run_tool;
using console_support::TempDir;
using console_support::TempHome;
using console_support::ToolRun;
using console_support::without_spaces;

#ifndef _WIN32

// Every row of TARGETS passes through one parameterised body. The row's plant function arranges a
// fresh folder that already holds page.png and returns the command line; the tool then runs with
// TMPDIR pointing at a sibling folder, and the row's check function looks at the result.
// Afterwards the body compares the folder's listing with the names the row expects. The checks
// look only for the Latin part of this page text, with spaces removed, so they do not depend on
// how the Chinese part is read.
const std::vector<std::string> PAGE_LINES{"输出安全 Output 2024"};

void write_plain(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Directory iteration has no fixed order, so the names are sorted by bytes and the expected lists
// must be written in that order: "out.pdf" comes before "out.pdf.tmp". Subfolders appear by name
// only; their contents need a call of their own.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The text poppler reads out of a PDF: a second reader besides MuPDF.
std::string pdftotext(const fs::path& pdf) {
    QProcess process;
    process.start("pdftotext", {QString::fromStdString(pdf.string()), "-"});
    // The fallback text holds none of the words the tests search for, so a missing or failing
    // pdftotext shows up as a failed expectation.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return "(pdftotext failed)";
    return process.readAllStandardOutput().toStdString();
}

// A folder nobody may write into. Permission bits do not stop root, so root
// marks the folder immutable instead (where the file system has the flag).
bool lock_folder(const fs::path& folder, bool locked) {
    if (::geteuid() != 0) {
        // Read and execute still let the folder be listed and entered, while names in it can be
        // neither created, renamed nor removed. Unlocking sets owner-only access and does not
        // bring back the earlier mode.
        fs::permissions(folder, locked ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
        return true;
    }
    QProcess process;
    process.start("chattr", {locked ? "+i" : "-i", QString::fromStdString(folder.string())});
    // False also covers a chattr that is not installed or a file system that rejects the flag; the
    // caller turns that into a skipped test.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

struct Target {
    // Becomes part of the GoogleTest test name, so it must be unique and hold only letters and
    // digits.
    const char* name;
    // Prepares the folder (page.png is there) and returns kov-ocr's arguments,
    // none where the target cannot be made on this machine.
    std::function<std::vector<std::string>(const fs::path& dir)> plant;
    int exit_code;
    std::function<void(const fs::path& dir, const ToolRun& run)> check;
    // Compared with the sorted listing as a whole, so both a stray file and a missing one fail the
    // test.
    std::vector<std::string> left;  // the names in the folder afterwards
};

void PrintTo(const Target& c, std::ostream* os) { *os << c.name; }

class OutputTargetTest : public ::testing::TestWithParam<Target> {
protected:
    static void SetUpTestSuite() { home_ = new TempHome("v4-ch"); }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    static TempHome* home_;
};

TempHome* OutputTargetTest::home_ = nullptr;

TEST_P(OutputTargetTest, OnlyTheTargetChanges) {
    const Target& c = GetParam();
    const TempDir dir;
    // Written before plant runs, because a row may rename or replace it.
    console_support::write_text_png(dir.path() / "page.png", PAGE_LINES);
    const std::vector<std::string> args = c.plant(dir.path());
    // Leaves before the sibling folder is created, so there is nothing to remove yet.
    if (args.empty()) GTEST_SKIP() << "this target cannot be made here";
    // For a folder /tmp/abc this is /tmp/abc-tmp: beside the folder, so it does not appear in its
    // listing.
    const fs::path tmp = dir.path() / ".." / (dir.path().filename().string() + "-tmp");
    fs::create_directories(tmp);
    const ToolRun run = run_tool(home_->root(), args, {{"TMPDIR", tmp.string()}});
    // An expectation and not an assertion, because check must run even after a wrong exit code:
    // the read-only row unlocks its folder there.
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    c.check(dir.path(), run);
    EXPECT_EQ(names_in(dir.path()), c.left);
    // Nothing goes to the temporary folder on the way.
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{});
    fs::remove_all(tmp);
}

std::string p(const fs::path& dir, const std::string& name) { return (dir / name).string(); }

const Target TARGETS[] = {
    {"LinkPlantedAtTheOldPdfTemporary",
     [](const fs::path& dir) {
         // Opening out.pdf.tmp for writing would follow the link and overwrite this file.
         write_plain(dir / "victim.txt", "victim");
         fs::create_symlink(dir / "victim.txt", dir / "out.pdf.tmp");
         return std::vector<std::string>{"--format", "pdf", p(dir, "page.png"), "-o", p(dir, "out.pdf")};
     },
     0,
     [](const fs::path& dir, const ToolRun&) {
         EXPECT_EQ(read_file(dir / "victim.txt"), "victim");
         // Renaming the planted link onto the target would leave out.pdf as a link.
         EXPECT_FALSE(fs::is_symlink(dir / "out.pdf"));
         EXPECT_NE(without_spaces(pdftotext(dir / "out.pdf")).find("Output2024"), std::string::npos);
     },
     {"out.pdf", "out.pdf.tmp", "page.png", "victim.txt"}},
    {"InputNamedLikeTheTemporary",
     [](const fs::path& dir) {
         // The target is "scan", so adding ".tmp" to it gives exactly the input's name.
         fs::rename(dir / "page.png", dir / "scan.tmp");
         // The tool is not given this empty file; it only keeps page.png in the listing.
         write_plain(dir / "page.png", "");
         return std::vector<std::string>{"--format", "pdf", p(dir, "scan.tmp"), "-o", p(dir, "scan")};
     },
     0,
     [](const fs::path& dir, const ToolRun&) {
         // A PNG file starts with the byte 0x89 followed by "PNG", hence the offset of 1.
         EXPECT_EQ(read_file(dir / "scan.tmp").substr(1, 3), "PNG");
         EXPECT_EQ(read_file(dir / "scan").substr(0, 5), "%PDF-");
     },
     {"page.png", "scan", "scan.tmp"}},
    // The input named as the target is refused before anything is read or
    // written: the picture stays as it was, and nothing is left beside it.
    {"InputAsItsOwnTarget",
     [](const fs::path& dir) {
         return std::vector<std::string>{"--format", "pdf", p(dir, "page.png"), "-o", p(dir, "page.png")};
     },
     1,
     [](const fs::path& dir, const ToolRun& run) {
         EXPECT_EQ(read_file(dir / "page.png").substr(1, 3), "PNG");
         EXPECT_NE(run.err.find("输出文件与输入文件相同"), std::string::npos) << run.err;
     },
     {"page.png"}},
    {"UsersOwnFileUnderTheOldTemporaryName",
     [](const fs::path& dir) {
         write_plain(dir / "report.pdf.tmp", "mine");
         return std::vector<std::string>{"--format", "pdf", p(dir, "page.png"), "-o", p(dir, "report.pdf")};
     },
     0,
     [](const fs::path& dir, const ToolRun&) { EXPECT_EQ(read_file(dir / "report.pdf.tmp"), "mine"); },
     {"page.png", "report.pdf", "report.pdf.tmp"}},
    {"CopyOfTheNullDeviceStaysADevice",
     [](const fs::path& dir) {
         ::mknod((dir / "null-copy").c_str(), S_IFCHR | 0666, makedev(1, 3));
         return std::vector<std::string>{p(dir, "page.png"), "-o", p(dir, "null-copy")};
     },
     0,
     [](const fs::path& dir, const ToolRun&) {
         if (!fs::exists(dir / "null-copy")) GTEST_SKIP() << "no device node can be made here";
         // Renaming a finished file over the target would have put a regular file in the node's
         // place.
         EXPECT_TRUE(fs::is_character_file(dir / "null-copy"));
     },
     {"null-copy", "page.png"}},
    {"LinkToStandardOutputReachesIt",
     [](const fs::path& dir) {
         // The link is resolved by the process that opens it, so in kov-ocr it means the tool's
         // own standard output, which arrives here as run.out.
         fs::create_symlink("/proc/self/fd/1", dir / "out.txt");
         return std::vector<std::string>{p(dir, "page.png"), "-o", p(dir, "out.txt")};
     },
     0,
     [](const fs::path& dir, const ToolRun& run) {
         EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
         EXPECT_NE(without_spaces(run.out).find("Output2024"), std::string::npos) << run.out;
     },
     {"out.txt", "page.png"}},
    {"PrivateFileStaysPrivate",
     [](const fs::path& dir) {
         write_plain(dir / "out.txt", "old");
         fs::permissions(dir / "out.txt", fs::perms::owner_read | fs::perms::owner_write);
         return std::vector<std::string>{p(dir, "page.png"), "-o", p(dir, "out.txt")};
     },
     0,
     [](const fs::path& dir, const ToolRun&) {
         // A newly created file put in the old one's place would usually get wider permissions
         // from the umask, such as 0644 in place of 0600.
         EXPECT_EQ(fs::status(dir / "out.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
         EXPECT_NE(without_spaces(read_file(dir / "out.txt")).find("Output2024"), std::string::npos);
     },
     {"out.txt", "page.png"}},
    {"NameOf254Bytes",
     [](const fs::path& dir) {
         // 250 + 4 = 254 bytes, one below the usual limit of 255; a temporary named by adding
         // ".tmp" would need 258 and could not be created.
         return std::vector<std::string>{"--format", "pdf", p(dir, "page.png"), "-o",
                                         p(dir, std::string(250, 'n') + ".pdf")};
     },
     0,
     [](const fs::path& dir, const ToolRun&) {
         EXPECT_EQ(read_file(dir / (std::string(250, 'n') + ".pdf")).substr(0, 5), "%PDF-");
     },
     {std::string(250, 'n') + ".pdf", "page.png"}},
    {"ReadOnlyFolderIsRefusedAndKept",
     [](const fs::path& dir) {
         fs::create_directory(dir / "ro");
         // Must exist before the lock. The lock covers the folder's names, not this file's bytes,
         // so overwriting it in place would still be possible; the row demands a refusal with
         // "old" intact.
         write_plain(dir / "ro" / "out.pdf", "old");
         if (!lock_folder(dir / "ro", true)) return std::vector<std::string>{};
         return std::vector<std::string>{"--format", "pdf", p(dir, "page.png"), "-o", p(dir, "ro/out.pdf")};
     },
     1,
     [](const fs::path& dir, const ToolRun& run) {
         // Unlocked before anything else, since a locked folder cannot be emptied when the test
         // cleans up.
         ASSERT_TRUE(lock_folder(dir / "ro", false));
         EXPECT_NE(run.err.find("无法写入 " + p(dir, "ro/out.pdf") + "：没有访问权限。"), std::string::npos) << run.err;
         EXPECT_EQ(read_file(dir / "ro" / "out.pdf"), "old");
         EXPECT_EQ(names_in(dir / "ro"), std::vector<std::string>{"out.pdf"});
     },
     {"page.png", "ro"}},
    {"PdfToStandardOutput",
     [](const fs::path& dir) { return std::vector<std::string>{"--format", "pdf", p(dir, "page.png")}; },
     0,
     [](const fs::path&, const ToolRun& run) { EXPECT_EQ(run.out.substr(0, 5), "%PDF-"); },
     {"page.png"}},
    {"FullDiskIsToldInTheUsersWords",
     [](const fs::path& dir) {
         // This Linux device can be opened, but writes to it fail with "no space left", so the
         // error arises only while writing.
         return std::vector<std::string>{"--format", "pdf", p(dir, "page.png"), "-o", "/dev/full"};
     },
     1,
     [](const fs::path&, const ToolRun& run) {
         EXPECT_NE(run.err.find("无法写入 /dev/full：磁盘空间不足。"), std::string::npos) << run.err;
         // No English error text may slip in beside the translated message.
         EXPECT_EQ(run.err.find("cannot"), std::string::npos) << run.err;
     },
     {"page.png"}},
};

INSTANTIATE_TEST_SUITE_P(Targets, OutputTargetTest, ::testing::ValuesIn(TARGETS),
                         [](const auto& param) { return std::string(param.param.name); });

#endif  // _WIN32

}  // namespace
