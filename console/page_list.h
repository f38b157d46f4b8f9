// Page lists such as "1-3,7": 1-based pages and ranges, separated by commas.
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

namespace kov_console {

// The largest page number a list may name; far beyond any real document, it
// keeps a range such as 1-2000000000 from filling memory.
inline constexpr int MAX_PAGE_NUMBER = 1'000'000;

class PageListError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The pages of the list, 1-based, ascending, each once. Items are a page
// number or a range "a-b" with a <= b; spaces around numbers are allowed.
// Throws PageListError for an empty list or item, a page below 1 or above
// MAX_PAGE_NUMBER, a descending range and anything that is not a number.
std::vector<int> parse_page_list(std::string_view text);

}  // namespace kov_console
