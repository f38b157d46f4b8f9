// Arbitrary results (any text, any numbers, any page set) through every
// export body of the window and the console: none throws, and the JSON
// forms are JSON.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "output/output_body.h"
#include "output/export_body.h"
#include "engine/ocr_output.h"

namespace {

// Draws one of five cases: NaN, an infinity of either sign, or a finite double of any size. Draws
// 3 and 4 both reach the default, so two draws in five give an ordinary score between 0 and 1.
double any_double(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return std::nan("");
    case 1: return HUGE_VAL * (in.ConsumeBool() ? 1 : -1);
    case 2: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeProbability<double>();
    }
}

engine::OcrOutput any_output(FuzzedDataProvider& in) {
    engine::OcrOutput out;
    const int lines = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < lines; ++i) {
        engine::TextLine line;
        for (auto& point : line.box) point = {static_cast<float>(any_double(in)), static_cast<float>(any_double(in))};
        line.text = in.ConsumeRandomLengthString(64);
        line.score = any_double(in);
        // When the draw is false the page keeps its default, so numbered and unnumbered lines can
        // mix in one result.
        if (in.ConsumeBool()) line.page = in.ConsumeIntegral<int>();
        out.lines.push_back(std::move(line));
    }
    out.width = in.ConsumeIntegral<int>();
    out.height = in.ConsumeIntegral<int>();
    // Stage times are measured durations: finite, never negative. Scores and
    // boxes come from model output, which a damaged model can make anything.
    for (double& e : out.elapse) e = in.ConsumeFloatingPointInRange<double>(0.0, 1e7);
    out.pack_id = in.ConsumeRandomLengthString(16);
    if (in.ConsumeBool()) out.page = in.ConsumeIntegral<int>();
    return out;
}

void expect_json(const std::string& text) {
    // accept parses without throwing and returns false on broken syntax or invalid UTF-8, so raw
    // bytes in the drawn strings must come out escaped or replaced. The abort is what the fuzzer
    // records as a crash.
    if (!nlohmann::json::accept(text)) std::abort();
}

}  // namespace

// Nothing is caught here, so an exception from any body ends the run as a failure. An exhausted
// provider hands out empty strings and minimum values, so even an empty input passes through every
// call below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    kov_output::InputResult result;
    result.input = in.ConsumeRandomLengthString(32);
    result.is_pdf = in.ConsumeBool();
    // There is at least one page in either case, which front() below relies on.
    const int pages = result.is_pdf ? in.ConsumeIntegralInRange(1, 4) : 1;
    for (int i = 0; i < pages; ++i) result.pages.push_back(any_output(in));
    const std::string text = in.ConsumeRandomLengthString(64);

    const engine::OcrOutput& first = result.pages.front();
    (void)first.text(false);
    (void)first.text(true);
    (void)first.avg_score();
    (void)first.total_ms();
    expect_json(first.to_json_text());
    (void)kov_output::markdown_body(text, &first);
    (void)kov_output::markdown_body(text, nullptr);
    expect_json(kov_output::json_body(text, &first));
    // Without a result the body must still be JSON.
    expect_json(kov_output::json_body(text, nullptr));

    for (bool merge : {false, true}) {
        for (auto format : {kov_output::OutputFormat::text, kov_output::OutputFormat::markdown,
                            kov_output::OutputFormat::json, kov_output::OutputFormat::jsonl}) {
            const std::string body = kov_output::input_body(result, format, merge);
            // A jsonl body can hold several values in a row, which accept would refuse as one
            // document, so a single line is checked below instead.
            if (format == kov_output::OutputFormat::json) expect_json(body);
        }
    }
    expect_json(kov_output::jsonl_line(result.input, first));
    return 0;
}
