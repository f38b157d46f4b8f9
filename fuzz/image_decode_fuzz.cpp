// Encoded image bytes (pasted or dropped data, any file's content) through the
// decoder: it refuses or gives a BGR image within the program's size bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <opencv2/core.hpp>

#include "engine/image_input.h"
#include "engine/ocr_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const engine::ImageBytes bytes(data, data + size);
    try {
        const cv::Mat bgr = engine::to_bgr(bytes);
        if (bgr.type() != CV_8UC3 || !bgr.isContinuous()) std::abort();
        if (bgr.cols < engine::MIN_SIDE || bgr.rows < engine::MIN_SIDE) std::abort();
        if (static_cast<long long>(bgr.cols) * bgr.rows > engine::MAX_PIXELS) std::abort();
    } catch (const engine::OcrError&) {
    } catch (const engine::ImageDecodeError&) {
    }
    return 0;
}
