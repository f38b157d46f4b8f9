#include "engine/image_input.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <mutex>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // MinGW's C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <opencv2/imgproc.hpp>

#include "engine/engine_texts.h"
#include "input_file.h"
#include "jpeg_scans.h"
#include "image_format.h"
#include "engine/ocr_error.h"
#include "platform/platform.h"

namespace engine {

namespace {

#ifdef __MINGW32__
// MinGW's run time can end a std::thread by running the destructors of its
// thread-local objects on storage it has already released. Qt Core keeps one
// such object, the stack of its regular-expression JIT, made on the first
// match a thread runs with the JIT (Qt's plug-in loader runs one as it lists
// the *.dll files of a folder); once it is among them the thread faults as it
// ends, taking the process with it. Without the JIT Qt never makes that
// object. Set before main, ahead of the first pattern Qt compiles: Qt reads
// the setting once.
[[maybe_unused]] const bool g_regexp_jit_off = [] { return qputenv("QT_ENABLE_REGEXP_JIT", "0"); }();
#endif

// Qt refuses to allocate decoded images above 256 MB by default; an image a
// little above MAX_PIXELS in 16-bit RGBA needs more than that before it is
// scaled down. The limit fits MAX_DECODE_PIXELS at 8 bytes a pixel and still
// stops a decoder whose header gave no size from exhausting memory.
constexpr int DECODER_ALLOCATION_LIMIT_MB = 1024;

// The messages Qt's image decoders emit (a truncated JPEG, a refused
// allocation) while this thread decodes; they are the decoder's detail of a
// warning or failure of ours and never go to the terminal on their own.
thread_local std::vector<std::string>* t_decoder_messages = nullptr;
QtMessageHandler g_next_handler = nullptr;

void capture_decoder_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (t_decoder_messages != nullptr && type != QtFatalMsg) {
        t_decoder_messages->push_back(message.trimmed().toStdString());
        return;
    }
    if (g_next_handler != nullptr) g_next_handler(type, context, message);
}

// Collects the decoder messages of one decode on this thread.
class DecoderMessages {
public:
    DecoderMessages() : previous_(std::exchange(t_decoder_messages, &messages_)) {}
    ~DecoderMessages() { t_decoder_messages = previous_; }
    DecoderMessages(const DecoderMessages&) = delete;
    DecoderMessages& operator=(const DecoderMessages&) = delete;
    const std::vector<std::string>& messages() const { return messages_; }

private:
    std::vector<std::string> messages_;
    std::vector<std::string>* previous_;
};

// libpng and libtiff print some failures straight to the standard error
// stream ("libpng error: Read Error"), past Qt's message handler. While any
// thread decodes, that stream goes into a pipe; what arrives becomes part of
// the decoder's detail instead of a stray line on the user's terminal.
// The C runtime's descriptor calls, the same on both systems but for their names
// and for how a pipe is kept from ever blocking the writing library.
#ifdef _WIN32
int fd_dup(int fd) { return ::_dup(fd); }
int fd_dup2(int from, int to) { return ::_dup2(from, to); }
void fd_close(int fd) { ::_close(fd); }
// A pipe whose write end never blocks: a full buffer drops the text.
bool open_drop_pipe(int fds[2]) {
    if (::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) return false;
    DWORD no_wait = PIPE_NOWAIT;
    SetNamedPipeHandleState(reinterpret_cast<HANDLE>(::_get_osfhandle(fds[1])), &no_wait, nullptr, nullptr);
    return true;
}
// What has arrived, without waiting for more.
long read_arrived(int fd, char* buffer, unsigned size) {
    DWORD available = 0;
    if (!PeekNamedPipe(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), nullptr, 0, nullptr, &available, nullptr) ||
        available == 0)
        return 0;
    return ::_read(fd, buffer, available < size ? available : size);
}
constexpr int STDERR_FD = 2;
#else
int fd_dup(int fd) { return ::dup(fd); }
int fd_dup2(int from, int to) { return ::dup2(from, to); }
void fd_close(int fd) { ::close(fd); }
bool open_drop_pipe(int fds[2]) {
    if (::pipe(fds) != 0) return false;
    // Never block a library on a full pipe: beyond its buffer the text is dropped.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    return true;
}
long read_arrived(int fd, char* buffer, unsigned size) { return static_cast<long>(::read(fd, buffer, size)); }
constexpr int STDERR_FD = STDERR_FILENO;
#endif

