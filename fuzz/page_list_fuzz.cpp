// Page lists as typed after --pages: refused with PageListError, or
// ranges ascending and merged within 1..MAX_PAGE_NUMBER, checked against a
// document's page count without listing them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "output/page_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto ranges = kov_output::parse_page_list(text);
        if (ranges.empty()) std::abort();
        // Ascending, merged, within 1..MAX_PAGE_NUMBER.
        int last = 0;
        long long pages = 0;
        for (const kov_output::PageRange& r : ranges) {
            if (r.first <= last + 1 && last != 0) std::abort();
            if (r.first < 1 || r.last < r.first || r.last > kov_output::MAX_PAGE_NUMBER) std::abort();
            last = r.last;
            pages += r.last - r.first + 1;
        }
        // A page beyond the document is found on the ranges themselves.
        const int count = static_cast<int>(data[0]) * 100;
        const int missing = kov_output::first_missing_page(ranges, count);
        if ((missing != 0) != (last > count)) std::abort();
        if (missing != 0 && (missing <= count || missing > last)) std::abort();
        // Listing the pages is bounded by the list's own pages.
        if (pages <= 100000) {
            const std::vector<int> indexes = kov_output::page_indexes(ranges);
            if (static_cast<long long>(indexes.size()) != pages || indexes.front() != ranges.front().first - 1)
                std::abort();
        }
    } catch (const kov_output::PageListError&) {
    }
    return 0;
}
