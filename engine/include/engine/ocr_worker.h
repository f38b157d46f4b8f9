// The background worker: the one thread ("kov-ocr-worker") that loads models,
// decodes images, renders PDF pages and recognises them. It owns the
// application's only OcrEngine. Callers submit jobs, which run one at a time
// in submission order, and the worker answers through its callbacks, all
// invoked on the worker thread.
//
// Every job gets a number when it is submitted; each callback names the job
// it reports on, and a cancel names the job it is meant for, so that a cancel
// pressed after a job has ended cannot swallow the next one.
//
// The thread is detached: it never holds up process exit, and the worker
// object may be destroyed while a job still runs (the thread keeps its own
// state alive and ends silently at the shutdown marker).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/image_input.h"
#include "engine/ocr_output.h"

namespace engine {

using JobId = std::uint64_t;

// What an export job's work sees of its job: it tells how far it is and asks
// whether it should stop. Valid only while the work runs.
class JobControl {
public:
    using ProgressFn = std::function<void(int done, int total, const std::string& label)>;
    using StopFn = std::function<bool()>;
    JobControl(ProgressFn progress, StopFn stop) : _progress(std::move(progress)), _stop(std::move(stop)) {}

    // Reported as the job's on_progress (done of total, with the label).
    void progress(int done, int total, const std::string& label) const {
        if (_progress) _progress(done, total, label);
    }
    // Whether the job has been asked to stop.
    bool cancelled() const { return _stop && _stop(); }
    // Throws JobCancelled (ocr_error.h) when the job has been asked to stop.
    void stop_if_cancelled() const;
    // The question itself, for code that asks it now and then on its own
    // (SearchablePdf::set_stop).
    const StopFn& stop() const { return _stop; }

private:
    ProgressFn _progress;
    StopFn _stop;
};

// The work of an export job: writes its file and returns what the user is
// told of it. Any failure it throws ends the job as a failure; JobCancelled
// ends it as cancelled, which the work must only throw before its file is in
// place (an atomic writer not yet committed leaves nothing behind).
using ExportWork = std::function<std::string(const JobControl& job)>;

// The named values of a job; each kind reads only its own.
struct JobPayload {
    std::string pack_id;                // load
    std::optional<ImageSource> source;  // ocr, preview
    std::filesystem::path path;         // preview_pdf, pdf: the PDF file
    int page = 0;                       // preview_pdf: 0-based page index
    std::vector<int> pages;             // pdf: 0-based page indexes, in order
    std::string password;               // preview_pdf, pdf, pdf_open: unlocks a locked document
    ExportWork work;                    // export
};

// Job kinds.
inline constexpr const char* JOB_LOAD = "load";
inline constexpr const char* JOB_PREVIEW = "preview";
inline constexpr const char* JOB_PREVIEW_PDF = "preview_pdf";
inline constexpr const char* JOB_OCR = "ocr";
inline constexpr const char* JOB_PDF = "pdf";
inline constexpr const char* JOB_PDF_OPEN = "pdf_open";
inline constexpr const char* JOB_EXPORT = "export";
inline constexpr const char* JOB_SHUTDOWN = "shutdown";

// The name of the worker thread.
inline constexpr const char* WORKER_THREAD_NAME = "kov-ocr-worker";

// The name under which a report shows a failure's type: the program's own
// types by their class names (OcrError, ModelError, ONNXRuntimeError), a
// library's with its namespace dotted (Ort.Exception, cv.Exception).
// Standard library and other lower-case types get a capitalised name ending
// in Error (std::runtime_error is RuntimeError, std::bad_alloc is
// MemoryError), so their messages reach the user without a type in front.
std::string failure_type_name(const std::exception& failure);

// The failure's report: one "{type}: {message}" line per exception of its
// chain (std::nested_exception causes first), the failure itself last.
// Anything that is not a std::exception reports as "Exception: 未知错误".
std::string failure_report(std::exception_ptr failure);

class OcrWorker {
public:
    using ReadyFn = std::function<void(JobId job, const std::string& pack_id)>;
    using DoneFn = std::function<void(JobId job, const OcrOutput& output, const cv::Mat& bgr)>;
    using ErrorFn = std::function<void(JobId job, const std::string& message)>;
    using ProgressFn = std::function<void(JobId job, int done, int total, const std::string& label)>;
    using ImageFn = std::function<void(JobId job, const cv::Mat& bgr)>;
    using PagesFn = std::function<void(JobId job, int count)>;
    // A PDF job met a locked document: no password was given, or
    // `wrong_password` when the given one did not unlock it.
    using PasswordFn = std::function<void(JobId job, const std::filesystem::path& pdf, bool wrong_password)>;
    // An export job ended without a failure: `cancelled` when a cancel
    // stopped it before its file was written, else with the work's note.
    using ExportedFn = std::function<void(JobId job, bool cancelled, const std::string& note)>;

