/*
 * Parses a page list into ranges, sorts and merges them, then answers questions about the result
 * against a document's page count. The list stays as ranges until page_indexes expands it, so
 * first_missing_page should be asked before that.
 */
#include "output/page_list.h"

#include <algorithm>

namespace kov_output {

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
        // Checked after each digit, so value never passes 10,000,009 and a long run of digits
        // cannot overflow it.
        if (value > MAX_PAGE_NUMBER) throw PageListError("page number too large");
    }
    if (value < 1) throw PageListError("page number below 1");
    return static_cast<int>(value);
}

}  // namespace

std::vector<PageRange> parse_page_list(std::string_view text) {
    std::vector<PageRange> ranges;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string_view item =
            text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        // The first dash splits the item. "1-2-3" leaves "2-3" as the second number and "-3" an
        // empty first one; both throw.
        if (const auto dash = item.find('-'); dash != std::string_view::npos) {
            const int first = page_number(item.substr(0, dash));
            const int last = page_number(item.substr(dash + 1));
            if (first > last) throw PageListError("descending range");
            ranges.push_back({first, last});
        } else {
            const int page = page_number(item);
            ranges.push_back({page, page});
        }
        if (comma == std::string_view::npos) break;
        // After a trailing comma this equals the text's length, so the next item is empty and
        // page_number throws.
        from = comma + 1;
    }
    // Merging looks only at the last merged range, which needs the starts in ascending order.
    std::sort(ranges.begin(), ranges.end(),
              [](const PageRange& a, const PageRange& b) { return a.first < b.first; });
    std::vector<PageRange> merged;
    for (const PageRange& r : ranges) {
        // Overlapping or adjacent ranges become one (pages stay below INT_MAX).
        if (!merged.empty() && r.first <= merged.back().last + 1) {
            // The larger end is kept because a later range may lie inside an earlier one:
            // "5-9,1-3,4,6" becomes 1-9.
            merged.back().last = std::max(merged.back().last, r.last);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

std::vector<int> page_indexes(const std::vector<PageRange>& ranges) {
    std::vector<int> pages;
    for (const PageRange& r : ranges) {
        for (int p = r.first; p <= r.last; ++p) pages.push_back(p - 1);
    }
    return pages;
}

int first_missing_page(const std::vector<PageRange>& ranges, int count) {
    for (const PageRange& r : ranges) {
        // Relies on ascending ranges. With 5 pages, 3-9 gives 6 and 8-9 gives 8.
        if (r.last > count) return std::max(r.first, count + 1);
    }
    return 0;
}

}  // namespace kov_output
