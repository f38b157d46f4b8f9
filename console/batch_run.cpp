#include "batch_run.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>

#include "cli_options.h"
#include "console_texts.h"
#include "pack_list.h"
#include "progress_bar.h"
#include "version_text.h"
#include "engine/engine_texts.h"
#include "engine/image_signature.h"
#include "engine/image_input.h"
#include "engine/ocr_engine.h"
#include "engine/ocr_error.h"
#include "engine/ocr_worker.h"
#include "engine/pdf_render.h"
#include "engine/run_ahead.h"
#include "glyphrun/session.h"
#include "engine/searchable_pdf.h"
#include "models/catalogue.h"
#include "output/output_body.h"
#include "output/output_files.h"
#include "output/searchable_export.h"
#include "platform/cpu_count.h"
#include "platform/platform.h"

namespace kov_console {

using kov_output::first_missing_page;
using kov_output::folder_outputs;
using kov_output::InputResult;
using kov_output::input_body;
using kov_output::is_pdf_name;
using kov_output::jsonl_line;
using kov_output::page_indexes;
using kov_output::same_file;
using kov_output::write_output_file;
using kov_output::write_stream;

namespace {

namespace fs = std::filesystem;

std::string replaced(std::string text, std::string_view key, std::string_view value) {
    if (const auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    return text;
}

void report_usage_error(const ConsoleStreams& streams, const std::string& message) {
    write_stream(streams.err,
                 std::string(PROGRAM_NAME) + ": " + message + "\n" + USAGE_LINE + "\n" + USAGE_HINT + "\n");
}

// The one line the desktop shows for a failure.
std::string failure_text(std::exception_ptr failure) { return engine::OcrWorker::_last_error(failure); }

enum class Destination { standard_output, single_file, folder };

struct OutputPlan {
    Destination where = Destination::standard_output;
    fs::path file;                // single_file
    fs::path folder;              // folder
    std::vector<fs::path> files;  // folder: one per input
};

bool ends_in_separator(const std::string& text) {
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// Throws UsageError when several inputs would go to something that is not a folder.
OutputPlan plan_output(const CliOptions& options) {
    OutputPlan plan;
    if (!options.output) return plan;
    const fs::path target = kov::path_from_utf8(*options.output);
    std::error_code ec;
    const bool exists = fs::exists(target, ec);
    const bool is_folder = fs::is_directory(target, ec);
    const bool several = options.inputs.size() > 1;
    if (several && exists && !is_folder) throw UsageError(ERR_OUTPUT_NOT_FOLDER + *options.output);
    if (several || is_folder || ends_in_separator(*options.output)) {
        plan.where = Destination::folder;
        plan.folder = target;
        plan.files = folder_outputs(options.inputs, target, options.format);
    } else {
        plan.where = Destination::single_file;
        plan.file = target;
    }
    return plan;
}

struct PageRun {
    std::string label;  // progress name of the input
    std::string page;   // progress text of the page, empty for an image
    int index = 0;      // position in the page list
    int count = 1;
};

class Batch {
public:
    Batch(const CliOptions& options, const ConsoleStreams& streams, std::string pack)
        : options_(options),
          streams_(streams),
          pack_(std::move(pack)),
          progress_(streams.err, !options.quiet && is_terminal(streams.err)) {}

    // Decodes the first input when it is an image file, before the pack
    // loads, so that the detector can take it as soon as it is ready while
    // the rest of the pack loads. The decode is over before the load starts:
    // Qt's decoders at work on one thread while the pack loaded on another
    // left the C library's heap corrupt (found as the process ended, in about
    // one run in six with the C library's heap checks on; never with the two
    // apart). Its warnings and failure wait for its turn.
    void prefetch_first_image() {
        if (options_.inputs.empty() || options_.format == OutputFormat::pdf) return;
        const std::string& input = options_.inputs.front();
        if (input == STDIN_INPUT || is_pdf_name(kov::path_to_utf8(kov::path_from_utf8(input).filename()))) return;
        std::promise<engine::DecodedImage> decoded;
        try {
            decoded.set_value(engine::decode_image(kov::path_from_utf8(input)));
        } catch (...) {
            decoded.set_exception(std::current_exception());
        }
        first_image_ = decoded.get_future();
    }

    // Loads the pack; false (after reporting) when it cannot be loaded. The
    // first image, decoded meanwhile, is detected as soon as the detector is
    // ready, while the rest of the pack loads; its warnings and failure wait
    // for its turn, and a failed load drops it.
    bool load_pack() {
        try {
            if (options_.precision) engine_.set_precision(*options_.precision);
            engine::DetectWhileLoading detect_first;
            if (first_image_.valid() && glyphrun::thread_count() > 1) {
                detect_first = [this](const std::function<engine::DetectedPage(const cv::Mat&)>& detect) {
                    NextImage first;
                    try {
                        engine::DecodedImage decoded = first_image_.get();
                        first.warnings = std::move(decoded.warnings);
                        std::promise<engine::DetectedPage> detected;
                        first.detected = detected.get_future();
                        try {
                            detected.set_value(detect(decoded.bgr));
                        } catch (...) {
                            detected.set_exception(std::current_exception());
                        }
                    } catch (...) {
                        first.failure = std::current_exception();
                    }
                    next_image_ = std::move(first);
                };
            }
            try {
                engine_.use_pack(pack_, detect_first);
            } catch (...) {
                next_image_.reset();
                throw;
            }
            if (const std::string note = engine_.precision_note(); !note.empty()) {
                write_stream(streams_.err, NOTE_PRECISION_FLOAT + note + "\n");
            }
            return true;
        } catch (...) {
            write_stream(streams_.err, failure_text(std::current_exception()) + "\n");
            return false;
        }
    }

    // Recognises every input in order; true when each one succeeded.
    bool run(const OutputPlan& plan) {
        bool all_done = true;
        for (std::size_t i = 0; i < options_.inputs.size(); ++i) {
            const std::string& input = options_.inputs[i];
            try {
                process(i, plan);
            } catch (...) {
                progress_.clear();
                write_stream(streams_.err, input + ": " + failure_text(std::current_exception()) + "\n");
                all_done = false;
            }
            if (streams_.out) std::fflush(streams_.out);
        }
        progress_.clear();
        return all_done;
    }

    bool stdout_failed() const { return stdout_failed_; }

private:
    void process(std::size_t index, const OutputPlan& plan) {
        const std::string& input = options_.inputs[index];
        const bool from_stdin = input == STDIN_INPUT;
        const fs::path path = kov::path_from_utf8(input);
        const std::optional<fs::path> target = output_of(index, plan);
        if (target) refuse_overwriting_an_input(*target);
        if (options_.format == OutputFormat::pdf) {
            process_pdf_output(index, path, target);
            return;
        }

        // Pages go out one by one only as JSON lines on standard output, where
        // a pipeline may start on the first page while the rest is read.
        const bool stream_pages = !target && options_.format == OutputFormat::jsonl;
        InputResult result;
        result.input = input;
        result.is_pdf = !from_stdin && is_pdf_name(kov::path_to_utf8(path.filename()));
        const auto on_page = [&](const engine::OcrOutput& page) {
            if (stream_pages) emit(jsonl_line(input, page) + "\n");
            result.pages.push_back(page);
        };
        PageRun run = page_run(index);
        if (result.is_pdf) {
            recognize_pdf(path, run, on_page);
        } else {
            progress_.show(run.label, {}, 0, {});
            engine::DetectedPage page = detected_image(index, stage_progress(run));
            start_next_image(index + 1);
            on_page(engine_.read(std::move(page), pack_, stage_progress(run)));
        }
        progress_.clear();

        const std::string body = input_body(result, options_.format, options_.layout);
        if (target) {
            write_output_file(*target, body);
        } else if (!stream_pages) {
            print_body(input, body);
        }
    }

    PageRun page_run(std::size_t index) const {
        const std::string& input = options_.inputs[index];
        PageRun run;
        run.label = input == STDIN_INPUT ? STDIN_LABEL : kov::path_to_utf8(kov::path_from_utf8(input).filename());
        if (options_.inputs.size() > 1)
            run.label = "[" + std::to_string(index + 1) + "/" + std::to_string(options_.inputs.size()) + "] " +
                        run.label;
        return run;
    }

    // A file, or the bytes of standard input for "-" (read once, kept for
    // a second "-").
    // The image's pixels; what the decoder noticed (a truncated file) is told
    // as a warning line of its own.
    cv::Mat decoded_image(const std::string& input, const engine::ImageSource& source) {
        return told(input, engine::decode_image(source));
    }

    cv::Mat prefetched_image(const std::string& input) { return told(input, first_image_.get()); }

    // Input `index`'s image, detected: the one made ahead when there is one.
    engine::DetectedPage detected_image(std::size_t index, const engine::StageProgress& progress) {
        const std::string& input = options_.inputs[index];
        if (next_image_ && next_image_->index == index) {
            NextImage next = std::move(*next_image_);
            next_image_.reset();
            for (const std::string& warning : next.warnings) {
                progress_.clear();
                write_stream(streams_.err, input + ": " + WARNING_PREFIX + warning + "\n");
            }
            if (next.failure) std::rethrow_exception(next.failure);
            return next.detected.get();
        }
        next_image_.reset();
        const bool prefetched = index == 0 && first_image_.valid();
        const cv::Mat bgr = prefetched ? prefetched_image(input) : decoded_image(input, image_source(input));
        return engine_.detect(bgr, progress);
    }

    // While this input is read, the next one, when it is an image file, is
    // decoded here (the decoder takes standard error for a moment, so not on
    // another thread) and detected on a thread of its own. Its warnings and
    // failure wait for its turn.
    void start_next_image(std::size_t index) {
        if (index >= options_.inputs.size() || next_image_) return;
        const std::string& input = options_.inputs[index];
        if (input == STDIN_INPUT || is_pdf_name(kov::path_to_utf8(kov::path_from_utf8(input).filename()))) return;
        NextImage next;
        next.index = index;
        try {
            engine::DecodedImage decoded = engine::decode_image(kov::path_from_utf8(input));
            next.warnings = std::move(decoded.warnings);
            next.detected = engine::run_ahead([this, bgr = std::move(decoded.bgr)] { return engine_.detect(bgr); });
        } catch (...) {
            next.failure = std::current_exception();
        }
        next_image_ = std::move(next);
    }

    cv::Mat told(const std::string& input, engine::DecodedImage decoded) {
        for (const std::string& warning : decoded.warnings) {
            progress_.clear();
            write_stream(streams_.err, input + ": " + WARNING_PREFIX + warning + "\n");
        }
        return std::move(decoded.bgr);
    }

    engine::ImageSource image_source(const std::string& input) {
        if (input != STDIN_INPUT) return kov::path_from_utf8(input);
        if (!stdin_bytes_) {
            // The format is judged from the first bytes, before the rest is
            // read, and the rest is bounded: a stream of zeros or a PDF never
            // gets near memory.
            engine::ImageBytes bytes;
            if (streams_.in != nullptr) {
                bytes.resize(engine::SIGNATURE_BYTES);
                const std::size_t head = std::fread(bytes.data(), 1, bytes.size(), streams_.in);
                bytes.resize(head);
                if (head > 0 && engine::has_pdf_signature(bytes.data(), bytes.size()))
                    throw engine::OcrError(ERR_STDIN_PDF);
                if (head > 0 && !engine::has_image_signature(bytes.data(), bytes.size()))
                    throw engine::OcrError(ERR_STDIN_NOT_IMAGE);
                unsigned char chunk[1 << 16];
                std::size_t got = 0;
                while (head > 0 && (got = std::fread(chunk, 1, sizeof chunk, streams_.in)) > 0) {
                    if (bytes.size() + got > MAX_STDIN_BYTES)
                        throw engine::OcrError(
                            replaced(ERR_STDIN_TOO_LARGE, "{max}", std::to_string(MAX_STDIN_BYTES >> 20)));
                    bytes.insert(bytes.end(), chunk, chunk + got);
                }
            }
            if (streams_.in == nullptr || std::ferror(streams_.in)) throw engine::OcrError(ERR_STDIN);
            stdin_bytes_ = std::move(bytes);
        }
        if (stdin_bytes_->empty()) throw engine::OcrError(ERR_STDIN_EMPTY);
        return *stdin_bytes_;
    }

    static engine::PdfDocument open_pdf(const fs::path& path) {
        try {
            return engine::PdfDocument(path);
        } catch (const std::exception& e) {
            throw engine::OcrError(ERR_PDF_OPEN + std::string(e.what()));
        }
    }

    // The 0-based pages of --pages, or every page. Every page is not listed
    // one by one: a page tree may claim billions of pages in a few bytes, and
    // the first one missing ends the input.
    struct PageSelection {
        std::vector<int> listed;  // with --pages
        std::size_t every = 0;    // without: pages 0 .. every - 1
        bool all = false;
        std::size_t size() const { return all ? every : listed.size(); }
        bool empty() const { return size() == 0; }
        int operator[](std::size_t i) const { return all ? static_cast<int>(i) : listed[i]; }
    };

    PageSelection listed_pages(int count) const {
        PageSelection pages;
        if (options_.pages) {
            // Checked on the ranges: only pages that exist are ever listed one by one.
            if (const int missing = first_missing_page(*options_.pages, count); missing != 0)
                throw engine::OcrError(replaced(replaced(ERR_PAGE_OUT_OF_RANGE, "{page}", std::to_string(missing)),
                                                "{count}", std::to_string(count)));
            pages.listed = page_indexes(*options_.pages);
        } else {
            pages.all = true;
            pages.every = static_cast<std::size_t>(std::max(count, 0));
        }
        return pages;
    }

    void show_page(PageRun& run, const PageSelection& pages, std::size_t i) {
        run.index = static_cast<int>(i);
        run.page = replaced(replaced(replaced(PROGRESS_PAGE, "{page}", std::to_string(pages[i] + 1)), "{index}",
                                     std::to_string(i + 1)),
                            "{count}", std::to_string(pages.size()));
        progress_.show(run.label, run.page, run.index * 100 / run.count, {});
    }

    // One searchable PDF per input: an image becomes one page; a PDF keeps
    // every page and the listed ones get a text layer, except those that
    // already carry text. --redo-ocr also reads the pages whose only text is
    // an earlier layer or a stamp over a scan, --force-ocr every page; both
    // replace an earlier layer, and neither lays words over the page's own.
    void process_pdf_output(std::size_t index, const fs::path& path, const std::optional<fs::path>& target) {
        const std::string& input = options_.inputs[index];
        PageRun run = page_run(index);
        std::optional<engine::SearchablePdf> pdf;
        if (input != STDIN_INPUT && is_pdf_name(kov::path_to_utf8(path.filename()))) {
            engine::PdfDocument doc = open_pdf(path);
            pdf.emplace(path);
            pdf->set_layout(options_.layout);
            const PageSelection pages = listed_pages(doc.page_count());
            const kov_output::ExistingText existing = options_.force_ocr  ? kov_output::ExistingText::force
                                                      : options_.redo_ocr ? kov_output::ExistingText::redo
                                                                          : kov_output::ExistingText::skip;
            kov_output::PageLayers layers(existing);
            run.count = std::max<int>(1, static_cast<int>(pages.size()));
            // The page to read after position `from`, asked page by page as
            // the reading goes, never the whole list first.
            const auto next_to_read = [&](std::size_t from) {
                for (std::size_t i = from; i < pages.size(); ++i) {
                    if (layers.wants_layer(*pdf, pages[i])) return i;
                }
                return pages.size();
            };
            // The next page is rendered and detected while this one is read
            // (the render document serves that thread alone).
            const auto detect_ahead = [&](std::size_t i) {
                return engine::run_ahead([this, &doc, page = pages[i]] {
                    return engine_.detect(engine::render_pdf_page(doc, page));
                });
            };
            std::size_t i = next_to_read(0);
            std::future<engine::DetectedPage> next;
            if (i < pages.size()) next = detect_ahead(i);
            while (i < pages.size()) {
                show_page(run, pages, i);
                engine::DetectedPage page = next.get();
                const std::size_t after = next_to_read(i + 1);
                if (after < pages.size()) next = detect_ahead(after);
                layers.lay(*pdf, pages[i], engine_.read(std::move(page), pack_, stage_progress(run)));
                i = after;
            }
            progress_.clear();
            if (!layers.skipped().empty() && !options_.quiet)
                write_stream(streams_.err, input + ": " + kov_output::skipped_pages_note(layers.skipped(), existing) +
                                               (existing == kov_output::ExistingText::redo ? NOTE_FORCE_OCR
                                                                                           : NOTE_REDO_OR_FORCE) +
                                               "\n");
        } else {
            const engine::ImageSource source = image_source(input);
            progress_.show(run.label, {}, 0, {});
            // The picture goes into the document before the recognition: what
            // stays of it is its compressed bytes, so the full-size decode for
            // the page never sits beside the recognition's memory.
            pdf.emplace();
            pdf->set_layout(options_.layout);
            int page_index = 0;
            try {
                page_index = pdf->add_image(source);
            } catch (...) {
                // The recognition's decoder tells what is wrong with a picture
                // in the program's own words; only if it has no objection does
                // the embedding's own failure stand.
                (void)detected_image(index, stage_progress(run));
                throw;
            }
            engine::DetectedPage page = detected_image(index, stage_progress(run));
            start_next_image(index + 1);
            const engine::OcrOutput output = engine_.read(std::move(page), pack_, stage_progress(run));
            pdf->add_text_layer(page_index, output);
            progress_.clear();
        }
        if (target) {
            pdf->save(*target);
        } else {
            const std::string bytes = pdf->to_bytes();
            progress_.clear();
            if (streams_.out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), streams_.out) != bytes.size())
                stdout_failed_ = true;
        }
    }

    void recognize_pdf(const fs::path& path, PageRun& run,
                       const std::function<void(const engine::OcrOutput&)>& on_page) {
        engine::PdfDocument doc = open_pdf(path);
        const PageSelection pages = listed_pages(doc.page_count());
        if (pages.empty()) throw engine::OcrError(ERR_PDF_EMPTY);

        run.count = static_cast<int>(pages.size());
        // The next page is rendered and detected while this one is read
        // (the document serves that thread alone).
        const auto detect_ahead = [&](std::size_t i) {
            return engine::run_ahead([this, &doc, page = pages[i]] {
                return engine_.detect(engine::render_pdf_page(doc, page));
            });
        };
        std::future<engine::DetectedPage> next = detect_ahead(0);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            show_page(run, pages, i);
            engine::DetectedPage page = next.get();
            if (i + 1 < pages.size()) next = detect_ahead(i + 1);
            engine::OcrOutput output = engine_.read(std::move(page), pack_, stage_progress(run));
            output.page = pages[i];
            on_page(output);
        }
    }