    // on_ready: a load job succeeded. on_done: a recognition finished (once
    // per image, once per PDF page). on_error: a job failed; the message is
    // shown unchanged. on_progress: progress of a recognition, and of a load
    // while it makes a model's 8-bit form (its first time). on_image
    // (optional): the image a job works on has been decoded or rendered.
    // on_pages (optional): an opened PDF document's page count.
    // The engine starts empty; the thread starts with start().
    OcrWorker(ReadyFn on_ready, DoneFn on_done, ErrorFn on_error, ProgressFn on_progress,
              ImageFn on_image = {}, PagesFn on_pages = {});
    // Shuts the worker down (callbacks dropped, running job asked to stop);
    // does not wait for the thread.
    ~OcrWorker();
    OcrWorker(const OcrWorker&) = delete;
    OcrWorker& operator=(const OcrWorker&) = delete;

    // Starts the thread once; later calls do nothing. Jobs submitted before
    // the start wait in the queue.
    void start();

    // Puts a job at the end of the queue and returns its number. Numbers start
    // at 1 and grow with every submission. An unknown kind is reported through
    // on_error as "未知任务类型：{kind}" when its turn comes.
    JobId submit(const std::string& kind, JobPayload payload = {});
    JobId load_pack(const std::string& pack_id);
    JobId recognize(ImageSource source);
    JobId preview(ImageSource source);
    JobId preview_pdf(const std::filesystem::path& path, int page, const std::string& password = {});
    JobId recognize_pdf(const std::filesystem::path& path, const std::vector<int>& pages,
                        const std::string& password = {});
    // Names the page a later job will recognise: an image file, or a PDF's
    // page. While an ocr or pdf job reads its current page, the worker
    // decodes or renders the named page and detects it on a thread of its
    // own; the next recognition of exactly that page takes the result, any
    // other job lets it go. A pdf job of several pages makes its own next
    // page so, and turns to the named one after its last. One page is named
    // at a time; a later call replaces it.
    void read_ahead(const std::filesystem::path& image);
    void read_ahead_pdf(const std::filesystem::path& pdf, int page, const std::string& password = {});
    // Opens a PDF document (repairing it if need be) and reports its page
    // count through on_pages; a document that cannot be opened fails.
    // `password` unlocks a locked document.
    JobId count_pages(const std::filesystem::path& path, const std::string& password = {});

    // With a receiver set, a PDF job that fails on a locked document reports
    // there instead of through on_error, so the window can ask for the
    // password and submit the job again. Without one (the default) the
    // failure is an ordinary on_error with "打不开 PDF：" and
    // PDF_NEEDS_PASSWORD or PDF_WRONG_PASSWORD.
    void set_on_password(PasswordFn on_password);

    // An export job: `work` runs in its turn on the worker thread, its
    // progress reported through on_progress. It ends with exactly one report
    // (none after shutdown): on_exported, written or cancelled, or on_error
    // with the failure's text (a locked PDF included: no password is asked
    // for). Only a cancel naming this job, request_cancel() of every job and
    // shutdown stop it: a cancel of a later job leaves an export alone, and
    // one cancelled before its turn still reports, as cancelled.
    JobId export_file(ExportWork work);
    void set_on_exported(ExportedFn on_exported);

    // Asks job `job`, and every job submitted before it that has not ended, to
    // stop; later jobs are not affected, and neither are export jobs unless
    // `job` is one (then only that export is asked). A PDF page being rendered (pdf and
    // preview_pdf jobs) is stopped where MuPDF is drawing; an ocr job drops
    // its result after the recognition, a pdf job ends before its next page;
    // load and image preview jobs run to their end.
    void request_cancel(JobId job);
    // The same for every job submitted so far.
    void request_cancel();

    // No callback is invoked any more; every job submitted so far is asked to
    // stop and the shutdown marker is queued. Jobs behind the marker never run.
    // Returns only once a callback in progress has returned, so receivers may
    // be destroyed right after; a callback must therefore never wait for the
    // thread that calls shutdown() (queued signal emissions are fine).
    void shutdown();

    // Whether a job is running (may be stale by the time it is read).
    bool busy() const;
    // The number of the job that runs now, 0 when idle.
    JobId current_job() const;
    // Waits up to `timeout` for the thread to end at the shutdown marker;
    // true when it has ended.
    bool wait_ended(std::chrono::milliseconds timeout) const;

    // The text the user sees of a failure: its own message, whole and
    // trimmed (a system error with the sentence of its kind first);
    // "内存不足。" for bad_alloc, "未知错误" when nothing is left.
    static std::string _last_error(std::exception_ptr failure);

    // How many background threads (workers, model downloads) have not yet
    // ended (kov::live_background_threads).
    static int live_threads();

    // For the program's last step: returns `exit_code` when no background
    // thread lives. Otherwise ends the process at once with that code, streams
    // flushed but without static destruction, which would tear the inference
    // runtime and the decoders down under a job still running.
    static int finish_process(int exit_code);

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace engine
