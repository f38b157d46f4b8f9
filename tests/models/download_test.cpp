/*
 * Tests downloading a model pack from a local HTTPS hub into a temporary folder, plus file hashing
 * and the check for placeholder hub addresses. The download fixture writes random bodies under the
 * hub's root and builds a pack whose sizes and digests come from them. A test then prepares the
 * target folder or alters the pack, runs the download, and compares three records: files on disk,
 * requests seen by the hub, and progress reports. The hub and bodies are shared by a whole suite,
 * so the request list is cleared before each test, while the folder and reports are new for each
 * one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/catalogue.h"
#include "models/download.h"
#include "test_support.h"

namespace {

using namespace models_test;

// One call of the progress callback. The done value counts across the whole pack: with files of
// 200000, 300001 and 70000 bytes, a finished second file shows 500001 of 570001.
struct Report {
    std::int64_t done;
    std::int64_t total;
    std::string name;
};

// The hub serves three made-up model files plus shortened and lengthened
// copies of the rec file; the test pack is built from them. One hub serves
// the whole suite.
std::unique_ptr<Hub> hub;
// Filled once per suite and read by the tests as the expected content. A test that needs damaged
// bytes must change a copy, because the hub's files and later tests still rely on these.
std::string det, rec, cls;

// GoogleTest builds a new fixture object for each test, so the folder and the recorded reports
// never carry over, while the hub lives from suite set-up to tear-down. The helpers assume the
// pack order det, rec, cls.
class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Only ever 127.0.0.1, never through a proxy of the machine.
        set_env("NO_PROXY", "*");
        set_env("no_proxy", "*");
        set_env("https_proxy", std::nullopt);
        set_env("HTTPS_PROXY", std::nullopt);
        set_env("all_proxy", std::nullopt);
        set_env("ALL_PROXY", std::nullopt);
        // The hub has to exist before the files are written, since its root is their destination,
        // and the files have to exist before a test builds a pack, since the digests are read from
        // them.
        hub = std::make_unique<Hub>();
        det = random_bytes(200000, 1);
        rec = random_bytes(300001, 2);
        cls = random_bytes(70000, 3);
        write_file(hub->root() / "files" / "det.onnx", det);
        write_file(hub->root() / "files" / "rec.onnx", rec);
        write_file(hub->root() / "files" / "cls.onnx", cls);
        // Leaves 299001 of the 300001 bytes that the pack declares for rec.
        write_file(hub->root() / "files" / "rec_short.onnx", rec.substr(0, rec.size() - 1000));
        // The first 300001 bytes equal rec and 200000 more follow, 500001 in all. Only the length
        // gives this body away early; its beginning is correct.
        write_file(hub->root() / "files" / "rec_long.onnx", rec + random_bytes(200000, 4));
    }
    // Destroys the hub at the end of the suite instead of leaving it to static destruction at
    // program exit.
    static void TearDownTestSuite() { hub.reset(); }

    void SetUp() override {
        // A skip raised here also keeps the test body from running, so without a hub the tests are
        // skipped with the reason and do not fail.
        if (!hub->running()) GTEST_SKIP() << hub->failure();
        hub->clear_requests();
    }

    TempDir tmp;
    // The folder is not created here. Tests may start without it, and a download into it must then
    // create it.
    fs::path dest() const { return tmp.path() / "pack"; }

    // The path is used twice: below the hub's root to hash the served file, and appended to the
    // base address for the request. It must therefore be relative, with no leading slash. The size
    // comes from the body in memory.
    static models::ModelFile entry(const char* kind, const char* name, const char* path, const std::string& body) {
        const fs::path file = hub->root() / path;
        return {kind, name, path, static_cast<std::int64_t>(body.size()), models::sha256_file(file)};
    }
    // Builds a new pack on each call, so a test may change its copy freely. Tests reach the files
    // by position, 0 for det and 1 for rec, so a change of order here breaks them.
    static models::ModelPack test_pack() {
        return {"test-pack", "测试包", "", {entry("det", "det.onnx", "files/det.onnx", det),
                                             entry("rec", "rec.onnx", "files/rec.onnx", rec),
                                             entry("cls", "cls.onnx", "files/cls.onnx", cls)},
                nlohmann::ordered_json::object()};
    }
    // Trusts the hub's own certificate authority file and allows ten seconds. Failure cases that
    // must run into the timeout shorten it to 1500 ms.
    static models::DownloadOptions options() {
        models::DownloadOptions o;
        o.base_url = hub->base_url();
        o.ca_file = hub->ca_file();
        o.timeout = std::chrono::milliseconds(10000);
        return o;
    }

    std::vector<Report> reports;
    // The returned callback holds a pointer to this fixture and must not be called after the test
    // ends. Reports are appended, so a test with two downloads clears the list in between.
    models::ProgressFn recorder() {
        return [this](std::int64_t done, std::int64_t total, const std::string& name) {
            reports.push_back({done, total, name});
        };
    }

    // Every report carries the pack total, the values never go down, each
    // file's reports stay within its share, and a finished file's last report
    // reaches exactly the end of its share.
    void expect_sound_progress(const models::ModelPack& pack, std::size_t finished_files) const {
        // The base is the summed size of the files before the current one. For the test pack the
        // shares end at 200000, 500001 and 570001.
        std::int64_t base = 0;
        std::int64_t last = 0;
        std::size_t i = 0;
        for (std::size_t f = 0; f < pack.files.size() && i < reports.size(); ++f) {
            const models::ModelFile& file = pack.files[f];
            // No share can end at -1, so a finished file that has no reports of its own, while
            // later reports remain, fails the check for its last report below.
            std::int64_t file_last = -1;
            while (i < reports.size() && reports[i].name == file.name) {
                EXPECT_EQ(reports[i].total, pack.total_size());
                EXPECT_GE(reports[i].done, last) << "report " << i;
                // Strictly greater: a report that merely announces the start of a file, with none
                // of its bytes counted, is not allowed.
                EXPECT_GT(reports[i].done, base) << "report " << i;
                EXPECT_LE(reports[i].done, base + file.size) << "report " << i;
                last = file_last = reports[i].done;
                ++i;
            }
            if (f < finished_files) {
                EXPECT_EQ(file_last, base + file.size) << file.name;
            }
            base += file.size;
        }
        // The walk takes reports only while their names follow the pack's order. A report that
        // returns to an earlier file, or carries an unknown name, stops it short of the end.
        EXPECT_EQ(i, reports.size()) << "reports out of catalogue order";
    }

    void expect_installed(const std::string& name, const std::string& body) const {
        // symlink_status does not follow links, so a link to a file with the right content fails
        // here. The link tests depend on that.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dest() / name))) << name;
        // Compares inside EXPECT_TRUE so that a mismatch prints the file name and not hundreds of
        // kilobytes of binary data.
        EXPECT_TRUE(read_file(dest() / name) == body) << name << " has other content";
    }

    std::vector<std::string> request_paths() const {
        std::vector<std::string> out;
        for (const std::string& line : hub->requests()) {
            EXPECT_TRUE(line.ends_with(" KOV-Desktop-OCR")) << line;
            // Skips the four characters of "GET " and takes the text up to the next space, so "GET
            // /files/det.onnx ..." gives "/files/det.onnx".
            out.push_back(line.substr(4, line.find(' ', 4) - 4));
        }
        return out;
    }
};

TEST_F(DownloadTest, FreshDownloadInstallsEveryFileWithOrderedProgress) {
    const models::ModelPack pack = test_pack();
    EXPECT_EQ(models::download_pack(pack, recorder(), {}, dest(), options()), dest());
    expect_installed("det.onnx", det);
    expect_installed("rec.onnx", rec);
    expect_installed("cls.onnx", cls);
    EXPECT_TRUE(part_files(dest()).empty());
    expect_sound_progress(pack, 3);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().done, pack.total_size());
    // One report per read: several for a file of more than one read.
    EXPECT_GE(reports.size(), 3u + 2u);
    EXPECT_EQ(request_paths(), (std::vector<std::string>{"/files/det.onnx", "/files/rec.onnx", "/files/cls.onnx"}));
}

TEST_F(DownloadTest, DefaultsToTheUserPackFolder) {
    // Moves the per-user base folder into the temporary directory, so the default location can be
    // tested without touching the real one.
    ScopedEnv lad("LOCALAPPDATA", tmp.path().string());
    const models::ModelPack pack = test_pack();
    const fs::path folder = models::download_pack(pack, {}, {}, std::nullopt, options());
    EXPECT_EQ(folder, tmp.path() / "KOV-OCR" / "models" / "test-pack");
    EXPECT_EQ(read_file(folder / "rec.onnx"), rec);
}

TEST_F(DownloadTest, FilesInPlaceAreVerifiedWithoutARequest) {
    write_file(dest() / "det.onnx", det);
    write_file(dest() / "rec.onnx", rec);
    write_file(dest() / "cls.onnx", cls);
    const models::ModelPack pack = test_pack();
    std::atomic<bool> cancel{true};  // no read happens, so a cancel has no effect
    // The cancel callback answers true from the start, yet the call must return normally because
    // all three files already match.
    EXPECT_EQ(models::download_pack(pack, recorder(), [&] { return cancel.load(); }, dest(), options()), dest());
    EXPECT_TRUE(hub->requests().empty());
    // A file found in place gives exactly one report, at the end of its share, so the bar still
    // moves through 200000, 500001 and 570001.
    ASSERT_EQ(reports.size(), 3u);
    const std::int64_t d = 200000, r = 300001, c = 70000;
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {d, "det.onnx"}, {d + r, "rec.onnx"}, {d + r + c, "cls.onnx"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].done, expected[i].first);
        EXPECT_EQ(reports[i].total, d + r + c);
        EXPECT_EQ(reports[i].name, expected[i].second);
    }
}

TEST_F(DownloadTest, AFileWithOneByteChangedIsFetchedAgain) {
    std::string damaged = rec;
    // XOR with a non-zero value always changes the byte and leaves the length alone, so a check by
    // size would accept this file. Only the digest can tell it from the right one.
    damaged[12345] = static_cast<char>(damaged[12345] ^ 0x5A);
    write_file(dest() / "det.onnx", det);
    write_file(dest() / "rec.onnx", damaged);
    write_file(dest() / "cls.onnx", cls);
    const models::ModelPack pack = test_pack();
    models::download_pack(pack, recorder(), {}, dest(), options());
    expect_installed("rec.onnx", rec);
    EXPECT_EQ(request_paths(), (std::vector<std::string>{"/files/rec.onnx"}));
    expect_sound_progress(pack, 3);
    // The intact det is not requested but is still reported, so progress opens at 200000 and not
    // at zero.
    EXPECT_EQ(reports.front().name, "det.onnx");
    EXPECT_EQ(reports.front().done, 200000);
}

TEST_F(DownloadTest, StaleAndZeroByteFilesAreReplaced) {
    write_file(dest() / "det.onnx", "");
    write_file(dest() / "rec.onnx", "old");
    // The leftover is exactly as long as cls, so continuing from its length would fetch nothing
    // more and keep the wrong bytes. The download has to start over.
    write_file(dest() / "cls.onnx.part", std::string(70000, 'x'));  // left by an ended process
    models::download_pack(test_pack(), {}, {}, dest(), options());
    expect_installed("det.onnx", det);
    expect_installed("rec.onnx", rec);
    expect_installed("cls.onnx", cls);
    EXPECT_TRUE(part_files(dest()).empty());
}

TEST_F(DownloadTest, ARedirectIsFollowed) {
    models::ModelPack pack = test_pack();
    // Only the path changes; size and digest still describe rec, so the body that arrives after
    // the redirect is checked as usual. The request list shows rec twice, once for each hop.
    pack.files[1].path = "redirect/files/rec.onnx";
    models::download_pack(pack, {}, {}, dest(), options());
    expect_installed("rec.onnx", rec);
    EXPECT_EQ(request_paths(), (std::vector<std::string>{"/files/det.onnx", "/redirect/files/rec.onnx",
                                                         "/files/rec.onnx", "/files/cls.onnx"}));
}

TEST_F(DownloadTest, CancelDuringTheSecondFileKeepsTheFirstAndResumes) {
    const models::ModelPack pack = test_pack();
    std::atomic<bool> cancel{false};
    auto progress = [&](std::int64_t done, std::int64_t total, const std::string& name) {
        reports.push_back({done, total, name});
        // Set from inside the progress callback, so the cancel falls at a known point: after the
        // first bytes of rec have been counted and before the file is complete.
        if (name == "rec.onnx") cancel = true;
    };
    EXPECT_THROW(models::download_pack(pack, progress, [&] { return cancel.load(); }, dest(), options()),
                 models::DownloadCancelled);
    // Files are installed one by one, so cancelling keeps det, while the partly received rec
    // leaves neither a final nor a temporary file.
    expect_installed("det.onnx", det);
    EXPECT_FALSE(fs::exists(dest() / "rec.onnx"));
    EXPECT_FALSE(fs::exists(dest() / "cls.onnx"));
    EXPECT_TRUE(part_files(dest()).empty());
    // Stopped at the next read: one report of rec, none after it.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().name, "rec.onnx");
    // Staying below 500001, the end of rec's share, shows that the cancel took effect before the
    // whole body was read.
    EXPECT_LT(reports.back().done, 200000 + 300001);

    hub->clear_requests();
    reports.clear();
    models::download_pack(pack, recorder(), {}, dest(), options());
    // The second run resumes by whole files: det passes verification without a request, and rec is
    // fetched from its beginning.
    EXPECT_EQ(request_paths(), (std::vector<std::string>{"/files/rec.onnx", "/files/cls.onnx"}));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().done, 200000);
    EXPECT_EQ(reports.front().name, "det.onnx");
    expect_sound_progress(pack, 3);
    expect_installed("rec.onnx", rec);
    expect_installed("cls.onnx", cls);
}

// ---- failures --------------------------------------------------------------------

struct FailureCase {
    // The cases are built when the tests are registered, before any hub exists. That is why they
    // hold callbacks: the hub's port and certificate files are looked up only when the test runs.
    const char* case_name;
    // Changes the test pack or the options to provoke the failure.
    std::function<void(models::ModelPack&, models::DownloadOptions&)> arrange;
    const char* failing_file;  // "det.onnx" or "rec.onnx"
    // Checks the message; gets the address of the failing file.
    std::function<void(const std::string& message, const std::string& url)> check;
    // The failure comes from the system's certificate store, which Wine's
    // stand-in does not reproduce (it trusts any server).
    bool needs_real_trust_store = false;
};

// For messages whose ending varies with the system or library. The prefix must match, and some
// reason must follow it.
void starts_with(const std::string& message, const std::string& prefix) {
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_GT(message.size(), prefix.size()) << "no reason given: " << message;
}

// Adds only the parameter interface, since the base already derives from testing::Test. As a
// separate suite it runs the inherited suite set-up again and so gets its own hub.
class DownloadFailure : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, ReportsTheRightMessageAndLeavesNoTemporary) {
    const FailureCase& c = GetParam();
    if (c.needs_real_trust_store && running_under_wine())
        GTEST_SKIP() << "Wine's certificate store trusts any server: the system trust store is judged on real Windows only";
    models::ModelPack pack = test_pack();
    models::DownloadOptions o = options();
    // Runs before the expected address is formed below, so a case that replaces the base address
    // or the path is compared with the replaced value.
    c.arrange(pack, o);
    // An earlier version of the failing file stays as it was.
    write_file(dest() / c.failing_file, "previous version");
    std::string message;
    // Caught by hand because the message is needed afterwards, which EXPECT_THROW would not hand
    // over. Another exception type escapes and fails the test.
    try {
        models::download_pack(pack, recorder(), {}, dest(), o);
        ADD_FAILURE() << "the download did not fail";
    } catch (const models::DownloadError& e) {
        message = e.what();
    }
    const models::ModelFile& failing = pack.files[std::string(c.failing_file) == "det.onnx" ? 0 : 1];
    c.check(message, o.base_url + failing.path);
    EXPECT_EQ(read_file(dest() / c.failing_file), "previous version");
    EXPECT_TRUE(part_files(dest()).empty());
    // The first failure ends the whole run: cls comes last in the pack and must not have been
    // fetched.
    EXPECT_FALSE(fs::exists(dest() / "cls.onnx"));
    if (std::string(c.failing_file) == "rec.onnx") expect_installed("det.onnx", det);
    // When rec fails, det must have reached its full share; when det fails, no file has. Reports
    // for the failing file must still stay within its share, even when the hub sends more bytes
    // than declared.
    expect_sound_progress(pack, std::string(c.failing_file) == "rec.onnx" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hub, DownloadFailure,
    ::testing::Values(
        FailureCase{"fewer_bytes",
                    [](models::ModelPack& p, models::DownloadOptions&) { p.files[1].path = "files/rec_short.onnx"; },
                    "rec.onnx",
                    [](const std::string& m, const std::string&) {
                        // 300001 declared bytes less the 1000 cut from the served copy give
                        // 299001.
                        EXPECT_EQ(m, "rec.onnx 下载不完整：299001 / 300001 字节。");
                    }},
        FailureCase{"more_bytes",
                    [](models::ModelPack& p, models::DownloadOptions&) { p.files[1].path = "files/rec_long.onnx"; },
                    "rec.onnx",
                    [](const std::string& m, const std::string&) {
                        const std::string head = "rec.onnx 下载不完整：";
                        const std::string tail = " / 300001 字节。";
                        ASSERT_TRUE(m.starts_with(head) && m.ends_with(tail)) << m;
                        // stoll reads the digits after the prefix and stops at the space before
                        // the slash.
                        const long long received = std::stoll(m.substr(head.size()));
                        // The exact count depends on where a read ends, so a range is tested: more
                        // than the declared 300001 and at most the 500001 that the hub holds.
                        EXPECT_GT(received, 300001) << m;
                        EXPECT_LE(received, 500001) << m;
                    }},
        FailureCase{"wrong_digest",
                    [](models::ModelPack& p, models::DownloadOptions&) { p.files[1].sha256 = std::string(64, '0'); },
                    "rec.onnx",
                    [](const std::string& m, const std::string&) {
                        // Path and size are still right, so the full body arrives and only the
                        // digest comparison can reject it.
                        EXPECT_EQ(m, "rec.onnx 校验失败（sha256 不匹配），已丢弃。");
                    }},
        FailureCase{"not_found",
                    [](models::ModelPack& p, models::DownloadOptions&) { p.files[1].path = "files/absent.onnx"; },
                    "rec.onnx",
                    [](const std::string& m, const std::string& url) {
                        // The address in the message must be the base address joined with the
                        // file's path, which pins down how the two are combined.
                        EXPECT_EQ(m, "下载失败：服务器返回 404 Not Found（" + url + "）");
                        EXPECT_TRUE(url.starts_with("https://127.0.0.1:")) << url;
                    }},
        FailureCase{"stalled_body",
                    [](models::ModelPack& p, models::DownloadOptions& o) {
                        p.files[1].path = "stall/files/rec.onnx";
                        // The message is the same whether the body stalls or no answer comes. The
                        // short limit keeps each of these cases from waiting the fixture's ten
                        // seconds.
                        o.timeout = std::chrono::milliseconds(1500);
                    },
                    "rec.onnx", [](const std::string& m, const std::string&) { EXPECT_EQ(m, "下载超时，请稍后重试。"); }},
        FailureCase{"answer_never_comes",
                    [](models::ModelPack& p, models::DownloadOptions& o) {
                        p.files[1].path = "hang/files/rec.onnx";
                        o.timeout = std::chrono::milliseconds(1500);
                    },
                    "rec.onnx", [](const std::string& m, const std::string&) { EXPECT_EQ(m, "下载超时，请稍后重试。"); }},
        FailureCase{"nothing_listening",
                    [](models::ModelPack&, models::DownloadOptions& o) {
                        // Replacing the base address affects all the files, so the failure shows
                        // at the first one, det. The same holds for the cases below.
                        o.base_url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/";
                    },
                    "det.onnx",
                    [](const std::string& m, const std::string&) { starts_with(m, "连接不上模型服务器，请检查网络："); }},
        FailureCase{"handshake_never_completes",
                    [](models::ModelPack&, models::DownloadOptions& o) {
                        // Static so that the listener outlives this callback; a plain local would
                        // be gone before the download connects, and the case would no longer test
                        // a handshake.
                        static SilentListener silent;
                        o.base_url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
                        // A timeout during the handshake must be reported as a failed connection,
                        // not with the timeout message used once a request is under way.
                        o.timeout = std::chrono::milliseconds(1500);
                    },
                    "det.onnx",
                    [](const std::string& m, const std::string&) { starts_with(m, "连接不上模型服务器，请检查网络："); }},
        FailureCase{"untrusted_certificate",
                    [](models::ModelPack&, models::DownloadOptions& o) { o.ca_file = hub->other_ca_file(); },
                    "det.onnx",
                    [](const std::string& m, const std::string&) { starts_with(m, "连接不上模型服务器，请检查网络："); }},
        FailureCase{"system_trust_store_does_not_know_the_hub",
                    [](models::ModelPack&, models::DownloadOptions& o) { o.ca_file.clear(); }, "det.onnx",
                    [](const std::string& m, const std::string&) { starts_with(m, "连接不上模型服务器，请检查网络："); },
                    true},
        FailureCase{"plain_http_is_refused",
                    [](models::ModelPack&, models::DownloadOptions& o) {
                        // Uses the running hub's own port, so something is listening there. The
                        // plain scheme must still end in the connection message.
                        o.base_url = "http://127.0.0.1:" + std::to_string(hub->port()) + "/";
                    },
                    "det.onnx",
                    [](const std::string& m, const std::string&) { starts_with(m, "连接不上模型服务器，请检查网络："); }}),
    CaseName());

// ---- hostile pack folders -------------------------------------------------------------

TEST_F(DownloadTest, AFolderUnderAFileNameFailsAndIsLeftAlone) {
    // Makes rec.onnx a folder with content, so the finished download cannot take that name. Since
    // det comes earlier in the pack, it is still installed.
    write_file(dest() / "rec.onnx" / "inner", "inner");
    try {
        models::download_pack(test_pack(), {}, {}, dest(), options());
        ADD_FAILURE() << "the download did not fail";
    } catch (const models::DownloadError& e) {
        starts_with(e.what(), "写入文件失败：");
    }
    EXPECT_EQ(read_file(dest() / "rec.onnx" / "inner"), "inner");
    EXPECT_TRUE(part_files(dest()).empty());
    expect_installed("det.onnx", det);
}

TEST_F(DownloadTest, LinksAreReplacedNeverWrittenThrough) {
    const fs::path outside_part = tmp.path() / "outside-part";
    const fs::path outside_target = tmp.path() / "outside-target";
    write_file(outside_part, "not yours");
    write_file(outside_target, "not yours either");
    // Needed because create_symlink does not create missing parent folders.
    fs::create_directories(dest());
    if (const std::string why = symlinks_unavailable(tmp.path()); !why.empty()) GTEST_SKIP() << why;
    // One link sits at the temporary name and the other at a final name. Writing through either
    // would change a file outside the pack folder, which the comparisons after the download would
    // show.
    fs::create_symlink(outside_part, dest() / "det.onnx.part");
    fs::create_symlink(outside_target, dest() / "rec.onnx");
    models::download_pack(test_pack(), {}, {}, dest(), options());
    EXPECT_EQ(read_file(outside_part), "not yours");
    EXPECT_EQ(read_file(outside_target), "not yours either");
    expect_installed("det.onnx", det);
    expect_installed("rec.onnx", rec);
    EXPECT_TRUE(part_files(dest()).empty());
}

TEST_F(DownloadTest, ALinkToTheRightFileCountsAsInPlace) {
    const fs::path outside = tmp.path() / "shared-det.onnx";
    write_file(outside, det);
    fs::create_directories(dest());
    if (const std::string why = symlinks_unavailable(tmp.path()); !why.empty()) GTEST_SKIP() << why;
    // Here the link leads to the right content, so verification follows it and det needs no
    // request. In the test above the target's content was wrong and the link was replaced.
    fs::create_symlink(outside, dest() / "det.onnx");
    models::download_pack(test_pack(), {}, {}, dest(), options());
    EXPECT_EQ(request_paths(), (std::vector<std::string>{"/files/rec.onnx", "/files/cls.onnx"}));
    EXPECT_EQ(read_file(outside), det);
}

TEST_F(DownloadTest, FileNamesThatLeaveThePackFolderAreRefused) {
    models::ModelPack pack = test_pack();
    // From the pack folder this name resolves to escaped.onnx directly in the temporary directory,
    // where the checks below look for it and for its temporary file.
    pack.files[0].name = "../escaped.onnx";
    // A bad name is reported as an invalid argument, not as a download error, and before any
    // request reaches the hub.
    EXPECT_THROW(models::download_pack(pack, {}, {}, dest(), options()), std::invalid_argument);
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped.onnx"));
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped.onnx.part"));
    EXPECT_TRUE(hub->requests().empty());
}

// ---- sha256_file ---------------------------------------------------------------------

struct DigestCase {
    const char* case_name;
    // The lengths matter as well as the text: 1000000 bytes stay below 1 MiB (1048576), while
    // 2500000 are two full chunks and 402848 bytes more.
    std::string content;
    const char* sha256;
};

class Sha256File : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256File, MatchesTheStandardDigest) {
    TempDir tmp;
    write_file(tmp.path() / "f", GetParam().content);
    // Compared with fixed digests on purpose. The test pack takes its digests from this same
    // function, so a hash that was consistently wrong would not show in the download tests.
    EXPECT_EQ(models::sha256_file(tmp.path() / "f"), GetParam().sha256);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256File,
    ::testing::Values(
        DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"million_a", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Spans three 1 MiB chunks, the last one partial.
        DigestCase{"several_chunks", std::string(2500000, 'a'),
                   "38a637965059125eeb67f54c30e7f48a61859a467a800ba09740ba48a924f2b9"}),
    CaseName());

TEST(Sha256FileErrors, AMissingFileThrows) {
    TempDir tmp;
    // A missing file must raise an error and not yield the digest of empty content.
    EXPECT_THROW(models::sha256_file(tmp.path() / "absent"), fs::filesystem_error);
}

}  // namespace

namespace {

struct HubCase {
    // Becomes part of the test name, where GoogleTest accepts only letters, digits and
    // underscores, so the address itself could not be used.
    const char* name;
    const char* base_url;
    bool configured;
};

class HubConfigured : public testing::TestWithParam<HubCase> {};

// The decision rests on the last label of the host, regardless of case or a trailing dot. So
// "hub.invalid." counts as a placeholder, while "invalid.example.com", where the word comes first,
// is a real hub.
TEST_P(HubConfigured, OnlyTheReservedDomainIsAPlaceholder) {
    EXPECT_EQ(models::hub_configured(GetParam().base_url), GetParam().configured) << GetParam().base_url;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, HubConfigured,
    testing::Values(HubCase{"BuildPlaceholder", "https://models.kov-ocr.invalid/packs/", false},
                    HubCase{"UpperCasePlaceholder", "https://MODELS.INVALID/packs/", false},
                    HubCase{"BareReservedName", "https://invalid/", false},
                    HubCase{"TrailingDot", "https://hub.invalid./x/", false},
                    HubCase{"RealHub", "https://hub.example.com/packs/", true},
                    HubCase{"LookalikeHost", "https://invalid.example.com/", true},
                    HubCase{"LocalTestHub", "https://127.0.0.1:8443/", true}),
    [](const testing::TestParamInfo<HubCase>& row) { return std::string(row.param.name); });

}  // namespace
