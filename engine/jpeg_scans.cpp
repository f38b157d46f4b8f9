#include "jpeg_scans.h"

#include <algorithm>
#include <cstdio>
#include <vector>


namespace engine {

namespace {

// Bytes in order from memory or a file, read in chunks.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ByteReader(std::FILE* file) : file_(file), buffer_(1 << 16) {}

    // The next byte, or -1 at the end.
    int next() {
        if (at_ == size_ && !refill()) return -1;
        return data_[at_++];
    }
    // Skips n bytes; false when the data ends first.
    bool skip(std::size_t n) {
        while (n > 0) {
            if (at_ == size_ && !refill()) return false;
            const std::size_t step = std::min(n, size_ - at_);
            at_ += step;
            n -= step;
        }
        return true;
    }

private:
    bool refill() {
        if (file_ == nullptr) return false;
        size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        data_ = buffer_.data();
        at_ = 0;
        return size_ > 0;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t at_ = 0;
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

// The code of the next marker (after its FF fill bytes), -1 at the end.
// Inside a scan's entropy-coded data FF 00 is a stuffed byte and FF D0..D7
// a restart, both part of the scan; elsewhere stray bytes are passed over,
// as decoders do.
int next_marker(ByteReader& in, bool in_scan) {
    for (;;) {
        int byte = in.next();
        while (byte != -1 && byte != 0xFF) byte = in.next();
        if (byte == -1) return -1;
        int code = in.next();
        while (code == 0xFF) code = in.next();
        if (code == -1) return -1;
        if (code == 0x00) continue;
        if (in_scan && code >= 0xD0 && code <= 0xD7) continue;
        return code;
    }
}

int count(ByteReader& in, int limit) {
    if (in.next() != 0xFF || in.next() != 0xD8) return 0;
    int scans = 0;
    int code = next_marker(in, false);
    while (code != -1 && code != 0xD9) {
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // markers without a length
            code = next_marker(in, false);
            continue;
        }
        const int high = in.next();
        const int low = in.next();
        if (high < 0 || low < 0) break;
        const int length = (high << 8) | low;
        if (length < 2 || !in.skip(static_cast<std::size_t>(length - 2))) break;
        const bool scan = code == 0xDA;
        if (scan && ++scans > limit) break;
        code = next_marker(in, scan);
    }
    return scans;
}

}  // namespace

bool starts_like_jpeg(const std::uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

int count_jpeg_scans(const std::uint8_t* data, std::size_t size, int limit) {
    ByteReader in(data, size);
    return count(in, limit);
}

int count_jpeg_scans(const std::filesystem::path& file, int limit) {
#ifdef _WIN32
    std::FILE* f = _wfopen(file.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(file.c_str(), "rb");
#endif
    if (f == nullptr) return 0;
    ByteReader in(f);
    const int scans = count(in, limit);
    std::fclose(f);
    return scans;
}

}  // namespace engine
