// PDF bytes through opening, page counting and rendering, as the console and
// the window use them: each either works or throws the program's error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/ocr_error.h"
#include "engine/pdf_render.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kov_fuzz::MemoryFile file;
    file.assign(data, size);
    try {
        const int counted = engine::pdf_page_count(file.path());
        engine::PdfDocument doc(file.path());
        const int pages = doc.page_count();
        if (pages != counted || pages < 0) std::abort();
        // The first pages and the last: enough to reach every page object kind
        // a small input can hold, also when its page tree claims billions.
        std::vector<int> chosen;
        for (int i : {0, 1, pages - 1})
            if (i >= 0 && i < pages && std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
        for (int i : chosen) {
            try {
                const cv::Mat bgr = engine::render_pdf_page(doc, i);
                if (bgr.type() != CV_8UC3 || !bgr.isContinuous() || bgr.empty()) std::abort();
            } catch (const engine::PdfError&) {
            } catch (const engine::OcrError&) {
            }
        }
    } catch (const engine::PdfError&) {
    } catch (const engine::OcrError&) {
    }
    return 0;
}
