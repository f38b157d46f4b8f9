/*
 * These tests check the three steps that correct the case of letters whose capital and small forms
 * share a shape: measuring the ink height of each read entry, deriving an x-height and a cap
 * height from letters whose case is plain, and settling the doubtful letters against those two.
 * Each step is tested alone on hand-made input, so no model is loaded. The first two suites run
 * tables of cases, and the last test draws its own image. Two sentinels run through the data: a
 * height of -1 means unknown, and a reference height of 0 means that none was found.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "case_name_support.h"
#include "glyphrun/letter_case.h"

namespace {

using glyphrun::CaseHeights;
using glyphrun::CharSteps;
using glyphrun::RecResult;

// A reading of single-byte entries, one time step each, with `text` as given
// (it may hold spaces between the entries).
RecResult reading(const std::string& entries, const std::string& text) {
    // The step count and pixels per step stay at their defaults here, so a test that measures ink
    // has to set them afterwards.
    RecResult r;
    r.text = text;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        r.chars.push_back({std::string(1, entries[k]), static_cast<int>(k), static_cast<int>(k)});
    }
    return r;
}

// `heights` runs parallel to `entries`, not to `text`, which may hold extra spaces. One row breaks
// this on purpose and expects the reading to stay as it was.
struct SettleCase {
    const char* name;
    std::string entries;
    std::string text;
    std::vector<double> heights;
    CaseHeights ref;
    std::string want;
};
void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class SettleLetterCase : public testing::TestWithParam<SettleCase> {};

TEST_P(SettleLetterCase, GivesTheCaseTheHeightShows) {
    const SettleCase& c = GetParam();
    RecResult r = reading(c.entries, c.text);
    glyphrun::settle_letter_case(r, c.heights, c.ref);
    EXPECT_EQ(r.text, c.want);
    // The entries follow the text, so that the glyphs still find their
    // places; a reading left as it is keeps its entries.
    std::string entries;
    for (const CharSteps& s : r.chars) entries += s.entry;
    std::string want_entries = c.entries;
    // When the text changes, the wanted entries are rebuilt from it, without spaces unless the
    // reading had a space entry. For entries "cOW" after "OX " the text becomes "ox cow" but the
    // entries join to "oxcow". An unchanged reading keeps its own entries, even where they differ
    // from the text, as with "OX" against "0X".
    if (c.want != c.text) {
        want_entries.clear();
        for (const char ch : c.want) {
            if (ch != ' ' || c.entries.find(' ') != std::string::npos) want_entries += ch;
        }
    }
    EXPECT_EQ(entries, want_entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettleLetterCase,
    testing::Values(
        SettleCase{"CapitalsAtTheXHeightAreLowered", "cOW", "cOW", {18, 18, 18}, {18, 24}, "cow"},
        SettleCase{"LowerCaseAtTheCapHeightIsRaised", "Box", "Box", {24, 18, 24}, {18, 24}, "BoX"},
        SettleCase{"OtherLettersKeepTheirCase", "Ham", "Ham", {24, 24, 18}, {18, 24}, "Ham"},
        SettleCase{"SpacesSetBetweenEntriesAreStepped", "OXcOW", "OX cOW", {18, 18, 18, 18, 18}, {18, 24},
                   "ox cow"},
        SettleCase{"SpacesTheModelReadAreEntries", "OX COW", "OX COW", {18, 18, -1, 18, 18, 18}, {18, 24},
                   "ox cow"},
        SettleCase{"OnlyTheXHeightKnown", "sOX", "sOX", {18, 18, 25}, {18, 0}, "soX"},
        SettleCase{"OnlyTheCapHeightKnown", "sOX", "sOX", {18, 18, 25}, {0, 25}, "soX"},
        SettleCase{"HeightsBetweenTheThirdsKeepTheCase", "oXOx", "oXOx", {19.9, 20.1, 21.9, 22.1}, {18, 24}, "oXOX"},
        SettleCase{"UnknownHeightKeepsTheCase", "OX", "OX", {-1, 18}, {18, 24}, "Ox"},
        SettleCase{"AnotherSizeOfTypeKeepsTheCase", "OXo", "OXo", {12, 40, 18}, {18, 24}, "OXo"},
        SettleCase{"NoReferenceChangesNothing", "OX", "OX", {18, 18}, {0, 0}, "OX"},
        SettleCase{"HeightsTooCloseChangeNothing", "OX", "OX", {18, 18}, {18, 19}, "OX"},
        SettleCase{"TextNotMatchingTheEntriesIsLeft", "OX", "0X", {18, 18}, {18, 24}, "0X"},
        SettleCase{"HeightsNotMatchingTheEntriesAreLeft", "OX", "OX", {18}, {18, 24}, "OX"}),
    testsupport::CaseName());

struct HeightsCase {
    const char* name;
    std::vector<std::string> entries;
    std::vector<double> heights;
    double x_height;
    double cap_height;
};
void PrintTo(const HeightsCase& c, std::ostream* os) { *os << c.name; }

class CaseHeightsOf : public testing::TestWithParam<HeightsCase> {};

TEST_P(CaseHeightsOf, TakesTheMedianOfLettersOfPlainCase) {
    const HeightsCase& c = GetParam();
    const CaseHeights h = glyphrun::case_heights(c.entries, c.heights);
    EXPECT_DOUBLE_EQ(h.x_height, c.x_height);
    EXPECT_DOUBLE_EQ(h.cap_height, c.cap_height);
}

// In "Sentence" the small letters e, m, a, n measure 18, 18, 17, 19, whose median is 18. T and h
// together set the cap height from 24 and 25, and the upper of the two middle values is expected.
// One usable letter is not enough: in "UnknownHeightsAreLeftOut" only H has a height, so the cap
// height is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaseHeightsOf,
    testing::Values(HeightsCase{"Sentence", {"T", "h", "e", " ", "m", "a", "n"}, {24, 25, 18, -1, 18, 17, 19}, 18, 25},
                    HeightsCase{"TwinsAndDescendersTellNothing", {"c", "O", "p", "g", "y"}, {18, 18, 24, 24, 24}, 0, 0},
                    HeightsCase{"OneLetterAloneSetsNoHeight", {"s", "u", "h"}, {18, 18, 18}, 0, 0},
                    HeightsCase{"UnknownHeightsAreLeftOut", {"a", "e", "r", "H", "L"}, {-1, 18, 18, 24, -1}, 18, 0},
                    HeightsCase{"MultiByteEntriesAreNotLetters", {"中", "文"}, {24, 24}, 0, 0}),
    testsupport::CaseName());

// Three blocks standing for letters 18, 24 and 18 px high on one baseline,
// one time step of 20 px each; the last block has a speck above it, apart.
TEST(EntryInkHeights, MeasuresEachEntryBetweenItsNeighbours) {
    // The baseline is at row 30, so each block's top is 30 minus its height. The speck covers rows
    // 2 to 5 and the block below it starts at row 12; counting both as one letter would give 28
    // instead of 18.
    cv::Mat crop(40, 60, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(crop, cv::Rect(4, 30 - 18, 12, 18), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(crop, cv::Rect(24, 30 - 24, 12, 24), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(crop, cv::Rect(44, 30 - 18, 12, 18), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(crop, cv::Rect(48, 2, 4, 4), cv::Scalar(0, 0, 0), cv::FILLED);
    RecResult r = reading("oHo", "oHo");
    // Three steps of 20 px span the 60 px crop, which puts entry k in columns 20k to 20k + 19.
    r.steps = 3;
    r.pixels_per_step = 20;
    EXPECT_EQ(glyphrun::entry_ink_heights(crop, r), (std::vector<double>{18, 24, 18}));

    // Inverting the crop must not change the result, so the ink has to be told from the ground
    // whichever of them is darker.
    cv::Mat light_on_dark;
    cv::bitwise_not(crop, light_on_dark);
    EXPECT_EQ(glyphrun::entry_ink_heights(light_on_dark, r), (std::vector<double>{18, 24, 18}));

    // Without a step width, entries cannot be placed on the crop, and each of them gets the
    // unknown height.
    r.pixels_per_step = 0;
    EXPECT_EQ(glyphrun::entry_ink_heights(crop, r), (std::vector<double>{-1, -1, -1}));
}

}  // namespace
