// Page lists ("1-3,7"): the ranges they give, the lists refused, and the
// pages they name in a document of a given size.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "output/page_list.h"

namespace {

using kov_output::PageRange;

// Ranges are inclusive at both ends and count pages from 1, so a single page 7 is {7, 7}.
struct ListCase {
    const char* name;
    std::string text;
    std::vector<PageRange> ranges;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ParsePageListTest : public testing::TestWithParam<ListCase> {};

// The result is in normal form: sorted, with overlapping and adjacent ranges joined, so that no
// page appears in two ranges.
TEST_P(ParsePageListTest, GivesAscendingRangesApart) {
    EXPECT_EQ(kov_output::parse_page_list(GetParam().text), GetParam().ranges);
}

// Neighbours join even without overlap: "5,1-3,4" sorts to 1-3, 4, 5 and becomes {1, 5}. In
// "2-6,1-3,9-9" the first two overlap, but 9 stays apart because 7 and 8 are missing.
INSTANTIATE_TEST_SUITE_P(
    Lists, ParsePageListTest,
    testing::Values(ListCase{"OnePage", "7", {{7, 7}}}, ListCase{"RangeAndPage", "1-3,7", {{1, 3}, {7, 7}}},
                    ListCase{"SpacesAroundNumbers", " 2 , 1 - 1 ", {{1, 2}}},
                    ListCase{"UnsortedNeighboursMerge", "5,1-3,4", {{1, 5}}},
                    ListCase{"OverlapsMerge", "2-6,1-3,9-9", {{1, 6}, {9, 9}}},
                    ListCase{"RepeatsMerge", "3,3,3", {{3, 3}}},
                    // A long list stays a few ranges, never a million pages.
                    ListCase{"HugeRangesRepeated", "1-1000000,1-1000000,1-1000000", {{1, 1'000'000}}}),
    [](const auto& row) { return std::string(row.param.name); });

class RefusedPageListTest : public testing::TestWithParam<const char*> {};

TEST_P(RefusedPageListTest, ThrowsPageListError) {
    EXPECT_THROW(kov_output::parse_page_list(GetParam()), kov_output::PageListError) << GetParam();
}

// Covers empty items, page 0, reversed and open ranges, and signs. 1000001 is one past the largest
// page accepted above, and the twenty-digit number must be refused rather than overflow. Cases are
// named by index because GoogleTest names allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lists, RefusedPageListTest,
                         testing::Values("", ",", "1,", ",2", "0", "0-3", "3-1", "a", "1-", "-2", "1.5", "1 2",
                                         "1000001", "1-1000001", "99999999999999999999", "+3"),
                         [](const auto& row) { return "Case" + std::to_string(row.index); });

// missing is the page number expected back, counted from 1, with 0 meaning that the document has
// every page asked for.
struct MissingCase {
    const char* name;
    std::vector<PageRange> ranges;
    int count;
    int missing;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class FirstMissingPageTest : public testing::TestWithParam<MissingCase> {};

TEST_P(FirstMissingPageTest, NamesTheFirstPageBeyondTheDocument) {
    EXPECT_EQ(kov_output::first_missing_page(GetParam().ranges, GetParam().count), GetParam().missing);
}

// The answer is the first page asked for that lies beyond the document, not simply count + 1: {5,
// 9} in 3 pages gives 5, while {5, 9} in 6 pages gives 7.
INSTANTIATE_TEST_SUITE_P(
    Documents, FirstMissingPageTest,
    testing::Values(MissingCase{"AllThere", {{1, 3}}, 3, 0}, MissingCase{"RangeRunsOver", {{1, 3}}, 2, 3},
                    MissingCase{"SecondRangeRunsOver", {{1, 1}, {5, 9}}, 6, 7},
                    MissingCase{"RangeStartsBeyond", {{5, 9}}, 3, 5},
                    MissingCase{"EmptyDocument", {{1, 1}}, 0, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// Turns pages counted from 1 into indexes from 0 and expands each range: {7, 8} becomes 6, 7.
TEST(PageIndexes, AreZeroBasedInListOrder) {
    EXPECT_EQ(kov_output::page_indexes({{1, 2}, {5, 5}, {7, 8}}), (std::vector<int>{0, 1, 4, 6, 7}));
}

}  // namespace
