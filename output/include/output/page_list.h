// Page lists such as "1-3,7": 1-based pages and ranges, separated by commas.
// A list is kept as ranges from start to end, so "1-1000000" repeated a
// thousand times costs a thousand ranges, never a million pages each.
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

namespace kov_output {

// The largest page number a list may name; far beyond any real document.
inline constexpr int MAX_PAGE_NUMBER = 1'000'000;

// Pages first to last, 1-based, both included.
struct PageRange {
    int first = 1;
    int last = 1;
    bool operator==(const PageRange&) const = default;
};

class PageListError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The pages of the list as ascending ranges that neither overlap nor touch
// (repeats and neighbours merged). Items are a page number or a range "a-b"
// with a <= b; spaces around numbers are allowed. Throws PageListError for an
// empty list or item, a page below 1 or above MAX_PAGE_NUMBER, a descending
// range and anything that is not a number.
std::vector<PageRange> parse_page_list(std::string_view text);

// The 0-based page indexes of the ranges, in order, for a document of
// `count` pages; every page must exist (see first_missing_page).
std::vector<int> page_indexes(const std::vector<PageRange>& ranges);

// The first listed page beyond a document of `count` pages, 0 when every
// listed page exists.
int first_missing_page(const std::vector<PageRange>& ranges, int count);

}  // namespace kov_output
