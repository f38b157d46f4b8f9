// kov-ocr command lines: the input split at zero bytes into arguments. Every
// line either parses or is refused with a one-line UsageError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/cli_options.h"
#include "models/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    try {
        const kov_console::CliOptions options = kov_console::parse_arguments(args);
        if (options.inputs.empty() && !options.help && !options.version && !options.list_packs) std::abort();
        if (options.pack && !models::PACKS.contains(*options.pack)) std::abort();
        if (options.pages && options.pages->empty()) std::abort();
    } catch (const kov_console::UsageError& e) {
        // One line, unless it quotes an argument that holds a line break.
        const std::string message = e.what();
        bool quoted_break = false;
        for (const std::string& a : args) quoted_break = quoted_break || a.find('\n') != std::string::npos;
        if (message.empty() || (message.find('\n') != std::string::npos && !quoted_break)) std::abort();
    }
    return 0;
}
