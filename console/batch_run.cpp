#include "console/batch_run.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "console/cli_options.h"
#include "console/console_texts.h"
#include "console/output_body.h"
#include "console/output_files.h"
#include "console/pack_list.h"
#include "console/progress_bar.h"
#include "console/version_text.h"
#include "engine/image_input.h"
#include "engine/ocr_engine.h"
#include "engine/ocr_error.h"
#include "engine/ocr_worker.h"
#include "engine/pdf_render.h"
#include "models/catalogue.h"
#include "platform/platform.h"

namespace kov_console {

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

    // Loads the pack; false (after reporting) when it cannot be loaded.
    bool load_pack() {
        try {
            engine_.use_pack(pack_);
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
        const fs::path path = kov::path_from_utf8(input);
        const std::optional<fs::path> target = output_of(index, plan);
        if (target) refuse_overwriting_an_input(*target);

        // Pages go out one by one only as JSON lines on standard output, where
        // a pipeline may start on the first page while the rest is read.
        const bool stream_pages = !target && options_.format == OutputFormat::jsonl;
        InputResult result;
        result.input = input;
        result.is_pdf = is_pdf_name(kov::path_to_utf8(path.filename()));
        const auto on_page = [&](const engine::OcrOutput& page) {
            if (stream_pages) emit(jsonl_line(input, page) + "\n");
            result.pages.push_back(page);
        };
        PageRun run;
        run.label = kov::path_to_utf8(path.filename());
        if (options_.inputs.size() > 1)
            run.label = "[" + std::to_string(index + 1) + "/" + std::to_string(options_.inputs.size()) + "] " +
                        run.label;
        if (result.is_pdf) {
            recognize_pdf(path, run, on_page);
        } else {
            progress_.show(run.label, {}, 0, {});
            on_page(engine_.recognize(engine::to_bgr(path), pack_, stage_progress(run)));
        }
        progress_.clear();

        const std::string body = input_body(result, options_.format, options_.merge);
        if (target) {
            write_output_file(*target, body);
        } else if (!stream_pages) {
            print_body(input, body);
        }
    }

    void recognize_pdf(const fs::path& path, PageRun& run,
                       const std::function<void(const engine::OcrOutput&)>& on_page) {
        std::optional<engine::PdfDocument> doc;
        try {
            doc.emplace(path);
        } catch (const std::exception& e) {
            throw engine::OcrError(ERR_PDF_OPEN + std::string(e.what()));
        }
        const int count = doc->page_count();
        std::vector<int> pages;  // 0-based
        if (options_.pages) {
            for (int p : *options_.pages) {
                if (p > count)
                    throw engine::OcrError(replaced(replaced(ERR_PAGE_OUT_OF_RANGE, "{page}", std::to_string(p)),
                                                    "{count}", std::to_string(count)));
                pages.push_back(p - 1);
            }
        }
        // Every page is walked without a list: a page tree may claim billions
        // of pages in a few bytes, and the first one missing ends the input.
        const std::size_t total = options_.pages ? pages.size() : static_cast<std::size_t>(std::max(count, 0));
        if (total == 0) throw engine::OcrError(ERR_PDF_EMPTY);

        run.count = static_cast<int>(total);
        for (std::size_t i = 0; i < total; ++i) {
            const int page = options_.pages ? pages[i] : static_cast<int>(i);
            run.index = static_cast<int>(i);
            run.page = replaced(replaced(replaced(PROGRESS_PAGE, "{page}", std::to_string(page + 1)), "{index}",
                                         std::to_string(i + 1)),
                                "{count}", std::to_string(total));
            progress_.show(run.label, run.page, run.index * 100 / run.count, {});
            const cv::Mat bgr = engine::render_pdf_page(*doc, page);
            engine::OcrOutput output = engine_.recognize(bgr, pack_, stage_progress(run));
            output.page = page;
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
            if (same_file(target, kov::path_from_utf8(other)))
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
        write_stream(streams.err, std::string(engine::NO_PACK_READY) + "\n");
        return EXIT_SOME_FAILED;
    }

    if (plan.where == Destination::folder) {
        std::error_code ec;
        fs::create_directories(plan.folder, ec);
        if (ec) {
            write_stream(streams.err, replaced(replaced(ERR_OUTPUT_FOLDER, "{path}", kov::native_path_text(plan.folder)),
                                               "{reason}", ec.message()) +
                                          "\n");
            return EXIT_SOME_FAILED;
        }
    }

    Batch batch(options, streams, pack);
    if (!batch.load_pack()) return EXIT_SOME_FAILED;
    const bool all_done = batch.run(plan);
    const bool stdout_ok = !batch.stdout_failed() && (streams.out == nullptr || std::fflush(streams.out) == 0);
    if (!stdout_ok) write_stream(streams.err, std::string(ERR_STDOUT) + "\n");
    return all_done && stdout_ok ? EXIT_ALL_DONE : EXIT_SOME_FAILED;
}

}  // namespace kov_console