class LibraryStderr {
public:
    LibraryStderr() {
        std::lock_guard lock(mutex_);
        if (users_++ > 0) return;
        int fds[2];
        std::fflush(stderr);
        saved_ = fd_dup(STDERR_FD);
        if (saved_ < 0 || !open_drop_pipe(fds)) {
            if (saved_ >= 0) fd_close(saved_);
            saved_ = -1;
            return;
        }
#ifndef _WIN32
        ::fcntl(saved_, F_SETFD, FD_CLOEXEC);
#endif
        fd_dup2(fds[1], STDERR_FD);
        fd_close(fds[1]);
        read_end_ = fds[0];
    }
    ~LibraryStderr() { release(); }
    LibraryStderr(const LibraryStderr&) = delete;
    LibraryStderr& operator=(const LibraryStderr&) = delete;

    // Restores the stream (when this is the last decode) and returns the
    // library text that arrived meanwhile, one line per message.
    std::vector<std::string> release() {
        std::vector<std::string> lines;
        if (released_) return lines;
        released_ = true;
        std::lock_guard lock(mutex_);
        std::string text;
        if (read_end_ >= 0) {
            std::fflush(stderr);
            char buffer[4096];
            for (;;) {
                const long n = read_arrived(read_end_, buffer, sizeof buffer);
                if (n <= 0) break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (--users_ == 0 && saved_ >= 0) {
            fd_dup2(saved_, STDERR_FD);
            fd_close(saved_);
            saved_ = -1;
            if (read_end_ >= 0) fd_close(read_end_);
            read_end_ = -1;
        }
        std::size_t from = 0;
        while (from < text.size()) {
            const auto end = text.find('\n', from);
            std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
            if (end == std::string::npos) break;
            from = end + 1;
        }
        return lines;
    }

private:
    bool released_ = false;
    static inline std::mutex mutex_;
    static inline int users_ = 0;
    static inline int saved_ = -1;
    static inline int read_end_ = -1;
};

}  // namespace

void prepare_image_decoder() {
    static std::once_flag once;
    std::call_once(once, [] {
        QImageReader::setAllocationLimit(DECODER_ALLOCATION_LIMIT_MB);
        // Installed once for the process; messages of other threads and of
        // anything but a decode pass on to the handler that was there before.
        g_next_handler = qInstallMessageHandler(capture_decoder_messages);
        // Without an application object Qt looks for its image-format
        // plug-ins only in its install folder; a deployed program keeps them
        // beside the executable.
        if (QCoreApplication::instance() == nullptr) {
            QCoreApplication::addLibraryPath(QString::fromStdString(kov::path_to_utf8(kov::executable_dir())));
        }
    });
}

namespace {

std::string joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages) {
        if (m.empty()) continue;
        if (!text.empty()) text += "；";
        text += m;
    }
    return text;
}