    // The pipeline's stage percentage as a share of the whole input.
    engine::StageProgress stage_progress(const PageRun& run) {
        return [this, run](int pct, const std::string& label) {
            progress_.show(run.label, run.page, (run.index * 100 + pct) / run.count, label);
        };
    }

    std::optional<fs::path> output_of(std::size_t index, const OutputPlan& plan) const {
        switch (plan.where) {
        case Destination::single_file:
            return plan.file;
        case Destination::folder:
            return plan.files[index];
        case Destination::standard_output:
            break;
        }
        return std::nullopt;
    }

    // A result never replaces a file that is being read.
    void refuse_overwriting_an_input(const fs::path& target) const {
        for (const std::string& other : options_.inputs) {
            if (other != STDIN_INPUT && same_file(target, kov::path_from_utf8(other)))
                throw engine::OcrError(ERR_OUTPUT_IS_INPUT + kov::native_path_text(target));
        }
    }

    // On standard output several inputs are told apart by a header line, as
    // head and tail do; JSON documents simply follow each other.
    void print_body(const std::string& input, const std::string& body) {
        std::string text;
        const bool headed = options_.inputs.size() > 1 && (options_.format == OutputFormat::text ||
                                                           options_.format == OutputFormat::markdown);
        if (headed) {
            if (printed_any_) text += "\n";
            text += "==> " + input + " <==\n";
        }
        text += body + "\n";
        emit(text);
        printed_any_ = true;
    }

