// Page lists as typed after --pages: refused with PageListError, or the
// pages ascending, each once, within 1..MAX_PAGE_NUMBER.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/page_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto pages = kov_console::parse_page_list(text);
        if (pages.empty()) std::abort();
        int last = 0;
        for (int p : pages) {
            if (p <= last || p > kov_console::MAX_PAGE_NUMBER) std::abort();
            last = p;
        }
    } catch (const kov_console::PageListError&) {
    }
    return 0;
}
