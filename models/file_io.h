// Small file helpers shared by the settings store, the download and the
// import: raw byte files with the system's error text, and the atomic replace
// that installs a finished temporary over its target.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace models::fileio {

// The system's text for an errno value.
std::string errno_text(int err);

// A file opened for raw bytes. Errors are reported as std::error_code values
// in the generic (errno) category so their message is the system's text.
class RawFile {
public:
    RawFile() = default;
    ~RawFile();
    RawFile(RawFile&& other) noexcept;
    RawFile& operator=(RawFile&& other) noexcept;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Opens for reading.
    static RawFile open_read(const std::filesystem::path& path, std::error_code& ec);
    // Creates a new file for writing; fails when the name already exists, so a
    // link or anything else planted under the name is never written through.
    static RawFile create_new(const std::filesystem::path& path, std::error_code& ec);

    bool is_open() const { return file_ != nullptr; }
    // Bytes read, 0 at the end; `ec` set on a read error.
    std::size_t read(void* buffer, std::size_t size, std::error_code& ec);
    void write(const void* data, std::size_t size, std::error_code& ec);
    // Flushes to the disk and closes; a failure here is a failed write.
    void close(std::error_code& ec);

private:
    explicit RawFile(std::FILE* file) : file_(file) {}
    // fopen with `mode`; `fallback` stands in when the runtime leaves errno unset.
    static RawFile open(const std::filesystem::path& path, const char* mode, int fallback, std::error_code& ec);
    std::FILE* file_ = nullptr;
};

// Moves `from` over `to` in one atomic step that overwrites an existing file.
// A link at `to` is replaced itself, never written through.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec);

// Removes a file if it exists; a missing file is no error.
void remove_quietly(const std::filesystem::path& path) noexcept;

}  // namespace models::fileio