// Whether a decoder message tells of lost picture data (a truncated or
// corrupt stream) rather than of a harmless oddity such as an unusual colour
// profile, which is no reason to warn the user.
bool tells_of_lost_data(const std::string& message) {
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"corrupt", "premature", "truncat", "incomplete", "crc", "extraneous", "data error",
                             "read error", "damaged"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string too_large_message(long long width, long long height) {
    char max[32];
    std::snprintf(max, sizeof max, "%.1f 亿", static_cast<double>(MAX_DECODE_PIXELS) / 1e8);
    return filled(filled(filled(IMAGE_TOO_LARGE, "w", std::to_string(width)), "h", std::to_string(height)), "max",
                  max);
}

bool too_large(long long width, long long height) { return width * height > MAX_DECODE_PIXELS; }

std::string too_small_message(int width, int height) {
    return filled(filled(filled(IMAGE_TOO_SMALL, "w", std::to_string(width)), "h", std::to_string(height)), "min",
                  std::to_string(MIN_SIDE));
}

// The decoded image as a matrix OpenCV can resample without losing
// information, viewing the QImage's memory where its layout allows. Formats
// without such a layout (palette, 1-bit, packed 16-bit colour, ...) are first
// expanded by Qt to 32-bit pixels, keeping any alpha unblended.
struct PixelView {
    QImage image;  // owns the memory `mat` views
    cv::Mat mat;
    enum class Order { gray, bgr, rgb, bgra, rgba } order;
};

PixelView view_pixels(QImage image) {
    switch (image.format()) {
    case QImage::Format_ARGB32_Premultiplied:
        image.convertTo(QImage::Format_ARGB32);
        break;
    case QImage::Format_RGBA64_Premultiplied:
        image.convertTo(QImage::Format_RGBA64);
        break;
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        break;
    default:
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        break;
    }
    if (image.isNull()) throw ImageDecodeError("图片像素格式无法转换。");

    int type = CV_8UC4;
    PixelView::Order order = PixelView::Order::bgra;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        type = CV_8UC1;
        order = PixelView::Order::gray;
        break;
    case QImage::Format_Grayscale16:
        type = CV_16UC1;
        order = PixelView::Order::gray;
        break;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
        type = CV_16UC4;
        order = PixelView::Order::rgba;  // four 16-bit samples in memory order R, G, B, A
        break;
    case QImage::Format_RGB888:
        type = CV_8UC3;
        order = PixelView::Order::rgb;
        break;
    case QImage::Format_BGR888:
        type = CV_8UC3;
        order = PixelView::Order::bgr;
        break;
    default:
        // 0xAARRGGBB words: bytes B, G, R, A in memory on little-endian machines.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "32-bit pixels are read as B, G, R, A bytes");
        break;
    }
    // constBits() keeps the image from detaching; the view only reads.
    cv::Mat mat(image.height(), image.width(), type, const_cast<uchar*>(image.constBits()),
                static_cast<std::size_t>(image.bytesPerLine()));
    return PixelView{std::move(image), mat, order};
}

cv::Mat to_bgr8(const cv::Mat& src, PixelView::Order order) {
    cv::Mat eight;
    if (src.depth() == CV_16U) {
        src.convertTo(eight, CV_8U, 1.0 / 257.0);
    } else {
        eight = src;
    }
    cv::Mat bgr;
    switch (order) {
    case PixelView::Order::gray:
        cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
        break;
    case PixelView::Order::rgb:
        cv::cvtColor(eight, bgr, cv::COLOR_RGB2BGR);
        break;
    case PixelView::Order::bgr:
        bgr = eight.clone();
        break;
    case PixelView::Order::bgra:
        cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
        break;
    case PixelView::Order::rgba:
        cv::cvtColor(eight, bgr, cv::COLOR_RGBA2BGR);
        break;
    }
    // The result never views decoder memory: every branch above writes a new matrix.
    if (bgr.data == src.data) bgr = bgr.clone();
    return bgr;
}

// Counts the scans of a JPEG source before its decoder runs.
using ScanCounter = int (*)(const void* source);

