/*
 * Gives fuzz targets real paths for code that opens files by name. Input bytes go into an
 * anonymous memory file reached through /proc/self/fd, while targets that need a folder share one
 * temporary directory per process, created on first use and removed at normal exit.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

namespace kov_fuzz {

namespace fs = std::filesystem;

MemoryFile::MemoryFile() : fd_(::memfd_create("kov-fuzz-input", 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
}

MemoryFile::~MemoryFile() { ::close(fd_); }

void MemoryFile::assign(const std::uint8_t* data, std::size_t size) {
    // Emptied first, or a shorter input would keep the tail of the one before.
    if (::ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        // pwrite may take fewer bytes than asked, so the loop continues from done.
        const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
}

fs::path MemoryFile::path() const { return fs::path("/proc/self/fd") / std::to_string(fd_); }

namespace {

fs::path* made = nullptr;

void remove_run_dir() {
    std::error_code ec;
    if (made) fs::remove_all(*made, ec);
}

}  // namespace

const fs::path& run_dir() {
    if (!made) {
        std::string pattern = (fs::temp_directory_path() / "kov-fuzz-XXXXXX").string();
        // mkdtemp replaces the X characters inside pattern itself.
        if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        made = new fs::path(pattern);
        std::atexit(remove_run_dir);
    }
    return *made;
}

void reset_dir(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
}

}  // namespace kov_fuzz
