// Letter case of short Latin words on the real models: words made only of
// letters whose capitals share their shape (c, o, s, u, v, w, x, z), set
// alone on their lines of a page whose other text shows the x-height and the
// cap height, and inside sentences, read back in the case they are printed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name_support.h"
#include "glyphrun/pipeline.h"
#include "pipeline_support.h"
#include "render_support.h"

namespace {

using testsupport::TextItem;

struct CasePage {
    const char* name;
    std::vector<std::string> lines;  // from the top, one box each
    const char* family;
    int px;
};
void PrintTo(const CasePage& c, std::ostream* os) { *os << c.name; }

class LetterCase : public testing::TestWithParam<CasePage> {};

TEST_P(LetterCase, ReadsTheWordsAsPrinted) {
    const CasePage& c = GetParam();
    std::vector<TextItem> items;
    int width = 0;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        items.push_back({c.lines[i], c.px, 2 * c.px + 2 * c.px * static_cast<int>(i), c.px, c.family});
        width = std::max(width, testsupport::text_width(c.lines[i], c.px, c.family));
    }
    const int height = 2 * c.px * static_cast<int>(c.lines.size() + 1);
    const glyphrun::PipelineResult r =
        testsupport::full_pipeline()(testsupport::render_page(width + 2 * c.px, height, items).bgr);
    std::vector<std::string> got;
    for (const auto& l : r.lines) got.push_back(l.text);
    EXPECT_EQ(got, c.lines);
}

const std::vector<std::string> WORDS = {"Farm animals and their homes", "cow", "ox", "zoo", "vow", "sox"};
const std::vector<std::string> CAPITALS = {"Farm animals and their homes", "COW", "OX", "ZOO", "VOW"};

INSTANTIATE_TEST_SUITE_P(
    Pages, LetterCase,
    testing::Values(CasePage{"LowerCaseWordsUnderASentenceSans", WORDS, "DejaVu Sans", 32},
                    CasePage{"LowerCaseWordsUnderASentenceSerif", WORDS, "DejaVu Serif", 32},
                    CasePage{"LowerCaseWordsUnderASentenceNoto", WORDS, "Noto Sans CJK SC", 32},
                    CasePage{"CapitalWordsStayCapitals", CAPITALS, "DejaVu Sans", 32},
                    CasePage{"WordsInsideSentences", {"The ox saw a cow", "Six vows made at the zoo"}, "DejaVu Sans", 32},
                    CasePage{"CapitalsInsideASentence", {"Read the SOS note", "Box and COW tags"}, "DejaVu Sans", 32}),
    testsupport::CaseName());

}  // namespace