DecodedImage decode(QImageReader& reader, bool from_file, const ScanCounter count_scans, const void* source) {
    prepare_image_decoder();
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    DecoderMessages messages;
    LibraryStderr library_stderr;
    refuse_unsupported_format(reader);
    // Each scan of a progressive JPEG is one pass of the decoder over the
    // whole picture: a file of thousands of tiny scans would decode for minutes.
    if (reader.format().toLower() == "jpeg" && count_scans(source) > MAX_JPEG_SCANS)
        throw OcrError(filled(IMAGE_TOO_MANY_SCANS, "max", std::to_string(MAX_JPEG_SCANS)));

    // Header only. When it cannot be read, read() below fails with the
    // decoder's own, more telling message.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() < MIN_SIDE || size.height() < MIN_SIDE)) {
        throw OcrError(too_small_message(size.width(), size.height()));
    }
    if (size.isValid() && too_large(size.width(), size.height())) {
        throw OcrError(too_large_message(size.width(), size.height()));
    }

    QImage image;
    const bool read = reader.read(&image) && !image.isNull();
    // Text the libraries printed counts only as detail of a failure.
    const std::vector<std::string> library_text = library_stderr.release();
    if (!read) {
        // Qt names a refused allocation only in its message, not in the error.
        for (const std::string& m : messages.messages()) {
            if (m.find("allocation limit") != std::string::npos)
                throw OcrError(with_detail(IMAGE_TOO_LARGE_UNKNOWN, m));
        }
        // A file that vanished between the check and the decoder's open.
        if (from_file && reader.error() == QImageReader::FileNotFoundError)
            throw OcrError(FILE_NOT_FOUND);
        std::string detail = reader.errorString().toStdString();
        if (const std::string more = joined(messages.messages()); !more.empty()) detail += "；" + more;
        if (const std::string more = joined(library_text); !more.empty()) detail += "；" + more;
        throw ImageDecodeError(with_detail(IMAGE_UNREADABLE, detail));
    }
    if (!size.isValid()) {  // a decoder that cannot tell the size from the header alone
        if (image.width() < MIN_SIDE || image.height() < MIN_SIDE) {
            throw OcrError(too_small_message(image.width(), image.height()));
        }
        if (too_large(image.width(), image.height())) throw OcrError(too_large_message(image.width(), image.height()));
    }

    DecodedImage decoded;
    std::vector<std::string> lost;
    for (const std::string& m : messages.messages()) {
        if (tells_of_lost_data(m)) lost.push_back(m);
    }
    if (!lost.empty()) decoded.warnings.push_back(with_detail(IMAGE_INCOMPLETE, joined(lost)));

    PixelView view = view_pixels(std::move(image));
    const auto [new_width, new_height] = fitted_size(view.mat.cols, view.mat.rows);
    if (new_width != view.mat.cols || new_height != view.mat.rows) {
        cv::Mat scaled;
        // Area averaging: every source pixel counts once, so fine patterns
        // (1-pixel stripes, halftone, small print) turn grey instead of into
        // the moire a fixed-width kernel makes when it shrinks.
        cv::resize(view.mat, scaled, cv::Size(new_width, new_height), 0, 0, cv::INTER_AREA);
        view.mat.release();
        view.image = QImage();  // free the full-size decode before the conversion
        decoded.bgr = to_bgr8(scaled, view.order);
        return decoded;
    }
    decoded.bgr = to_bgr8(view.mat, view.order);
    return decoded;
}

DecodedImage decode_file(const std::filesystem::path& path) {
    check_input_file(path);
    QImageReader reader(QString::fromStdString(kov::path_to_utf8(path)));
    return decode(
        reader, true, [](const void* p) { return count_jpeg_scans(*static_cast<const std::filesystem::path*>(p)); },
        &path);
}

DecodedImage decode_bytes(const ImageBytes& bytes) {
    // The buffer reads the caller's bytes in place; they outlive the reader.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decode(
        reader, false,
        [](const void* p) {
            const auto& b = *static_cast<const ImageBytes*>(p);
            return count_jpeg_scans(b.data(), b.size());
        },
        &bytes);
}

}  // namespace

std::pair<int, int> fitted_size(int width, int height) {
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels <= MAX_PIXELS) return {width, height};
    const double ratio = std::pow(static_cast<double>(MAX_PIXELS) / static_cast<double>(pixels), 0.5);
    return {static_cast<int>(width * ratio), static_cast<int>(height * ratio)};
}

cv::Mat to_bgr(const std::filesystem::path& path) { return decode_file(path).bgr; }

cv::Mat to_bgr(const ImageBytes& bytes) { return decode_bytes(bytes).bgr; }

cv::Mat to_bgr(const ImageSource& source) { return decode_image(source).bgr; }

DecodedImage decode_image(const ImageSource& source) {
    if (const auto* path = std::get_if<std::filesystem::path>(&source)) return decode_file(*path);
    return decode_bytes(std::get<ImageBytes>(source));
}

}  // namespace engine