    void emit(const std::string& text) {
        progress_.clear();
        if (!write_stream(streams_.out, text)) stdout_failed_ = true;
    }

    const CliOptions& options_;
    ConsoleStreams streams_;
    std::string pack_;
    engine::OcrEngine engine_;
    ProgressBar progress_;
    std::optional<engine::ImageBytes> stdin_bytes_;
    std::future<engine::DecodedImage> first_image_;  // valid until the first input takes it
    // The next input's image, made while the current one is read.
    struct NextImage {
        std::size_t index = 0;
        std::vector<std::string> warnings;
        std::exception_ptr failure;
        std::future<engine::DetectedPage> detected;
    };
    std::optional<NextImage> next_image_;  // after engine_: ends before it
    bool printed_any_ = false;
    bool stdout_failed_ = false;
};

}  // namespace

int run_console(const std::vector<std::string>& args, const ConsoleStreams& streams) {
    CliOptions options;
    OutputPlan plan;
    try {
        options = parse_arguments(args);
        if (options.help) {
            write_stream(streams.out, HELP_TEXT);
            return EXIT_ALL_DONE;
        }
        if (options.version) {
            write_stream(streams.out, version_text());
            return EXIT_ALL_DONE;
        }
        if (options.list_packs) {
            const bool written = write_stream(streams.out, pack_list_text(models::active_pack_id())) &&
                                 std::fflush(streams.out) == 0;
            return written ? EXIT_ALL_DONE : EXIT_SOME_FAILED;
        }
        plan = plan_output(options);
        // The command line wins over the environment; nonsense in either is
        // refused before any work starts.
        if (options.threads) {
            glyphrun::set_thread_count(*options.threads);
        } else {
            try {
                kov::default_thread_count();
            } catch (const kov::ThreadSettingError& e) {
                throw UsageError(e.what());
            }
        }
        // Before any thread of ours starts: OpenCV must not be at work when it
        // takes its count.
        glyphrun::apply_thread_count();
        // A PDF is no text for a terminal, and several PDFs in one stream are
        // no file at all.
        if (options.format == OutputFormat::pdf && plan.where == Destination::standard_output) {
            if (options.inputs.size() > 1) throw UsageError(ERR_PDFS_TO_STDOUT);
            if (streams.out != nullptr && is_terminal(streams.out)) throw UsageError(ERR_PDF_TO_TERMINAL);
        }
    } catch (const UsageError& e) {
        report_usage_error(streams, e.what());
        return EXIT_BAD_USAGE;
    }

    std::string pack;
    if (options.pack) {
        pack = *options.pack;
    } else if (const auto active = models::active_pack_id()) {
        pack = *active;
    } else {
        // A pack with some of its files is named with what it lacks; the
        // engine's load below says so. Only without any file is none downloaded.
        for (const models::ModelPack& candidate : models::PACKS) {
            if (!models::inspect_pack(candidate.id).present.empty()) {
                pack = candidate.id;
                break;
            }
        }
        if (pack.empty()) {
            write_stream(streams.err, std::string(engine::NO_PACK_READY) + "\n");
            return EXIT_CANNOT_RUN;
        }
    }

    if (plan.where == Destination::folder) {
        std::error_code ec;
        fs::create_directories(plan.folder, ec);
        if (ec) {
            write_stream(streams.err, replaced(replaced(ERR_OUTPUT_FOLDER, "{path}", kov::native_path_text(plan.folder)),
                                               "{reason}", engine::file_system_message(ec)) +
                                          "\n");
            return EXIT_SOME_FAILED;
        }
    }

    Batch batch(options, streams, pack);
    batch.prefetch_first_image();
    if (!batch.load_pack()) return EXIT_CANNOT_RUN;
    const bool all_done = batch.run(plan);
    const bool stdout_ok = !batch.stdout_failed() && (streams.out == nullptr || std::fflush(streams.out) == 0);
    if (!stdout_ok) write_stream(streams.err, std::string(ERR_STDOUT) + "\n");
    return all_done && stdout_ok ? EXIT_ALL_DONE : EXIT_SOME_FAILED;
}

}  // namespace kov_console
