#include "engine/ocr_worker.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <future>
#include <optional>
#include <mutex>
#include <set>
#include <new>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>

#include <QString>

#ifndef _MSC_VER  // GCC's and Clang's ABI, MinGW's too
#include <cxxabi.h>
#endif

#include "engine/engine_texts.h"
#include "engine/ocr_engine.h"
#include "engine/ocr_error.h"
#include "engine/pdf_render.h"
#include "engine/run_ahead.h"
#include "glyphrun/int8_cache.h"
#include "glyphrun/session.h"
#include "platform/background_threads.h"
#include "platform/platform.h"

namespace engine {

namespace {


std::string demangled_name(const std::type_info& type) {
#ifdef _MSC_VER
    std::string name = type.name();
    for (const char* tag : {"class ", "struct "}) {
        if (name.rfind(tag, 0) == 0) name.erase(0, std::char_traits<char>::length(tag));
    }
    return name;
#else
    int status = 0;
    char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && raw) ? raw : type.name();
    std::free(raw);
    // ABI tags ("std::ios_base::failure[abi:cxx11]") are no part of the name.
    for (auto tag = name.find("[abi:"); tag != std::string::npos; tag = name.find("[abi:", tag)) {
        const auto end = name.find(']', tag);
        name.erase(tag, end == std::string::npos ? std::string::npos : end - tag + 1);
    }
    return name;
#endif
}

// "runtime_error" -> "RuntimeError"; a name that does not end in Error gets it.
std::string capitalised_error_name(const std::string& snake) {
    std::string out;
    bool upper = true;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        upper = false;
    }
    // The size test comes first because size() - 5 would wrap around on shorter names. "bad_cast"
    // ends up as "BadCastError".
    if (out.size() < 5 || out.compare(out.size() - 5, 5, "Error") != 0) out += "Error";
    return out;
}


// Writes a "Type: message" entry per failure, recursing into nested causes. A runtime_error "a"
// nested in an OcrError "b" gives "RuntimeError: a" and then "OcrError: b"; _last_error depends on
// this order.
void append_report(std::string& report, const std::exception& failure) {
    // Causes first, as a traceback lists them, so the failure itself is last.
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& cause) {
        append_report(report, cause);
    } catch (...) {
        report += "Exception: 未知错误\n";
    }
    report += failure_type_name(failure);
    report += ": ";
    // The system's English text alone ("File exists") tells a user little;
    // the sentence of its kind goes first and the text stays as the detail.
    const auto* system = dynamic_cast<const std::system_error*>(&failure);
    if (system != nullptr && is_system_error_code(system->code())) {
        report += file_system_message(system->code(), system->what());
    } else {
        report += failure.what();
    }
    report += '\n';
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// "std::_Nested_exception<glyphrun::ONNXRuntimeError>" -> "glyphrun::ONNXRuntimeError".
std::string first_template_argument(const std::string& name) {
    const auto open = name.find('<');
    if (open == std::string::npos) return name;
    // Depth counts brackets opened inside the argument, so in "A<B<int, long>>" the inner comma
    // and the first '>' are passed over and the result is "B<int, long>".
    int depth = 0;
    for (std::size_t i = open + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<') ++depth;
        if ((c == '>' || c == ',') && depth == 0) {
            std::string inner = name.substr(open + 1, i - open - 1);
            for (const char* tag : {"class ", "struct "}) {
                if (inner.rfind(tag, 0) == 0) inner.erase(0, std::char_traits<char>::length(tag));
            }
            return inner;
        }
        if (c == '>') --depth;
    }
    return name;
}

}  // namespace

