// The atomic writer against targets an unlucky user or another user of a
// shared folder may leave in its way: each case names what must survive, the
// mode the result gets, what may be left in the folder and the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/atomic_file.h"
#include "platform/background_threads.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so a lost file shows up as
// a failed comparison and not as an exception. Binary mode keeps line ends as they are on the
// disk.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next step of a test looks at it. An existing file is emptied first.
void write_plain(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The order in which a directory is listed is unspecified. Sorting makes the result comparable, so
// every expected list must be written in sorted order too. A symlink counts under its own name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each object owns a fresh folder with a random number in its name. Only the subfolder is listed
// by the tests, so files planted beside it never disturb the list of names left behind.
class Folder {
public:
    Folder() : path_(fs::temp_directory_path() / ("kov-atomic-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path_ / "work");
    }
    ~Folder() {
        std::error_code ec;
        // A test may have taken away the right to write here, and then the contents could not be
        // deleted. The right is given back first; the error codes keep the destructor from
        // throwing.
        fs::permissions(path_ / "work", fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    // A copy would delete the same tree a second time, possibly while the other object is still in
    // use.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // The folder written into; the victims live beside it, outside.
    fs::path work() const { return path_ / "work"; }
    fs::path outside() const { return path_; }

private:
    fs::path path_;
};

#ifndef _WIN32

constexpr const char* NEW_BYTES = "new result\n";

// One row of the table below. The test calls plant, writes to the path it returned, then calls
// check and last compares the listing with left, which must therefore be sorted.
struct Hostile {
    const char* name;
    // Prepares the folder and returns the target to write.
    std::function<fs::path(const Folder&)> plant;
    // Empty: the write succeeds. Otherwise a part of the expected message.
    std::string failure;
    // Checks after the write: the victim's bytes, the mode, the link.
    std::function<void(const Folder&, const fs::path& target)> check;
    // The names left in the work folder afterwards.
    std::vector<std::string> left;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

// lstat does not follow a link, so a link reports its own mode. The mask keeps the permission,
// set-id and sticky bits and drops the file type: a regular file with 0100600 gives 0600.
mode_t mode_of(const fs::path& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class HostileTargetTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileTargetTest, NothingButTheTargetChangesAndNothingIsLeftBehind) {
    const Hostile& c = GetParam();
    const Folder folder;
    const fs::path target = c.plant(folder);
    // Stays empty when nothing is thrown, which is how a success is recognised below. An exception
    // of another type is not caught here and fails the test.
    std::string message;
    try {
        kov::write_file_atomically(target, NEW_BYTES);
    } catch (const kov::FileWriteError& e) {
        message = e.what();
    }
    if (c.failure.empty()) {
        EXPECT_EQ(message, "");
    } else {
        // rfind with position 0 tests for a prefix. The path in the message must be the one the
        // caller passed, so for a link it is the link's name and not the file it leads to.
        EXPECT_EQ(message.rfind("无法写入 " + kov::native_path_text(target) + "：", 0), 0u) << message;
        EXPECT_NE(message.find(c.failure), std::string::npos) << message;
    }
    c.check(folder, target);
    EXPECT_EQ(names_in(folder.work()), c.left);
}

const Hostile HOSTILE_TARGETS[] = {
    {"LinkAtTheOldTemporaryName",
     [](const Folder& f) {
         write_plain(f.outside() / "victim.txt", "victim");
         // A writer that opened the target's name plus ".tmp" would follow this link and overwrite
         // the victim outside the folder.
         fs::create_symlink(f.outside() / "victim.txt", f.work() / "out.pdf.tmp");
         return f.work() / "out.pdf";
     },
     "",
     [](const Folder& f, const fs::path& target) {
         EXPECT_EQ(read_file(f.outside() / "victim.txt"), "victim");
         EXPECT_EQ(read_file(target), NEW_BYTES);
         EXPECT_TRUE(fs::is_symlink(f.work() / "out.pdf.tmp"));
     },
     {"out.pdf", "out.pdf.tmp"}},
    {"UsersOwnFileUnderTheOldTemporaryName",
     [](const Folder& f) {
         // The same name as in the row above, but now a plain file: neither writing nor cleaning
         // up may touch it.
         write_plain(f.work() / "report.pdf.tmp", "mine");
         return f.work() / "report.pdf";
     },
     "",
     [](const Folder& f, const fs::path&) { EXPECT_EQ(read_file(f.work() / "report.pdf.tmp"), "mine"); },
     {"report.pdf", "report.pdf.tmp"}},
    {"CharacterDeviceIsWrittenThroughAndStaysADevice",
     [](const Folder& f) {
         const fs::path node = f.work() / "null-copy";
         if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return f.work() / "no-device";
         return node;
     },
     "",
     [](const Folder&, const fs::path& target) {
         if (target.filename() == "no-device") GTEST_SKIP() << "no device node can be made here";
         // Renaming a finished temporary over the node would leave a regular file here, so the
         // bytes have to go through the device itself.
         EXPECT_TRUE(fs::is_character_file(target));
     },
     {"null-copy"}},
    {"FullDeviceTellsOfTheFullDisk",
     [](const Folder&) { return fs::path("/dev/full"); },
     "磁盘空间不足",
     [](const Folder&, const fs::path& target) { EXPECT_TRUE(fs::is_character_file(target)); },
     {}},
    {"LinkToAFileWritesThatFileAndKeepsTheLink",
     [](const Folder& f) {
         write_plain(f.outside() / "real.txt", "old");
         fs::create_symlink(f.outside() / "real.txt", f.work() / "out.txt");
         return f.work() / "out.txt";
     },
     "",
     [](const Folder& f, const fs::path& target) {
         // A rename onto the link's own name would turn it into a regular file and leave real.txt
         // old. The two checks together show that the link was followed first.
         EXPECT_TRUE(fs::is_symlink(target));
         EXPECT_EQ(read_file(f.outside() / "real.txt"), NEW_BYTES);
     },
     {"out.txt"}},
    {"LinkLeadingNowhereIsRefused",
     [](const Folder& f) {
         // The folder in the link's path is missing as well, so the check can also tell that the
         // writer did not create it.
         fs::create_symlink(f.outside() / "missing" / "x.txt", f.work() / "out.txt");
         return f.work() / "out.txt";
     },
     kov::OUTPUT_LINK_DANGLING,
     [](const Folder& f, const fs::path& target) {
         // is_symlink looks at the link itself and holds even when it leads nowhere; exists would
         // follow it.
         EXPECT_TRUE(fs::is_symlink(target));
         EXPECT_FALSE(fs::exists(f.outside() / "missing"));
     },
     {"out.txt"}},
    {"FolderUnderTheNameIsRefused",
     [](const Folder& f) {
         fs::create_directory(f.work() / "out.txt");
         // The file inside shows that the folder was neither emptied nor replaced.
         write_plain(f.work() / "out.txt" / "inside", "kept");
         return f.work() / "out.txt";
     },
     "这是一个文件夹",
     [](const Folder&, const fs::path& target) { EXPECT_EQ(read_file(target / "inside"), "kept"); },
     {"out.txt"}},
    {"PrivateFileKeepsItsMode",
     [](const Folder& f) {
         write_plain(f.work() / "secret.txt", "old");
         // Gives exactly 0600. A newly created file often gets 0644 instead, so a result that took
         // the default mode would let others read the secret.
         fs::permissions(f.work() / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
         return f.work() / "secret.txt";
     },
     "",
     [](const Folder&, const fs::path& target) {
         EXPECT_EQ(read_file(target), NEW_BYTES);
         EXPECT_EQ(mode_of(target), 0600u);
     },
     {"secret.txt"}},
    {"NameOf254BytesFits",
     [](const Folder& f) { return f.work() / (std::string(250, 'n') + ".txt"); },
     "",
     [](const Folder&, const fs::path& target) { EXPECT_EQ(read_file(target), NEW_BYTES); },
     {std::string(250, 'n') + ".txt"}},
    {"MissingFolderTellsWhatIsMissing",
     [](const Folder& f) { return f.work() / "no-such-folder" / "out.txt"; },
     "找不到文件或文件夹",
     [](const Folder&, const fs::path&) {},
     {}},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, HostileTargetTest, ::testing::ValuesIn(HOSTILE_TARGETS),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AtomicFileTest, AFolderThatCannotBeWrittenKeepsTheOldFile) {
    const Folder folder;
    const fs::path target = folder.work() / "out.txt";
    write_plain(target, "old");
    // Without the write right no entry can be created or renamed in the folder, although the old
    // file itself could still be opened for writing.
    fs::permissions(folder.work(), fs::perms::owner_read | fs::perms::owner_exec);
    // The administrator writes into a read-only folder anyway; an immutable
    // folder stops everybody where the file system allows it.
    const bool immutable = std::system(("chattr +i '" + folder.work().string() + "' 2>/dev/null").c_str()) == 0;
    std::string message;
    // Set only after the call came back, so a write that succeeded can be told from a refusal with
    // an unexpected message.
    bool written = false;
    try {
        kov::write_file_atomically(target, NEW_BYTES);
        written = true;
    } catch (const kov::FileWriteError& e) {
        message = e.what();
    }
    // The immutable flag has to go first, because it also blocks the change of permissions on the
    // next line and the removal of the folder at the end.
    if (immutable) (void)std::system(("chattr -i '" + folder.work().string() + "'").c_str());
    fs::permissions(folder.work(), fs::perms::owner_all);
    // The skip returns from the test, so it comes after the folder has been restored.
    if (written) GTEST_SKIP() << "the folder stays writable for this user";
    EXPECT_NE(message.find("没有访问权限"), std::string::npos) << message;
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(folder.work()), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFileTest, AnUncommittedWriteLeavesTheOldFileAndNoTemporary) {
    const Folder folder;
    const fs::path target = folder.work() / "out.txt";
    write_plain(target, "old");
    {
        kov::AtomicFile file(target);
        file.write("half of it");
        // Without this check the test would also pass for a writer that never made a temporary.
        EXPECT_TRUE(fs::exists(file.temporary()));
        // A rename is atomic only within one file system, and sharing the target's folder keeps
        // both names on one.
        EXPECT_EQ(file.temporary().parent_path(), folder.work());
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(folder.work()), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFileTest, EveryWriteDrawsAnotherTemporaryName) {
    // Declared first and so destroyed last: both writers are gone before the folder is deleted.
    const Folder folder;
    kov::AtomicFile first(folder.work() / "a.txt");
    kov::AtomicFile second(folder.work() / "a.txt");
    EXPECT_NE(first.temporary(), second.temporary());
    // The length must not grow with the target's. For a target of 254 bytes, a four-byte suffix
    // would give 258, more than the 255 that common file systems allow.
    EXPECT_LE(first.temporary().filename().string().size(), 40u);
}

// ---- a signal during the write ----

struct Interruption {
    const char* name;
    int signal;
};

class InterruptedWriteTest : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptedWriteTest, TheTemporaryIsRemovedAndTheSignalStillEndsTheProcess) {
    const Folder folder;
    const fs::path target = folder.work() / "big.pdf";
    write_plain(target, "old");
    // Through this pipe the child tells that its temporary exists. Without it the signal could
    // arrive before there is anything to clean up.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Opened after the fork, so the unfinished write belongs to the child alone.
        kov::AtomicFile file(target);
        file.write(std::string(1 << 20, 'x'));
        (void)!::write(ready[1], "r", 1);
        // pause returns once a signal handler has returned. The loop keeps the child from ever
        // reaching the destructor, so only the handling of the signal can remove the temporary.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has written. The parent's own write end is closed by now, so a child
    // that dies early gives end of file, a result of 0, and the test fails without hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(names_in(folder.work()).size(), 2u);  // the target and the temporary
    ::kill(child, GetParam().signal);
    int status = 0;
    // After this the child is gone, so the listing below cannot race with its cleanup.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // True only if the signal itself ended the process. A handler that cleaned up and then called
    // exit would fail here.
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    EXPECT_EQ(names_in(folder.work()), std::vector<std::string>{"big.pdf"});
    EXPECT_EQ(read_file(target), "old");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWriteTest,
                         ::testing::Values(Interruption{"Terminate", SIGTERM}, Interruption{"Interrupt", SIGINT}),
                         [](const auto& param) { return std::string(param.param.name); });

// The program ends at once while a background thread still lives; a write
// that thread had not committed leaves nothing behind.
TEST(AtomicFileTest, EndingTheProcessUnderAnUnfinishedWriteRemovesItsTemporary) {
    const Folder folder;
    const fs::path target = folder.work() / "export.pdf";
    write_plain(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stands in for a living background thread: the count is what makes finish_process end the
        // process and not return.
        kov::BackgroundThreadCount still_running;
        kov::AtomicFile file(target);
        file.write(std::string(1 << 16, 'x'));
        // The process ends inside this call, so the local objects are not destroyed and the
        // temporary has to be removed in another way. Status 5 means it ended here, status 6 that
        // the call came back.
        kov::finish_process(5);
        ::_exit(6);  // finish_process returned: no background thread was counted
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only for a process that exited normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(names_in(folder.work()), std::vector<std::string>{"export.pdf"});
    EXPECT_EQ(read_file(target), "old");
}

#endif  // _WIN32

}  // namespace
