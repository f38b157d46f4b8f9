// The background worker on real models and real files: job sequences,
// cancels tied to their jobs, shut-down, failures and the failure text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <ios>
#include <system_error>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#endif

#include "core_events_support.h"
#include "core_pack_support.h"
#include "core_text_support.h"
#include "engine/engine_texts.h"
#include "engine/int8_support.h"
#include "engine/ocr_error.h"
#include "engine/pdf_render.h"
#include "hostile_files_support.h"
#include "io_pdf_support.h"
#include "engine/ocr_worker.h"
#include "glyphrun/session.h"
#include "models/settings.h"
#include <onnxruntime_cxx_api.h>
#include "io_image_support.h"

namespace {

using core_support::Event;
using core_support::EventLog;
using engine::JobId;
using engine::OcrWorker;

// An upper limit on waiting, not a delay: the polling loops and wait_ended calls that use it go on
// as soon as their condition holds. It has to cover the slowest real recognition step, since a
// worker may need to finish a page before it can end.
constexpr auto ENDS = std::chrono::seconds(60);

// ---- the failure text ----

struct Hiccup : std::exception {
    // Derives straight from std::exception and brings its own what(), so the table has a type that
    // belongs to no library. Its expected type name is the bare "Hiccup", although the struct sits
    // in an unnamed namespace.
    const char* what() const noexcept override { return "卡住了"; }
};

// One thrown object and the two strings expected from it. The case holds a function that throws
// rather than a stored exception, so the table can throw a value of any type, including a plain
// int, and the test can catch it with its real type intact.
struct FailureCase {
    const char* name;
    std::function<void()> raise;
    std::string type;  // failure_type_name of the thrown object ("" when not a std::exception)
    std::string shown;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FailureCase. Failures then print the case name in place of a dump of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTextTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTextTest, ShowsTheFailuresOwnText) {
    const FailureCase& c = GetParam();
    // The pointer keeps the thrown object alive after the handler ends, which lets the test use it
    // twice: once for the shown text and once, by rethrowing, for the type name.
    std::exception_ptr failure;
    try {
        c.raise();
    } catch (...) {
        failure = std::current_exception();
    }
    // A raise that returns without throwing would leave the pointer null, and rethrowing a null
    // exception_ptr is undefined. The test stops here instead.
    ASSERT_TRUE(failure);
    EXPECT_EQ(OcrWorker::_last_error(failure), c.shown);
    // The case that throws 42 has an empty type. It must skip this block, because the handler
    // below takes std::exception and an int would pass it and leave the test body.
    if (!c.type.empty()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            EXPECT_EQ(engine::failure_type_name(e), c.type);
        }
    }
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// in the table and made of letters and digits, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTextTest,
    ::testing::Values(
        FailureCase{"OcrErrorShowsItsMessage", [] { throw engine::OcrError("尚未加载模型。"); }, "OcrError",
                    "尚未加载模型。"},
        FailureCase{"StandardErrorLosesItsType", [] { throw std::runtime_error("磁盘已满"); }, "RuntimeError",
                    "磁盘已满"},
        FailureCase{"SnakeCaseStandardTypeGetsErrorName", [] { throw std::out_of_range("下标越界"); },
                    "OutOfRangeError", "下标越界"},
        // libstdc++ tags this type with its ABI, which is no part of the name.
        FailureCase{"AbiTaggedStandardType", [] { throw std::ios_base::failure("写入失败"); }, "FailureError",
                    std::ios_base::failure("写入失败").what()},
        // A reason over several lines is kept whole (a model's runtime error
        // ends in a line of its own closing bracket).
        FailureCase{"MultiLineMessageIsKeptWhole",
                    [] { throw std::runtime_error("第一行\n第二行\u2028第三行"); }, "RuntimeError",
                    "第一行\n第二行\u2028第三行"},
        FailureCase{"NoTypeNameGoesBeforeTheText", [] { throw Hiccup(); }, "Hiccup", "卡住了"},
        FailureCase{"OnlyOnePrefixIsRemoved", [] { throw engine::OcrError("ValueError: 坏值"); }, "OcrError",
                    "ValueError: 坏值"},
        FailureCase{"NestedCauseStaysHidden",
                    [] {
                        // throw_with_nested captures the exception being handled, so it has to be
                        // called inside a catch block. The outer error then carries the runtime's
                        // "bad shape" as its nested cause, and the expected text shows that just
                        // the outer message reaches the user.
                        try {
                            throw std::runtime_error("onnxruntime: bad shape");
                        } catch (...) {
                            std::throw_with_nested(glyphrun::ONNXRuntimeError("模型推理失败。"));
                        }
                    },
                    "ONNXRuntimeError", "模型推理失败。"},
        FailureCase{"LibraryTypeKeepsItsNamespace", [] { throw Ort::Exception("bad model", ORT_INVALID_PROTOBUF); },
                    "Ort.Exception", "bad model"},
        FailureCase{"OutOfMemory", [] { throw std::bad_alloc(); }, "MemoryError", "内存不足。"},
        // A system error gets the sentence of its kind; its own text stays as the detail.
        FailureCase{"FileSystemErrorNamedByKind",
                    [] {
                        // The layout of what() for a filesystem_error belongs to the standard
                        // library. The expected string is therefore built from an identical object
                        // and put between full-width brackets after the sentence for file_exists,
                        // rather than typed out.
                        throw std::filesystem::filesystem_error("cannot create the folder", "/data/models",
                                                                std::make_error_code(std::errc::file_exists));
                    },
                    "FilesystemError",
                    std::string("同名的文件或文件夹已经存在。（") +
                        std::filesystem::filesystem_error("cannot create the folder", "/data/models",
                                                          std::make_error_code(std::errc::file_exists))
                            .what() +
                        "）"},
        FailureCase{"DiskFull",
                    [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write"); },
                    "SystemError",
                    std::string("磁盘空间不足。（") +
                        std::system_error(std::make_error_code(std::errc::no_space_on_device), "write").what() + "）"},
        FailureCase{"EmptyMessageIsUnknown", [] { throw std::runtime_error(""); }, "RuntimeError", "未知错误"},
        FailureCase{"NotAnExceptionIsUnknown", [] { throw 42; }, "", "未知错误"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- jobs on real models ----

class WorkerTest : public ::testing::Test {
protected:
    // Runs once per test suite, so the parameterised suites that derive from WorkerTest each build
    // a pack home and scratch folder of their own. Just v4-ch is asked for here; the PackNotReady
    // case counts on v5-multi having its model files absent.
    static void SetUpTestSuite() {
        home_ = new core_support::PackHome({"v4-ch"});
        files_ = new io_support::ScratchDir("worker");
        std::vector<std::vector<std::string>> pages;
        // The printed number is one-based while jobs take zero-based pages: page index 4 carries
        // "PAGE 5". The page list test uses this offset to tell that the right page was read.
        for (int p = 1; p <= 6; ++p) pages.push_back({"PAGE " + std::to_string(p) + " 第" + std::to_string(p) + "页"});
        core_support::write_text_pdf(pdf(), pages);
        core_support::write_text_png(photo(), {"识别测试 12345", "Hello OCR"});
    }
    // Deletes in the reverse order of creation. Plain pointers let the folders go at the end of
    // the suite rather than during static destruction, and the next suite's set-up assigns them
    // anew.
    static void TearDownTestSuite() {
        delete files_;
        delete home_;
    }
    static std::filesystem::path pdf() { return *files_ / "six_pages.pdf"; }
    static std::filesystem::path photo() { return *files_ / "photo.png"; }

    // Every test gets a fresh, running worker with no pack loaded. Tests that need recognition
    // call load() first; RecognitionBeforeAnyLoadFails depends on its absence.
    void SetUp() override {
        worker_ = log_.make_worker();
        worker_->start();
    }
    // Some tests have already shut the worker down, so a second shutdown() must be harmless. The
    // wait makes sure the thread is gone before the fixture's log is destroyed. worker_ must not
    // be null here, so a test that resets it has to put another in its place.
    void TearDown() override {
        worker_->shutdown();
        EXPECT_TRUE(worker_->wait_ended(ENDS));
    }

    // A failed ASSERT in a helper returns from the helper alone. The calling test goes on after a
    // failed load and will report further failures, of which this message is the first cause.
    void load() {
        const JobId job = worker_->load_pack("v4-ch");
        ASSERT_TRUE(log_.wait_for(job, "ready")) << "the test pack did not load";
    }
    // Waits until a job has finished: a job submitted after it has reported.
    void settle(JobId job) {
        // No handler exists for this job kind, so it ends at once with an error, which is the
        // signal waited for. Because the worker takes jobs in order, that error proves every
        // earlier job is over. The marker also has a higher number than the job, so a cancel sent
        // for that job does not reach it.
        const JobId marker = worker_->submit("settle-marker");
        ASSERT_TRUE(log_.wait_for(marker, "error")) << "job " << job << " did not end";
    }

    static core_support::PackHome* home_;
    static io_support::ScratchDir* files_;
    // Declared before worker_ so that it is destroyed after it: the worker reports into this log.
    // A test's hook is called with the events on the worker's thread, so whatever it captures must
    // stay alive while jobs can still report.
    EventLog log_;
    std::unique_ptr<OcrWorker> worker_;
};

core_support::PackHome* WorkerTest::home_ = nullptr;
io_support::ScratchDir* WorkerTest::files_ = nullptr;

// Errors are reduced to their kind because the page list table checks where a failure falls in the
// sequence, not its wording. Other events keep their full description.
std::vector<std::string> kinds_and_fields(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.kind == "error" ? "error" : core_support::describe(e));
    return out;
}

// Pages are zero-based in the job and one-based in the progress text, so the entry 4 gives "第 5 页"
// but "done page=4".
struct PageListCase {
    const char* name;
    std::vector<int> pages;
    std::vector<std::string> expected;  // described events; "error" stands for any failure
};

void PrintTo(const PageListCase& c, std::ostream* os) { *os << c.name; }

// WorkerTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class WorkerPageListTest : public WorkerTest, public ::testing::WithParamInterface<PageListCase> {};

TEST_P(WorkerPageListTest, ReportsEachPageThenTheEnd) {
    const PageListCase& c = GetParam();
    load();
    const JobId job = worker_->recognize_pdf(pdf(), c.pages);
    // A PDF job sends one "done" per page, and none at all for an empty list, so waiting for that
    // kind would not show that the job is over. The marker does.
    settle(job);
    const std::vector<Event> events = log_.of_job(job);
    EXPECT_EQ(kinds_and_fields(events), c.expected);
    for (const Event& e : events) {
        if (e.kind == "image") {
            // 400 x 300 points at two pixels per point.
            EXPECT_EQ(e.width, 800);
            EXPECT_EQ(e.height, 600);
        }
        if (e.kind == "done") {
            EXPECT_EQ(e.pack, "v4-ch");
            // Spaces are removed from the text because the recogniser may place them differently
            // from the source. Page index 4 must then contain "PAGE5".
            EXPECT_NE(core_support::without_spaces(e.text).find("PAGE" + std::to_string(*e.page + 1)),
                      std::string::npos)
                << "page " << *e.page << " gave: " << e.text;
        }
        if (e.kind == "error") {
            EXPECT_FALSE(e.text.empty());
            // The user sees the reason alone; the exception's type name must not leak into the
            // text.
            EXPECT_EQ(e.text.find("PdfError"), std::string::npos) << e.text;
        }
    }
}

// Progress counts finished pages and names the one about to start, so a full run of two pages
// gives 0/2, 1/2 and a closing 2/2. With {1, 9} on six pages, page index 1 is delivered, then "1/2
// 第 10 页" is announced before the page is found missing, and the error takes the place of the
// closing progress. An empty list still reports its end, as 0/0.
INSTANTIATE_TEST_SUITE_P(
    Pdf, WorkerPageListTest,
    ::testing::Values(
        PageListCase{"TwoPages",
                     {4, 5},
                     {"progress 0/2 第 5 页", "image", "done page=4", "progress 1/2 第 6 页", "image", "done page=5",
                      "progress 2/2 完成"}},
        PageListCase{"GivenOrderKept",
                     {2, 0},
                     {"progress 0/2 第 3 页", "image", "done page=2", "progress 1/2 第 1 页", "image", "done page=0",
                      "progress 2/2 完成"}},
        PageListCase{"EmptyListOnlyEnds", {}, {"progress 0/0 完成"}},
        PageListCase{"PageBeyondDocumentFailsAfterTheOnesBefore",
                     {1, 9},
                     {"progress 0/2 第 2 页", "image", "done page=1", "progress 1/2 第 10 页", "error"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WorkerTest, OcrReportsImageStageProgressAndResult) {
    load();
    const JobId job = worker_->recognize(photo());
    ASSERT_TRUE(log_.wait_for(job, "done"));
    const std::vector<Event> events = log_.of_job(job);
    // The four are the image, the first stage, the closing progress and the result. Further stages
    // may come in between, so the test pins the two events at each end and leaves the middle open.
    // The check also keeps the indexing below in range.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(core_support::describe(events.front()), "image");
    EXPECT_EQ(core_support::describe(events[1]), "progress 20/100 定位文字");
    EXPECT_EQ(core_support::describe(events[events.size() - 2]), "progress 100/100 完成");
    const Event& done = events.back();
    EXPECT_EQ(done.kind, "done");
    EXPECT_EQ(done.pack, "v4-ch");
    // A picture has no page number, unlike a PDF page, even one from a document with a single
    // page. This is what describe shows as "done page=-".
    EXPECT_FALSE(done.page.has_value());
    std::vector<std::string> texts;
    for (const engine::TextLine& line : done.output.lines) texts.push_back(core_support::without_spaces(line.text));
    EXPECT_EQ(texts, (std::vector<std::string>{"识别测试12345", "HelloOCR"})) << done.text;
}

// The batch names the page after the one it submits; the worker makes it
// (decoded or rendered, and detected) while it reads the current one, and the
// job for it takes the result. Each job reports what it reports without the
// naming; a named page nobody asks for, and a load, let theirs go.
TEST_F(WorkerTest, APageNamedAheadReadsAsItDoesWithoutTheNaming) {
    const std::filesystem::path other = *files_ / "other.png";
    core_support::write_text_png(other, {"第二张图 67890", "Second Image"});
    load();
    // Each step: what to name, then the job; run one after the other.
    struct Step {
        // Within a step the naming comes before the job, so the worker knows the next page while
        // it reads the current one. It names what the following step asks for, not its own job.
        std::function<void()> name;
        std::function<JobId()> job;
        bool made_ahead;  // whether the job's page was named by the step before
    };
    const auto nothing = [] {};
    const auto photo_job = [&] { return worker_->recognize(photo()); };
    const auto other_job = [&] { return worker_->recognize(other); };
    // The inner lambda copies the page number, since the parameter is gone by the time a step
    // calls it. The other jobs can capture by reference because what they use lives as long as the
    // test.
    const auto page_job = [&](int page) { return [this, page] { return worker_->recognize_pdf(pdf(), {page}); }; };
    // Traced for the named run: step 0 names other.png and reads the photo; step 1 names PDF page
    // 3 and takes other.png made ahead. Step 3 names page 4, but step 4 asks for page 5, so page 4
    // goes unused. Step 4 names other.png again, and the load in step 5 drops it, so step 6 has to
    // detect it afresh.
    const std::vector<Step> steps{
        {[&] { worker_->read_ahead(other); }, photo_job, false},
        {[&] { worker_->read_ahead_pdf(pdf(), 3); }, other_job, true},
        {[&] { worker_->read_ahead(photo()); }, page_job(3), true},
        {[&] { worker_->read_ahead_pdf(pdf(), 4); }, photo_job, true},
        {[&] { worker_->read_ahead(other); }, page_job(5), false},  // page 4 named, page 5 asked for
        {nothing, [&] { return worker_->load_pack("v4-ch"); }, false},
        {nothing, other_job, false},                               // named before the load
    };
    const auto run_steps = [&](bool naming) {
        std::vector<JobId> jobs;
        for (const Step& step : steps) {
            if (naming) step.name();
            jobs.push_back(step.job());
            // The marker job runs between a page's naming and its own job, and so does the next
            // step's naming. A result made ahead has to outlast both, or step 1 would show a
            // detection stage it should not have.
            settle(jobs.back());
        }
        return jobs;
    };
    // The plain run goes first and names nothing, so no result made ahead can slip into the
    // reference. Both runs use the same worker and the same pack.
    const std::vector<JobId> plain = run_steps(false);
    const std::vector<JobId> named = run_steps(true);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::vector<Event> a = log_.of_job(plain[i]), b = log_.of_job(named[i]);
        ASSERT_FALSE(a.empty()) << "step " << i;
        ASSERT_FALSE(b.empty()) << "step " << i;
        // Two kinds of job end without "done" as their last event: a PDF job closes with its
        // progress line and a load with "ready". These are compared as whole sequences of
        // described events. Picture jobs go on to the closer comparison of their results.
        if (a.back().kind != "done") {
            EXPECT_EQ(core_support::describe(b), core_support::describe(a)) << "step " << i;
            continue;
        }
        ASSERT_EQ(b.back().kind, "done") << "step " << i;
        // The results are compared as JSON without elapsed_ms, the one field left out because the
        // time taken differs from run to run. Any other difference in the recognised output fails
        // the test.
        nlohmann::ordered_json read_plain = a.back().output.to_json_dict(), read_named = b.back().output.to_json_dict();
        read_plain.erase("elapsed_ms");
        read_named.erase("elapsed_ms");
        // Two empty results would also be equal, so the reference must contain lines for the
        // comparison to mean anything.
        EXPECT_FALSE(read_plain.at("lines").empty()) << "step " << i;
        EXPECT_EQ(read_named, read_plain) << "step " << i;
        // An image made ahead was detected before its job began: its
        // detection stage is not reported.
        const auto detecting = [](const std::vector<Event>& events) {
            return std::any_of(events.begin(), events.end(),
                               [](const Event& e) { return core_support::describe(e) == "progress 20/100 定位文字"; });
        };
        if (a.back().page) continue;  // a PDF page's job reports pages, not stages
        EXPECT_TRUE(detecting(a)) << "step " << i;
        EXPECT_EQ(detecting(b), !steps[i].made_ahead) << "step " << i;
    }
}

// With the precision int8 the first load makes the recogniser's 8-bit form,
// which takes a while: the load reports it as progress, sample by sample, up
// to the whole. A later load reads the kept model and reports nothing.
TEST_F(WorkerTest, TheFirstInt8LoadReportsTheConversion) {
    // The setting has to be saved before the load is submitted, since it decides which form of the
    // recogniser the load prepares.
    models::save_settings({{models::PRECISION_KEY, "int8"}});
    // Puts the precision back on every way out, including the early return of a failed ASSERT, so
    // that later tests in the suite load with "float" again.
    struct Back {
        ~Back() { models::save_settings({{models::PRECISION_KEY, "float"}}); }
    } back;
    std::error_code ec;
    // Clears any 8-bit model kept from earlier, without which the load would have nothing to
    // convert and report no progress. The error_code overload does not throw, and a folder that is
    // absent is not an error.
    std::filesystem::remove_all(engine::int8_folder(), ec);

    const JobId first = worker_->load_pack("v4-ch");
    ASSERT_TRUE(log_.wait_for(first, "ready", std::chrono::minutes(5)));
    std::vector<Event> told;
    for (const Event& e : log_.of_job(first))
        if (e.kind == "progress") told.push_back(e);
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.front().done, 0);
    EXPECT_EQ(told.back().done, told.back().total);
    EXPECT_GT(told.back().total, 0);
    // The count rises by exactly one per report, from 0 up to the total. With a total of 3 the
    // reports would be 0, 1, 2 and 3, one more than the total. A skipped or repeated sample breaks
    // the step check.
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].text, "首次使用 8 位识别模型，正在生成") << i;
        if (i > 0) EXPECT_EQ(told[i].done, told[i - 1].done + 1) << i;
    }

    // The kept model, in a worker of its own (this one's engine has the pack loaded).
    EventLog again_log;
    const std::unique_ptr<OcrWorker> again = again_log.make_worker();
    again->start();
    const JobId second = again->load_pack("v4-ch");
    ASSERT_TRUE(again_log.wait_for(second, "ready", std::chrono::minutes(2)));
    // The whole event list is compared, so a single progress report from a repeated conversion
    // would fail here.
    EXPECT_EQ(core_support::describe(again_log.of_job(second)), (std::vector<std::string>{"ready v4-ch"}));
    // TearDown ends worker_ and knows nothing of this second worker, so it is shut down here,
    // while its own log is still alive.
    again->shutdown();
    EXPECT_TRUE(again->wait_ended(ENDS));
}

TEST_F(WorkerTest, OcrFromBytesMatchesTheFile) {
    load();
    const JobId from_file = worker_->recognize(photo());
    // Takes the overload for encoded bytes in memory, which has no path to go by. The format must
    // be found from the content, and the text must match that of the same picture read from disk.
    const JobId from_bytes = worker_->recognize(io_support::read_file(photo()));
    ASSERT_TRUE(log_.wait_for(from_bytes, "done"));
    ASSERT_TRUE(log_.wait_for(from_file, "done"));
    EXPECT_EQ(log_.of_job(from_bytes).back().text, log_.of_job(from_file).back().text);
}

struct JobFailureCase {
    const char* name;
    // The worker is passed in because the table is built before any test has created one. The
    // scratch folder is passed for the same reason.
    std::function<JobId(OcrWorker&, const std::filesystem::path& scratch)> submit;
    std::vector<std::string> expected;  // described events of the failing job
    // False for failures whose reason comes from a library and may vary. The test then checks the
    // number of events, the fixed beginning, and that some reason follows it.
    bool exact = true;                  // else the last event need only begin with its text
};

void PrintTo(const JobFailureCase& c, std::ostream* os) { *os << c.name; }

class WorkerFailureTest : public WorkerTest, public ::testing::WithParamInterface<JobFailureCase> {};

TEST_P(WorkerFailureTest, ReportsTheFailureAndGoesOn) {
    const JobFailureCase& c = GetParam();
    load();
    const JobId failing = c.submit(*worker_, files_->path());
    // Submitted at once, without waiting for the failure. Its "done" shows two things: the failing
    // job has ended, since jobs run in order, and the loaded pack survived, even when the failure
    // was a load of another pack.
    const JobId next = worker_->recognize(photo());
    ASSERT_TRUE(log_.wait_for(next, "done")) << "the worker did not go on after a failure";
    const std::vector<std::string> seen = core_support::describe(log_.of_job(failing));
    if (c.exact) {
        EXPECT_EQ(seen, c.expected);
    } else {
        ASSERT_EQ(seen.size(), c.expected.size()) << ::testing::PrintToString(seen);
        // rfind with position 0 tests for a prefix: it can match at the start of the string or not
        // at all, and gives npos in the latter case.
        EXPECT_EQ(seen.back().rfind(c.expected.back(), 0), 0u) << seen.back();
        EXPECT_GT(seen.back().size(), c.expected.back().size()) << "no reason given";
    }
    EXPECT_EQ(log_.of_job(next).back().pack, "v4-ch");
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, WorkerFailureTest,
    ::testing::Values(
        JobFailureCase{"PackNotReady",
                       [](OcrWorker& w, const std::filesystem::path&) { return w.load_pack("v5-multi"); },
                       {"error PP-OCRv5 多语种 模型不完整，缺少：ch_PP-OCRv5_det_mobile.onnx、ch_PP-OCRv5_rec_mobile."
                        "onnx、ch_ppocr_mobile_v2.0_cls_mobile.onnx"}},
        JobFailureCase{"ImageTooSmall",
                       [](OcrWorker& w, const std::filesystem::path&) {
                           // Height 100 is well within the limit and width 7 is one pixel short,
                           // so the case shows that each side is checked by itself rather than the
                           // area.
                           return w.recognize(io_support::encode(core_support::text_image({}, 10, 7).scaled(7, 100),
                                                                 "png"));
                       },
                       {"error 图片太小（7x100），至少需要 8x8 像素。"}},
        JobFailureCase{"PdfThatIsNoPdf",
                       [](OcrWorker& w, const std::filesystem::path& dir) { return w.recognize_pdf(dir / "photo.png", {0}); },
                       {"error 打不开 PDF："},
                       false},
        JobFailureCase{"PreviewOfAPdfThatIsNoPdf",
                       [](OcrWorker& w, const std::filesystem::path& dir) { return w.preview_pdf(dir / "photo.png", 0); },
                       {"error 打不开 PDF："},
                       false},
        JobFailureCase{"FileThatIsNoImage",
                       [](OcrWorker& w, const std::filesystem::path& scratch) {
                           // The temporary stream closes at the end of this statement, so the text
                           // is on disk before the job is submitted.
                           std::ofstream(scratch / "notes.txt") << "plain text, not a picture";
                           return w.recognize(scratch / "notes.txt");
                       },
                       {"error "},
                       false},
        JobFailureCase{"UnknownKind",
                       [](OcrWorker& w, const std::filesystem::path&) { return w.submit("bogus"); },
                       {"error 未知任务类型：bogus"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WorkerTest, RecognitionBeforeAnyLoadFails) {
    const JobId ocr = worker_->recognize(photo());
    const JobId pdf_job = worker_->recognize_pdf(pdf(), {0, 1});
    settle(pdf_job);
    // The image is reported before the missing model is noticed, so a picture can be shown even
    // when it cannot be read. The PDF job ends at its first page: page 2 is neither announced nor
    // rendered.
    EXPECT_EQ(core_support::describe(log_.of_job(ocr)),
              (std::vector<std::string>{"image", "error 尚未加载模型。"}));
    EXPECT_EQ(core_support::describe(log_.of_job(pdf_job)),
              (std::vector<std::string>{"progress 0/2 第 1 页", "image", "error 尚未加载模型。"}));
}

TEST_F(WorkerTest, PreviewsReportOnlyTheImage) {
    const JobId image = worker_->preview(photo());
    const JobId page = worker_->preview_pdf(pdf(), 3);
    settle(page);
    const std::vector<Event> of_image = log_.of_job(image);
    const std::vector<Event> of_page = log_.of_job(page);
    ASSERT_EQ(core_support::describe(of_image), std::vector<std::string>{"image"});
    ASSERT_EQ(core_support::describe(of_page), std::vector<std::string>{"image"});
    // Drawn from the same two lines as photo.png, so its size is the one the preview must report.
    // The PDF page is 400 x 300 points, which doubles to 800 x 600 pixels.
    const QImage expected = core_support::text_image({"识别测试 12345", "Hello OCR"});
    EXPECT_EQ(of_image[0].width, expected.width());
    EXPECT_EQ(of_image[0].height, expected.height());
    EXPECT_EQ(of_page[0].width, 800);
    EXPECT_EQ(of_page[0].height, 600);
}

TEST_F(WorkerTest, CountingPagesReportsOnlyTheCount) {
    const JobId count = worker_->count_pages(pdf());
    // A file that does not exist must give exactly one error and no count. Its wording is left
    // open, as only the kind is compared.
    const JobId missing = worker_->count_pages(*files_ / "absent.pdf");
    settle(missing);
    EXPECT_EQ(core_support::describe(log_.of_job(count)), std::vector<std::string>{"pages 6"});
    const std::vector<Event> of_missing = log_.of_job(missing);
    ASSERT_EQ(of_missing.size(), 1u);
    EXPECT_EQ(of_missing[0].kind, "error");
}

TEST_F(WorkerTest, JobNumbersGrowAndNameTheirReports) {
    const JobId first = worker_->preview(photo());
    const JobId second = worker_->preview(photo());
    // All kinds of job draw from one counter, even one the worker does not recognise. The number
    // is handed out on submission, so it is known before the job runs or fails.
    const JobId third = worker_->submit("bogus");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, second + 1);
    settle(third);
    EXPECT_EQ(log_.of_job(first).size(), 1u);
    EXPECT_EQ(log_.of_job(second).size(), 1u);
    EXPECT_EQ(core_support::describe(log_.of_job(third)), std::vector<std::string>{"error 未知任务类型：bogus"});
}

#ifdef __linux__
TEST_F(WorkerTest, CallbacksRunOnTheNamedWorkerThread) {
    std::string name;
    // The hook runs on whichever thread delivers the event, so asking for the current thread's
    // name there tells which it is. Linux allows 15 characters and a terminator; the expected name
    // has 14 and is not cut.
    log_.hook = [&](const Event&) {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
    };
    const JobId job = worker_->preview(photo());
    ASSERT_TRUE(log_.wait_for(job, "image"));
    EXPECT_EQ(name, "kov-ocr-worker");
}
#endif

// ---- cancel ----

TEST_F(WorkerTest, CancelDuringOcrDropsOnlyTheResult) {
    load();
    // The image is the job's first report, so cancelling from its callback, on the worker's
    // thread, lands inside the job each time and needs no sleep or luck with timing. The event
    // carries the job number, so the hook needs nothing from the test thread.
    log_.hook = [&](const Event& e) {
        if (e.kind == "image") worker_->request_cancel(e.job);
    };
    const JobId cancelled = worker_->recognize(photo());
    settle(cancelled);
    // The marker has reported, so no job is running when the hook is taken away. Left in place, it
    // would cancel the next recognition too and hide what the end of the test checks.
    log_.hook = nullptr;
    const std::vector<std::string> seen = core_support::describe(log_.of_job(cancelled));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "image");
    EXPECT_EQ(seen.back(), "progress 100/100 完成") << "stage progress still arrives";
    for (const std::string& s : seen) EXPECT_NE(s, "done page=-");

    const JobId next = worker_->recognize(photo());
    EXPECT_TRUE(log_.wait_for(next, "done")) << "the cancel reached the next job";
}

TEST_F(WorkerTest, CancelDuringPdfDeliversThePageInProgressOnly) {
    load();
    log_.hook = [&](const Event& e) {
        if (e.kind == "image") worker_->request_cancel(e.job);
    };
    const JobId job = worker_->recognize_pdf(pdf(), {0, 1, 2});
    settle(job);
    // Unlike a single picture, a PDF page already under way is still delivered. The job then ends
    // with no "progress 1/3" and no closing line, so the last report is the page itself.
    EXPECT_EQ(core_support::describe(log_.of_job(job)),
              (std::vector<std::string>{"progress 0/3 第 1 页", "image", "done page=0"}));
}

TEST_F(WorkerTest, CancelStopsAPageThatWouldRenderForHours) {
    load();
    const std::filesystem::path forms = *files_ / "forms.pdf";
    std::ofstream(forms, std::ios::binary) << io_support::nested_forms_pdf(10);
    // The PDF job is the only one that reports progress before the next is submitted.
    std::atomic<JobId> first{0};
    // The cancel is tied to progress because this page would take too long to render to reach its
    // image event. The first progress event stores its job number in first, and later events
    // cancel just when they carry that same number. Without this the photo's own stage progress
    // would cancel the photo. The hook cannot use the job variable, as it may run before
    // recognize_pdf has returned.
    log_.hook = [&](const Event& e) {
        // A failed compare_exchange_strong writes the stored value into its expected argument, so
        // this has to start at zero for every event.
        JobId none = 0;
        if (e.kind == "progress" && (first.compare_exchange_strong(none, e.job) || first.load() == e.job))
            worker_->request_cancel(e.job);
    };
    const JobId job = worker_->recognize_pdf(forms, {0});
    // An image opened next is recognised, rather than waiting for the page.
    const JobId next = worker_->recognize(photo());
    EXPECT_TRUE(log_.wait_for(next, "done")) << "the page kept the worker busy";
    log_.hook = nullptr;
    EXPECT_EQ(core_support::describe(log_.of_job(job)), (std::vector<std::string>{"progress 0/1 第 1 页"}));
}

TEST_F(WorkerTest, CancelDuringLoadLetsTheLoadFinish) {
    const JobId load_job = worker_->load_pack("v4-ch");
    // The load may be still queued or already running at this moment. The expected result is the
    // same in both cases: a load ignores the cancel and ends with "ready".
    worker_->request_cancel(load_job);
    const JobId next = worker_->recognize(photo());
    ASSERT_TRUE(log_.wait_for(next, "done")) << "the cancel of the load reached the next job";
    EXPECT_EQ(core_support::describe(log_.of_job(load_job)), std::vector<std::string>{"ready v4-ch"});
}

TEST_F(WorkerTest, CancelOfAnEndedJobDoesNotSwallowTheNext) {
    load();
    const JobId first = worker_->recognize(photo());
    ASSERT_TRUE(log_.wait_for(first, "done"));
    // "done" is reported from within the job, so the marker is needed to know that the worker has
    // left it. The cancel below then truly comes too late.
    settle(first);
    // The cancel arrives after its job has ended, while the worker is idle.
    worker_->request_cancel(first);
    const JobId ocr = worker_->recognize(photo());
    const JobId pdf_job = worker_->recognize_pdf(pdf(), {0});
    EXPECT_TRUE(log_.wait_for(ocr, "done"));
    EXPECT_TRUE(log_.wait_for(pdf_job, "done"));
}

TEST_F(WorkerTest, CancelReachesEarlierJobsButNotLaterOnes) {
    load();
    // Zero means that the number is not known yet. The value is written by the test thread and
    // read by the hook on the worker's thread, hence the atomic.
    std::atomic<JobId> queued{0};
    log_.hook = [&](const Event& e) {
        if (e.kind != "image") return;
        // The running job may show its first page before its follower is queued.
        while (queued.load() == 0) std::this_thread::yield();
        // The cancel names the second job and so covers every recognition up to that number. The
        // running one stops after its first page, the queued one is skipped, and the third, with a
        // higher number, is untouched. The hook fires again for the third job's image, but repeats
        // the same older number and changes nothing.
        worker_->request_cancel(queued.load());
    };
    const JobId running = worker_->recognize_pdf(pdf(), {0, 1});
    queued.store(worker_->recognize_pdf(pdf(), {2, 3}));
    const JobId later = worker_->recognize_pdf(pdf(), {4});
    settle(later);
    log_.hook = nullptr;
    EXPECT_EQ(core_support::describe(log_.of_job(running)),
              (std::vector<std::string>{"progress 0/2 第 1 页", "image", "done page=0"}));
    EXPECT_TRUE(log_.of_job(queued.load()).empty()) << "a pdf job cancelled before its turn reports nothing";
    EXPECT_EQ(core_support::describe(log_.of_job(later)),
              (std::vector<std::string>{"progress 0/1 第 5 页", "image", "done page=4", "progress 1/1 完成"}));
}

// ---- shut-down ----

TEST_F(WorkerTest, ShutdownDuringPdfSilencesEverythingAndEndsTheThread) {
    load();
    // Also serves as the flag that lets the hook act once. The worker's thread writes it, and the
    // test reads it after wait_ended, when that thread has finished.
    std::optional<JobId> after;
    log_.hook = [&](const Event& e) {
        if (e.kind == "image" && !after) {
            // Called from a callback on the worker's own thread, so shutdown() must return without
            // waiting for that thread to end. The recognition submitted next is accepted and given
            // a number but must not run.
            worker_->shutdown();
            after = worker_->recognize(photo());  // behind the marker
        }
    };
    const JobId job = worker_->recognize_pdf(pdf(), {0, 1, 2});
    // This may be submitted before or after the hook has shut the worker down. It must stay silent
    // in both cases, so the test does not depend on which comes first.
    const JobId queued_before = worker_->recognize(photo());
    ASSERT_TRUE(worker_->wait_ended(ENDS)) << "the thread did not end at the marker";
    EXPECT_EQ(core_support::describe(log_.of_job(job)), (std::vector<std::string>{"progress 0/3 第 1 页", "image"}))
        << "nothing may follow the shut-down, not even the page in progress";
    EXPECT_TRUE(log_.of_job(queued_before).empty());
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(log_.of_job(*after).empty());
    // Jobs that were dropped by the shut-down must not leave the worker looking occupied.
    EXPECT_FALSE(worker_->busy());
}

TEST_F(WorkerTest, DestroyingTheWorkerMidJobEndsItsThreadSilently) {
    load();
    const JobId job = worker_->recognize_pdf(pdf(), {0, 1, 2, 3});
    ASSERT_TRUE(log_.wait_for(job, "image"));
    // The image has been reported, so the thread is in the middle of a four-page job at this
    // point. The count below is taken after the reset; a report that comes later makes the two
    // sizes differ.
    worker_.reset();  // the handle goes; the thread keeps its own state alive
    const std::size_t seen = log_.events().size();
    const auto deadline = std::chrono::steady_clock::now() + ENDS;
    // With the handle gone there is no wait_ended to call, so the test polls the static count of
    // live threads instead. The count must reach zero, which means no other worker may be alive
    // during this test.
    while (OcrWorker::live_threads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(OcrWorker::live_threads(), 0);
    EXPECT_EQ(log_.events().size(), seen) << "a report arrived after the worker was destroyed";
    worker_ = log_.make_worker();  // for TearDown
    worker_->start();
}

// The process ends while the worker is inside a recognition: the program's
// last step must not run static destruction under it. Repeated, since a
// crash there depends on where the worker happens to be.
TEST_F(WorkerTest, ProcessEndsCleanlyWhileAJobRuns) {
    // This style runs the test binary again for the child instead of continuing from a bare fork.
    // A fork copies the calling thread alone, which would leave the child without the worker
    // threads the fixture had started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 3; ++round) {
        // Four jobs of six pages keep the worker busy past the sleep, which is 0, 50 and 100 ms
        // over the three rounds. last - 3 is the first of the four, as numbers rise by one.
        // finish_process hands back the code it is given, so exit code 7 shows that the process
        // reached its end without a crash on the way.
        EXPECT_EXIT(
            {
                EventLog log;
                auto worker = log.make_worker();
                worker->start();
                worker->load_pack("v4-ch");
                JobId last = 0;
                for (int i = 0; i < 4; ++i) last = worker->recognize_pdf(pdf(), {0, 1, 2, 3, 4, 5});
                log.wait_for(last - 3, "image");
                std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
                // This child set up folders of its own and skips their
                // destructors; open files stay readable after the removal.
                std::error_code ec;
                std::filesystem::remove_all(files_->path(), ec);
                std::filesystem::remove_all(home_->app_dir().parent_path(), ec);
                std::exit(OcrWorker::finish_process(7));
            },
            ::testing::ExitedWithCode(7), "")
            << "round " << round;
    }
}

// ---- export jobs ----

// Work that runs until its job is asked to stop (or a minute has passed),
// telling the test once it has started.
engine::ExportWork work_until_stopped(std::atomic<bool>& started) {
    // The flag is captured by reference, so it has to outlive the job; tests declare it before
    // submitting and see the job ended before they return. The deadline keeps a lost cancel from
    // hanging the run.
    return [&started](const engine::JobControl& job) -> std::string {
        started.store(true);
        const auto deadline = std::chrono::steady_clock::now() + ENDS;
        while (!job.cancelled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Leaves by an exception when the job was cancelled, which the worker reports as
        // "cancelled". After a timeout it does nothing, and the text returned below shows up as an
        // "exported" report that fails the test.
        job.stop_if_cancelled();
        return "ran to its end";
    };
}

bool wait_true(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + ENDS;
    while (!flag.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read once more after the loop, so a flag set right at the deadline still counts. The result
    // tells a real signal from a timeout.
    return flag.load();
}

// reports is the full list of described events. The string returned by the work appears in it
// after the word "exported", and an exception appears as "error" or "cancelled".
struct ExportCase {
    const char* name;
    engine::ExportWork work;
    std::vector<std::string> reports;
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class ExportEndTest : public WorkerTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportEndTest, EndsWithOneReport) {
    // A receiver for locked documents is set, as the window sets one: an
    // export does not ask it.
    std::atomic<int> asked{0};
    worker_->set_on_password([&](JobId, const std::filesystem::path&, bool) { ++asked; });
    const JobId job = worker_->export_file(GetParam().work);
    settle(job);
    EXPECT_EQ(describe(log_.of_job(job)), GetParam().reports);
    EXPECT_EQ(asked.load(), 0);
    // The receiver refers to a local counter, and the worker lives on until TearDown, so it has to
    // be removed before the test returns.
    worker_->set_on_password({});
}

INSTANTIATE_TEST_SUITE_P(
    Exports, ExportEndTest,
    ::testing::Values(
        ExportCase{"WrittenWithProgress",
                   [](const engine::JobControl& job) {
                       job.progress(0, 2, "嵌入图片");
                       job.progress(1, 2, "写入文件");
                       return std::string("已导出 a.pdf");
                   },
                   {"progress 0/2 嵌入图片", "progress 1/2 写入文件", "exported 已导出 a.pdf"}},
        ExportCase{"FailureShowsItsText",
                   [](const engine::JobControl&) -> std::string { throw engine::OcrError("无法写入 a.pdf：磁盘空间不足。"); },
                   {"error 无法写入 a.pdf：磁盘空间不足。"}},
        ExportCase{"LockedDocumentIsAFailureNotAQuestion",
                   [](const engine::JobControl&) -> std::string {
                       // The same kind of error makes a recognition or preview job ask the
                       // receiver for a password and report nothing. In an export it must end as
                       // an ordinary error, since the user is waiting for a file.
                       throw engine::PdfPasswordError("打不开 PDF：PDF 密码不正确。", true);
                   },
                   {"error 打不开 PDF：PDF 密码不正确。"}},
        ExportCase{"WorkThatStopsItselfEndsCancelled",
                   [](const engine::JobControl&) -> std::string { throw engine::JobCancelled(); }, {"cancelled"}},
        ExportCase{"NoWorkIsAFailure", engine::ExportWork{}, {"error 任务缺少导出内容。"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WorkerTest, ACancelNamingTheExportStopsItAndNothingElse) {
    load();
    std::atomic<bool> started{false};
    const JobId before = worker_->recognize_pdf(pdf(), {0, 1});
    const JobId exporting = worker_->export_file(work_until_stopped(started));
    const JobId after = worker_->recognize_pdf(pdf(), {2});
    // Once the export has started, the job before it has ended, because the worker runs one job at
    // a time. The cancel that follows thus finds one job finished, one running and one still
    // queued.
    ASSERT_TRUE(wait_true(started));
    worker_->request_cancel(exporting);
    settle(after);
    EXPECT_EQ(describe(log_.of_job(exporting)), std::vector<std::string>{"cancelled"});
    EXPECT_TRUE(log_.wait_for(before, "done")) << "the job before the export was cancelled with it";
    EXPECT_EQ(describe(log_.of_job(before)).back(), "progress 2/2 完成");
    EXPECT_EQ(describe(log_.of_job(after)).back(), "progress 1/1 完成");
}

TEST_F(WorkerTest, ACancelOfALaterJobLeavesTheExportAlone) {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    const JobId exporting = worker_->export_file([&](const engine::JobControl& job) {
        started.store(true);
        // Holds the export open until the cancel has been placed, so that the check on the next
        // line is made after it. Without the gate the export could finish first and the test would
        // pass for the wrong reason.
        wait_true(release);
        job.stop_if_cancelled();
        return std::string("written");
    });
    const JobId later = worker_->recognize_pdf(pdf(), {0});
    ASSERT_TRUE(wait_true(started));
    // For recognition jobs a cancel reaches all earlier numbers as well. An export is exempt
    // unless the cancel names it, since losing a half-written file is worse than losing a result
    // nobody looks at.
    worker_->request_cancel(later);  // asks every job up to `later`, as abandoning a view's job does
    release.store(true);
    settle(later);
    EXPECT_EQ(describe(log_.of_job(exporting)), std::vector<std::string>{"exported written"});
    EXPECT_TRUE(log_.of_job(later).empty()) << "the later job itself was not cancelled";
}

TEST_F(WorkerTest, AnExportCancelledBeforeItsTurnReportsCancelledWithoutRunning) {
    std::atomic<bool> started{false};
    std::atomic<bool> ran{false};
    const JobId first = worker_->export_file(work_until_stopped(started));
    const JobId queued = worker_->export_file([&](const engine::JobControl&) {
        ran.store(true);
        return std::string("written");
    });
    ASSERT_TRUE(wait_true(started));
    // The first export holds the worker, so the second is certain to be still queued here. The
    // order of the two cancels matters: freeing the worker first could let the second one start.
    // Naming the later number does not stop the first, which is why it gets a cancel of its own.
    worker_->request_cancel(queued);
    worker_->request_cancel(first);
    settle(queued);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(describe(log_.of_job(first)), std::vector<std::string>{"cancelled"});
    // A PDF job cancelled before its turn reports nothing, but an export does, so whoever waits
    // for the file learns that it will not come.
    EXPECT_EQ(describe(log_.of_job(queued)), std::vector<std::string>{"cancelled"});
}

TEST_F(WorkerTest, CancellingEveryJobAndShuttingDownStopAnExport) {
    std::atomic<bool> started{false};
    const JobId all = worker_->export_file(work_until_stopped(started));
    ASSERT_TRUE(wait_true(started));
    // Without a number the cancel reaches exports too. It covers the jobs submitted so far: the
    // marker sent by settle comes later and still reports.
    worker_->request_cancel();
    settle(all);
    EXPECT_EQ(describe(log_.of_job(all)), std::vector<std::string>{"cancelled"});

    // The flag is still set from the first export. Unless it is cleared, the next wait_true would
    // return before the second export has begun.
    started.store(false);
    const JobId closing = worker_->export_file(work_until_stopped(started));
    ASSERT_TRUE(wait_true(started));
    // Shutting down asks the running work to stop, as a cancel does, but the outcome is silent:
    // not even "cancelled" is reported.
    worker_->shutdown();
    ASSERT_TRUE(worker_->wait_ended(ENDS)) << "the export kept the worker from its end";
    EXPECT_TRUE(log_.of_job(closing).empty()) << "nothing is reported after the shut-down";
}

// ---- locked PDFs and partly readable images ----

TEST_F(WorkerTest, ALockedPdfIsReportedAsSuchAndOpensWithItsPassword) {
    load();
    const std::filesystem::path locked = *files_ / "locked.pdf";
    io_support::write_locked_pdf(io_support::make_pdf({io_support::PdfPage{400, 300, io_support::text_lines(
                                                           {"LOCKED 42"}, 40, 300)}}),
                                 locked, "pw");

    // Without a receiver for it: an ordinary failure that says why.
    const JobId plain = worker_->recognize_pdf(locked, {0});
    settle(plain);
    // The error is the sole event. The document is opened before the first page is announced, so
    // no progress line comes ahead of it, unlike a page number beyond the end, which fails after
    // its announcement.
    EXPECT_EQ(describe(log_.of_job(plain)),
              (std::vector<std::string>{"error 打不开 PDF：这个 PDF 有密码保护，需要密码才能打开。"}));

    // With one, the window is asked instead, and told a wrong password apart.
    struct Asked {
        JobId job;
        std::filesystem::path pdf;
        bool wrong;
    };
    std::vector<Asked> asked;
    // The receiver is called from the worker's thread while the list belongs to the test, so both
    // sides take this lock.
    std::mutex asked_mutex;
    worker_->set_on_password([&](JobId job, const std::filesystem::path& pdf, bool wrong) {
        const std::lock_guard lock(asked_mutex);
        asked.push_back({job, pdf, wrong});
    });
    const JobId none = worker_->preview_pdf(locked, 0);
    const JobId wrong = worker_->recognize_pdf(locked, {0}, "nope");
    const JobId right = worker_->recognize_pdf(locked, {0}, "pw");
    settle(right);
    {
        const std::lock_guard lock(asked_mutex);
        // Three jobs but two questions: one without a password (wrong is false) and one with
        // "nope" (wrong is true). The job with "pw" opens the document and asks nothing. The two
        // that asked leave no events, so a question takes the place of an error.
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].job, none);
        EXPECT_FALSE(asked[0].wrong);
        EXPECT_EQ(asked[0].pdf, locked);
        EXPECT_EQ(asked[1].job, wrong);
        EXPECT_TRUE(asked[1].wrong);
    }
    EXPECT_TRUE(log_.of_job(none).empty());
    EXPECT_TRUE(log_.of_job(wrong).empty());
    const std::vector<Event> events = log_.of_job(right);
    // The four are the opening progress, the image, the page's result and the closing progress,
    // which puts the recognised text at index 2.
    ASSERT_EQ(events.size(), 4u) << testing::PrintToString(describe(events));
    EXPECT_NE(core_support::without_spaces(events[2].text).find("LOCKED42"), std::string::npos) << events[2].text;
    worker_->set_on_password({});
}

TEST_F(WorkerTest, ATruncatedJpegIsRecognisedWithAWarningInTheResult) {
    load();
    QImage page = core_support::text_image({"上半部分 TOP", "下半部分 BOTTOM"});
    engine::ImageBytes jpeg = io_support::encode(page, "jpeg", 95);
    // Cutting the data off leaves a valid header with part of the picture behind it. The test
    // expects the job to read what can be decoded and end in "done" rather than fail.
    jpeg = io_support::truncated_to(jpeg, 600);
    const JobId job = worker_->recognize(jpeg);
    ASSERT_TRUE(log_.wait_for(job, "done"));
    const std::vector<Event> events = log_.of_job(job);
    const Event& done = events.back();
    ASSERT_EQ(done.kind, "done");
    ASSERT_EQ(done.output.warnings.size(), 1u);
    // The warning must start with the fixed sentence and an opening full-width bracket, which
    // leads into the detail. What stands inside the bracket is left open, as it can differ between
    // decoders.
    EXPECT_EQ(done.output.warnings[0].rfind(std::string(engine::IMAGE_INCOMPLETE) + "（", 0), 0u)
        << done.output.warnings[0];
}

}  // namespace