std::string failure_type_name(const std::exception& failure) {
    // Tested through the base class, so that std::bad_array_new_length is covered too.
    if (dynamic_cast<const std::bad_alloc*>(&failure)) return "MemoryError";
    std::string name = demangled_name(typeid(failure));
    // std::throw_with_nested wraps the thrown type in a library template; the
    // report names the type that was thrown.
    if (dynamic_cast<const std::nested_exception*>(&failure)) name = first_template_argument(name);
    // Template arguments never name the type itself.
    if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
    const bool in_std = name.rfind("std::", 0) == 0;
    std::string scope;
    if (auto colon = name.rfind("::"); colon != std::string::npos) {
        scope = name.substr(0, colon);
        name.erase(0, colon + 2);
    }
    if (name.empty()) return "Exception";
    const bool lower_case = std::islower(static_cast<unsigned char>(name.front())) != 0;
    // Standard types and snake_case names are rewritten: std::out_of_range is reported as
    // "OutOfRangeError".
    if (in_std || lower_case) return capitalised_error_name(name);
    // The program's own types go by their plain names; a library's keep its
    // namespace, dotted (Ort.Exception, cv.Exception).
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= scope.size() && !scope.empty();) {
        const auto at = scope.find("::", from);
        const std::string part = scope.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (part.find("anonymous") == std::string::npos) parts.push_back(part);
        if (at == std::string::npos) break;
        from = at + 2;
    }
    static const char* const own[] = {"engine", "glyphrun", "models", "kov", "kov_app", "kov_console", "ui",
                                      "fixture_pack"};
    // Only the outermost namespace decides; a type with no namespace left also goes by its bare
    // name.
    if (parts.empty() || std::find(std::begin(own), std::end(own), parts.front()) != std::end(own)) return name;
    std::string dotted;
    for (const std::string& part : parts) dotted += part + ".";
    return dotted + name;
}

// Rethrows to recover the type. A null pointer gives an empty report, which _last_error replaces
// with its general text; memory exhaustion gets a fixed line in place of what().
std::string failure_report(std::exception_ptr failure) {
    std::string report;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        report = "MemoryError: 内存不足。\n";
    } catch (const std::exception& e) {
        append_report(report, e);
    } catch (...) {
        report = "Exception: 未知错误\n";
    }
    return report;
}

// ---- shared state of the worker handle and its thread ----

struct Job {
    JobId id = 0;
    std::string kind;
    JobPayload payload;
};

// A page named ahead of its job: an image file, or a PDF's page.
struct AheadPage {
    std::filesystem::path path;
    int page = -1;  // -1: the file is an image
    std::string password;
    bool operator==(const AheadPage&) const = default;
};

// Its image and detection.
struct MadePage {
    cv::Mat bgr;
    std::vector<std::string> warnings;
    DetectedPage detected;
};

struct OcrWorker::State {
    // The callbacks, cleared by shutdown(); read and invoked only under
    // emit_mutex so that no callback runs once shutdown() has returned.
    OcrWorker::ReadyFn on_ready;
    OcrWorker::DoneFn on_done;
    OcrWorker::ErrorFn on_error;
    OcrWorker::ProgressFn on_progress;
    OcrWorker::ImageFn on_image;
    OcrWorker::PagesFn on_pages;
    OcrWorker::PasswordFn on_password;
    OcrWorker::ExportedFn on_exported;
    // Recursive because a callback may call shutdown() on the worker thread, which locks it again
    // in close().
    std::recursive_mutex emit_mutex;

    OcrEngine engine;  // used on the worker thread, and for detect() by the page made ahead

    // The page named by read_ahead(), taken by the next recognition job.
    std::mutex hint_mutex;
    std::optional<AheadPage> hint;
    // The page being made while the current one is read (worker thread only).
    struct Ahead {
        AheadPage page;
        std::future<MadePage> made;
    };
    std::optional<Ahead> ahead;
    // Grows whenever a page made ahead is dropped: its drawing then stops
    // where MuPDF is, so dropping it never waits for a slow page.
    std::atomic<std::uint64_t> ahead_generation{0};

    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<Job> jobs;

