/*
 * Finds the dots per inch an image header states, without decoding pixels. stored_resolution picks
 * the format from the leading bytes and wraps the data in a Bytes reader of the matching byte
 * order. The chosen format function walks to its density fields, converts them to dots per inch
 * and passes both axes through positive. Fields missing from truncated input come back absent,
 * which ends in an absent result.
 */
#include "image_resolution.h"

#include <cstdint>

namespace engine {

namespace {

constexpr double CM_PER_INCH = 2.54;
constexpr double METRES_PER_INCH = 0.0254;

// Reads fixed-size integers at an offset; out-of-range reads give absent.
class Bytes {
public:
    explicit Bytes(std::string_view data, bool little_endian = false) : data_(data), little_(little_endian) {}

    std::optional<std::uint32_t> uint(std::size_t at, int size) const {
        // Subtracting instead of adding keeps a huge offset taken from the file from wrapping
        // round and passing the test.
        if (at > data_.size() || static_cast<std::size_t>(size) > data_.size() - at) return std::nullopt;
        std::uint32_t value = 0;
        for (int k = 0; k < size; ++k) {
            // The most significant byte is taken first, so little-endian data is walked backwards:
            // 2C 01 gives 0x012C, 300.
            const int index = little_ ? size - 1 - k : k;
            value = (value << 8) | static_cast<unsigned char>(data_[at + static_cast<std::size_t>(index)]);
        }
        return value;
    }
    std::size_t size() const { return data_.size(); }

private:
    std::string_view data_;
    bool little_;
};

std::optional<ImageResolution> positive(double x, double y) {
    // Outside this range a stored value is a writer's mistake, not a
    // resolution: 100000 pixels per centimetre would make a page of a fraction
    // of a point. Such an image counts as one that declares none.
    const auto sane = [](double dpi) { return dpi >= MIN_STORED_DPI && dpi <= MAX_STORED_DPI; };
    // One bad axis rejects both. Zero and negative values fall below MIN_STORED_DPI, so callers
    // need not test for them.
    if (!sane(x) || !sane(y)) return std::nullopt;
    return ImageResolution{x, y};
}

std::optional<ImageResolution> png_resolution(const Bytes& b) {
    std::size_t at = 8;
    while (true) {
        const auto length = b.uint(at, 4);
        const auto type = b.uint(at + 4, 4);
        if (!length || !type) return std::nullopt;
        // pHYs has to precede the image data, so the search can stop at the first IDAT.
        if (*type == 0x49444154u /* IDAT */ || *type == 0x49454E44u /* IEND */) return std::nullopt;
        if (*type == 0x70485973u /* pHYs */ && *length >= 9) {
            const auto x = b.uint(at + 8, 4);
            const auto y = b.uint(at + 12, 4);
            const auto unit = b.uint(at + 16, 1);
            if (!x || !y || !unit || *unit != 1) return std::nullopt;  // unit 0: aspect ratio only
            // Unit 1 is pixels per metre: 11811 * 0.0254 gives 299.9994 dpi.
            return positive(*x * METRES_PER_INCH, *y * METRES_PER_INCH);
        }
        // The length counts the data alone; 12 adds the length, type and checksum fields. After a
        // 13-byte chunk at 8, the next starts at 33.
        at += 12 + static_cast<std::size_t>(*length);
    }
}

std::optional<ImageResolution> jpeg_resolution(const Bytes& b) {
    // JFIF's APP0 comes right after the start-of-image marker.
    const auto marker = b.uint(2, 2);
    if (!marker || *marker != 0xFFE0) return std::nullopt;
    const auto j = b.uint(6, 4);
    const auto i = b.uint(10, 1);
    if (!j || !i || *j != 0x4A464946u /* JFIF */ || *i != 0) return std::nullopt;
    const auto units = b.uint(13, 1);
    const auto x = b.uint(14, 2);
    const auto y = b.uint(16, 2);
    if (!units || !x || !y) return std::nullopt;
    if (*units == 1) return positive(*x, *y);
    // Units 2 is dots per centimetre: 118 becomes 299.72 dpi.
    if (*units == 2) return positive(*x * CM_PER_INCH, *y * CM_PER_INCH);
    return std::nullopt;
}

std::optional<ImageResolution> bmp_resolution(const Bytes& le) {
    const auto header = le.uint(14, 4);
    if (!header || *header < 40) return std::nullopt;  // the old core header has no resolution
    const auto x = le.uint(38, 4);
    const auto y = le.uint(42, 4);
    if (!x || !y) return std::nullopt;
    // The fields are signed: without the casts, -1 would be read as 4294967295. Negative values
    // are then refused by positive.
    return positive(static_cast<std::int32_t>(*x) * METRES_PER_INCH, static_cast<std::int32_t>(*y) * METRES_PER_INCH);
}

std::optional<ImageResolution> tiff_resolution(const Bytes& t) {
    const auto first = t.uint(4, 4);
    if (!first) return std::nullopt;
    const auto entries = t.uint(*first, 2);
    if (!entries) return std::nullopt;
    // Type 5 is a pair of 4-byte integers, too big for the entry's value field, which therefore
    // holds their offset. A zero denominator counts as absent.
    const auto rational = [&](std::size_t entry) -> std::optional<double> {
        const auto type = t.uint(entry + 2, 2);
        const auto offset = t.uint(entry + 8, 4);
        if (!type || *type != 5 || !offset) return std::nullopt;
        const auto num = t.uint(*offset, 4);
        const auto den = t.uint(*offset + 4, 4);
        if (!num || !den || *den == 0) return std::nullopt;
        return static_cast<double>(*num) / *den;
    };
    std::optional<double> x, y;
    std::uint32_t unit = 2;  // inches unless stated
    for (std::uint32_t n = 0; n < *entries; ++n) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at
        // 22.
        const std::size_t entry = *first + 2 + 12 * static_cast<std::size_t>(n);
        const auto tag = t.uint(entry, 2);
        if (!tag) return std::nullopt;
        if (*tag == 282) x = rational(entry);
        if (*tag == 283) y = rational(entry);
        // A 2-byte value sits at the front of the 4-byte field in both byte orders, so reading 4
        // bytes would go wrong in big-endian files.
        if (*tag == 296) unit = t.uint(entry + 8, 2).value_or(2);
    }
    if (!x || !y) return std::nullopt;
    if (unit == 2) return positive(*x, *y);
    if (unit == 3) return positive(*x * CM_PER_INCH, *y * CM_PER_INCH);
    return std::nullopt;  // 1: no absolute unit
}

}  // namespace

std::optional<ImageResolution> stored_resolution(std::string_view bytes) {
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return png_resolution(Bytes(bytes));
    if (bytes.substr(0, 2) == "\xFF\xD8") return jpeg_resolution(Bytes(bytes));
    if (bytes.substr(0, 2) == "BM") return bmp_resolution(Bytes(bytes, true));
    // The explicit length keeps the trailing zero byte in the comparison; a plain literal would
    // end before it.
    if (bytes.substr(0, 4) == std::string_view("II*\0", 4)) return tiff_resolution(Bytes(bytes, true));
    if (bytes.substr(0, 4) == std::string_view("MM\0*", 4)) return tiff_resolution(Bytes(bytes));
    return std::nullopt;
}

}  // namespace engine
