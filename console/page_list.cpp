/*
 * Expands a page list into single page numbers: parse_page_list() cuts the text at commas,
 * page_number() checks and converts each number, and the collected pages are then sorted and
 * stripped of duplicates.
 */
#include "console/page_list.h"

#include <algorithm>

namespace kov_console {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int page_number(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) throw PageListError("empty page number");
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw PageListError("not a page number");
        value = value * 10 + (c - '0');
        // Checked after each digit, so value stays small and a very long number cannot overflow
        // it.
        if (value > MAX_PAGE_NUMBER) throw PageListError("page number too large");
    }
    if (value < 1) throw PageListError("page number below 1");
    return static_cast<int>(value);
}

}  // namespace

std::vector<int> parse_page_list(std::string_view text) {
    std::vector<int> pages;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string_view item =
            text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        // The first dash splits the item. "-3" fails on its empty first half, and "1-2-3" on the
        // dash left in "2-3".
        if (const auto dash = item.find('-'); dash != std::string_view::npos) {
            const int first = page_number(item.substr(0, dash));
            const int last = page_number(item.substr(dash + 1));
            if (first > last) throw PageListError("descending range");
            for (int p = first; p <= last; ++p) pages.push_back(p);
        } else {
            pages.push_back(page_number(item));
        }
        if (comma == std::string_view::npos) break;
        // After a trailing comma this equals the text's size; the next item is then empty and
        // page_number() throws.
        from = comma + 1;
    }
    // unique() drops adjacent duplicates only, so the sort must come first: "1-3,2" gives 1,2,3,2,
    // then 1,2,2,3, then 1,2,3.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

}  // namespace kov_console
