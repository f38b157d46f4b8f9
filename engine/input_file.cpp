/*
 * Turns each reason an input path is unusable into its own OcrError. The type is checked first,
 * then a trial open shows whether reading is allowed, and the size comes last. No handle is kept,
 * so the caller opens the path again itself.
 */
#include "input_file.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <cstdio>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "engine/engine_texts.h"
#include "engine/ocr_error.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// Opens and closes the file for reading; the errno of a failure, 0 on success.
int open_error(const fs::path& path) {
#ifdef _WIN32
    errno = 0;
    std::FILE* f = _wfopen(path.c_str(), L"rb");
    // A failed open must not return 0, which the caller takes as success, so an unset errno
    // becomes EACCES.
    if (f == nullptr) return errno != 0 ? errno : EACCES;
    std::fclose(f);
    return 0;
#else
    // Non-blocking: a pipe swapped in after the type check still cannot hang.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
#endif
}

}  // namespace

void check_input_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Tested before ec, because a missing path may set ec too and would then get the general
    // message.
    if (status.type() == fs::file_type::not_found) throw OcrError(FILE_NOT_FOUND);
    if (ec) throw OcrError(file_system_message(ec));
    if (status.type() == fs::file_type::directory) throw OcrError(FILE_IS_FOLDER);
    if (status.type() != fs::file_type::regular) throw OcrError(FILE_NOT_REGULAR);
    if (const int err = open_error(path); err != 0) {
        if (err == EACCES || err == EPERM) throw OcrError(with_detail(FILE_NO_READ_PERMISSION, std::generic_category().message(err)));
        throw OcrError(file_system_message(std::error_code(err, std::generic_category())));
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    // If the size cannot be read, the file passes; only a known size of 0 is refused.
    if (!ec && size == 0) throw OcrError(FILE_EMPTY);
}

}  // namespace engine
