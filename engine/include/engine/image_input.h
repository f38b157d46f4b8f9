// Decoding of image files and encoded image bytes into the BGR image the
// pipeline and the preview work on. Safe on any thread; needs no GUI
// application object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace engine {

inline constexpr int MIN_SIDE = 8;                   // smallest accepted width and height
inline constexpr long long MAX_PIXELS = 30'000'000;  // larger images are scaled down to fit
// Largest image the decoder is asked to decode at all (a 100-megapixel camera
// still fits); a header claiming more is refused before any pixel memory is
// taken. With 16-bit samples and alpha the decode then needs at most 960 MB.
inline constexpr long long MAX_DECODE_PIXELS = 120'000'000;

// The image decoder could not open or decode the source; the message is the
// decoder's own.
class ImageDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using ImageBytes = std::vector<std::uint8_t>;
// What a preview or recognition job reads: a file, or encoded bytes such as
// pasted or dropped image data.
using ImageSource = std::variant<std::filesystem::path, ImageBytes>;

// The image as a newly allocated, continuous CV_8UC3 BGR matrix. The format is
// recognised from the content; a multi-frame file gives its first frame; no
// EXIF orientation is applied; an alpha channel is dropped, not blended.
// Throws OcrError "图片太小（{w}x{h}），至少需要 8x8 像素。" when a side is below
// MIN_SIDE (read from the header, before any pixel is decoded), and
// ImageDecodeError for anything the decoder refuses. Images above MAX_PIXELS
// are scaled down (area averaging) to fit.
cv::Mat to_bgr(const std::filesystem::path& path);
cv::Mat to_bgr(const ImageBytes& bytes);
cv::Mat to_bgr(const ImageSource& source);

// The image and what the decoder warned about while decoding it: a truncated
// or partly corrupt file decodes to a partial picture, and the user is told so
// in one line of the program's own (IMAGE_INCOMPLETE with the decoder's text).
struct DecodedImage {
    cv::Mat bgr;
    std::vector<std::string> warnings;
};

// As to_bgr, keeping the warnings. A path is checked first (check_input_file):
// a missing file, a folder, a pipe, an empty or unreadable file each fail
// with OcrError and a sentence of their own. A header whose size exceeds
// MAX_DECODE_PIXELS fails with OcrError before anything is decoded. A source
// the decoder cannot read fails with ImageDecodeError IMAGE_UNREADABLE and the
// decoder's text as detail.
DecodedImage decode_image(const ImageSource& source);

// Sets up Qt's decoders once for the process (the allocation limit that fits
// MAX_DECODE_PIXELS, the message capture, the plug-in folder); every decode
// of this file does it first, and so must any other reader of images.
void prepare_image_decoder();

// The size an image of width x height is scaled down to (itself when it has
// at most MAX_PIXELS pixels).
std::pair<int, int> fitted_size(int width, int height);

}  // namespace engine
