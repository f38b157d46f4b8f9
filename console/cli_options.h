// The command line of kov-ocr: options and input files.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "glyphrun/layout_text.h"
#include "output/output_format.h"
#include "output/page_list.h"

namespace kov_console {

using kov_output::OutputFormat;
using kov_output::PageRange;

struct CliOptions {
    std::vector<std::string> inputs;     // as given, UTF-8
    std::optional<std::vector<PageRange>> pages;  // ascending, merged; absent: every page
    OutputFormat format = OutputFormat::text;
    bool merge = false;                  // --merge: the same as --layout paragraphs
    glyphrun::LayoutMode layout = glyphrun::DEFAULT_LAYOUT;  // --layout, or --merge
    bool force_ocr = false;              // --force-ocr: layer every PDF page, replacing earlier layers
    bool redo_ocr = false;               // --redo-ocr: also layer pages with only an earlier layer or a stamp over a scan
    std::optional<std::string> pack;     // --pack, a catalogue id
    bool list_packs = false;
    std::optional<std::string> output;   // -o
    std::optional<int> threads;          // --threads, 1..256
    std::optional<std::string> precision;  // --precision: "float" or "int8"; absent: the settings' value
    bool quiet = false;
    bool help = false;
    bool version = false;  // --version: print the versions and exit
};

// Bad usage; the message says what is wrong, in one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Long options take their value
// as the next argument or after "="; -o also takes it attached ("-oout.txt").
// "--" ends the options. A repeated option keeps its last value. Throws
// UsageError for an unknown option, a missing value, an unknown format or
// pack or layout mode, a bad page list or thread count, --force-ocr with --redo-ocr, and when no input is given (unless
// --help, --version or --list-packs asks for no recognition).
CliOptions parse_arguments(const std::vector<std::string>& args);

}  // namespace kov_console
