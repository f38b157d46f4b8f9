#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace models::fileio {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::generic_category().message(err); }

namespace {

// Windows paths are wide strings, so the mode must be widened too; copying character by character
// is enough for the ASCII modes used here.
std::FILE* open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wmode;
    for (const char* p = mode; *p; ++p) wmode.push_back(static_cast<wchar_t>(*p));
    return _wfopen(path.c_str(), wmode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Callers set errno to 0 first; if the failing call leaves it at 0, the fallback keeps the result
// from looking like success.
std::error_code last_errno(int fallback) {
    const int err = errno != 0 ? errno : fallback;
    return {err, std::generic_category()};
}

}  // namespace

RawFile::~RawFile() {
    if (file_) std::fclose(file_);
}

// Emptying the source leaves one owner, so the FILE is closed once.
RawFile::RawFile(RawFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

// A file already held is closed first, without close's sync and with its errors dropped.
RawFile& RawFile::operator=(RawFile&& other) noexcept {
    if (this != &other) {
        if (file_) std::fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
}

RawFile RawFile::open(const fs::path& path, const char* mode, int fallback, std::error_code& ec) {
    errno = 0;
    std::FILE* f = open_file(path, mode);
    if (!f) {
        ec = last_errno(fallback);
        return {};
    }
    ec.clear();
    return RawFile(f);
}

RawFile RawFile::open_read(const fs::path& path, std::error_code& ec) { return open(path, "rb", ENOENT, ec); }

RawFile RawFile::create_new(const fs::path& path, std::error_code& ec) {
    // "x": exclusive creation (C11), also understood by the Windows runtime.
    return open(path, "wbx", EEXIST, ec);
}

// A short count alone is no error: a 10-byte file read into a larger buffer gives 10, then 0. The
// file must be open.
std::size_t RawFile::read(void* buffer, std::size_t size, std::error_code& ec) {
    ec.clear();
    errno = 0;
    const std::size_t n = std::fread(buffer, 1, size, file_);
    if (n < size && std::ferror(file_)) ec = last_errno(EIO);
    return n;
}

// Bytes may stay in the stdio buffer, so a full disk may show up only in close.
void RawFile::write(const void* data, std::size_t size, std::error_code& ec) {
    ec.clear();
    if (size == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) ec = last_errno(EIO);
}

// The order matters: fflush moves stdio's buffer to the system, then the sync moves it to the
// disk. The first error is kept, fclose runs regardless, and a second call finds null and reports
// success.
void RawFile::close(std::error_code& ec) {
    ec.clear();
    if (!file_) return;
    errno = 0;
    if (std::fflush(file_) != 0) ec = last_errno(EIO);
#ifdef _WIN32
    if (!ec && _commit(_fileno(file_)) != 0) ec = last_errno(EIO);
#else
    if (!ec && ::fsync(fileno(file_)) != 0) ec = last_errno(EIO);
#endif
    errno = 0;
    if (std::fclose(file_) != 0 && !ec) ec = last_errno(EIO);
    file_ = nullptr;
}

void replace_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
#ifdef _WIN32
    // Write-through makes the call return only after the move has reached the disk. GetLastError
    // gives a Win32 code, hence system_category here.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ec.clear();
    else
        ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
    fs::rename(from, to, ec);
#endif
}

void remove_quietly(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace models::fileio
