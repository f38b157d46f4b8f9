/*
 * Turns the argument vector into a CliOptions in one pass from left to right, or throws UsageError
 * at the first thing it cannot accept. An ArgumentReader holds the position; the loop takes one
 * argument from it, splits off an attached value, and the branch for the option either sets a flag
 * or asks the reader for a value, which may use up the following argument. Rules that involve
 * several options are checked after the loop, so their order on the command line does not matter.
 */
#include "cli_options.h"

#include <string_view>

#include "console_texts.h"
#include "models/catalogue.h"
#include "platform/cpu_count.h"

namespace kov_console {

namespace {

std::string known_packs() {
    std::string ids;
    for (const std::string& id : models::PACKS.ids()) {
        if (!ids.empty()) ids += "、";
        ids += id;
    }
    return ids;
}

// Walks the arguments and hands out option values.
class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}

    bool done() const { return at_ >= args_.size(); }
    const std::string& next() { return args_[at_++]; }

    // The value of `option`: the text after "=" when the argument had one,
    // else the following argument.
    std::string value(const std::string& option, const std::optional<std::string>& inline_value) {
        // An empty inline value still counts as given: "--format=" yields "" and leaves the next
        // argument alone. Without an inline value the next argument is taken whatever it looks
        // like, so in "-o -- a.png" the "--" is the output path and does not end the options.
        if (inline_value) return *inline_value;
        if (done()) throw UsageError(ERR_MISSING_VALUE + option);
        return next();
    }

private:
    // A reference, not a copy: the vector must outlive the reader and stay unchanged, since next()
    // hands out references into it.
    const std::vector<std::string>& args_;
    std::size_t at_ = 0;
};

}  // namespace

CliOptions parse_arguments(const std::vector<std::string>& args) {
    CliOptions options;
    ArgumentReader reader(args);
    bool options_ended = false;
    while (!reader.done()) {
        const std::string& arg = reader.next();
        // "-" alone is a file name, as in most tools; so is everything after "--".
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }

        std::string name = arg;
        std::optional<std::string> inline_value;
        if (arg.rfind("--", 0) == 0) {
            // The first "=" splits, so "--output=a=b.txt" gives the name "--output" and the value
            // "a=b.txt".
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
            // "-oout.txt" becomes "-o" with the value "out.txt". Nothing is stripped, so "-o=x"
            // gives "=x". Other short options are not split: "-qh" ends as an unknown option.
            name = "-o";
            inline_value = arg.substr(2);
        }
        const auto flag = [&](bool& target) {
            // A flag with a value, such as "--quiet=1", is refused rather than having its value
            // ignored.
            if (inline_value) throw UsageError(ERR_NO_VALUE_TAKEN + name);
            target = true;
        };

        if (name == "-h" || name == "--help") {
            flag(options.help);
        } else if (name == "-q" || name == "--quiet") {
            flag(options.quiet);
        } else if (name == "--version") {
            flag(options.version);
        } else if (name == "--merge") {
            flag(options.merge);
            options.layout = glyphrun::LayoutMode::paragraphs;
        } else if (name == "--layout") {
            const std::string value = reader.value(name, inline_value);
            const auto mode = glyphrun::layout_mode_named(value);
            if (!mode) throw UsageError(ERR_BAD_LAYOUT + value + LAYOUT_CHOICES);
            options.layout = *mode;
        } else if (name == "--force-ocr") {
            flag(options.force_ocr);
        } else if (name == "--redo-ocr") {
            flag(options.redo_ocr);
        } else if (name == "--list-packs") {
            flag(options.list_packs);
        } else if (name == "--format") {
            const std::string value = reader.value(name, inline_value);
            const auto format = kov_output::format_named(value);
            if (!format) throw UsageError(ERR_BAD_FORMAT + value + FORMAT_CHOICES);
            options.format = *format;
        } else if (name == "--pages") {
            const std::string value = reader.value(name, inline_value);
            try {
                options.pages = kov_output::parse_page_list(value);
            } catch (const kov_output::PageListError&) {
                // Rethrown as UsageError so that a bad list reaches the caller like the other
                // usage errors, with the text as typed.
                throw UsageError(ERR_BAD_PAGES + value + PAGES_EXAMPLE);
            }
        } else if (name == "--pack") {
            const std::string value = reader.value(name, inline_value);
            if (!models::PACKS.contains(value))
                throw UsageError(ERR_UNKNOWN_PACK + value + PACKS_AVAILABLE_OPEN + known_packs() +
                                 PACKS_AVAILABLE_CLOSE);
            options.pack = value;
        } else if (name == "--threads") {
            const std::string value = reader.value(name, inline_value);
            try {
                options.threads = kov::parse_thread_setting(value, "--threads");
            } catch (const kov::ThreadSettingError& e) {
                throw UsageError(e.what());
            }
        } else if (name == "--precision") {
            const std::string value = reader.value(name, inline_value);
            if (value != "float" && value != "int8") throw UsageError(ERR_BAD_PRECISION + value);
            options.precision = value;
        } else if (name == "-o" || name == "--output") {
            const std::string value = reader.value(name, inline_value);
            // Catches "--output=" and an empty argument after -o, which value() lets through.
            if (value.empty()) throw UsageError(ERR_MISSING_VALUE + name);
            options.output = value;
        } else {
            // Shows arg, not name, so the message keeps an "=value" part as typed.
            throw UsageError(ERR_UNKNOWN_OPTION + arg);
        }
    }
    if (options.force_ocr && options.redo_ocr) throw UsageError(ERR_FORCE_AND_REDO);
    if (!options.help && !options.version && !options.list_packs && options.inputs.empty()) throw UsageError(ERR_NO_INPUT);
    return options;
}

}  // namespace kov_console