    std::atomic<JobId> last_submitted{0};
    // Highest job number a cancel is pending for (0: none). Every job with a
    // number up to it that has not ended is asked to stop.
    std::atomic<JobId> stop{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> closing{false};
    std::atomic<JobId> current{0};
    std::atomic<bool> started{false};

    // Export jobs submitted and not ended, and of those the ones asked to
    // stop: an export is cancelled by its own number only, never as a job
    // before a cancelled one.
    std::mutex export_mutex;
    std::set<JobId> exports;
    std::set<JobId> stopped_exports;

    mutable std::mutex ended_mutex;
    mutable std::condition_variable ended_changed;
    bool ended = false;

    JobId submit(std::string kind, JobPayload payload) {
        std::lock_guard lock(queue_mutex);
        const JobId id = last_submitted.load() + 1;
        last_submitted.store(id);
        if (kind == JOB_EXPORT) {
            std::lock_guard exports_lock(export_mutex);
            exports.insert(id);
        }
        jobs.push_back(Job{id, std::move(kind), std::move(payload)});
        queue_ready.notify_one();
        return id;
    }

    Job take() {
        std::unique_lock lock(queue_mutex);
        queue_ready.wait(lock, [&] { return !jobs.empty(); });
        Job job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }

    // Raises the mark, never lowers it: with 7 pending, a request for 5 changes nothing. A failed
    // exchange reloads seen, so the loop compares against the newest value.
    void cancel_up_to(JobId job) {
        JobId seen = stop.load();
        while (seen < job && !stop.compare_exchange_weak(seen, job)) {
        }
    }

    void cancel(JobId job) {
        {
            std::lock_guard lock(export_mutex);
            if (exports.count(job) > 0) {
                stopped_exports.insert(job);
                return;
            }
        }
        cancel_up_to(job);
    }

    void cancel_all() {
        {
            std::lock_guard lock(export_mutex);
            stopped_exports = exports;
        }
        cancel_up_to(last_submitted.load());
    }

    bool export_cancelled(JobId job) {
        if (closing.load()) return true;
        std::lock_guard lock(export_mutex);
        return stopped_exports.count(job) > 0;
    }

    // Withdraws the mark once the job it reached has ended. After job 3, a mark of 5 stays because
    // 4 and 5 are still to be stopped; after job 5 it becomes 0.
    void clear_stop_after(JobId job) {
        JobId seen = stop.load();
        while (seen != 0 && seen <= job && !stop.compare_exchange_weak(seen, 0)) {
        }
    }

    bool cancelled(JobId job) const { return stop.load() >= job; }

    // Invokes one callback with emit_mutex held, so close() on another thread waits for it to
    // return. Once closing is set the report is dropped silently, as it is when the callback is
    // empty.
    template <class Fn, class... Args>
    void notify(Fn OcrWorker::State::*which, Args&&... args) {
        std::lock_guard lock(emit_mutex);
        if (closing.load()) return;
        // A copy: a callback may shut the worker down, which clears the original.
        const Fn fn = this->*which;
        if (fn) fn(std::forward<Args>(args)...);
    }

    void close() {
        std::lock_guard lock(emit_mutex);
        closing.store(true);
        // The receivers may be destroyed as soon as shutdown() returns.
        on_ready = nullptr;
        on_done = nullptr;
        on_error = nullptr;
        on_progress = nullptr;
        on_image = nullptr;
        on_pages = nullptr;
        on_password = nullptr;
        on_exported = nullptr;
    }

    void run_loop();
    void run_job(const Job& job);
    void run_load(const Job& job);
    void run_preview(const Job& job);
    void run_preview_pdf(const Job& job);
    void run_ocr(const Job& job);
    void run_pdf(const Job& job);
    cv::Mat render_watched(const PdfDocument& doc, int page, JobId job);
    void run_pdf_open(const Job& job);
    void run_export(const Job& job);
    void make_ahead(std::optional<AheadPage> page, std::shared_ptr<PdfDocument> doc = nullptr);
    std::optional<MadePage> take_ahead(const AheadPage& page);
};

namespace {

// The password failure is caught first and rethrown as its own type with its flag, since run_loop
// tells it from other failures by type. Other standard exceptions become an OcrError with the same
// prefix.
std::unique_ptr<PdfDocument> open_pdf(const std::filesystem::path& path, const std::string& password) {
    try {
        return std::make_unique<PdfDocument>(path, password);
    } catch (const PdfPasswordError& e) {
        throw PdfPasswordError(std::string("打不开 PDF：") + e.what(), e.wrong_password());
    } catch (const std::exception& e) {
        throw OcrError(std::string("打不开 PDF：") + e.what());
    }
}

const ImageSource& source_of(const Job& job) {
    if (!job.payload.source) throw OcrError("任务缺少图片来源。");
    return *job.payload.source;
}

}  // namespace

void OcrWorker::State::run_loop() {
    for (;;) {
        Job job = take();
        if (job.kind == JOB_SHUTDOWN) break;
        current.store(job.id);
        busy.store(true);
        try {
            run_job(job);
        } catch (const JobCancelled&) {
            // A cancelled job reports nothing.
        } catch (const PdfPasswordError& e) {
            bool asked = false;
            {
                std::lock_guard lock(emit_mutex);
                if (on_password && !closing.load()) {
                    const OcrWorker::PasswordFn fn = on_password;
                    fn(job.id, job.payload.path, e.wrong_password());
                    asked = true;
                }
            }
            if (!asked) notify(&State::on_error, job.id, _last_error(std::current_exception()));
        } catch (...) {
            const std::string message = _last_error(std::current_exception());
            notify(&State::on_error, job.id, message);
        }
        busy.store(false);
        current.store(0);
        clear_stop_after(job.id);
    }
    // Free the models here, on the thread that used them.
    ahead.reset();
    engine.release();
}

void OcrWorker::State::run_job(const Job& job) {
    if (job.kind == JOB_LOAD) return run_load(job);
    if (job.kind == JOB_PREVIEW) return run_preview(job);
    if (job.kind == JOB_PREVIEW_PDF) return run_preview_pdf(job);
    if (job.kind == JOB_OCR) return run_ocr(job);
    if (job.kind == JOB_PDF) return run_pdf(job);
    if (job.kind == JOB_PDF_OPEN) return run_pdf_open(job);
    if (job.kind == JOB_EXPORT) return run_export(job);
    notify(&State::on_error, job.id, "未知任务类型：" + job.kind);
}

void OcrWorker::State::run_load(const Job& job) {
    ahead.reset();  // its detection must end before the pack changes
    // The first load with 8-bit models makes them, which takes a while: the
    // load job reports it as progress.
    glyphrun::set_int8_progress([this, id = job.id](const std::string& kind, int done, int total) {
        const char* model = kind == "det" ? INT8_MODEL_DET : kind == "cls" ? INT8_MODEL_CLS : INT8_MODEL_REC;
        notify(&State::on_progress, id, done, total, filled(INT8_MAKING, "model", model));
    });
    struct Untold {
        ~Untold() { glyphrun::set_int8_progress({}); }
    } untold;
    const std::string loaded = engine.use_pack(job.payload.pack_id);
    notify(&State::on_ready, job.id, loaded);
}

// A preview means the user turned elsewhere: the page made ahead for the run
// is dropped (and with it its memory) rather than kept while the run waits.
void OcrWorker::State::run_preview(const Job& job) {
    ahead.reset();
    const cv::Mat bgr = to_bgr(source_of(job));
    notify(&State::on_image, job.id, bgr);
}

void OcrWorker::State::run_preview_pdf(const Job& job) {
    ahead.reset();
    cv::Mat bgr;
    {
        // The document is closed when this scope ends, also when rendering fails.
        const auto doc = open_pdf(job.payload.path, job.payload.password);
        bgr = render_watched(*doc, job.payload.page, job.id);
    }
    notify(&State::on_image, job.id, bgr);
}

void OcrWorker::State::run_ocr(const Job& job) {
    // A job cancelled before its turn has nobody waiting for any of its reports.
    if (cancelled(job.id)) throw JobCancelled();
    const StageProgress stage = [this, id = job.id](int pct, const std::string& label) {
        notify(&State::on_progress, id, pct, 100, label);
    };
    const ImageSource& source = source_of(job);
    const auto* file = std::get_if<std::filesystem::path>(&source);
    std::optional<MadePage> made = file ? take_ahead(AheadPage{*file, -1, {}}) : std::nullopt;
    if (made) {
        notify(&State::on_image, job.id, made->bgr);
    } else {
        DecodedImage decoded = decode_image(source);
        made.emplace();
        made->bgr = std::move(decoded.bgr);
        made->warnings = std::move(decoded.warnings);
        notify(&State::on_image, job.id, made->bgr);
        made->detected = engine.detect(made->bgr, stage);
    }
    const cv::Mat& bgr = made->bgr;
    make_ahead(std::nullopt);
    OcrOutput output = engine.read(std::move(made->detected), {}, stage);
    output.warnings = made->warnings;
    if (cancelled(job.id)) throw JobCancelled();
    notify(&State::on_done, job.id, output, bgr);
}

cv::Mat OcrWorker::State::render_watched(const PdfDocument& doc, int page, JobId job) {
    // A cancel stops MuPDF in the middle of a page, not only between pages.
    try {
        return render_pdf_page(doc, page, PAGE_ZOOM, [this, job] { return cancelled(job); });
    } catch (const PdfRenderCancelled&) {
        throw JobCancelled();
    }
}

void OcrWorker::State::run_pdf(const Job& job) {
    const std::string pack = engine.pack_id().value_or(std::string());
    const std::vector<int>& pages = job.payload.pages;
    const int n = static_cast<int>(pages.size());
    // Shared with the thread that renders the next page; the two never use
    // it at the same time (a page is taken only once it is made).
    const std::shared_ptr<PdfDocument> doc = open_pdf(job.payload.path, job.payload.password);
    for (int i = 0; i < n; ++i) {
        const int p = pages[static_cast<std::size_t>(i)];
        if (cancelled(job.id)) throw JobCancelled();
        notify(&State::on_progress, job.id, i, n, "第 " + std::to_string(p + 1) + " 页");
        std::optional<MadePage> made = take_ahead(AheadPage{job.payload.path, p, job.payload.password});
        if (made) {
            notify(&State::on_image, job.id, made->bgr);
        } else {
            made.emplace();
            made->bgr = render_watched(*doc, p, job.id);
            notify(&State::on_image, job.id, made->bgr);
            made->detected = engine.detect(made->bgr);
        }
        const cv::Mat& bgr = made->bgr;
        // The job's next page, or after its last the page named ahead.
        if (i + 1 < n)
            make_ahead(AheadPage{job.payload.path, pages[static_cast<std::size_t>(i) + 1], job.payload.password}, doc);
        else
            make_ahead(std::nullopt);
        OcrOutput output = engine.read(std::move(made->detected));
        output.page = p;
        output.pack_id = pack;
        notify(&State::on_done, job.id, output, bgr);
    }
    notify(&State::on_progress, job.id, n, n, std::string("完成"));
}

// Starts making `page` (from `doc` when given, else its own file), or
// without one the page named by read_ahead(), on a thread of its own; one at
// a time.
void OcrWorker::State::make_ahead(std::optional<AheadPage> page, std::shared_ptr<PdfDocument> doc) {
    if (!page) {
        std::lock_guard lock(hint_mutex);
        page = std::move(hint);
        hint.reset();
    }
    if (!page || (ahead && ahead->page == *page)) return;
    const std::uint64_t generation = ++ahead_generation;
    ahead.reset();
    // A page drawn ahead stops as the job that asked for it does (a cancel
    // or the window closing); the page is then made again when its turn comes.
    ahead.emplace(Ahead{*page, run_ahead([this, page = *page, doc, job = current.load(), generation] {
                            MadePage made;
                            if (page.page < 0) {
                                DecodedImage decoded = decode_image(page.path);
                                made.bgr = std::move(decoded.bgr);
                                made.warnings = std::move(decoded.warnings);
                            } else {
                                made.bgr = render_pdf_page(doc ? *doc : *open_pdf(page.path, page.password), page.page,
                                                           PAGE_ZOOM, [this, job, generation] {
                                                               return cancelled(job) || closing.load() ||
                                                                      ahead_generation.load() != generation;
                                                           });
                            }
                            made.detected = engine.detect(made.bgr);
                            return made;
                        })});
}

// The page made ahead when it is `page` (what making it threw is thrown
// here, as the job would have met it); any other is waited for and dropped.
std::optional<MadePage> OcrWorker::State::take_ahead(const AheadPage& page) {
    if (!ahead) return std::nullopt;
    std::optional<Ahead> taken = std::move(ahead);
    ahead.reset();
    if (!(taken->page == page)) {
        ++ahead_generation;
        return std::nullopt;
    }
    try {
        return taken->made.get();
    } catch (const PdfRenderCancelled&) {
        return std::nullopt;
    }
}

void OcrWorker::State::run_pdf_open(const Job& job) {
    notify(&State::on_pages, job.id, pdf_page_count(job.payload.path, job.payload.password));
}

void OcrWorker::State::run_export(const Job& job) {
    // However the job ends, a later cancel of its number is no export's any more.
    struct Ended {
        State& state;
        JobId id;
        ~Ended() {
            std::lock_guard lock(state.export_mutex);
            state.exports.erase(id);
            state.stopped_exports.erase(id);
        }
    } ended{*this, job.id};
    const JobControl control(
        [this, id = job.id](int done, int total, const std::string& label) {
            notify(&State::on_progress, id, done, total, label);
        },
        [this, id = job.id] { return export_cancelled(id); });
    bool stopped = false;
    std::string note;
    try {
        if (!job.payload.work) throw OcrError("任务缺少导出内容。");
        control.stop_if_cancelled();
        note = job.payload.work(control);
    } catch (const JobCancelled&) {
        stopped = true;
    } catch (const PdfPasswordError& e) {
        // The export was given the password the document was opened with; a
        // lock met here is told as the failure it is, nobody is asked.
        throw OcrError(e.what());
    }
    notify(&State::on_exported, job.id, stopped, note);
}

// ---- JobControl ----

void JobControl::stop_if_cancelled() const {
    if (cancelled()) throw JobCancelled();
}

// ---- OcrWorker ----

OcrWorker::OcrWorker(ReadyFn on_ready, DoneFn on_done, ErrorFn on_error, ProgressFn on_progress,
                     ImageFn on_image, PagesFn on_pages)
    : _state(std::make_shared<State>()) {
    _state->on_ready = std::move(on_ready);
    _state->on_done = std::move(on_done);
    _state->on_error = std::move(on_error);
    _state->on_progress = std::move(on_progress);
    _state->on_image = std::move(on_image);
    _state->on_pages = std::move(on_pages);
}

// Does not wait for the thread, which keeps the State alive through its own pointer. After an
// explicit shutdown() nothing is left to do.
OcrWorker::~OcrWorker() {
    if (!_state->closing.load()) shutdown();
}

void OcrWorker::start() {
    // A second call does nothing; if the thread cannot be created, the flag is reset below so that
    // start() can be tried again.
    if (_state->started.exchange(true)) return;
    kov::BackgroundThreadCount count;
    try {
        std::thread([state = _state, count = std::move(count)]() mutable {
            kov::name_this_thread(WORKER_THREAD_NAME);
            state->run_loop();
            {
                std::lock_guard lock(state->ended_mutex);
                state->ended = true;
            }
            state->ended_changed.notify_all();
            // If the handle is gone this frees the State on this thread, and so it comes before
            // the count is released.
            state.reset();
            // Last: from here on the thread touches nothing that exit could destroy.
            count.release();
        }).detach();
    } catch (...) {
        _state->started.store(false);
        throw;
    }
}

JobId OcrWorker::submit(const std::string& kind, JobPayload payload) {
    return _state->submit(kind, std::move(payload));
}

JobId OcrWorker::load_pack(const std::string& pack_id) {
    JobPayload payload;
    payload.pack_id = pack_id;
    return submit(JOB_LOAD, std::move(payload));
}

void OcrWorker::read_ahead(const std::filesystem::path& image) {
    std::lock_guard lock(_state->hint_mutex);
    _state->hint = AheadPage{image, -1, {}};
}

void OcrWorker::read_ahead_pdf(const std::filesystem::path& pdf, int page, const std::string& password) {
    std::lock_guard lock(_state->hint_mutex);
    _state->hint = AheadPage{pdf, page, password};
}

JobId OcrWorker::recognize(ImageSource source) {
    JobPayload payload;
    payload.source = std::move(source);
    return submit(JOB_OCR, std::move(payload));
}

JobId OcrWorker::preview(ImageSource source) {
    JobPayload payload;
    payload.source = std::move(source);
    return submit(JOB_PREVIEW, std::move(payload));
}

JobId OcrWorker::preview_pdf(const std::filesystem::path& path, int page, const std::string& password) {
    JobPayload payload;
    payload.path = path;
    payload.page = page;
    payload.password = password;
    return submit(JOB_PREVIEW_PDF, std::move(payload));
}

// pages holds 0-based numbers and is worked through in the given order; an empty list opens the
// document and reports only the final progress.
JobId OcrWorker::recognize_pdf(const std::filesystem::path& path, const std::vector<int>& pages,
                               const std::string& password) {
    JobPayload payload;
    payload.path = path;
    payload.pages = pages;
    payload.password = password;
    return submit(JOB_PDF, std::move(payload));
}

JobId OcrWorker::count_pages(const std::filesystem::path& path, const std::string& password) {
    JobPayload payload;
    payload.path = path;
    payload.password = password;
    return submit(JOB_PDF_OPEN, std::move(payload));
}

// Locked, because unlike the constructor's assignments this may happen while the worker is reading
// the callback.
void OcrWorker::set_on_password(PasswordFn on_password) {
    std::lock_guard lock(_state->emit_mutex);
    _state->on_password = std::move(on_password);
}

JobId OcrWorker::export_file(ExportWork work) {
    JobPayload payload;
    payload.work = std::move(work);
    return submit(JOB_EXPORT, std::move(payload));
}

void OcrWorker::set_on_exported(ExportedFn on_exported) {
    std::lock_guard lock(_state->emit_mutex);
    _state->on_exported = std::move(on_exported);
}

void OcrWorker::request_cancel(JobId job) { _state->cancel(job); }

void OcrWorker::request_cancel() { _state->cancel_all(); }

// Jobs queued earlier are still taken before the ending job, with their reports dropped, so the
// thread may go on for a while after this returns; wait_ended() tells when it is through.
void OcrWorker::shutdown() {
    _state->close();
    request_cancel();
    _state->submit(JOB_SHUTDOWN, {});
}

bool OcrWorker::busy() const { return _state->busy.load(); }

JobId OcrWorker::current_job() const { return _state->current.load(); }

// Returns false on timeout. Called from a callback, it would block the very thread it waits for;
// if start() was never called it uses up the whole timeout.
bool OcrWorker::wait_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_state->ended_mutex);
    return _state->ended_changed.wait_for(lock, timeout, [&] { return _state->ended; });
}

int OcrWorker::live_threads() { return kov::live_background_threads(); }

int OcrWorker::finish_process(int exit_code) { return kov::finish_process(exit_code); }

std::string OcrWorker::_last_error(std::exception_ptr failure) {
    // The failure's own text, whole: every layer that threw put its sentence
    // there, and a reason over several lines stays a reason.
    std::string shown;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        shown = "内存不足。";
    } catch (const std::exception& e) {
        // The system's English text alone ("File exists") tells a user little;
        // the sentence of its kind goes first and the text stays as the detail.
        const auto* system = dynamic_cast<const std::system_error*>(&e);
        shown = system != nullptr && is_system_error_code(system->code())
                    ? file_system_message(system->code(), system->what())
                    : e.what();
    } catch (...) {
    }
    shown = trimmed(shown);
    // A failure without a message still tells the user something went wrong.
    return shown.empty() ? "未知错误" : shown;
}

}  // namespace engine
